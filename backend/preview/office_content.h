// What the preview shows of an Office document: its pages as HTML, or a preview picture or PDF stored
// inside it, with a note on what the preview leaves out, or a failure text. Produced by the reader of
// ZIP-based documents here and by the legacy (compound-file) converter; consumed by the preview.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace recovery {

struct OfficeContent {
    QStringList pages;      // complete HTML documents in reading order
    QString error;          // empty on success; otherwise replaces everything else
    QString message;        // translated note on what is shown and left out (also with an error)
    QByteArray embedded;    // a preview file stored in the document, decoded instead of pages
    QString embeddedKind;   // "image" or "pdf"; empty when embedded is empty
};

// Reads an Office Open XML, OpenDocument or iWork container. suffix: the extension in lower case
// without the dot; thumbnail: true when the preview is made for a thumbnail (an embedded thumbnail
// picture is then preferred). Never throws; nothing in the document is executed or followed.
OfficeContent readOfficeContent(const QByteArray& data, const QString& suffix, bool thumbnail);

}  // namespace recovery
