// KXFat32Del: the quick deleted-file scan of a FAT32 volume.
//
// Walks the folder tree breadth-first from the root folder: live folders follow their FAT chain,
// deleted folders are read cluster after cluster while the FAT marks the next cluster free. Every
// folder met (live or deleted) and every deleted file goes to the device's catalogue; the entries of a
// deleted folder all come out deleted.
//
// Threading: Scan runs on the calling thread and blocks it; the host is reached only through the
// callback (IsStop, progress, the catalogue's file events). Ownership: the scan owns its buffers and
// repair object, never the device, callback or catalogue; records handed to the catalogue are its own.
#pragma once

#include "kx_types.h"

#include <deque>
#include <memory>
#include <unordered_set>
#include <vector>

class BFileManager;
class CRepairHighPart;

class KXFat32Del final : public IBScan {
public:
    KXFat32Del(IBDevice* device, BICallback* callback);

    bool Scan() override;
    void Release() override;
    bool Save(IBFile* stream) override;

    BFileManager* GetFileManager() { return m_FileManager; }

    // Records a folder cluster; false when it was read before (loops and cross-links end there).
    bool AddToScanedClusterList(u32 cluster);

private:
    ~KXFat32Del() override;
    bool ScanDir();
    void Progress(u64 done);
    bool IsStop();
    bool NextCluster(u32 cluster, bool deleted, u32& next);
    bool IsFreeCluster(u32 cluster);

    struct Dir {
        u32 m_Cluster;
        bool m_Deleted;
    };

    IBDevice* m_Device;
    BICallback* m_Callback;
    u32 m_ClusterSize = 0;
    u64 m_FirstClusterOffset = 0;
    u64 m_Size = 0;
    u32 m_SectorSize = 0;
    u8 m_Boot[512] = {};
    BFileManager* m_FileManager = nullptr;
    std::vector<u8> m_DirBuffer;
    std::deque<Dir> m_Queue;
    std::unordered_set<u32> m_ReadClusters;
    std::unique_ptr<CRepairHighPart> m_Repair;
    u64 m_FatOffset = 0;
    u64 m_TotalClusters = 0;
    u64 m_HighestCluster = 0;
};
