// The per-kind decoders behind decodeBytes. Internal to the preview session library; each fills the
// fields of its kind into a fresh result.
#pragma once

#include "decode_bytes.h"

namespace recovery::decode {

Decoded image(const QByteArray& bytes, int page, bool thumbnail);
Decoded pdf(const QByteArray& bytes, int page, bool thumbnail);
Decoded office(const QByteArray& bytes, const QString& suffix, int page,
               const PreviewCancelCounter& cancelCounter, quint32 cancelSnapshot, bool thumbnail);
Decoded rtf(const QByteArray& bytes);
Decoded text(const QByteArray& bytes, const QString& suffix, const QString& encoding);
Decoded hexDump(const QByteArray& bytes);

// True when the PDF's page tree is broken in a way the renderer cannot survive (a node that holds
// itself); such a document is refused before it is loaded.
bool hasUnsoundPageTree(const QByteArray& bytes);

// `size` scaled to fit `box`, keeping its aspect ratio; small sizes are enlarged. An empty size
// stays empty.
QSize fitInto(const QSize& size, const QSize& box);

}  // namespace recovery::decode
