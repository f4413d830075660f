/*
 * Reads, validates and writes the fixed-layout trailer that ends an image file. KXParseImgTrailer
 * decodes raw bytes into a BImgFileFlag, KXCheckImgTrailer then decides whether those fields fit
 * the file they came from, and KXBuildImgTrailer writes the same layout back. The parse and check
 * are separate steps, so a caller must run both before trusting any geometry.
 */
#include "kx_image_trailer.h"

#include "kx_bytes.h"

#include <cstring>

namespace {

// The source name starts right after the 4-byte file-system type at 32.
constexpr u32 kSourceNameOffset = 36;
// 36 + 512 units × 2 bytes = 1060.
constexpr u32 kShowNameOffset = 1060;

bool IsPowerOfTwo(u64 v) { return v != 0 && (v & (v - 1)) == 0; }

void ReadName(const BByteView& view, u32 offset, char16_t* out, u32 units) {
    for (u32 i = 0; i < units; ++i) out[i] = char16_t(view.Le16(offset + 2 * i));
    // Forces a terminator, so a field with no NUL is cut: a 512-unit source name keeps 511 units.
    out[units - 1] = u'\0';
}

std::size_t UnitLength(const char16_t* text) {
    std::size_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

void PutLe(u8* p, u64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = u8(value >> (8 * i));
}

void WriteName(u8* out, const char16_t* text, u32 units) {
    const std::size_t n = UnitLength(text);
    // For example, a 256-unit show name needs at most 255 units plus its NUL.
    if (n >= units) return;  // does not fit with its NUL: stored empty
    for (std::size_t i = 0; i < n; ++i) PutLe(out + 2 * i, text[i], 2);
}

}  // namespace

bool KXParseImgTrailer(const u8* bytes, std::size_t length, BImgFileFlag& out) {
    const BByteView view(bytes, length);
    // 1060 + 256 × 2 = 1572 name bytes plus four zero bytes; checking the whole span first keeps
    // every later Le read inside the view.
    if (!view.Has(0, kImgTrailerUsedSize)) return false;
    if (view.Le32(0) != kImgTrailerMagic) return false;
    out.m_Magic = kImgTrailerMagic;
    out.m_Type = view.Le32(4);
    out.m_Size = view.Le64(8);
    out.m_SectorSize = view.Le32(16);
    out.m_ClusterSize = view.Le32(20);
    out.m_FirstClusterOffset = view.Le64(24);
    out.m_FileSystemType = view.Le32(32);
    ReadName(view, kSourceNameOffset, out.m_SourceName, kImgTrailerSourceNameUnits);
    ReadName(view, kShowNameOffset, out.m_ShowName, kImgTrailerShowNameUnits);
    return true;
}

bool KXCheckImgTrailer(const BImgFileFlag& t, u64 fileLength) {
    if (t.m_Magic != kImgTrailerMagic) return false;
    if (t.m_Type != BDT_DISK_IMAGE && t.m_Type != BDT_VOLUME_IMAGE) return false;
    if (!IsPowerOfTwo(t.m_SectorSize) || t.m_SectorSize < 512 || t.m_SectorSize > 4096) return false;
    // Comparing fileLength first keeps the subtraction from wrapping: a file of 4096 + 1,048,576
    // bytes needs m_Size == 1,048,576.
    if (fileLength < kImgTrailerSize || t.m_Size != fileLength - kImgTrailerSize) return false;
    if (t.m_ClusterSize != 0 &&
        (!IsPowerOfTwo(t.m_ClusterSize) || t.m_ClusterSize < t.m_SectorSize || t.m_ClusterSize > (256u << 20)))
        return false;
    // Cluster 0 lies within the image, or (FAT and exFAT number clusters from 2) up to two clusters
    // before its start, held modulo 2^64.
    const u64 before = 0 - t.m_FirstClusterOffset;
    // Example: cluster size 4096 and offset 2^64 − 8192 give before = 8192 ≤ 2 × 4096, so the
    // check passes.
    if (t.m_FirstClusterOffset >= t.m_Size && !(t.m_ClusterSize != 0 && before <= 2ull * t.m_ClusterSize))
        return false;
    if (t.m_FileSystemType > BFS_HFSP) return false;
    return true;
}

void KXBuildImgTrailer(const BImgFileFlag& t, const char16_t* sourceName, const char16_t* showName,
                       u8 (&out)[kImgTrailerSize]) {
    // Zeroing first leaves the tail from 1572 and any name stored empty as zeros.
    std::memset(out, 0, sizeof out);
    PutLe(out + 0, kImgTrailerMagic, 4);
    PutLe(out + 4, t.m_Type, 4);
    PutLe(out + 8, t.m_Size, 8);
    PutLe(out + 16, t.m_SectorSize, 4);
    PutLe(out + 20, t.m_ClusterSize, 4);
    PutLe(out + 24, t.m_FirstClusterOffset, 8);
    PutLe(out + 32, t.m_FileSystemType, 4);
    WriteName(out + kSourceNameOffset, sourceName, kImgTrailerSourceNameUnits);
    WriteName(out + kShowNameOffset, showName, kImgTrailerShowNameUnits);
}
