// Byte offsets of the HFS+ volume-header fields the engine reads. Integers are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KXHfspHeader {
inline constexpr std::size_t kVolumeOffset = 1024;      // header position from the volume start, any sector size
inline constexpr std::size_t kSize = 512;
inline constexpr std::size_t kSignature = 0;            // u16
inline constexpr std::size_t kVersion = 2;              // u16
inline constexpr std::size_t kAttributes = 4;           // u32
inline constexpr std::size_t kLastMountedVersion = 8;   // u32
inline constexpr std::size_t kBlockSize = 40;           // u32
inline constexpr std::size_t kTotalBlocks = 44;         // u32
inline constexpr std::size_t kExtentsStartBlock = 208;  // u32, extents-overflow file, first extent
inline constexpr std::size_t kCatalogStartBlock = 288;  // u32, catalog file, first extent
inline constexpr std::size_t kAttributesStartBlock = 368;  // u32, attributes file, first extent

inline constexpr std::uint16_t kSignatureHfsPlus = 0x482B;  // "H+"
inline constexpr std::uint16_t kSignatureHfsX = 0x4858;     // "HX"
inline constexpr std::uint16_t kSignatureWrapper = 0x4244;  // "BD"
inline constexpr std::uint32_t kMountedBy10 = 0x31302E30;   // "10.0"
inline constexpr std::uint32_t kMountedJournaled = 0x4846534A;  // "HFSJ"
inline constexpr std::uint32_t kMountedFsk = 0x46534B21;    // "FSK!"
inline constexpr std::uint32_t kMinBlockSize = 512;
inline constexpr std::uint32_t kMaxBlockSize = 1u << 25;  // larger blocks are not a plausible volume
}  // namespace KXHfspHeader
