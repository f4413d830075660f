// The quick deleted-file scan of an NTFS volume: reads the whole $MFT in 16 MiB chunks, parses every
// record and adds to the device's catalogue every folder (live or deleted, so that deleted files get
// their full paths) and every file whose record the $MFT bitmap marks free.
//
// Threading: Scan runs on the calling thread (the engine worker) and blocks it; the host is reached
// only through BICallback (IsStop, progress) and the catalogue's CALLBACK_FILE reports.
// Ownership: the device, callback and catalogue belong to the host; the bitmap, the record buffer
// and the $MFT run list belong to the scan until Release.
#pragma once

#include "kx_bitmap.h"
#include "kx_run_list.h"
#include "kx_types.h"

class BFileManager;

class KXNTFSDel final : public IBScan {
public:
    static constexpr u32 kChunkBytes = 16u * 1024 * 1024;

    KXNTFSDel(IBDevice* device, BICallback* callback);

    bool Scan() override;
    void Release() override;
    bool Save(IBFile* stream) override;
    BFileManager* GetFileManager() const { return m_FileManager; }

    // Clusters of one read of the record loop for a cluster size (0 for a cluster size of 0).
    static u64 ChunkClusters(u32 clusterSize);

private:
    ~KXNTFSDel() override;

    bool ReadRecordZero();
    bool ReadMftRunList();
    bool ReadMftBitmap();
    bool RecordLoop();
    void Progress(u64 done, u64 total);

    IBDevice* m_Device = nullptr;
    BICallback* m_Callback = nullptr;
    u32 m_ClusterSize = 0;
    u64 m_FirstClusterOffset = 0;
    u64 m_Size = 0;
    u32 m_SectorSize = 0;
    u32 m_RecordSize = 0;
    u8 m_BootSector[512] = {};
    KXBitmap* m_Bitmap = nullptr;
    u8 m_BitmapValid = 0;
    u8* m_RecordBuffer = nullptr;  // record 0 of the $MFT, with its fix-ups applied
    BFileManager* m_FileManager = nullptr;
    u64 m_MftClusters = 0;
    u64 m_ClustersDone = 0;
    KXRunList* m_MftRuns = nullptr;
};
