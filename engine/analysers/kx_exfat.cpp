#include "kx_exfat.h"

#include "kx_volume_recognition.h"

bool KXExFat::AnalyzeDbr(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size)
{
    return KXProbeVolume(device, BFS_EXFAT, clusterSize, firstClusterOffset, size);
}
