/*
 * Carves Word and Excel compound files. AnalyzeHead takes every unclaimed sector that starts with
 * the compound-file signature and asks KXClassifyOle what the file holds. It keeps only the kind
 * this carver wants, so the Word and Excel carvers can each look at the same sectors and take only
 * their own heads. KXClassifyOle walks the directory sector chain through the FAT sectors listed
 * in the header. When no stream name decides, it falls back to the leading bytes of the first
 * stream.
 */
#include "kx_deep_doc.h"

#include "kx_bytes.h"
#include "kx_deep_size.h"
#include "kx_device.h"

#include <cstring>
#include <vector>

const u8 g_Doc_Feature1[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const u8 g_Xls_Feature1[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const u8 g_Doc_Feature2[8] = {0xEC, 0xA5, 0xC1, 0x00, 0x5B, 0x80, 0x09, 0x04};
const u8 g_Xls_Feature2[8] = {0xEC, 0xA5, 0xC1, 0x00, 0x5B, 0x80, 0x09, 0x04};

namespace {

constexpr u32 kHeaderBytes = 512;
constexpr u32 kClaimSectors = 4;
constexpr u32 kMaxDirectorySectors = 64;  // bounds the directory walk on hostile chains
constexpr u32 kEndOfChain = 0xFFFFFFFAu;  // values from here on are markers, not sectors
constexpr u32 kDifatInHeader = 109;

// Compares a 128-byte directory entry's UTF-16 name with an ASCII name, folding only a to z. The
// length field must equal the name's UTF-16 bytes plus the terminator: "Book" needs 10, so a
// longer name that starts with Book fails.
bool NameIs(const BByteView& entry, const char* name) {
    const u32 length = u32(std::strlen(name));
    const u16 bytes = entry.Le16(64);  // name length in bytes, terminator included
    if (bytes != (length + 1) * 2)
        return false;
    for (u32 i = 0; i < length; ++i) {
        const u16 c = entry.Le16(2 * i);
        const u16 want = u16(static_cast<unsigned char>(name[i]));
        // Stream names compare without regard to case.
        const u16 upper = (c >= 'a' && c <= 'z') ? u16(c - 32) : c;
        const u16 wantUpper = (want >= 'a' && want <= 'z') ? u16(want - 32) : want;
        if (upper != wantUpper)
            return false;
    }
    return true;
}

// The stream right after the header: a Word file information block (identifier A5EC, Word 97 version)
// or an Excel BIFF8 BOF record of the workbook globals.
KXOleKind ClassifyFirstStream(const u8* s) {
    if (s[0] == 0xEC && s[1] == 0xA5 && s[2] == 0xC1 && s[3] == 0x00)
        return KXOleKind::Word;
    if (s[0] == 0x09 && s[1] == 0x08 && s[3] == 0x00 && s[4] == 0x00 && s[5] == 0x06 && s[6] == 0x05 && s[7] == 0x00)
        return KXOleKind::Excel;
    return KXOleKind::Unknown;
}

}  // namespace

KXOleKind KXClassifyOle(IBDevice* device, u64 start, const u8* header, u32 headerBytes) {
    if (!device || !header || headerBytes < kHeaderBytes || std::memcmp(header, g_Doc_Feature1, 8) != 0)
        return KXOleKind::Unknown;
    const BByteView h(header, kHeaderBytes);
    const u16 shift = h.Le16(30);
    KXOleKind kind = KXOleKind::Unknown;
    // Requires the byte-order mark 0xFFFE and a sector shift of 9 or 12, that is 512 or 4096-byte
    // sectors; anything else goes straight to the first-stream check.
    if (h.Le16(28) == 0xFFFE && (shift == 9 || shift == 12)) {
        const u32 sectorBytes = 1u << shift;
        const u32 perFat = sectorBytes / 4;
        std::vector<u8> sector(sectorBytes), fat(sectorBytes);
        u32 fatLoaded = 0xFFFFFFFFu;
        u32 dir = h.Le32(48);
        // Compound-file sector n sits one sector past the header slot: with 512-byte sectors,
        // sector 3 is read at start + 2048. The at >= start test rejects a sum that wrapped past
        // the top of u64.
        auto read = [&](u32 index, std::vector<u8>& out) {
            const u64 at = start + (u64(index) + 1) * sectorBytes;
            return at >= start && at < device->GetSize() && device->Read(at, out.data(), sectorBytes, true);
        };
        for (u32 walked = 0; walked < kMaxDirectorySectors && dir < kEndOfChain && kind == KXOleKind::Unknown; ++walked) {
            if (!read(dir, sector))
                break;
            const BByteView d(sector.data(), sectorBytes);
            for (u32 e = 0; e + 128 <= sectorBytes; e += 128) {
                const BByteView entry = d.Sub(e, 128);
                if (entry.U8(66) != 2)  // streams only
                    continue;
                if (NameIs(entry, "WordDocument"))
                    kind = KXOleKind::Word;
                else if (NameIs(entry, "Workbook") || NameIs(entry, "Book"))
                    kind = KXOleKind::Excel;
                else if (NameIs(entry, "PowerPoint Document") || NameIs(entry, "VisioDocument"))
                    kind = KXOleKind::Other;
                // The first recognised stream decides; later entries are not looked at.
                if (kind != KXOleKind::Unknown)
                    break;
            }
            // The next directory sector, through the FAT sector that holds this one's entry.
            const u32 fatIndex = dir / perFat;
            // Only FAT sectors listed in the header's 109 slots at offset 76 are followed. With
            // 512-byte sectors perFat is 128, so directory sector 130 uses slot 1 (offset 80) and
            // entry 2 of that FAT sector.
            if (fatIndex >= kDifatInHeader)
                break;
            const u32 fatSector = h.Le32(76 + 4 * fatIndex);
            if (fatSector >= kEndOfChain)
                break;
            // The last FAT sector read is kept, so directory sectors covered by one FAT sector
            // cost one read.
            if (fatLoaded != fatSector) {
                if (!read(fatSector, fat))
                    break;
                fatLoaded = fatSector;
            }
            dir = BByteView(fat.data(), sectorBytes).Le32(4 * (dir % perFat));
        }
    }
    if (kind != KXOleKind::Unknown)
        return kind;
    // The eight bytes after the 512-byte header come from the caller's buffer when it holds them,
    // else from the device; a failed read gives Unknown.
    u8 first[8];
    if (headerBytes >= kHeaderBytes + 8)
        std::memcpy(first, header + kHeaderBytes, 8);
    else if (!device->Read(start + kHeaderBytes, first, 8, true))
        return KXOleKind::Unknown;
    return ClassifyFirstStream(first);
}

KXDeepOle::KXDeepOle(KXDevice* device, u64 folderId, KXOleKind kind, u32 headKind, const char16_t* sizeRow,
                     const char16_t* headName, const char16_t* extension)
    : KXPendingCarver(device), m_FolderID(folderId), m_Want(kind), m_HeadKind(headKind), m_HeadName(headName),
      m_Extension(extension) {
    CDeepFileSize::GetInstance();
    CDeepFileSize::GetFileTypeSize(BString(sizeRow), m_Min, m_Max);
}

// Every sector start is a candidate: compound files start wherever their file system put them, so a
// document on an odd 512-byte sector is as likely as one on a 1 KiB boundary.
void KXDeepOle::AnalyzeHead(u64 offset, KXIAnalyzeBuffer* buffer, BList<BCommonFileHead>& found) {
    // Needs sectors of at least 8 bytes for the signature compare and a buffer cut into this
    // carver's sector size.
    if (!buffer || !m_Device || m_SectorSize < 8 || buffer->GetSecterSize() != m_SectorSize)
        return;
    const u8* marks = KXScanMarks(buffer);
    const u32 count = buffer->GetSecterCount();
    const u32 len = buffer->GetBufferLen();
    for (u32 i = 0; i < count; ++i) {
        if (marks ? marks[i] != 0 : buffer->IsScanedSecter(i))
            continue;
        const u8* s = buffer->GetBuffer(i);
        if (std::memcmp(s, g_Doc_Feature1, 8) != 0)
            continue;
        // The header and what follows it, as far as the buffer holds them.
        const u32 at = i * m_SectorSize;
        // len - at is what the buffer holds from this sector on, so the first-stream bytes come
        // from the buffer when at least 520 bytes remain.
        if (KXClassifyOle(m_Device, offset + at, s, len - at) != m_Want)
            continue;
        // A matched head takes four sectors from i, which keeps them from the feature-table
        // carver, since that carver sees only unclaimed sectors.
        KXClaimSectors(buffer, i, kClaimSectors);
        BCommonFileHead head;
        head.m_Kind = m_HeadKind;
        head.m_ExName = m_HeadName;
        head.m_FolderID = m_FolderID;
        head.m_Max = m_Max;
        head.m_Min = m_Min;
        head.m_Offset = offset + at;
        TryAppendHead(head, found);
    }
}

void KXDeepOle::AddFile(const BCommonFileHead& head, u64 end) {
    AddResult(m_FolderID, m_Extension, head.m_Offset, end - head.m_Offset, m_Max);
}

fz_Deep_Doc::fz_Deep_Doc(KXDevice* device, u64 folderId)
    : KXDeepOle(device, folderId, KXOleKind::Word, 3, u"DOC", u"DOC", u"doc") {}

KXDeepXls::KXDeepXls(KXDevice* device, u64 folderId)
    : KXDeepOle(device, folderId, KXOleKind::Excel, 4, u"XLS", u"xls", u"xls") {}
