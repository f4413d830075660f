// KXExFatDel: the quick deleted-file scan of an exFAT volume.
//
// Walks the folder tree breadth-first from the root: live folders follow their FAT chain (or run on
// cluster by cluster when their stream says the data is contiguous), deleted folders are read as
// consecutive clusters up to their recorded length. Every folder met, every deleted file and
// everything inside a deleted folder goes to the device's catalogue; live files of live folders do not.
// Every cluster is read at most once in a scan, so a looping FAT chain or a folder that points back at
// an ancestor ends its walk, and memory stays bounded by the volume's cluster count.
//
// Threading: Scan runs on the calling thread and blocks it; the host is reached only through the
// callback (IsStop before every cluster and entry set, progress, the catalogue's file events).
// Ownership: the scan owns its buffer and queues, never the device, callback or catalogue; records
// handed to the catalogue belong to it.
#pragma once

#include "kx_types.h"

class BFileInfor;

#include <deque>
#include <unordered_set>
#include <vector>

class BFileManager;

class KXExFatDel final : public IBScan {
public:
    KXExFatDel(IBDevice* device, BICallback* callback);

    bool Scan() override;
    void Release() override;
    bool Save(IBFile* stream) override;

    // Longest folder the walk follows: the format's own limit of 256 MiB of entries.
    static constexpr u64 kMaxDirectoryBytes = u64(256) << 20;

private:
    ~KXExFatDel() override;

    struct PendingDir {
        u32 m_FirstCluster;
        bool m_Deleted;
        bool m_Contiguous;
        u64 m_Size;  // recorded length in bytes; 0 for the root (unknown)
    };

    void ScanDir();
    void WalkDir(const PendingDir& dir);
    // Parses `length` bytes of m_Buffer; returns false when the folder ends here. On a set cut by the
    // end of the bytes, carryStart/carryLength tell which bytes to carry into the next cluster.
    bool ParseClusterBytes(const PendingDir& dir, u32 length, u32& carryStart, u32& carryLength);
    bool IsValidCluster(u64 cluster) const;
    // Reads the allocation bitmap named in the root folder; false leaves it empty.
    bool GetBitMap(u32 rootCluster);
    bool IsAllocated(u64 cluster) const;
    // A deleted file that was stored on a FAT chain (whose chain is cleared on delete) takes its
    // clusters from its first cluster on, passing over clusters that the bitmap shows in use: those
    // belong to live files now and were never part of it. A contiguous file keeps its single run.
    void PlaceDeletedFile(BFileInfor* record);
    void Enqueue(const PendingDir& dir);
    void Progress(u64 done);
    bool IsStop();

    IBDevice* m_Device;
    BICallback* m_Callback;
    u32 m_ClusterSize = 0;
    u64 m_FirstClusterOffset = 0;
    u64 m_Size = 0;
    u32 m_SectorSize = 0;
    u8 m_BootSector[512] = {};
    BFileManager* m_FileManager = nullptr;
    u64 m_FatOffset = 0;
    u64 m_ClusterLimit = 0;  // one past the highest cluster number of the volume
    std::vector<u8> m_Buffer;
    std::vector<u8> m_Bitmap;  // allocation bitmap, one bit per cluster from cluster 2
    // Largest allocation bitmap loaded (one bit per cluster: 2^31 clusters).
    static constexpr u64 kMaxBitmapBytes = u64(256) << 20;
    std::deque<PendingDir> m_PendingDirs;
    std::unordered_set<u32> m_ReadClusters;   // every cluster read in this scan
    std::unordered_set<u32> m_QueuedClusters; // first clusters queued, so a folder is queued once
    u64 m_MaxCluster = 0;
    u64 m_TotalClusters = 0;
};
