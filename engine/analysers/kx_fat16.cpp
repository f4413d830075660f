/*
 * Recognises FAT16 volumes. AnalyzeDbr passes the shared probe, and StrictAnalyzeDbr checks a boot
 * sector, its FAT copies, its geometry and its placement.
 */
#include "kx_fat16.h"

#include "kx_bytes.h"
#include "kx_device.h"
#include "kx_fat32.h"
#include "kx_fat_layout.h"
#include "kx_volume_recognition.h"

bool KXFAT16::AnalyzeDbr(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size)
{
    return KXProbeVolume(device, BFS_FAT16, clusterSize, firstClusterOffset, size);
}

bool KXFAT16::StrictAnalyzeDbr(IBDevice* device, u64 offset, const u8* sector, int length, BVolumeBrief& brief)
{
    using namespace KXFatBoot;
    if (!device || length <= 0 || u32(length) != device->GetSectorSize() ||
        !KXFatBootCheck::IsBoot(sector, u32(length), true))
        return false;
    const u32 s = u32(length);
    const BByteView b(sector, kSize);
    const u64 reserved = u64(b.Le16(kReservedSectors)) * s;
    // The overflow test comes first so that offset plus the reserved area cannot wrap.
    if (reserved > ~u64(0) - offset ||
        !KXFatBootCheck::FatsAgree(device, offset + reserved, u64(b.Le16(kSectorsPerFat16)) * s, s))
        return false;
    // The caller's brief is changed only when every check passes.
    BVolumeBrief found = brief;
    if (!KXFatBootCheck::Geometry(sector, s, true, found) || !KXFatBootCheck::Place(offset, found))
        return false;
    brief = found;
    return true;
}
