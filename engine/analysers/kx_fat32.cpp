#include "kx_fat32.h"

#include "kx_volume_recognition.h"

bool KXFAT32::AnalyzeDbr(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size)
{
    return KXProbeVolume(device, BFS_FAT32, clusterSize, firstClusterOffset, size);
}
