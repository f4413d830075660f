// Readable text of an RTF document for the preview: one bounded pass over at most 2 MiB that follows
// groups, drops destinations without body text, decodes 8-bit runs with the document's code pages and
// turns paragraph, line, row, tab and cell marks into line feeds and tabs. At most 100,000 characters.
// Stateless, safe on any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace recovery {

// *invalid (when given) is cleared, then set when a run of 8-bit text cannot be decoded with its
// code page (the run becomes one U+FFFD).
QString rtfText(const QByteArray& bytes, bool* invalid);

}  // namespace recovery
