// exFAT structures: boot-sector recognition and confirmation, and the directory entry-set parser.
// Static functions; they hold no state and only read the device. The byte-level work lives in
// kx_exfat_dir.h, where it can be tested and fuzzed without a device.
#pragma once

#include "kx_types.h"

class BFileInfor;

class KXExFat {
public:
    // Quick probe of the volume's first structure (unbounded read, so it works before the device knows
    // its extent). Outputs are written only when the volume is recognised.
    static bool AnalyzeDbr(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size);

    // A candidate boot sector at device byte `offset`, confirmed by finding its root directory.
    static bool StrictAnalyzeDbr(IBDevice* device, u64 offset, u8* sector, i32 length, BVolumeBrief& brief);

    // The next entry set of a directory as a catalogue record: 0 = record made, 1 = more bytes needed,
    // -1 = end of directory or not directory entries. See KXExFatDir::ParseEntrySet.
    static i32 AnalyzeDirItem(IBDevice* device, u8* entries, u32 length, u32& consumed, BFileInfor** record,
                              bool deleted);

    // The 32-byte entry has a type the directory walk knows by value.
    static bool CheckItem(const u8* entry);
    // The 96 bytes begin a root directory (label, allocation bitmap, up-case table).
    static bool IsVolumeRoot(const u8* entries);
};
