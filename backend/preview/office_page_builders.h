// Office page builders: turn the XML parts of an Office document into self-contained HTML pages for
// the preview's read-only rich-text view. Pure functions of their inputs (streaming XML, no document
// tree, no file system); a malformed part gives a translated error text and no partial result.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

namespace recovery {

// The page every builder fills: %1 extra style rules, %2 the body. Shared with the legacy Office
// converter so its pages look the same in the same view.
extern const char* const kOfficePageTemplate;
// Extra style of a worksheet page and of a slide page.
extern const char* const kWorksheetPageStyle;
extern const char* const kSlidePageStyle;

// The page template with both placeholders filled in one pass (text is never re-scanned).
QString officePage(const QString& extraStyle, const QString& body);

namespace office {

// A streaming reader over one XML part. Given the bytes directly, QXmlStreamReader decodes the whole
// part to UTF-16 at once (twice its size for a 16 MiB part); through a device it decodes block by block.
class PartReader {
public:
    explicit PartReader(const QByteArray& xml)
    {
        buffer.setData(xml);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
    }
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;
    QXmlStreamReader& operator*() { return reader; }

private:
    QBuffer buffer;
    QXmlStreamReader reader;
};

// The text of the element the reader stands on (a start element): the character data of the element
// and all its descendants, leaving the reader on its end element. The same result as the reader's own
// readElementText with IncludeChildElements, without its recursion: that recurses once per nested
// element and overflows the stack on a part nested a few hundred thousand levels deep.
QString elementText(QXmlStreamReader& reader);

// Cuts paragraphs into text pages of about 6,000 characters, at most 200; never empty.
QStringList paginateParagraphs(const QStringList& paragraphs);
// Text pages of a word-processing body part; empty with *error set when the XML is malformed.
QStringList extractDocxPages(const QByteArray& xml, QString* error);
// The shared-string table of a workbook (index = shared-string index); empty input gives none.
QStringList extractSharedStrings(const QByteArray& xml, QString* error);
// One worksheet laid out as a table of at most 200 rows by 30 columns; empty with *error on failure.
QString spreadsheetPage(const QByteArray& xml, const QStringList& sharedStrings, const QString& title,
                        QString* error);
// One slide as a card of its text runs; number is 1-based. Empty with *error on failure.
QString presentationPage(const QByteArray& xml, int number, QString* error);

}  // namespace office
}  // namespace recovery
