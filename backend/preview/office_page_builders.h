// Office page builders: turn the XML parts of an Office document into self-contained HTML pages for
// the preview's read-only rich-text view. Pure functions of their inputs (streaming XML, no document
// tree, no file system); a malformed part gives a translated error text and no partial result.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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
