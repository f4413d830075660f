// PDF pages rendered to pictures. The document is parsed from memory on the decode thread; nothing in
// it (scripts, links, forms) is run or followed.
#include "decode_kinds.h"

#include "preview_text.h"

#include <QBuffer>
#include <QPdfDocument>

#include <cmath>

namespace recovery::decode {

namespace {

// A page side beyond this many points is not a page (PDF itself caps sides at 14,400 units); it is
// clamped before rounding so a hostile size cannot overflow the conversion to whole numbers.
constexpr double kMaxPageSide = 1'000'000.0;

QSize roundedPageSize(const QSizeF& points)
{
    const auto side = [](double value) {
        if (!std::isfinite(value) || value <= 0)
            return 0;
        return int(std::lround(std::min(value, kMaxPageSide)));
    };
    return QSize(side(points.width()), side(points.height()));
}

}  // namespace

Decoded pdf(const QByteArray& bytes, int page, bool thumbnail)
{
    Decoded result;
    if (hasUnsoundPageTree(bytes)) {
        result.message = trPreview("PDF 无法解析，数据可能不完整。");
        return result;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready) {
        result.message = document.error() == QPdfDocument::Error::IncorrectPassword
            ? trPreview("PDF 已加密，暂不提供密码解锁预览。")
            : trPreview("PDF 无法解析，数据可能不完整。");
        return result;
    }

    result.pageCount = document.pageCount();
    if (page < 0 || page >= result.pageCount)
        return result;

    const QSize size = fitInto(roundedPageSize(document.pagePointSize(page)),
                               thumbnail ? kThumbnailBox : kPdfPreviewBox);
    if (!size.isEmpty())
        result.imageUrl = imageUrl(document.render(page, size));
    result.message = result.imageUrl.isEmpty() ? trPreview("PDF 页面渲染失败。")
                                               : trPreview("PDF 只读预览；不执行文档脚本或外部链接。");
    return result;
}

}  // namespace recovery::decode
