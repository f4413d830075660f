// FAT16 structures: boot-sector recognition and the full check of a candidate boot sector. Folder
// entries are read with KXFAT32's functions (the layout is the same).
// Static functions; they hold no state and only read the device.
#pragma once

#include "kx_types.h"

class KXFAT16 {
public:
    // Quick probe of the volume's first structure (unbounded read, so it works before the device knows
    // its extent). Outputs are written only when the volume is recognised.
    static bool AnalyzeDbr(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size);
    // Full check of a candidate boot sector at device offset `offset` (length must be one device sector):
    // both FATs must agree. On success the brief holds start, size (the 16-bit total below 32 MiB),
    // end, cluster size, first-cluster offset and file system (its device is null).
    static bool StrictAnalyzeDbr(IBDevice* device, u64 offset, const u8* sector, int length, BVolumeBrief& brief);
};
