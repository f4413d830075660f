/*
 * Builds the preview of a packaged office document: either text pages or an embedded snapshot,
 * with a note in message or a failure text in error. readOfficeContent opens the archive and, when
 * asked for a thumbnail, returns the first embedded one it finds. Otherwise it picks a format from
 * the entries the archive holds, falls back to the file suffix, and hands the archive and the
 * single OfficeContent record to the reader for that format. Each reader fills that record and
 * stops at its first error. Parsing each part is left to the office page builders; this file
 * chooses the parts, caps their count and orders them.
 */
#include "office_content.h"

#include "office_page_builders.h"
#include "preview_text.h"
#include "safe_office_archive.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace recovery {

namespace {

constexpr qsizetype kMaxWorksheets = 8;
constexpr qsizetype kMaxSlides = 100;
constexpr qsizetype kMaxCollectedParagraphs = 10000;
constexpr qsizetype kCollectedParagraphLimit = 6000;

// These are tried in this order; the first entry that reads without error and is not empty is
// used.
const char* const kThumbnailNames[] = {"docProps/thumbnail.jpeg", "docProps/thumbnail.jpg",
                                       "docProps/thumbnail.png", "Thumbnails/thumbnail.png"};
const char* const kIWorkSnapshotNames[] = {"QuickLook/Preview.pdf", "preview.pdf", "preview.jpg", "preview.png",
                                           "QuickLook/Thumbnail.jpg"};

bool anyMatches(const SafeOfficeArchive& archive, const char* pattern)
{
    return !archive.matching(QRegularExpression(QString::fromLatin1(pattern))).isEmpty();
}

// Paragraph texts of an OpenDocument or older iWork XML body: every element with one of the two
// local names, with its descendants, at most 10,000 of them. False when the XML is malformed.
bool collectParagraphs(const QByteArray& xml, QStringView first, QStringView second, QStringList& paragraphs,
                       QString* readerError)
{
    office::PartReader part(xml);
    QXmlStreamReader& reader = *part;
    // Reading stops once 10,000 paragraphs are collected, so the rest of the XML is neither
    // checked nor kept. Each paragraph is cut to 6,000 characters.
    while (!reader.atEnd() && paragraphs.size() < kMaxCollectedParagraphs) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == first || reader.name() == second)
            paragraphs.append(office::elementText(reader).left(kCollectedParagraphLimit));
    }
    if (reader.hasError()) {
        *readerError = reader.errorString();
        return false;
    }
    return true;
}

void readOpenDocument(SafeOfficeArchive& archive, OfficeContent& content)
{
    const QByteArray xml = archive.read(QStringLiteral("content.xml"), &content.error);
    if (content.error.isEmpty()) {
        QStringList paragraphs;
        QString readerError;
        // name() is the local name, so text:p and text:h match whatever prefix the document binds
        // to the namespace.
        if (collectParagraphs(xml, u"p", u"h", paragraphs, &readerError))
            content.pages = office::paginateParagraphs(paragraphs);
        else
            content.error = trPreview("OpenDocument XML 数据不完整：") + readerError;
    }
    // The message is set even when reading failed, alongside the error.
    content.message = trPreview("OpenDocument 文本内容预览；不还原完整页面排版、图表、公式或动画。");
}

void readWordProcessing(SafeOfficeArchive& archive, OfficeContent& content)
{
    const QByteArray xml = archive.read(QStringLiteral("word/document.xml"), &content.error);
    if (content.error.isEmpty())
        content.pages = office::extractDocxPages(xml, &content.error);
    content.message = trPreview("安全只读预览：显示正文文本；复杂浮动版式、批注、宏和嵌入对象不执行。");
}

void readSpreadsheet(SafeOfficeArchive& archive, OfficeContent& content)
{
    const QByteArray shared = archive.read(QStringLiteral("xl/sharedStrings.xml"), &content.error, true);
    QStringList sharedStrings;
    if (content.error.isEmpty())
        sharedStrings = office::extractSharedStrings(shared, &content.error);
    // Only the first eight matching entries are read, in the order matching returns them. A
    // sheet's title counts its place in that list, not the number in its entry name, so a
    // sheet5.xml read third is titled 3.
    const QStringList sheets =
        archive.matching(QRegularExpression(QStringLiteral("^xl/worksheets/sheet\\d+\\.xml$"))).mid(0, kMaxWorksheets);
    // The first failure stops the loop; sheets already added stay in pages alongside the error.
    for (qsizetype i = 0; i < sheets.size() && content.error.isEmpty(); ++i) {
        const QByteArray xml = archive.read(sheets.at(i), &content.error);
        if (!content.error.isEmpty())
            break;
        const QString title = trPreview("工作表 %1").arg(i + 1);
        const QString page = office::spreadsheetPage(xml, sharedStrings, title, &content.error);
        if (!content.error.isEmpty())
            break;
        content.pages.append(page);
    }
    content.message =
        trPreview("安全只读预览：最多显示 8 个工作表、每表 200 行 × 30 列；公式不计算、外链和宏不执行。");
}

void readPresentation(SafeOfficeArchive& archive, OfficeContent& content)
{
    // Entries beyond the first 100 are dropped, and each slide is numbered by its place in the
    // list.
    const QStringList slides =
        archive.matching(QRegularExpression(QStringLiteral("^ppt/slides/slide\\d+\\.xml$"))).mid(0, kMaxSlides);
    for (qsizetype i = 0; i < slides.size() && content.error.isEmpty(); ++i) {
        const QByteArray xml = archive.read(slides.at(i), &content.error);
        if (!content.error.isEmpty())
            break;
        const QString page = office::presentationPage(xml, int(i + 1), &content.error);
        if (!content.error.isEmpty())
            break;
        content.pages.append(page);
    }
    content.message = trPreview("安全只读预览：显示每页可提取文本；动画、音视频、宏和外部链接不执行。");
}

void readIWork(SafeOfficeArchive& archive, OfficeContent& content)
{
    // PDF snapshots are tried before images. A read error ends the call at once, while an empty
    // result moves on to the next name.
    for (const char* name : kIWorkSnapshotNames) {
        const QString entry = QString::fromLatin1(name);
        QByteArray bytes = archive.read(entry, &content.error, true);
        if (!content.error.isEmpty())
            return;
        if (bytes.isEmpty())
            continue;
        content.embedded = std::move(bytes);
        if (entry.endsWith(QLatin1String(".pdf"))) {
            content.embeddedKind = QStringLiteral("pdf");
            content.message = trPreview("iWork 内嵌 PDF 快照预览；快照可能不是最新内容，不代表源文件完整。");
        } else {
            content.embeddedKind = QStringLiteral("image");
            content.message =
                trPreview("iWork 内嵌封面快照（非全部页面）；快照可能不是最新内容，不代表源文件完整。");
        }
        return;
    }
    // Without a snapshot, index.xml is tried first, then index.apxl for the older XML body.
    QByteArray xml = archive.read(QStringLiteral("index.xml"), &content.error, true);
    if (xml.isEmpty() && content.error.isEmpty())
        xml = archive.read(QStringLiteral("index.apxl"), &content.error, true);
    if (!xml.isEmpty() && content.error.isEmpty()) {
        QStringList paragraphs;
        QString readerError;
        if (collectParagraphs(xml, u"p", u"text", paragraphs, &readerError))
            content.pages = office::paginateParagraphs(paragraphs);
        else
            content.error = trPreview("iWork XML 数据损坏。");
    }
    // This check is needed here because the iWork path returns before the caller's own empty-pages
    // check.
    if (content.error.isEmpty() && content.pages.isEmpty())
        content.error = trPreview("此 iWork 文件没有可用快照或可解析的 XML 正文；当前未实现 IWA 全文渲染。");
    content.message = trPreview("旧版 iWork XML 文本内容预览；不还原完整排版、表格和动画。");
}

}  // namespace

OfficeContent readOfficeContent(const QByteArray& data, const QString& suffix, bool thumbnail)
{
    OfficeContent content;
    SafeOfficeArchive archive(data);
    if (!archive.initialize(&content.error))
        return content;

    if (thumbnail) {
        for (const char* name : kThumbnailNames) {
            QString scratch;
            // Thumbnail reads report into a scratch string, so a missing or broken thumbnail
            // leaves content.error empty and the normal readers still run.
            QByteArray bytes = archive.read(QString::fromLatin1(name), &scratch, true);
            if (!bytes.isEmpty() && scratch.isEmpty()) {
                content.embedded = std::move(bytes);
                content.embeddedKind = QStringLiteral("image");
                content.message = trPreview("文档内嵌首页快照，可能与当前正文不同步。");
                return content;
            }
        }
    }

    // The format comes from the entries first and the suffix last. An Office Open XML file is
    // therefore read by its contents under any suffix, while OpenDocument and iWork files are
    // recognised by their suffix alone.
    QString format;
    if (anyMatches(archive, "^word/document[.]xml$"))
        format = QStringLiteral("docx");
    else if (anyMatches(archive, "^xl/workbook[.]xml$"))
        format = QStringLiteral("xlsx");
    else if (anyMatches(archive, "^ppt/slides/slide[0-9]+[.]xml$"))
        format = QStringLiteral("pptx");
    else if (suffix == u"pages" || suffix == u"numbers" || suffix == u"key") {
        readIWork(archive, content);
        return content;
    } else
        format = suffix;

    if (format == u"odt" || format == u"ods" || format == u"odp")
        readOpenDocument(archive, content);
    else if (format == u"docx")
        readWordProcessing(archive, content);
    else if (format == u"xlsx")
        readSpreadsheet(archive, content);
    else if (format == u"pptx")
        readPresentation(archive, content);
    else
        content.error = trPreview("此文档的内部格式尚不支持；WPS 专有格式不等同于 Office 兼容格式。");

    // Only a reader that finished without error but produced no page reaches this, for example a
    // workbook with no sheet entries.
    if (content.error.isEmpty() && content.pages.isEmpty())
        content.error = trPreview("Office 文档中没有可安全显示的页面");
    return content;
}

}  // namespace recovery
