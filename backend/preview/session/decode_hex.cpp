// The hexadecimal dump shown for every kind without a renderer: the first 4096 bytes, 16 a line.
#include "decode_kinds.h"

#include "preview_text.h"

namespace recovery::decode {

namespace {

constexpr qsizetype kDumpBytes = 4096;
constexpr qsizetype kBytesPerLine = 16;

}  // namespace

Decoded hexDump(const QByteArray& bytes)
{
    Decoded result;
    result.message = trPreview("此格式尚无内容渲染器，以下仅为文件头十六进制检查，不代表文档预览。");
    static constexpr char kDigits[] = "0123456789abcdef";
    const qsizetype end = qMin(bytes.size(), kDumpBytes);
    QString text;
    // "oooooooo  hh hh ...\n": 8 offset digits, two blanks, 3 characters a byte.
    text.reserve((end / kBytesPerLine + 1) * (10 + 3 * kBytesPerLine));
    for (qsizetype offset = 0; offset < end; offset += kBytesPerLine) {
        text += QStringLiteral("%1  ").arg(quint32(offset), 8, 16, QLatin1Char('0'));
        const qsizetype lineEnd = qMin(end, offset + kBytesPerLine);
        for (qsizetype i = offset; i < lineEnd; ++i) {
            const auto byte = quint8(bytes[i]);
            if (i > offset)
                text += QLatin1Char(' ');
            text += QLatin1Char(kDigits[byte >> 4]);
            text += QLatin1Char(kDigits[byte & 15]);
        }
        text += QLatin1Char('\n');
    }
    result.text = text;
    return result;
}

}  // namespace recovery::decode
