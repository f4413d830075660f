// Decoding one found file's bytes for preview, by its preview kind. Runs on a preview session's
// one-thread decode pool, never on the user-interface thread; works only on its own copies and on
// objects it creates itself, so several sessions may decode at the same time. Every failure comes
// back as a translated message inside the result; nothing is thrown.
#pragma once

#include "decoded.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <atomic>
#include <memory>

namespace recovery {

// Advanced by a preview session whenever it abandons its preview; a long decode (the legacy Office
// converter) compares it with the value it started with and gives up when it moved.
using PreviewCancelCounter = std::shared_ptr<std::atomic<quint32>>;

// kind: a preview kind ("image", "pdf", "office", "rtf", "text"; anything else gives a hex dump).
// suffix: lower-case extension without the dot. page: zero-based page or frame to render.
// thumbnail: fit pictures into the thumbnail box instead of the preview box.
// encoding: the user's text encoding, empty for automatic detection.
Decoded decodeBytes(const QByteArray& bytes, const QString& kind, const QString& suffix, int page,
                    const PreviewCancelCounter& cancelCounter, quint32 cancelSnapshot, bool thumbnail,
                    const QString& encoding);

// The image as a "data:image/png;base64," URL; empty for a null image.
QString imageUrl(const QImage& image);

}  // namespace recovery
