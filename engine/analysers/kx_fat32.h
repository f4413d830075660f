// FAT32 structures: boot-sector recognition.
// Static functions; they hold no state and only read the device.
#pragma once

#include "kx_types.h"

class KXFAT32 {
public:
    // Quick probe of the volume's first structure (unbounded read, so it works before the device knows
    // its extent). Outputs are written only when the volume is recognised.
    static bool AnalyzeDbr(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size);
};
