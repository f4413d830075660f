// NTFS structures: boot-sector recognition, and (from KXCNTFSRecord, kx_ntfs_record.h) record,
// attribute and run-list parsing and the volume geometry checks of the rebuild.
// Static functions; they hold no state and only read the device.
#pragma once

#include "kx_ntfs_record.h"
#include "kx_types.h"

class KXCNTFS : public KXCNTFSRecord {
public:
    // Quick probe of the volume's first structure (unbounded read, so it works before the device knows
    // its extent). Outputs are written only when the volume is recognised.
    static bool AnalyzeDbr(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size);
};
