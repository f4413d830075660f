#include "text_content.h"

namespace recovery {

QStringList previewTextEncodings()
{
    return {"UTF-8", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE", "GB18030", "GBK", "Big5",
            "Shift_JIS", "EUC-KR", "Windows-1252", "Windows-1251", "ISO-8859-1"};
}

TextContent readTextContent(const QByteArray&, const QString&, const QString&, quint32)
{
    return {};
}

QString decodeCodePage(const QByteArray&, quint32, bool* failed)
{
    if (failed)
        *failed = false;
    return {};
}

}  // namespace recovery
