// FAT32 structures: boot-sector recognition and checks, folder entries turned into catalogue records,
// and the FAT32 chain step. CRepairHighPart (kx_fat_dir.h) completes deleted entries' start clusters.
// Static functions; they hold no state and only read the device or the bytes they are given.
#pragma once

#include "kx_fat_dir.h"
#include "kx_types.h"

class BFileInfor;

class KXFAT32 {
public:
    // Quick probe of the volume's first structure (unbounded read, so it works before the device knows
    // its extent). Outputs are written only when the volume is recognised.
    static bool AnalyzeDbr(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size);
    // Full check of a candidate boot sector met at device offset `offset` (length must be one device
    // sector). A sector whose backup copy stands where it says is the primary; otherwise it is taken as
    // the backup copy when the FATs of the volume it implies agree. On success the brief holds start,
    // size, end, cluster size, first-cluster offset and file system (its device is null).
    static bool StrictAnalyzeDbr(IBDevice* device, u64 offset, const u8* sector, int length, BVolumeBrief& brief);

    // Folder entries (see KXFatDir for the rules).
    static int AnalyzeDirItem(IBDevice* device, const u8* entries, u32 length, u32& consumed, BFileInfor** out,
                              bool allEntries, CRepairHighPart* repair)
    {
        return KXFatDir::AnalyzeDirItem(device, entries, length, consumed, out, allEntries, repair);
    }
    static bool CheckDirItems(const u8* bytes, u32 length, bool& volumeLabel)
    {
        return KXFatDir::CheckDirItems(bytes, length, volumeLabel);
    }
    static bool CheckDirBegin(const u8* bytes, u32 length, u32& parent, u32& own)
    {
        return KXFatDir::CheckDirBegin(bytes, length, parent, own);
    }
    static bool CheckShortItem(const u8* entry) { return KXFatDir::CheckShortItem(entry); }
    static BString GetsShortItemFileName(const u8* entry) { return KXFatDir::GetsShortItemFileName(entry); }
    static BString GetLongItemStr(const u8* entry) { return KXFatDir::GetLongItemStr(entry); }
    static bool GetNextCluster(IBDevice* device, u64 fatOffset, u32 cluster, u32& next)
    {
        return KXFatDir::GetNextCluster(device, fatOffset, cluster, next);
    }
};

// Boot-sector pieces the FAT16 and FAT32 checks share.
struct KXFatBootCheck {
    // 0x55 0xAA and the type name ("FAT16" at 54 or "FAT32" at 82, any case) in at least 512 bytes.
    static bool IsBoot(const u8* sector, u32 length, bool fat16);
    // Size, cluster size and first-cluster offset on a device of that sector size; false for a zero or
    // non-power-of-two cluster or a volume of no sectors.
    static bool Geometry(const u8* sector, u32 sectorSize, bool fat16, BVolumeBrief& brief);
    // The two FATs agree on their first sector, which is not blank-looking (bytes 32-63 differ from 0-31).
    static bool FatsAgree(IBDevice* device, u64 firstFat, u64 fatBytes, u32 sectorSize);
    // Start and end from the size; false when the end would overflow.
    static bool Place(u64 start, BVolumeBrief& brief);
};
