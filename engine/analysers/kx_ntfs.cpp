/*
 * Recognises an NTFS volume by passing the NTFS type to the shared volume probe.
 */
#include "kx_ntfs.h"

#include "kx_volume_recognition.h"

bool KXCNTFS::AnalyzeDbr(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size)
{
    return KXProbeVolume(device, BFS_NTFS, clusterSize, firstClusterOffset, size);
}
