#include "kx_volume_recognition.h"

#include "kx_bytes.h"
#include "kx_device.h"
#include "kx_exfat_layout.h"
#include "kx_fat_layout.h"
#include "kx_hfsp_layout.h"
#include "kx_ntfs_layout.h"

#include <algorithm>
#include <array>

namespace {

bool IsPowerOfTwo(u64 value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// The sector sizes a volume may declare and a device may have.
bool IsSectorSize(u64 value)
{
    return IsPowerOfTwo(value) && value >= 512 && value <= 4096;
}

bool HasBootSignature(const BByteView& view, u64 offset)
{
    const u8* p = view.At(offset, 2);
    return p != nullptr && p[0] == 0x55 && p[1] == 0xAA;
}

// ASCII comparison without regard to case; `text` is upper case.
bool MatchesName(const BByteView& view, u64 offset, const char* text, std::size_t count)
{
    const u8* p = view.At(offset, count);
    if (p == nullptr)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        u8 c = p[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<u8>(c - 'a' + 'A');
        if (c != static_cast<u8>(text[i]))
            return false;
    }
    return true;
}

bool CheckedMul(u64 a, u64 b, u64& result)
{
    return !__builtin_mul_overflow(a, b, &result);
}

bool CheckedAdd(u64 a, u64 b, u64& result)
{
    return !__builtin_add_overflow(a, b, &result);
}

// Common FAT geometry. `fatSectors` and `rootEntries` differ between FAT16 and FAT32.
KXBootCheck FatGeometry(const BByteView& v, u64 fatSectors, u64 rootEntries, KXProbeResult& out)
{
    using namespace KXFatBoot;
    const u64 sectorSize = v.Le16(kBytesPerSector);
    const u64 sectorsPerCluster = v.U8(kSectorsPerCluster);
    const u64 reserved = v.Le16(kReservedSectors);
    const u64 fatCount = v.U8(kFatCount);
    // The 16-bit count holds volumes below 32 MiB; the 32-bit one is used only when it is 0.
    u64 totalSectors = v.Le16(kTotalSectors16);
    if (totalSectors == 0)
        totalSectors = v.Le32(kTotalSectors32);

    if (!IsSectorSize(sectorSize) || !IsPowerOfTwo(sectorsPerCluster) || sectorsPerCluster > 128)
        return KXBootCheck::Corrupt;
    if (reserved == 0 || fatCount == 0 || fatSectors == 0 || totalSectors == 0)
        return KXBootCheck::Corrupt;

    const u64 clusterSize = sectorSize * sectorsPerCluster;  // at most 4096 x 128
    // The fixed root directory occupies whole sectors.
    const u64 rootSectors = (rootEntries * kDirEntrySize + sectorSize - 1) / sectorSize;
    u64 dataSector = 0;
    u64 dataStart = 0;
    u64 size = 0;
    if (!CheckedMul(fatCount, fatSectors, dataSector) || !CheckedAdd(dataSector, reserved, dataSector) ||
        !CheckedAdd(dataSector, rootSectors, dataSector) || !CheckedMul(dataSector, sectorSize, dataStart) ||
        !CheckedMul(totalSectors, sectorSize, size))
        return KXBootCheck::Corrupt;
    // The FATs and the root directory must leave room for data inside the volume.
    if (dataSector >= totalSectors)
        return KXBootCheck::Corrupt;

    out.m_ClusterSize = static_cast<u32>(clusterSize);
    out.m_FirstClusterOffset = dataStart - 2 * clusterSize;  // modulo 2^64 when clusters start early
    out.m_Size = size;
    return KXBootCheck::Recognised;
}

}  // namespace

KXBootCheck KXCheckNtfsBoot(const u8* bytes, std::size_t length, KXProbeResult& out)
{
    using namespace KXNtfsBoot;
    const BByteView v(bytes, length);
    if (!v.Has(0, kSize))
        return KXBootCheck::NotThis;
    if (!HasBootSignature(v, kSignature) || !MatchesName(v, kOemName, "NTFS", kOemNameLength))
        return KXBootCheck::NotThis;

    const u64 sectorSize = v.Le16(kBytesPerSector);
    const u64 perCluster = v.U8(kSectorsPerCluster);
    const u64 totalSectors = v.Le64(kTotalSectors);
    if (!IsSectorSize(sectorSize) || totalSectors == 0)
        return KXBootCheck::Corrupt;

    // Up to 128 the byte is a count; above, clusters of more than 128 sectors are stored as the
    // negated power of two (0xF8 = 2^8 sectors). The shift is bounded before it is used.
    u64 sectorsPerCluster = 0;
    if (perCluster <= 128) {
        if (!IsPowerOfTwo(perCluster))
            return KXBootCheck::Corrupt;
        sectorsPerCluster = perCluster;
    } else {
        const u64 shift = 256 - perCluster;
        if (shift > 12)
            return KXBootCheck::Corrupt;
        sectorsPerCluster = u64{1} << shift;
    }
    const u64 clusterSize = sectorSize * sectorsPerCluster;  // at most 4096 x 4096
    u64 size = 0;
    if (clusterSize > kMaxClusterSize || !CheckedMul(totalSectors, sectorSize, size))
        return KXBootCheck::Corrupt;

    out.m_ClusterSize = static_cast<u32>(clusterSize);
    out.m_FirstClusterOffset = 0;
    out.m_Size = size;
    return KXBootCheck::Recognised;
}

KXBootCheck KXCheckFat32Boot(const u8* bytes, std::size_t length, KXProbeResult& out)
{
    using namespace KXFatBoot;
    const BByteView v(bytes, length);
    if (!v.Has(0, kSize))
        return KXBootCheck::NotThis;
    if (!HasBootSignature(v, kSignature) || !MatchesName(v, kTypeName32, "FAT32", kTypeNameLength))
        return KXBootCheck::NotThis;
    // FAT32 keeps its root directory in clusters: no fixed root area.
    return FatGeometry(v, v.Le32(kSectorsPerFat32), 0, out);
}

KXBootCheck KXCheckFat16Boot(const u8* bytes, std::size_t length, KXProbeResult& out)
{
    using namespace KXFatBoot;
    const BByteView v(bytes, length);
    if (!v.Has(0, kSize))
        return KXBootCheck::NotThis;
    if (!HasBootSignature(v, kSignature) || !MatchesName(v, kTypeName16, "FAT16", kTypeNameLength))
        return KXBootCheck::NotThis;
    return FatGeometry(v, v.Le16(kSectorsPerFat16), v.Le16(kRootEntries), out);
}

KXBootCheck KXCheckExFatBoot(const u8* bytes, std::size_t length, KXProbeResult& out)
{
    using namespace KXExFatBoot;
    const BByteView v(bytes, length);
    if (!v.Has(0, kSize))
        return KXBootCheck::NotThis;
    if (!HasBootSignature(v, kSignature) || !MatchesName(v, kFileSystemName, "EXFAT", kFileSystemNameLength))
        return KXBootCheck::NotThis;

    const u64 sectorShift = v.U8(kBytesPerSectorShift);
    const u64 clusterShift = v.U8(kSectorsPerClusterShift);
    const u64 volumeSectors = v.Le64(kVolumeLength);
    const u64 heapSector = v.Le32(kClusterHeapOffset);
    if (sectorShift < kMinSectorShift || sectorShift > kMaxSectorShift ||
        clusterShift > kMaxClusterShift - sectorShift)
        return KXBootCheck::Corrupt;
    // The cluster heap follows the boot region and the FAT, inside the volume.
    if (volumeSectors == 0 || heapSector == 0 || heapSector >= volumeSectors)
        return KXBootCheck::Corrupt;

    const u64 sectorSize = u64{1} << sectorShift;
    const u64 clusterSize = sectorSize << clusterShift;  // at most 2^25
    u64 size = 0;
    if (!CheckedMul(volumeSectors, sectorSize, size))
        return KXBootCheck::Corrupt;
    const u64 heapStart = heapSector * sectorSize;  // below size, so it cannot overflow

    out.m_ClusterSize = static_cast<u32>(clusterSize);
    out.m_FirstClusterOffset = heapStart - 2 * clusterSize;  // modulo 2^64 when clusters start early
    out.m_Size = size;
    return KXBootCheck::Recognised;
}

KXBootCheck KXCheckHfspHeader(const u8* bytes, std::size_t length, KXProbeResult& out)
{
    using namespace KXHfspHeader;
    const BByteView v(bytes, length);
    if (!v.Has(0, kSize))
        return KXBootCheck::NotThis;
    const u16 signature = v.Be16(kSignature);
    const u32 mountedBy = v.Be32(kLastMountedVersion);
    if (signature != kSignatureHfsPlus && signature != kSignatureHfsX && signature != kSignatureWrapper)
        return KXBootCheck::NotThis;
    if (mountedBy != kMountedBy10 && mountedBy != kMountedJournaled && mountedBy != kMountedFsk)
        return KXBootCheck::NotThis;

    const u64 blockSize = v.Be32(kBlockSize);
    const u64 totalBlocks = v.Be32(kTotalBlocks);
    if (!IsPowerOfTwo(blockSize) || blockSize < kMinBlockSize || blockSize > kMaxBlockSize || totalBlocks == 0)
        return KXBootCheck::Corrupt;

    out.m_ClusterSize = static_cast<u32>(blockSize);
    out.m_FirstClusterOffset = 0;
    out.m_Size = blockSize * totalBlocks;  // 2^25 x 2^32 fits 64 bits
    return KXBootCheck::Recognised;
}

std::span<const KXVolumeProbe> KXVolumeProbes()
{
    static constexpr KXVolumeProbe kProbes[] = {
        {BFS_NTFS, 0, &KXCheckNtfsBoot},
        {BFS_FAT32, 0, &KXCheckFat32Boot},
        {BFS_EXFAT, 0, &KXCheckExFatBoot},
        {BFS_HFSP, static_cast<u32>(KXHfspHeader::kVolumeOffset), &KXCheckHfspHeader},
        {BFS_FAT16, 0, &KXCheckFat16Boot},
    };
    return kProbes;
}

namespace {

// Reads the one sector holding the probe's structure and parses it. The sector is zeroed first so a
// short read never leaves stale bytes that could pass for a boot sector.
bool RunProbe(const KXVolumeProbe& probe, const KXProbeRead& read, u32 sectorSize, KXProbeResult& out)
{
    std::array<u8, 4096> sector{};
    const u64 aligned = probe.m_StructureOffset / sectorSize * sectorSize;
    const std::size_t inSector = static_cast<std::size_t>(probe.m_StructureOffset - aligned);
    if (!read(aligned, sector.data(), sectorSize))
        return false;
    KXProbeResult result;
    if (probe.m_Parse(sector.data() + inSector, sectorSize - inSector, result) != KXBootCheck::Recognised)
        return false;
    out = result;
    return true;
}

}  // namespace

bool KXProbeVolume(const KXProbeRead& read, u32 sectorSize, BFileSystemType fs, KXProbeResult& out)
{
    if (!read || !IsSectorSize(sectorSize))
        return false;
    for (const KXVolumeProbe& probe : KXVolumeProbes())
        if (probe.m_FileSystem == fs)
            return RunProbe(probe, read, sectorSize, out);
    return false;
}

bool KXRecogniseVolume(const KXProbeRead& read, u32 sectorSize, KXProbeResult& out, BFileSystemType& fs)
{
    if (!read || !IsSectorSize(sectorSize))
        return false;
    for (const KXVolumeProbe& probe : KXVolumeProbes()) {
        if (RunProbe(probe, read, sectorSize, out)) {
            fs = probe.m_FileSystem;
            return true;
        }
    }
    return false;
}

namespace {

// The reads are unbounded (the device's extent may not be set yet), but never reach past the size the
// device has so far: on a volume of a few sectors the header of another file system lies past its end.
KXProbeRead DeviceReader(IBDevice* device)
{
    return [device](u64 offset, u8* buffer, u32 length) {
        const u64 size = device->GetSize();
        if (size != 0) {
            if (offset >= size)
                return false;
            length = static_cast<u32>(std::min<u64>(length, size - offset));
        }
        return device->Read(offset, buffer, length, false);
    };
}

}  // namespace

bool KXProbeVolume(IBDevice* device, BFileSystemType fs, u32& clusterSize, u64& firstClusterOffset, u64& size)
{
    if (device == nullptr)
        return false;
    KXProbeResult result;
    if (!KXProbeVolume(DeviceReader(device), device->GetSectorSize(), fs, result))
        return false;
    clusterSize = result.m_ClusterSize;
    firstClusterOffset = result.m_FirstClusterOffset;
    size = result.m_Size;
    return true;
}

bool KXRecogniseVolume(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size,
                       BFileSystemType& fs)
{
    if (device == nullptr)
        return false;
    KXProbeResult result;
    BFileSystemType found = BFS_UNKNOWN;
    if (!KXRecogniseVolume(DeviceReader(device), device->GetSectorSize(), result, found))
        return false;
    clusterSize = result.m_ClusterSize;
    firstClusterOffset = result.m_FirstClusterOffset;
    size = result.m_Size;
    fs = found;
    return true;
}
