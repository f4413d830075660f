/*
 * The quick deleted-file scan of an NTFS volume. Scan takes the geometry from the boot sector,
 * reads record 0 of the $MFT, then loads that record's $BITMAP and $DATA run list. RecordLoop then
 * walks every $MFT record and passes the kept ones to a KXNtfsAttach, which adds them to the
 * catalogue. ReadRecordZero must run first, since both run-list readers parse m_RecordBuffer. When
 * the bitmap cannot be read, each record's own in-use flag decides what is kept.
 */
#include "kx_ntfsdel.h"

#include "kx_device.h"
#include "kx_file_manager.h"
#include "kx_ntfs.h"
#include "kx_ntfs_attach.h"
#include "kx_ntfs_layout.h"
#include "kx_ntfs_mft_walk.h"
#include "kx_ntfs_record.h"
#include "kx_scanner_registry.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {
// The $MFT bitmap holds one bit per record; more than this is not a bitmap of a real volume.
constexpr u64 kMaxBitmapBytes = 64ull * 1024 * 1024;
// Catalogue nodes reserved up front are capped whatever the $MFT size claims.
constexpr u64 kMaxReservedRecords = 8388608;
}  // namespace

IBScan* KXCreateNtfsDelScan(IBDevice* device, BICallback* callback)
{
    // With nothrow, allocation failure yields null. A constructor whose own allocations fail
    // leaves m_Bitmap or m_RecordBuffer null, and Scan and ReadMftBitmap check for that.
    return new (std::nothrow) KXNTFSDel(device, callback);
}

KXNTFSDel::KXNTFSDel(IBDevice* device, BICallback* callback) : m_Device(device), m_Callback(callback)
{
    if (device) {
        // These device values are only a start: Scan overwrites cluster size and first-cluster
        // offset from the boot sector. Without a KXDevice there is no file manager, and Scan
        // fails.
        m_FirstClusterOffset = device->GetFirstClusterOffset();
        m_ClusterSize = device->GetClusterSize();
        m_SectorSize = device->GetSectorSize();
        if (auto* kx = dynamic_cast<KXDevice*>(device))
            m_FileManager = kx->GetFileManager();
    }
    m_Bitmap = new (std::nothrow) KXBitmap(BITMAP_MEMORY);
    // Sized for the largest accepted record so any m_RecordSize fits.
    m_RecordBuffer = new (std::nothrow) u8[KXNtfsRecordLayout::kMaxRecordSize]();
}

KXNTFSDel::~KXNTFSDel()
{
    delete m_Bitmap;
    delete[] m_RecordBuffer;
    KXRunList::FreeAllNode(m_MftRuns);
}

void KXNTFSDel::Release() { delete this; }

bool KXNTFSDel::Save(IBFile* stream) { return m_Device ? m_Device->Save(stream) : false; }

u64 KXNTFSDel::ChunkClusters(u32 clusterSize)
{
    if (clusterSize == 0)
        return 0;
    // For 4096-byte clusters, 16 MiB / 4096 = 4096 clusters per read. A cluster larger than 16 MiB
    // gives 1.
    return clusterSize <= kChunkBytes ? kChunkBytes / clusterSize : 1;
}

void KXNTFSDel::Progress(u64 done, u64 total)
{
    if (!m_Callback)
        return;
    BScanProgress progress{done, total, PHASE_SCAN};
    m_Callback->Callback(m_Device, CALLBACK_PROGRESS, &progress);
}

bool KXNTFSDel::ReadRecordZero()
{
    if (!m_RecordBuffer || m_ClusterSize == 0)
        return false;
    // The multiply is overflow-checked, so a damaged cluster number fails instead of wrapping to a
    // wrong offset.
    const u64 mftCluster = BByteView(m_BootSector, sizeof m_BootSector).Le64(KXNtfsBoot::kMftCluster);
    u64 offset = 0;
    if (__builtin_mul_overflow(mftCluster, u64(m_ClusterSize), &offset) ||
        !m_Device->Read(offset, m_RecordBuffer, m_RecordSize, true))
        return false;
    KXMFTHead head(m_RecordBuffer, m_RecordSize);
    KXCNTFSRecord::ChangeUpdateArray(&head, m_SectorSize);
    return true;
}

bool KXNTFSDel::ReadMftRunList()
{
    KXMFTHead head(m_RecordBuffer, m_RecordSize);
    u8 count = 0;
    bool named = false;
    KXRunList* runs = nullptr;
    if (!KXCNTFSRecord::GetRunList(&head, KXNtfsRecordLayout::kTypeData, 0, &runs, count, named, 0))
        return false;
    // Only a list of normal runs is kept, because the record walk needs real cluster locations.
    if (runs->m_Type != RUN_NORMAL) {
        KXRunList::FreeAllNode(runs);
        return false;
    }
    m_MftRuns = runs;
    return true;
}

bool KXNTFSDel::ReadMftBitmap()
{
    if (!m_Bitmap)
        return false;
    KXMFTHead head(m_RecordBuffer, m_RecordSize);
    u8 count = 0;
    bool named = false;
    KXRunList* runs = nullptr;
    if (!KXCNTFSRecord::GetRunList(&head, KXNtfsRecordLayout::kTypeBitmap, 0, &runs, count, named, 0))
        return false;
    // The guard frees the run list on every exit. Its data is copied into m_Bitmap run by run.
    std::unique_ptr<KXRunList, void (*)(KXRunList*)> owned(runs, KXRunList::FreeAllNode);
    if (runs->m_Type != RUN_NORMAL)
        return false;
    u64 total = 0;
    for (const KXRunList* n = runs; n; n = n->m_Next) {
        u64 first = 0, clusters = 0, bytes = 0, offset = 0;
        // For a run of 2 clusters of 4096 bytes at cluster 100, this reads 8192 bytes from offset
        // 409600. The running total is capped at 64 MiB, so the u32 cast of bytes cannot truncate.
        if (!n->GetNormal(first, clusters) || __builtin_mul_overflow(clusters, u64(m_ClusterSize), &bytes) ||
            __builtin_mul_overflow(first, u64(m_ClusterSize), &offset) ||
            __builtin_add_overflow(total, bytes, &total) || total > kMaxBitmapBytes)
            return false;
        std::unique_ptr<u8[]> chunk(new (std::nothrow) u8[bytes]);
        if (!chunk || !m_Device->Read(offset, chunk.get(), u32(bytes), true) || !m_Bitmap->Add(chunk.get(), u32(bytes)))
            return false;
    }
    return true;
}

bool KXNTFSDel::Scan()
{
    if (!m_Device || !m_FileManager || !m_Callback || !m_RecordBuffer)
        return false;
    u32 cluster = 0;
    u64 firstClusterOffset = 0, size = 0;
    if (!KXCNTFS::AnalyzeDbr(m_Device, cluster, firstClusterOffset, size))
        return false;
    m_ClusterSize = cluster;
    m_FirstClusterOffset = firstClusterOffset;
    m_Size = std::min(size, m_Device->GetSize());  // a damaged total never reaches past the device
    if (m_SectorSize < 512 || m_SectorSize > KXNtfsRecordLayout::kMaxRecordSize)
        return false;
    u8 sector[KXNtfsRecordLayout::kMaxRecordSize];
    if (!m_Device->Read(0, sector, m_SectorSize, true))
        return false;
    std::copy(sector, sector + sizeof m_BootSector, m_BootSector);
    // A record is two sectors on ordinary volumes; a volume that declares another size is read with it.
    m_RecordSize = KXCNTFSRecord::RecordSizeFromBoot(m_BootSector, sizeof m_BootSector, m_ClusterSize);
    if (m_RecordSize == 0)
        m_RecordSize = std::min<u32>(2 * m_SectorSize, KXNtfsRecordLayout::kMaxRecordSize);
    if (!ReadRecordZero())
        return false;
    // A failed bitmap read is not fatal. A zero here switches RecordLoop to the record flags.
    m_BitmapValid = ReadMftBitmap() ? 1 : 0;
    if (!ReadMftRunList())
        return false;
    m_MftClusters = KXMftClusterCount(m_MftRuns);
    m_ClustersDone = 0;
    m_FileManager->SetRootID(5);
    m_FileManager->SetCallback(m_Callback);

    const bool result = RecordLoop();
    // On stop, records still waiting for a parent are dropped rather than placed.
    if (m_Callback->IsStop())
        m_FileManager->ClearNoParentList();
    else
        m_FileManager->ProcessNoParentFolder();
    Progress(m_MftClusters, m_MftClusters);
    return result;
}

bool KXNTFSDel::RecordLoop()
{
    if (m_ClusterSize == 0 || m_RecordSize == 0)
        return false;
    const u64 chunk = ChunkClusters(m_ClusterSize);
    std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[chunk * m_ClusterSize]);
    if (!buffer)
        return false;
    u64 mftBytes = 0;
    // With 256 clusters of 4096 bytes and 1024-byte records, this reserves 1024 nodes, capped at
    // kMaxReservedRecords.
    if (!__builtin_mul_overflow(m_MftClusters, u64(m_ClusterSize), &mftBytes) && mftBytes >= m_RecordSize)
        m_FileManager->ReserveFastNodes(std::min(mftBytes / m_RecordSize, kMaxReservedRecords));
    const u64 total = std::max<u64>(m_MftClusters, 1);
    Progress(0, total);

    KXNtfsAttach attach(m_FileManager);
    const auto onChunk = [&](u64 n) {
        m_ClustersDone += n;
        // Progress is reported when the running total lands on a multiple of 64 clusters, or after
        // any chunk of 64 or more.
        if (m_ClustersDone % 64 == 0 || n > 63)
            Progress(m_ClustersDone, total);
    };
    const auto onRecord = [&](u8* bytes, u64 at) {
        KXMFTHead head(bytes, m_RecordSize);
        const BByteView view = head.View();
        bool keep = false;
        // The bitmap and the flags are read before the fix-ups are applied.
        if (m_BitmapValid) {
            bool used = false;
            // With the bitmap, a record is kept when its bit is clear.
            m_Bitmap->GetPos(view.Le32(KXNtfsRecordLayout::kRecordNumber), used);
            keep = !used;
        } else {
            // Only the directory bit may be set. Flags 2 (a deleted folder) are kept; flags 1 or 3
            // (in use) are not.
            keep = (view.Le16(KXNtfsRecordLayout::kFlags) & ~u16(2)) == 0;
        }
        KXCNTFSRecord::ChangeUpdateArray(&head, m_SectorSize);
        BFileInfor* info = nullptr;
        if (!KXCNTFSRecord::AnalyzeMFT(&head, &info, at) || !info)
            return;
        // Folders are added whatever their state, so deleted files can still get full paths.
        if (BFileInfor::IsDirectory(info) || keep)
            attach.Add(info);
        else
            BFileInfor::FreeFileInfor(info);
    };
    const bool stopped = !KXWalkMftRecords(m_Device, m_Callback, m_MftRuns, m_ClusterSize, m_RecordSize,
                                           buffer.get(), chunk, onChunk, onRecord);
    // On stop or a failed walk, the pending records are discarded instead of flushed.
    if (stopped || m_Callback->IsStop())
        attach.Discard();
    else
        attach.Flush();
    // Always true once the buffer exists, so Scan's result rests on its setup steps.
    return true;
}
