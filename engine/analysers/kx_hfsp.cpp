#include "kx_hfsp.h"

#include "kx_volume_recognition.h"

bool KXHFSP::AnalyzeDbr(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size)
{
    return KXProbeVolume(device, BFS_HFSP, clusterSize, firstClusterOffset, size);
}
