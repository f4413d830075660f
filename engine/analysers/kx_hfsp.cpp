/*
 * Thin wrappers that give KXHFSP its static interface. The quick probe goes to the shared volume
 * probe with the HFS+ type. Every other call forwards unchanged to the stateless checks in
 * KXHfspCheck.
 */
#include "kx_hfsp.h"

#include "kx_hfsp_format.h"
#include "kx_volume_recognition.h"

bool KXHFSP::AnalyzeDbr(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size)
{
    return KXProbeVolume(device, BFS_HFSP, clusterSize, firstClusterOffset, size);
}

bool KXHFSP::StrictAnalyzeDbr(IBDevice* device, u64 offset, u8* sector, i32 length, BVolumeBrief& brief)
{
    return KXHfspCheck::StrictAnalyzeDbr(device, offset, sector, length, brief);
}

bool KXHFSP::Check_B_Tree(IBDevice* device, u64 offset) { return KXHfspCheck::Check_B_Tree(device, offset); }

bool KXHFSP::GetNodeSize(IBDevice* device, u64 offset, u32& nodeSize)
{
    return KXHfspCheck::GetNodeSize(device, offset, nodeSize);
}

// The u32 length widens to the std::size_t that the shared check takes.
bool KXHFSP::IsValidNodeTail(const u8* data, u32 length) { return KXHfspCheck::IsValidNodeTail(data, length); }

bool KXHFSP::AnalyzeNode(u8* node, u32 length, u32 recordIndex, u32* consumed, BFileInfor** record,
                         KXBitmap* bitmap)
{
    // The shared check clears *record when it is given, and it always returns false.
    return KXHfspCheck::AnalyzeNode(node, length, recordIndex, consumed, record, bitmap);
}
