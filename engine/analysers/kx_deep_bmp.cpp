/*
 * Finds bitmap files by their header alone. Each unclaimed sector of a sweep buffer whose first
 * bytes form a bitmap file header becomes a result file at once, sized by the header's own
 * file-size field. The constructor takes the catalogue, sector size and device size from the
 * device, and the type's MIN and MAX from the size table. AnalyzeHead checks sectors through
 * HeadSize, claims each match, records it as a strong head for the other carvers, and adds the
 * record to the catalogue.
 */
#include "kx_deep_bmp.h"

#include "kx_bytes.h"
#include "kx_deep.h"
#include "kx_deep_size.h"
#include "kx_device.h"
#include "kx_file_infor.h"
#include "kx_file_manager.h"
#include "kx_run_list.h"

namespace {
// A file header (14 bytes) and the smallest information header (12) come before any pixel data.
constexpr u32 kSmallestBitmap = 26;
}  // namespace

fz_Deep_Bitmap::fz_Deep_Bitmap(KXDevice* device, u64 folderId) : m_Device(device), m_FolderID(folderId) {
    if (device) {
        m_FileManager = device->GetFileManager();
        m_SectorSize = device->GetSectorSize();
        m_DeviceSize = device->GetSize();
    }
    CDeepFileSize::GetInstance();
    CDeepFileSize::GetFileTypeSize(BString(u"BMP"), m_Min, m_Max);
}

// Reads the two-byte magic, the reserved 16-bit fields at 6 and 8 (both must be 0), the data
// offset at 10 and the file size at 2, all little-endian. Example: size 5000 with data offset 54
// passes when 54 lies within MIN..MAX.
u32 fz_Deep_Bitmap::HeadSize(const u8* sector) const {
    const BByteView v(sector, m_SectorSize);
    if (!v.Has(0, 14))
        return 0;
    static const char kMagic[][2] = {{'B', 'M'}, {'B', 'A'}, {'C', 'I'}, {'C', 'P'}, {'I', 'C'}, {'P', 'T'}};
    bool magic = false;
    for (const auto& m : kMagic)
        magic = magic || (sector[0] == u8(m[0]) && sector[1] == u8(m[1]));
    if (!magic || v.Le16(6) != 0 || v.Le16(8) != 0)
        return 0;
    const u32 dataOffset = v.Le32(10);
    if (dataOffset < m_Min || dataOffset > m_Max)
        return 0;
    // A header whose pixel data would start past its own end, or too small to hold a header, is not
    // a bitmap.
    const u32 size = v.Le32(2);
    if (size < kSmallestBitmap || dataOffset > size)
        return 0;
    return size;
}

void fz_Deep_Bitmap::AnalyzeHead(u64 offset, KXIAnalyzeBuffer* buffer, BList<BCommonFileHead>&) {
    // A sector under 14 bytes cannot hold the fields HeadSize reads, and a buffer with another
    // sector size would misplace sector starts.
    if (!buffer || !m_FileManager || m_SectorSize < 14 || buffer->GetSecterSize() != m_SectorSize)
        return;
    const u8* marks = KXScanMarks(buffer);
    const u32 count = buffer->GetSecterCount();
    for (u32 i = 0; i < count; ++i) {
        if (marks ? marks[i] != 0 : buffer->IsScanedSecter(i))
            continue;
        u64 size = HeadSize(buffer->GetBuffer(i));
        if (size == 0)
            continue;
        // The sector is claimed and recorded before any clipping, so a header at or past the
        // device end still ends other carvers' pending files.
        KXClaimSectors(buffer, i, 1);
        const u64 start = offset + u64(m_SectorSize) * i;
        KXDeep::AddFileHead(start);
        // The header's size is taken only within MAX and the device end.
        if (size > m_Max)
            size = m_Max;
        if (start >= m_DeviceSize)
            continue;
        if (size > m_DeviceSize - start)
            size = m_DeviceSize - start;
        BFileInfor* record = BFileInfor::MakeFileInfor();
        if (!record)
            continue;
        record->m_ID = KXDeep::GetFileIndex();
        record->m_ParentID = m_FolderID;
        record->m_Name.sprintf("%llu.bmp", static_cast<unsigned long long>(record->m_ID));
        record->m_Attributes = BFA_FILE;
        record->m_Size = size;
        // Example: with 512-byte sectors, start 1,050,112 and size 5000 give one run of 10 sectors
        // from sector 2051.
        record->m_RunList = KXRunList::MakeNormalRun(start / m_SectorSize, (size + m_SectorSize - 1) / m_SectorSize);
        m_FileManager->AddFile(record, ADD_NO_SAME_CHECK);
    }
}
