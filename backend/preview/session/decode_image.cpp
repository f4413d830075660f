// Pictures: the format is recognised from the content, the orientation tag is applied, and the
// picture is read straight at its display size, so a large photo never costs a full-size copy where
// the format can scale while decoding.
#include "decode_kinds.h"

#include "preview_text.h"

#include <QBuffer>
#include <QImageReader>

namespace recovery::decode {

namespace {

// Larger pictures are refused before any pixel is allocated.
constexpr qint64 kMaxPixels = 80'000'000;

bool swapsAxes(QImageIOHandler::Transformations transformation)
{
    return transformation.testFlag(QImageIOHandler::TransformationRotate90);
}

// Reaches frame `page` by reading the frames before it, for formats whose reader can only go
// forward (animated GIF): the frame count offered for page switching must hold for every frame.
bool readUpToFrame(QImageReader& reader, int page, int frameCount)
{
    if (page >= frameCount)
        return false;
    for (int frame = 0; frame < page; ++frame) {
        if (reader.read().isNull())
            return false;
    }
    return true;
}

}  // namespace

QSize fitInto(const QSize& size, const QSize& box)
{
    if (size.isEmpty())
        return size;
    return size.scaled(box, Qt::KeepAspectRatio);
}

Decoded image(const QByteArray& bytes, int page, bool thumbnail)
{
    Decoded result;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);

    const QSize stored = reader.size();
    if (stored.width() < 0 || stored.height() < 0
        || qint64(stored.width()) * qint64(stored.height()) > kMaxPixels) {
        result.message = trPreview("图像尺寸过大、数据不完整或当前解码器不支持该格式。");
        return result;
    }

    // The scaled size applies to the picture as stored; the orientation tag turns it afterwards. A
    // quarter turn therefore fits the stored picture into the turned box, so the picture the user
    // sees fits the box the preview has (and a thumbnail stays within its bounds).
    QSize box = thumbnail ? kThumbnailBox : kImagePreviewBox;
    if (swapsAxes(reader.transformation()))
        box.transpose();
    reader.setScaledSize(fitInto(stored, box));

    result.pageCount = qMax(1, reader.imageCount());
    if (page > 0 && !reader.jumpToImage(page) && !readUpToFrame(reader, page, result.pageCount)) {
        result.message = trPreview("无法读取此图像页或帧。");
        return result;
    }

    result.imageUrl = imageUrl(reader.read());
    if (result.imageUrl.isEmpty())
        result.message = trPreview("图像解码失败：") + reader.errorString();
    else
        result.message = trPreview("图片预览；可显示不代表文件完整。");
    return result;
}

}  // namespace recovery::decode
