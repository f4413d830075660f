/*
 * Forwards each exFAT boot-sector and directory-entry call to the volume probe or to KXExFatDir,
 * and adds no state or checks of its own.
 */
#include "kx_exfat.h"

#include "kx_exfat_dir.h"
#include "kx_volume_recognition.h"

bool KXExFat::AnalyzeDbr(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size)
{
    // The probe is asked to recognise exFAT only.
    return KXProbeVolume(device, BFS_EXFAT, clusterSize, firstClusterOffset, size);
}

bool KXExFat::StrictAnalyzeDbr(IBDevice* device, u64 offset, u8* sector, i32 length, BVolumeBrief& brief)
{
    return KXExFatDir::StrictAnalyzeDbr(device, offset, sector, length, brief);
}

i32 KXExFat::AnalyzeDirItem(IBDevice* device, u8* entries, u32 length, u32& consumed, BFileInfor** record,
                            bool deleted)
{
    return KXExFatDir::AnalyzeDirItem(device, entries, length, consumed, record, deleted);
}

bool KXExFat::CheckItem(const u8* entry) { return KXExFatDir::CheckItem(entry); }

// Passes the length of three entries (96 bytes), the span IsVolumeRoot needs to see the label,
// bitmap and up-case entries.
bool KXExFat::IsVolumeRoot(const u8* entries) { return KXExFatDir::IsVolumeRoot(entries, 3 * KXExFatDir::kEntrySize); }
