/*
 * Builds the preview's HTML pages from Office XML parts, each read through a PartReader that
 * streams the part from a buffer. Elements are matched by local name only, so any namespace prefix
 * is accepted. elementText gathers an element's text without recursion. extractDocxPages collects
 * paragraphs and hands them to paginateParagraphs. spreadsheetPage lays one worksheet out as a
 * grid, using the table that extractSharedStrings returns, and presentationPage turns one slide
 * into a card. Every builder wraps its body with officePage and, on an XML error, sets *error and
 * returns nothing.
 */
#include "office_page_builders.h"

#include "preview_text.h"

#include <QBuffer>
#include <QMap>
#include <QXmlStreamReader>

#include <algorithm>
#include <limits>

namespace recovery {

// The page's font families are the Noto families this build ships in place of the Windows UI
// families (CJK first, then Latin), so the view never falls back to an arbitrary font.
const char* const kOfficePageTemplate =
    "<html><head><style>body{font-family:'Noto Sans CJK SC','Noto Sans',sans-serif;color:#24382f;"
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

namespace {

// Characters of one paragraph that are shown; the rest is cut off before escaping.
constexpr qsizetype kParagraphLimit = 6000;
// Page fill, counted in unescaped paragraph characters; a page is closed before the paragraph that
// would pass it.
constexpr qsizetype kPageBudget = 6000;
constexpr qsizetype kMaxTextPages = 200;
// Rows and columns of a worksheet that are kept; cells outside them are never stored in the grid.
constexpr qint64 kShownRows = 200;
constexpr qint64 kShownColumns = 30;
// Characters shown of one cell.
constexpr qsizetype kCellLimit = 1000;
// Body size checked before each table row or slide paragraph is added, so a page can exceed it by
// one row or paragraph.
constexpr qsizetype kMarkupLimit = 48000;
constexpr qsizetype kSlideParagraphLimit = 6000;

// Wraps already escaped text in a paragraph; an empty paragraph gets a non-breaking space so it is
// not an empty element.
QString paragraphPiece(const QString& escaped)
{
    return QStringLiteral("<p>%1</p>").arg(escaped.isEmpty() ? QStringLiteral("&nbsp;") : escaped);
}

// Column index of a cell reference such as "AD5": the leading letters read as a base-26 number, less
// one; -1 without letters. The arithmetic saturates: a reference of two dozen letters (or letters whose
// upper case lies far beyond Z) would overflow a 32-bit number, and any value past the shown columns
// is equally "not shown".
qint64 columnIndex(const QString& reference)
{
    constexpr qint64 kSaturated = qint64(1) << 40;
    qint64 n = 0;
    bool any = false;
    for (const QChar c : reference) {
        const char16_t u = c.unicode();
        const bool asciiLetter = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
        // Stops at the first digit or other non-letter, so "AD5" is read as "AD"; an empty
        // reference or one starting with a digit gives -1.
        if (!asciiLetter && !(u >= 0x80 && c.isLetter()))
            break;
        any = true;
        // Each letter adds its alphabet position (A or a is 1) to 26 times the running value: "AD"
        // gives 1, then 26 + 4 = 30, returned as 29. For a non-ASCII letter the added term can be
        // large, which the cap absorbs.
        n = std::min(kSaturated, n * 26 + (qint64(c.toUpper().unicode()) - 64));
    }
    return any ? n - 1 : -1;
}

// Inverse of columnIndex plus one, in bijective base 26: k = 30 takes m = 29, letter D, then k =
// 1, letter A, giving "AD"; k of 0 or less gives an empty string.
QString columnLetters(qint64 k)
{
    QString letters;
    while (k > 0) {
        const qint64 m = k - 1;
        letters.prepend(QChar(char16_t('A' + m % 26)));
        k = m / 26;
    }
    return letters;
}

}  // namespace

QString elementText(QXmlStreamReader& reader)
{
    QString result;
    if (!reader.isStartElement())
        return result;
    // Counts the element itself; each nested start adds one and each end removes one, so the end
    // element that brings it to zero is the element's own.
    qint64 depth = 1;
    while (true) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            result += reader.text();
            break;
        case QXmlStreamReader::StartElement:
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            if (--depth == 0)
                return result;
            break;
        // On an error or at the end of input the text so far is returned; the caller then sees
        // hasError on its reader and discards the part.
        default:
            if (reader.hasError() || reader.atEnd())
                return result;
            break;
        }
    }
}

QStringList paginateParagraphs(const QStringList& paragraphs)
{
    QStringList pages;
    QString body;
    qint64 used = 0;
    for (const QString& paragraph : paragraphs) {
        const QString escaped = paragraph.left(kParagraphLimit).toHtmlEscaped();
        // A paragraph is never split, and the first one on a page is always placed, however long;
        // used counts the paragraph's full length, not the shown part. With paragraphs of 4,000
        // and 3,000 characters the second brings the count to 7,000, past 6,000, so it starts page
        // two.
        if (!body.isEmpty() && used + paragraph.size() > kPageBudget) {
            pages.append(officePage(QString(), body));
            body.clear();
            used = 0;
            // Once 200 pages are full, the remaining paragraphs are dropped.
            if (pages.size() == kMaxTextPages)
                return pages;
        }
        body += paragraphPiece(escaped);
        used += paragraph.size();
    }
    if (!body.isEmpty() && pages.size() < kMaxTextPages)
        pages.append(officePage(QString(), body));
    // No paragraphs at all still give one page, holding a note.
    if (pages.isEmpty())
        pages.append(officePage(QString(), trPreview("<p style='color:#78877f'>文档中没有可显示的文本内容。</p>")));
    return pages;
}

QStringList extractDocxPages(const QByteArray& xml, QString* error)
{
    PartReader part(xml);
    QXmlStreamReader& reader = *part;
    QString current;
    bool inParagraph = false;
    QStringList paragraphs;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const auto name = reader.name();
            // Any element named p, t, tab, br or cr counts, whatever its namespace.
            if (name == u"p") {
                // A paragraph that opens before the previous one has closed, as with nested
                // paragraphs, ends the open one first.
                if (inParagraph)
                    paragraphs.append(current);
                current.clear();
                inParagraph = true;
            } else if (name == u"t") {
                // elementText leaves the reader on the closing t, so its text is taken once and
                // the loop goes on after it.
                current += elementText(reader);
            } else if (name == u"tab") {
                current += QLatin1Char('\t');
            } else if (name == u"br" || name == u"cr") {
                current += QLatin1Char('\n');
            }
        } else if (token == QXmlStreamReader::EndElement && reader.name() == u"p") {
            paragraphs.append(current);
            current.clear();
            inParagraph = false;
        }
    }
    // Any XML error discards every collected paragraph, so no partial document is shown.
    if (reader.hasError()) {
        if (error)
            *error = trPreview("DOCX XML 解析失败：%1").arg(reader.errorString());
        return {};
    }
    if (inParagraph)
        paragraphs.append(current);
    return paginateParagraphs(paragraphs);
}

QStringList extractSharedStrings(const QByteArray& xml, QString* error)
{
    // A missing shared-string part is not an error: the workbook simply has no shared strings.
    if (xml.isEmpty())
        return {};
    PartReader part(xml);
    QXmlStreamReader& reader = *part;
    QStringList strings;
    QString current;
    bool inItem = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (reader.name() == u"si") {
                current.clear();
                inItem = true;
            } else if (reader.name() == u"t" && inItem) {
                current += elementText(reader);
            }
        } else if (token == QXmlStreamReader::EndElement && reader.name() == u"si") {
            // Appended in document order, so the list index equals the shared-string index that
            // cells refer to.
            strings.append(current);
            inItem = false;
        }
    }
    if (reader.hasError()) {
        if (error)
            *error = trPreview("XLSX 共享字符串解析失败：%1").arg(reader.errorString());
        return {};
    }
    return strings;
}

QString spreadsheetPage(const QByteArray& xml, const QStringList& sharedStrings, const QString& title,
                        QString* error)
{
    PartReader part(xml);
    QXmlStreamReader& reader = *part;
    // Row and column indices are 64-bit: r="-2147483648" less one, or one more than r="2147483647",
    // would overflow 32 bits.
    qint64 row = -1;
    qint64 column = -1;
    QString cellType;
    QString cellValue;
    QMap<qint64, QMap<qint64, QString>> grid;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const auto name = reader.name();
            if (name == u"row") {
                bool ok = false;
                // r is 1-based. A row without a usable r follows the previous one, and when the
                // first row lacks it, that row is row 0.
                const int r = reader.attributes().value(QLatin1String("r")).toInt(&ok);
                row = ok ? qint64(r) - 1 : row + 1;
            } else if (name == u"c") {
                const auto attributes = reader.attributes();
                // A cell without a reference gets column -1 and is never stored.
                column = columnIndex(attributes.value(QLatin1String("r")).toString());
                cellType = attributes.value(QLatin1String("t")).toString();
                cellValue.clear();
            } else if (name == u"v") {
                // The value comes from v; for an inline string (t = inlineStr) it comes from the
                // string's t elements instead.
                cellValue += elementText(reader);
            } else if (name == u"t" && cellType == u"inlineStr") {
                cellValue += elementText(reader);
            }
        } else if (token == QXmlStreamReader::EndElement && reader.name() == u"c") {
            // Cells outside the first 200 rows and 30 columns are dropped here, so the grid stays
            // small however large the sheet is.
            if (column >= 0 && column < kShownColumns && row >= 0 && row < kShownRows) {
                QString shown = cellValue;
                // A shared-string cell holds an index into sharedStrings; an unparsable or
                // out-of-range index shows a marker text instead.
                if (cellType == u"s") {
                    bool ok = false;
                    const int index = cellValue.toInt(&ok);
                    shown = ok && index >= 0 && index < sharedStrings.size() ? sharedStrings.at(index)
                                                                             : trPreview("[无效共享字符串]");
                }
                grid[row][column] = shown;
            }
        }
    }
    if (reader.hasError()) {
        if (error)
            *error = trPreview("XLSX 工作表解析失败：%1").arg(reader.errorString());
        return {};
    }

    // The grid's keys are sorted, so lastKey is the last row with a kept cell; an empty sheet
    // still gives one empty row.
    const qint64 lastRow = grid.isEmpty() ? 0 : std::min(grid.lastKey(), kShownRows - 1);
    qint64 lastColumn = 0;
    for (const auto& cells : grid)
        if (!cells.isEmpty())
            lastColumn = std::max(lastColumn, cells.lastKey());
    // The widest kept row sets the table width: a last cell in column E (key 4) gives five
    // columns, A to E.
    const qint64 columnCount = std::min(lastColumn, kShownColumns - 1) + 1;

    QString body = QStringLiteral("<h2>%1</h2><table><tr><th>#</th>").arg(title.toHtmlEscaped());
    for (qint64 k = 1; k <= columnCount; ++k)
        body += QStringLiteral("<th>%1</th>").arg(columnLetters(k));
    body += QStringLiteral("</tr>");
    for (qint64 r = 0; r <= lastRow; ++r) {
        // Stops adding rows once the body passes kMarkupLimit; rows missing from the grid are
        // still drawn as empty rows up to lastRow.
        if (body.size() > kMarkupLimit)
            break;
        body += QStringLiteral("<tr><th>%1</th>").arg(r + 1);
        const auto cells = grid.constFind(r);
        for (qint64 c = 0; c < columnCount; ++c) {
            QString text;
            if (cells != grid.cend())
                text = cells->value(c);
            body += QStringLiteral("<td>%1</td>").arg(text.left(kCellLimit).toHtmlEscaped());
        }
        body += QStringLiteral("</tr>");
    }
    body += QStringLiteral("</table>");
    return officePage(QString::fromLatin1(kWorksheetPageStyle), body);
}

QString presentationPage(const QByteArray& xml, int number, QString* error)
{
    PartReader part(xml);
    QXmlStreamReader& reader = *part;
    QStringList texts;
    while (!reader.atEnd()) {
        // Every t element of the slide becomes one paragraph, in document order; texts that are
        // blank after trimming are dropped.
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"t") {
            const QString text = elementText(reader).trimmed();
            if (!text.isEmpty())
                texts.append(text);
        }
    }
    if (reader.hasError()) {
        if (error)
            *error = trPreview("PPTX 幻灯片解析失败：%1").arg(reader.errorString());
        return {};
    }
    QString body = trPreview("<div class='slide'><div class='number'>幻灯片 %1</div>").arg(number);
    for (const QString& text : texts) {
        // Stops once the body passes kMarkupLimit, keeping the texts added so far.
        if (body.size() > kMarkupLimit)
            break;
        body += paragraphPiece(text.left(kSlideParagraphLimit).toHtmlEscaped());
    }
    // A slide without text still gets a card with its number and a note.
    if (texts.isEmpty())
        body += trPreview("<p class='empty'>此页没有可显示的文本内容。</p>");
    body += QStringLiteral("</div>");
    return officePage(QString::fromLatin1(kSlidePageStyle), body);
}

}  // namespace office
}  // namespace recovery
