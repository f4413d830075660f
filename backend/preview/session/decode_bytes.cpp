// Chooses the decoder by preview kind and turns rendered pictures into PNG data URLs.
#include "decode_bytes.h"

#include "decode_kinds.h"

#include <QBuffer>

namespace recovery {

// The kind is compared with each known name in turn, and an unknown or empty kind falls through to
// the hex dump, so every input yields a result. Only the office decoder receives the cancel
// counter and its snapshot, because it may call back here to decode a preview file found inside
// the document.
Decoded decodeBytes(const QByteArray& bytes, const QString& kind, const QString& suffix, int page,
                    const PreviewCancelCounter& cancelCounter, quint32 cancelSnapshot, bool thumbnail,
                    const QString& encoding)
{
    if (kind == QLatin1String("image"))
        return decode::image(bytes, page, thumbnail);
    if (kind == QLatin1String("pdf"))
        return decode::pdf(bytes, page, thumbnail);
    if (kind == QLatin1String("office"))
        return decode::office(bytes, suffix, page, cancelCounter, cancelSnapshot, thumbnail);
    if (kind == QLatin1String("rtf"))
        return decode::rtf(bytes);
    if (kind == QLatin1String("text"))
        return decode::text(bytes, suffix, encoding);
    return decode::hexDump(bytes);
}

QString imageUrl(const QImage& image)
{
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A PNG encoding failure gives an empty string, the same as a null image, so callers treat
    // both as having no picture.
    if (!image.save(&buffer, "PNG"))
        return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

}  // namespace recovery
