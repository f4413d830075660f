#include "kx_fat16.h"

#include "kx_volume_recognition.h"

bool KXFAT16::AnalyzeDbr(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size)
{
    return KXProbeVolume(device, BFS_FAT16, clusterSize, firstClusterOffset, size);
}
