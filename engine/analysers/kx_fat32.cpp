/*
 * Recognises FAT32 boot sectors and turns them into volume briefs, with checks that the FAT16 code
 * shares. AnalyzeDbr only hands the quick probe to KXProbeVolume. StrictAnalyzeDbr first runs
 * IsBoot on the candidate, then reads the sector at the backup-boot distance. If that sector is
 * also a boot sector, the candidate is the primary. Otherwise the candidate is taken for the
 * backup copy, and FatsAgree must confirm the implied volume. In both cases Geometry fills a
 * working copy of the brief and Place sets its start and end, so the caller's brief changes only
 * on success.
 */
#include "kx_fat32.h"

#include "kx_bytes.h"
#include "kx_device.h"
#include "kx_fat_layout.h"
#include "kx_volume_recognition.h"

#include <cstring>
#include <vector>

bool KXFAT32::AnalyzeDbr(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size)
{
    return KXProbeVolume(device, BFS_FAT32, clusterSize, firstClusterOffset, size);
}

bool KXFatBootCheck::IsBoot(const u8* sector, u32 length, bool fat16)
{
    using namespace KXFatBoot;
    // The fixed offsets read below need at least kSize bytes, so a short or null sector is
    // rejected before any read.
    if (!sector || length < kSize || sector[kSignature] != 0x55 || sector[kSignature + 1] != 0xAA)
        return false;
    const char* name = fat16 ? "FAT16" : "FAT32";
    const u8* at = sector + (fat16 ? kTypeName16 : kTypeName32);
    for (u32 i = 0; i < kTypeNameLength; ++i) {
        u8 c = at[i];
        // Lowercase letters are folded to uppercase, so "fat32" and "Fat32" also match.
        if (c >= 'a' && c <= 'z')
            c = u8(c - 'a' + 'A');
        if (c != u8(name[i]))
            return false;
    }
    return true;
}

bool KXFatBootCheck::Geometry(const u8* sector, u32 s, bool fat16, BVolumeBrief& brief)
{
    using namespace KXFatBoot;
    const BByteView b(sector, kSize);
    const u64 perCluster = b.U8(kSectorsPerCluster);
    // Sectors per cluster must be a power of two from 1 to 128: 8 passes because 8 & 7 is 0, while
    // 6 fails because 6 & 5 is 4.
    if (s == 0 || perCluster == 0 || perCluster > 128 || (perCluster & (perCluster - 1)) != 0)
        return false;
    // Volumes below 32 MiB keep their total in the 16-bit field, and the 32-bit one is then 0.
    u64 total = b.Le16(kTotalSectors16);
    if (total == 0)
        total = b.Le32(kTotalSectors32);
    const u64 fatSectors = fat16 ? b.Le16(kSectorsPerFat16) : b.Le32(kSectorsPerFat32);
    const u64 cluster = perCluster * s;
    // The fixed FAT16 root folder fills whole sectors.
    const u64 rootBytes = fat16 ? (u64(b.Le16(kRootEntries)) * kDirEntrySize + s - 1) / s * s : 0;
    // Data begins after the reserved sectors and every FAT copy, plus the fixed root folder on
    // FAT16.
    const u64 dataStart = (u64(b.U8(kFatCount)) * fatSectors + b.Le16(kReservedSectors)) * s + rootBytes;
    const u64 size = total * s;  // below 2^32 x 2^16
    if (size == 0 || cluster > 0xFFFFFFFFull)
        return false;
    brief.m_Size = size;
    brief.m_ClusterSize = u32(cluster);
    // Cluster numbering starts at 2, so cluster 0 lies two clusters before the data: a data start
    // of 1,048,576 with 4096-byte clusters gives 1,040,384.
    brief.m_FirstClusterOffset = dataStart - 2 * cluster;  // modulo 2^64 when clusters start early
    brief.m_NodeSize = 0;
    brief.m_Flag = 0;
    brief.m_FileSystemType = fat16 ? BFS_FAT16 : BFS_FAT32;
    return true;
}

bool KXFatBootCheck::FatsAgree(IBDevice* device, u64 firstFat, u64 fatBytes, u32 s)
{
    // The comparison below reads bytes 0 to 63, which sets the lower bound on s; the last test
    // keeps firstFat + fatBytes from wrapping.
    if (!device || s < 64 || s > 65536 || fatBytes > ~u64(0) - firstFat)
        return false;
    std::vector<u8> one(s), two(s);
    if (!device->Read(firstFat, one.data(), s, true) || !device->Read(firstFat + fatBytes, two.data(), s, true))
        return false;
    // A first sector whose bytes 0-31 repeat at 32-63, such as an all-zero or filled area, is
    // refused, so two blank regions do not pass as matching FATs.
    return std::memcmp(one.data() + 32, one.data(), 32) != 0 && one == two;
}

bool KXFatBootCheck::Place(u64 start, BVolumeBrief& brief)
{
    if (brief.m_Size > ~u64(0) - start)
        return false;
    brief.m_Device = nullptr;
    brief.m_Start = start;
    brief.m_End = start + brief.m_Size;
    return true;
}

bool KXFAT32::StrictAnalyzeDbr(IBDevice* device, u64 offset, const u8* sector, int length, BVolumeBrief& brief)
{
    using namespace KXFatBoot;
    // The sector length must equal the device's sector size, because Geometry and the backup
    // distance use it as the sector size.
    if (!device || length <= 0 || u32(length) != device->GetSectorSize() ||
        !KXFatBootCheck::IsBoot(sector, u32(length), false))
        return false;
    const u32 s = u32(length);
    const BByteView b(sector, kSize);
    const u64 backupDistance = u64(b.Le16(kBackupBoot32)) * s;
    // The work is done on a copy, so a failure below leaves the caller's brief untouched.
    BVolumeBrief found = brief;

    std::vector<u8> copy(s);
    if (backupDistance <= ~u64(0) - offset && device->Read(offset + backupDistance, copy.data(), s, false) &&
        KXFatBootCheck::IsBoot(copy.data(), s, false)) {
        // Its backup copy stands where it says: this is the primary boot sector.
        if (!KXFatBootCheck::Geometry(copy.data(), s, false, found) || !KXFatBootCheck::Place(offset, found))
            return false;
        brief = found;
        return true;
    }
    // Otherwise it is taken for the backup copy: the volume starts that much earlier, provided the FATs
    // stand where the copy says and agree.
    if (backupDistance > offset)
        return false;
    const u64 start = offset - backupDistance;
    // The first FAT follows the reserved sectors, counted from the implied volume start.
    const u64 firstFat = start + u64(b.Le16(kReservedSectors)) * s;
    if (!KXFatBootCheck::FatsAgree(device, firstFat, u64(b.Le32(kSectorsPerFat32)) * s, s))
        return false;
    if (!KXFatBootCheck::Geometry(sector, s, false, found) || !KXFatBootCheck::Place(start, found))
        return false;
    brief = found;
    return true;
}
