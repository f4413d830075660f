// RTF text extraction on arbitrary bytes: bounded output whatever the nesting, escapes or \bin counts.
#include <cstdint>
#include <cstdlib>

#include "rtf_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    bool invalid = false;
    const QString text = recovery::rtfText(bytes, &invalid);
    if (text.size() > 100000)
        std::abort();
    return 0;
}
