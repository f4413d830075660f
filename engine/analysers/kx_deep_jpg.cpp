/*
 * Carves JFIF JPEG images. AnalyzeHead takes each unclaimed sector that opens with the
 * start-of-image and APP0 markers and has "JFIF" at byte 6. AddFile bounds the reported end by the
 * size cap and the device end, and FindTail then narrows it to the image's end.
 */
#include "kx_deep_jpg.h"

#include "kx_deep_size.h"
#include "kx_device.h"

#include <cstring>
#include <vector>

namespace {
constexpr u32 kTailSectors = 16;
constexpr u32 kZeroRunEnd = 10;  // a sector ending in more zero bytes than this ends the file there
}  // namespace

fz_Deep_JPG::fz_Deep_JPG(KXDevice* device, u64 folderId) : KXPendingCarver(device), m_FolderID(folderId) {
    CDeepFileSize::GetInstance();
    CDeepFileSize::GetFileTypeSize(BString(u"JPG"), m_Min, m_Max);
}

bool fz_Deep_JPG::IsZero(const u8* bytes, u32 n) {
    for (u32 i = 0; i < n; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

bool fz_Deep_JPG::IsJpgSectionType(u8 marker) {
    switch (marker) {
    case 0xC0: case 0xC1: case 0xC4: case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDD: case 0xE0: case 0xFE:
        return true;
    default:
        return false;
    }
}

void fz_Deep_JPG::AnalyzeHead(u64 offset, KXIAnalyzeBuffer* buffer, BList<BCommonFileHead>& found) {
    // Ten bytes of a sector are compared, so smaller sectors are refused.
    if (!buffer || m_SectorSize < 10 || buffer->GetSecterSize() != m_SectorSize)
        return;
    const u8* marks = KXScanMarks(buffer);
    const u32 count = buffer->GetSecterCount();
    for (u32 i = 0; i < count; ++i) {
        if (marks ? marks[i] != 0 : buffer->IsScanedSecter(i))
            continue;
        const u8* s = buffer->GetBuffer(i);
        if (s[0] != 0xFF || s[1] != 0xD8 || s[2] != 0xFF || s[3] != 0xE0 || std::memcmp(s + 6, "JFIF", 4) != 0)
            continue;
        KXClaimSectors(buffer, i, 1);
        BCommonFileHead head;
        head.m_Kind = 2;
        head.m_ExName = BString(u"JPG");
        head.m_FolderID = m_FolderID;
        head.m_Max = m_Max;
        head.m_Min = m_Min;
        head.m_Offset = offset + u64(m_SectorSize) * i;
        TryAppendHead(head, found);
    }
}

// Looks only at the 16 sectors just before end, and needs that many between start and end. The
// earliest sector ending in more than 10 zero bytes wins: with 512-byte sectors, sector s = 2
// whose last 100 bytes are zero gives end = from + 1024 + 412. Only when no sector qualifies does
// the first FF D9 pair in the window end the file, just past it.
bool fz_Deep_JPG::FindTail(u64 start, u64& end) {
    const u64 window = u64(kTailSectors) * m_SectorSize;
    if (end < start || end - start < window || window == 0)
        return false;
    std::vector<u8> bytes(window);
    const u64 from = end - window;
    if (!m_Device->Read(from, bytes.data(), u32(window), true))
        return false;
    for (u32 s = 0; s < kTailSectors; ++s) {
        const u8* sector = bytes.data() + u64(s) * m_SectorSize;
        u32 run = 0;
        while (run < m_SectorSize && sector[m_SectorSize - 1 - run] == 0)
            ++run;
        if (run > kZeroRunEnd) {
            end = from + u64(s) * m_SectorSize + m_SectorSize - run;
            return true;
        }
    }
    for (u64 p = 0; p + 1 < window; ++p) {
        if (bytes[p] == 0xFF && bytes[p + 1] == 0xD9) {
            end = from + p + 2;
            return true;
        }
    }
    return false;
}

void fz_Deep_JPG::AddFile(const BCommonFileHead& head, u64 end) {
    // The tail is looked for before the end this carver may report: MAX and the device end bound it.
    if (m_Max != 0 && end - head.m_Offset > m_Max)
        end = head.m_Offset + m_Max;
    if (end > m_DeviceSize)
        end = m_DeviceSize;
    // A head at or past the clamped end gives no file.
    if (end <= head.m_Offset)
        return;
    // When FindTail finds no tail, end stays as clamped above.
    FindTail(head.m_Offset, end);
    AddResult(m_FolderID, BString(u"jpg"), head.m_Offset, end - head.m_Offset, m_Max);
}
