#include "office_page_builders.h"

namespace recovery {

const char* const kOfficePageTemplate =
    "<html><head><style>body{font-family:'Microsoft YaHei UI','Segoe UI',sans-serif;color:#24382f;"
    "font-size:14px;line-height:1.7;margin:34px 42px;background:#fff;}p{margin:0 0 12px 0;"
    "white-space:pre-wrap;}table{border-collapse:collapse;width:100%;font-size:12px;}td,th{border:1px "
    "solid #d9e2dd;padding:6px 8px;vertical-align:top;white-space:nowrap;}th{background:#edf7f1;"
    "color:#008b91;position:sticky;top:0;}h2{color:#10261b;margin-top:0;}%1</style></head><body>%2"
    "</body></html>";
const char* const kWorksheetPageStyle = "body{margin:24px;}";
const char* const kSlidePageStyle =
    "body{background:#eef2f0;margin:26px;}.slide{background:#fff;min-height:360px;padding:38px 46px;"
    "box-shadow:0 2px 10px #ccd5d0;}.number{color:#008b91;font-size:12px;margin-bottom:24px;}"
    ".slide p{font-size:20px;line-height:1.5;margin:0 0 18px;}.slide .empty{color:#78877f;"
    "font-size:14px;}";

QString officePage(const QString& extraStyle, const QString& body)
{
    return QString::fromLatin1(kOfficePageTemplate).arg(extraStyle, body);
}

namespace office {
QStringList paginateParagraphs(const QStringList&) { return {}; }
QStringList extractDocxPages(const QByteArray&, QString*) { return {}; }
QStringList extractSharedStrings(const QByteArray&, QString*) { return {}; }
QString spreadsheetPage(const QByteArray&, const QStringList&, const QString&, QString*) { return {}; }
QString presentationPage(const QByteArray&, int, QString*) { return {}; }
}  // namespace office
}  // namespace recovery
