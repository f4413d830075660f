// Byte offsets of the FAT16/FAT32 boot-sector (BPB) fields the engine reads. Integers are little-endian.
#pragma once

#include <cstddef>

namespace KXFatBoot {
inline constexpr std::size_t kSize = 512;
inline constexpr std::size_t kBytesPerSector = 11;     // u16
inline constexpr std::size_t kSectorsPerCluster = 13;  // u8, a power of two 1..128
inline constexpr std::size_t kReservedSectors = 14;    // u16, includes the boot sector
inline constexpr std::size_t kFatCount = 16;           // u8
inline constexpr std::size_t kRootEntries = 17;        // u16, FAT16 fixed root directory (32-byte entries)
inline constexpr std::size_t kTotalSectors16 = 19;     // u16; 0 means the count is in kTotalSectors32
inline constexpr std::size_t kSectorsPerFat16 = 22;    // u16, FAT16
inline constexpr std::size_t kTotalSectors32 = 32;     // u32
inline constexpr std::size_t kSectorsPerFat32 = 36;    // u32, FAT32
inline constexpr std::size_t kRootCluster32 = 44;      // u32, FAT32
inline constexpr std::size_t kBackupBoot32 = 50;       // u16, FAT32, sectors from the volume start
inline constexpr std::size_t kTypeName16 = 54;         // 5 bytes "FAT16", any case
inline constexpr std::size_t kTypeName32 = 82;         // 5 bytes "FAT32", any case
inline constexpr std::size_t kTypeNameLength = 5;
inline constexpr std::size_t kSignature = 510;         // 0x55 0xAA
inline constexpr std::size_t kDirEntrySize = 32;
}  // namespace KXFatBoot
