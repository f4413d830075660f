// The Office document reader on arbitrary bytes. The first byte chooses the way in: a container read
// under one of the extensions (with or without the thumbnail preference), or one of the page builders
// fed the rest as XML directly, so the fuzzer need not get through ZIP and CRC to reach the XML.
#include <cstdint>
#include <cstdlib>

#include "office_content.h"
#include "office_page_builders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const unsigned mode = data[0] % 12;
    static const char* const kSuffixes[] = {"docx", "xlsx", "pptx", "odt", "pages", "key", "wps", "ods"};
    QString error;
    if (mode < 8) {
        const recovery::OfficeContent content = recovery::readOfficeContent(bytes, kSuffixes[mode], data[0] & 0x80);
        if (!content.pages.isEmpty() && !content.embedded.isEmpty())
            std::abort();
        if (content.embedded.isEmpty() != content.embeddedKind.isEmpty())
            std::abort();
        if (content.error.isEmpty() && content.pages.isEmpty() && content.embedded.isEmpty())
            std::abort();
        return 0;
    }
    switch (mode) {
    case 8:
        if (recovery::office::extractDocxPages(bytes, &error).size() > 200)
            std::abort();
        break;
    case 9: {
        const QStringList shared = recovery::office::extractSharedStrings(bytes, &error);
        recovery::office::spreadsheetPage(bytes, shared, QStringLiteral("T"), &error);
        break;
    }
    case 10:
        recovery::office::presentationPage(bytes, 1, &error);
        break;
    default:
        recovery::office::paginateParagraphs(QString::fromUtf8(bytes).split(QLatin1Char('\n')));
        break;
    }
    return 0;
}
