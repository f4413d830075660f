// The bounded Office container reader on arbitrary bytes: open it, extract every listed entry and list
// names by pattern. Whatever the input, an extraction yields exactly the size declared by the record it
// reads (the first of that name: a later record with the same name declares nothing about it), and the
// document total never passes the reader's 32 MiB bound.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "safe_office_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    recovery::SafeOfficeArchive archive(bytes);
    QString error;
    if (!archive.initialize(&error)) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    const auto entries = archive.directory();
    for (const auto& entry : entries) {
        const auto& record = *std::find_if(entries.cbegin(), entries.cend(),
                                           [&](const auto& e) { return e.name == entry.name; });
        QString readError;
        const QByteArray content = archive.read(entry.name, &readError, true);
        if (readError.isEmpty() && content.size() != qsizetype(record.size))
            std::abort();
        if (archive.extractedBytes() > recovery::SafeOfficeArchive::kMaxExtractedTotal)
            std::abort();
    }
    archive.matching(QRegularExpression(QStringLiteral("^ppt/slides/slide\\d+\\.xml$")));
    return 0;
}
