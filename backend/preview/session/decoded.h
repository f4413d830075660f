// What decoding a file's bytes for preview produces, and the fit boxes of the two preview sizes.
// Plain values; made on a decode thread and handed to the user-interface thread by copy.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

namespace recovery {

struct Decoded {
    QString imageUrl;      // "data:image/png;base64,..." of the rendered image or page; empty when none
    QString text;          // plain text, RTF text, the first office page (HTML) or a hexadecimal dump
    QString message;       // note or error for the user, already translated
    QStringList pages;     // every office page (HTML), so pages switch without decoding again
    int pageCount = 0;     // PDF pages, image frames or office pages
    QByteArray embedded;   // preview file found inside an office document and shown in its place
    QString embeddedKind;  // preview kind of `embedded`: "image" or "pdf"
};

// Boxes a decoded picture is fitted into, keeping its aspect ratio (small pictures are enlarged).
inline constexpr QSize kImagePreviewBox{1600, 1200};
inline constexpr QSize kPdfPreviewBox{1400, 1400};
inline constexpr QSize kThumbnailBox{280, 200};

}  // namespace recovery
