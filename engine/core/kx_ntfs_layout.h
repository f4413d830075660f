// Byte offsets of the NTFS boot-sector fields the engine reads. Integers are little-endian.
#pragma once

#include <cstddef>

namespace KXNtfsBoot {
inline constexpr std::size_t kSize = 512;                // fields below all lie in the first 512 bytes
inline constexpr std::size_t kOemName = 3;               // 4 bytes "NTFS", any case
inline constexpr std::size_t kOemNameLength = 4;
inline constexpr std::size_t kBytesPerSector = 11;       // u16
inline constexpr std::size_t kSectorsPerCluster = 13;    // u8: 1..128, or above 128 a power of two 2^(256-v)
inline constexpr std::size_t kTotalSectors = 40;         // u64
inline constexpr std::size_t kMftCluster = 48;           // u64, first cluster of $MFT
inline constexpr std::size_t kSignature = 510;           // 0x55 0xAA
inline constexpr unsigned kMaxClusterSize = 2u << 20;    // largest cluster NTFS defines (2 MiB)
}  // namespace KXNtfsBoot
