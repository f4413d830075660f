// Scan-state loader on arbitrary bytes: the container checks, then (when they pass) the whole
// checkpoint stream through the block reader or the version-1 window, and the end check.
// The first byte picks a mode: odd values replace the last 32 bytes of the rest with its real
// SHA-256, so the fuzzer gets past the digest and into the block reader; even values use the rest as
// it is. A read may never return more than asked, run past the raw total, or allocate beyond a block.
#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>

#include <cstdint>
#include <cstdlib>

#include "scan_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (4u << 20))
        return 0;
    QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if ((data[0] & 1) && bytes.size() >= 32)
        bytes.replace(bytes.size() - 32, 32,
                      QCryptographicHash::hash(bytes.left(bytes.size() - 32), QCryptographicHash::Sha256));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    recovery::ScanStateLayout layout;
    QString error;
    const bool automatic = data[0] & 2;
    const recovery::ScanStateCheck result = recovery::checkScanStateFile(buffer, automatic, data[0] & 4, nullptr, layout, error);
    if (result != recovery::ScanStateCheck::Accepted) {
        if (error.isEmpty())
            std::abort();  // every refusal has its text
        return 0;
    }
    if (layout.rawTotal > recovery::kScanStateStreamLimit || layout.streamBegin > layout.streamEnd)
        std::abort();
    recovery::ScanStateStream stream;
    if (!stream.open(buffer, layout))
        return 0;
    IBFile* file = stream.file();
    QByteArray piece(65536, '\0');
    u64 total = 0;
    while (file->Tell() < file->Size()) {
        const u32 want = u32(std::min<u64>(u64(piece.size()), file->Size() - file->Tell()));
        const u32 got = file->Read(piece.data(), want);
        if (got == 0)
            break;
        if (got != want)
            std::abort();
        total += got;
        if (total > file->Size())
            std::abort();
    }
    stream.finish();
    return 0;
}
