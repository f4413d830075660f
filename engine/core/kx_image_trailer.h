// The 4,096-byte trailer at the end of an image file written by KXDevice::CreateImg.
//
// An image file holds the device's bytes from offset 0 to size, then exactly 4,096 trailer bytes
// (all numbers little-endian):
//   0 magic 0xFFE0FFEE | 4 kind (8 disk image, 9 volume image) | 8 size of the data before the trailer
//   16 sector size | 20 cluster size | 24 first-cluster offset | 32 file-system type
//   36 source name, UTF-16LE, NUL-terminated within 512 units | 1060 show name, UTF-16LE, within 256 units
//   1572 zero to the end.
// A trailer is only believed when it is sound for the file it ends (KXCheckImgTrailer); anything else
// is treated as no trailer, because its geometry would steer every later read of the image.
//
// Pure functions over bytes; no I/O, no state.
#pragma once

#include "kx_types.h"

#include <cstddef>

inline constexpr u32 kImgTrailerMagic = 0xFFE0FFEEu;
inline constexpr u32 kImgTrailerSize = 4096;
inline constexpr u32 kImgTrailerUsedSize = 1576;  // the fields above and four zero bytes
inline constexpr u32 kImgTrailerSourceNameUnits = 512;
inline constexpr u32 kImgTrailerShowNameUnits = 256;

struct BImgFileFlag {
    u32 m_Magic = 0;
    u32 m_Type = 0;
    u64 m_Size = 0;
    u32 m_SectorSize = 0;
    u32 m_ClusterSize = 0;
    u64 m_FirstClusterOffset = 0;
    u32 m_FileSystemType = 0;
    char16_t m_SourceName[kImgTrailerSourceNameUnits] = {};  // always NUL-terminated after parsing
    char16_t m_ShowName[kImgTrailerShowNameUnits] = {};
};

// Decodes the trailer fields from `length` bytes. False when fewer than kImgTrailerUsedSize bytes are
// given or the magic is wrong. Names without a NUL inside their field are cut at the field's end.
bool KXParseImgTrailer(const u8* bytes, std::size_t length, BImgFileFlag& out);

// True when the trailer can be trusted for an image file of fileLength bytes: kind 8 or 9, sector size
// a power of two from 512 to 4096, size + 4096 == fileLength, cluster size 0 or a power of two from the
// sector size to 256 MiB, first-cluster offset below the size (or at most two clusters before
// the start, modulo 2^64, as FAT and exFAT number clusters from 2), file-system type known.
bool KXCheckImgTrailer(const BImgFileFlag& trailer, u64 fileLength);

// Encodes a trailer into exactly kImgTrailerSize bytes. A name longer than its field (NUL included)
// is stored empty.
void KXBuildImgTrailer(const BImgFileFlag& trailer, const char16_t* sourceName, const char16_t* showName,
                       u8 (&out)[kImgTrailerSize]);
