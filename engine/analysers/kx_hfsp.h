// HFS+ structures: volume-header recognition (big-endian header at byte 1024) and the checks that
// confirm a header found during a sweep. Static functions; they hold no state and only read the
// device. The checks live in kx_hfsp_format.h (KXHfspCheck).
#pragma once

#include "kx_types.h"

class BFileInfor;
class KXBitmap;

class KXHFSP {
public:
    // Quick probe of the volume's first structure (unbounded read, so it works before the device knows
    // its extent). Outputs are written only when the volume is recognised.
    static bool AnalyzeDbr(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size);

    static bool StrictAnalyzeDbr(IBDevice* device, u64 offset, u8* sector, i32 length, BVolumeBrief& brief);
    static bool Check_B_Tree(IBDevice* device, u64 offset);
    static bool GetNodeSize(IBDevice* device, u64 offset, u32& nodeSize);
    static bool IsValidNodeTail(const u8* data, u32 length);
    // Catalog records never become results: always false.
    static bool AnalyzeNode(u8* node, u32 length, u32 recordIndex, u32* consumed, BFileInfor** record,
                            KXBitmap* bitmap);
};
