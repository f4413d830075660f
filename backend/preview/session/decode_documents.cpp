// Text, RTF and Office documents: the document readers do the work; here their results become what
// the preview shows, with the notes the user reads beside them.
#include "decode_kinds.h"

#include "legacy_office_converter.h"
#include "office_content.h"
#include "preview_text.h"
#include "rtf_text.h"
#include "text_content.h"

namespace recovery::decode {

namespace {

// Compound files (the older binary Office formats) go to the legacy converter, whatever their
// extension says.
bool isCompoundFile(const QByteArray& bytes)
{
    static constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    // The explicit length of 8 keeps the literal's terminating zero out of the comparison, and
    // input shorter than eight bytes never matches.
    return bytes.startsWith(QByteArrayView(kSignature, 8));
}

}  // namespace

Decoded office(const QByteArray& bytes, const QString& suffix, int page,
               const PreviewCancelCounter& cancelCounter, quint32 cancelSnapshot, bool thumbnail)
{
    // Only the legacy path receives the cancel counter; the other reader gets the suffix and the
    // thumbnail flag instead.
    const OfficeContent content = isCompoundFile(bytes)
        ? readLegacyOfficeContent(bytes, cancelCounter, cancelSnapshot)
        : readOfficeContent(bytes, suffix, thumbnail);

    Decoded result;
    // On an error the result carries only the message, with no pages and a page count of zero.
    if (!content.error.isEmpty()) {
        result.message = content.error;
        return result;
    }
    if (!content.embedded.isEmpty()) {
        // The embedded file is decoded through decodeBytes at the same page, with no suffix and
        // automatic encoding. The container's note replaces the inner message only when a picture
        // came out, so a failed render keeps the inner decoder's error. The embedded bytes and
        // kind go back so the session can switch its data to them.
        result = decodeBytes(content.embedded, content.embeddedKind, QString(), page, cancelCounter,
                             cancelSnapshot, thumbnail, QString());
        if (!result.imageUrl.isEmpty())
            result.message = content.message;
        result.embedded = content.embedded;
        result.embeddedKind = content.embeddedKind;
        return result;
    }
    result.pages = content.pages;
    result.pageCount = int(content.pages.size());
    // value(0) gives empty text when the document has no pages, instead of reading out of range.
    result.text = content.pages.value(0);
    result.message = content.message;
    return result;
}

Decoded rtf(const QByteArray& bytes)
{
    Decoded result;
    if (!bytes.startsWith("{\\rtf")) {
        result.message = trPreview("RTF 文件头无效，无法提取内容。");
        return result;
    }
    bool invalid = false;
    result.text = rtfText(bytes, &invalid);
    result.message = trPreview(
        "RTF 文本提取（最多 10 万字符）；按文档代码页解码，不还原复杂排版，不执行嵌入对象。");
    if (invalid)
        result.message += trPreview(" 检测到无效编码，部分字符可能替换显示。");
    return result;
}

Decoded text(const QByteArray& bytes, const QString& suffix, const QString& encoding)
{
    const TextContent content = readTextContent(bytes, suffix, encoding, 0);
    Decoded result;
    result.text = content.text;
    // Damaged or binary content still shows its text, but only with this warning and without the
    // encoding name.
    if (content.invalid || content.binary) {
        result.message = trPreview(
            "内容可能损坏、不是纯文本或编码不匹配。请尝试切换文本编码；预览不会修改原文件。");
        return result;
    }
    result.message = trPreview("文本内容预览（最多 2 MB）；HTML/XML 显示源文本，不执行脚本或加载外链。")
        + QLatin1Char(' ') + content.encoding;
    if (content.guessed)
        result.message += trPreview(" 旧编码按系统设置推测；若显示异常，请切换文本编码。");
    return result;
}

}  // namespace recovery::decode
