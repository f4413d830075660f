// Byte offsets of the exFAT boot-sector fields the engine reads. Integers are little-endian.
#pragma once

#include <cstddef>

namespace KXExFatBoot {
inline constexpr std::size_t kSize = 512;
inline constexpr std::size_t kFileSystemName = 3;          // "EXFAT", any case
inline constexpr std::size_t kFileSystemNameLength = 5;
inline constexpr std::size_t kVolumeLength = 72;           // u64, sectors
inline constexpr std::size_t kFatOffset = 80;              // u32, sectors
inline constexpr std::size_t kClusterHeapOffset = 88;      // u32, sectors
inline constexpr std::size_t kRootCluster = 96;            // u32
inline constexpr std::size_t kBytesPerSectorShift = 108;   // u8, 9..12
inline constexpr std::size_t kSectorsPerClusterShift = 109;// u8; sector + cluster shift at most 25
inline constexpr std::size_t kSignature = 510;             // 0x55 0xAA
inline constexpr unsigned kMinSectorShift = 9;
inline constexpr unsigned kMaxSectorShift = 12;
inline constexpr unsigned kMaxClusterShift = 25;           // 32 MiB clusters
}  // namespace KXExFatBoot
