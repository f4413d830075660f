/*
 * Runs the deleted-file scan of an exFAT volume. Scan checks the boot sector, works out the FAT
 * offset and the cluster limit, loads the allocation bitmap from the root folder and queues the
 * root. ScanDir takes folders in queue order. WalkDir reads each folder cluster by cluster into
 * m_Buffer, and ParseClusterBytes turns its entry sets into catalogue records, queues subfolders
 * and gives deleted chained files runs through PlaceDeletedFile. m_ReadClusters and
 * m_QueuedClusters are shared by the whole walk, so each cluster is read once and each first
 * cluster is queued once.
 */
#include "kx_exfatdel.h"

#include "kx_bytes.h"
#include "kx_device.h"
#include "kx_exfat.h"
#include "kx_exfat_dir.h"
#include "kx_exfat_layout.h"
#include "kx_fat_dir.h"
#include "kx_file_infor.h"
#include "kx_file_manager.h"
#include "kx_run_list.h"
#include "kx_scanner_registry.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// Fills v with n zero bytes, and returns false instead of throwing when the allocation fails, so a
// huge bitmap length cannot end the scan.
bool Resize(std::vector<u8>& v, u64 n)
{
    try {
        v.assign(n, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
}  // namespace

IBScan* KXCreateExFatDelScan(IBDevice* device, BICallback* callback)
{
    if (!device)
        return nullptr;
    return new (std::nothrow) KXExFatDel(device, callback);
}

KXExFatDel::KXExFatDel(IBDevice* device, BICallback* callback)
    : m_Device(device),
      m_Callback(callback),
      m_ClusterSize(device->GetClusterSize()),
      m_FirstClusterOffset(device->GetFirstClusterOffset()),
      m_Size(device->GetSize()),
      m_SectorSize(device->GetSectorSize())
{
    // Only a KXDevice supplies the catalogue; on any other device m_FileManager stays null and
    // Scan returns false.
    if (auto* kx = dynamic_cast<KXDevice*>(device))
        m_FileManager = kx->GetFileManager();
}

KXExFatDel::~KXExFatDel() = default;

void KXExFatDel::Release() { delete this; }

bool KXExFatDel::Save(IBFile* stream) { return m_Device && m_Device->Save(stream); }

bool KXExFatDel::IsStop() { return m_Callback && m_Callback->IsStop(); }

void KXExFatDel::Progress(u64 done)
{
    if (!m_Callback)
        return;
    BScanProgress progress{done, m_TotalClusters, PHASE_SCAN};
    m_Callback->Callback(m_Device, CALLBACK_PROGRESS, &progress);
}

bool KXExFatDel::Scan()
{
    if (!m_Device || !m_FileManager)
        return false;
    // The probe rewrites the cluster size, first-cluster offset and size; a zero cluster size is
    // refused because every division below uses it.
    if (!KXExFat::AnalyzeDbr(m_Device, m_ClusterSize, m_FirstClusterOffset, m_Size) || m_ClusterSize == 0)
        return false;
    // The declared volume length can be damaged; clusters past the device's end do not exist here.
    m_Size = std::min(m_Size, m_Device->GetSize());
    if (m_SectorSize < sizeof(m_BootSector) || m_SectorSize > 65536)
        return false;
    std::vector<u8> sector(m_SectorSize);
    if (!m_Device->Read(0, sector.data(), m_SectorSize, true))
        return false;
    std::memcpy(m_BootSector, sector.data(), sizeof(m_BootSector));
    const BByteView boot(m_BootSector, sizeof(m_BootSector));

    // Offsets in the volume's own sectors, as the probe that accepted it measured them.
    const u64 sectorSize = u64(1) << boot.U8(KXExFatBoot::kBytesPerSectorShift);
    const u32 root = boot.Le32(KXExFatBoot::kRootCluster);
    // The FAT offset is counted in the volume's own sectors, so it is scaled by the boot sector's
    // shift and not by the device's sector size.
    m_FatOffset = u64(boot.Le32(KXExFatBoot::kFatOffset)) * sectorSize;
    const u64 heapStart = m_FirstClusterOffset + 2ull * m_ClusterSize;  // modulo 2^64, see the probe
    const u64 heapClusters = heapStart < m_Size ? (m_Size - heapStart) / m_ClusterSize : 0;
    const u64 declared = boot.Le32(92);  // cluster count
    // Example: 1000 clusters fit after the heap start and the boot sector declares 800, so the
    // limit is 802; a declared 0 falls back to 1000, giving 1002.
    m_ClusterLimit = 2 + std::min(heapClusters, declared ? declared : heapClusters);

    m_FileManager->SetRootID(root);
    m_FileManager->SetCallback(m_Callback);

    // One cluster of entries behind the longest set that can be carried over from the cluster before.
    m_Buffer.assign(u64(m_ClusterSize) + KXExFatDir::kMaxSetBytes, 0);
    m_PendingDirs.clear();
    m_ReadClusters.clear();
    m_QueuedClusters.clear();
    m_MaxCluster = 0;
    // A volume cut short before its cluster heap has no clusters to count (the difference would wrap).
    m_TotalClusters = heapStart < m_Size ? (m_Size - m_FirstClusterOffset) / m_ClusterSize : 0;
    m_Bitmap.clear();
    // The bitmap is loaded before any folder is walked because PlaceDeletedFile reads it; if the
    // load fails the bitmap stays empty and no runs are replaced.
    GetBitMap(root);
    Enqueue(PendingDir{root, false, false, 0});

    ScanDir();

    // After a stop, files whose parent was never met are dropped; otherwise the catalogue handles
    // them as orphans.
    if (IsStop())
        m_FileManager->ClearNoParentList();
    else
        m_FileManager->ProcessNoParentFolder();
    Progress(m_TotalClusters);
    return true;
}

bool KXExFatDel::IsValidCluster(u64 cluster) const { return cluster >= 2 && cluster < m_ClusterLimit; }

void KXExFatDel::Enqueue(const PendingDir& dir)
{
    // A folder whose clusters were read already (a loop back to an ancestor, or a second name for the
    // same folder) is not queued again.
    if (!IsValidCluster(dir.m_FirstCluster) || m_ReadClusters.count(dir.m_FirstCluster))
        return;
    if (!m_QueuedClusters.insert(dir.m_FirstCluster).second)
        return;
    m_PendingDirs.push_back(dir);
}

void KXExFatDel::ScanDir()
{
    while (!m_PendingDirs.empty() && !IsStop()) {
        // The entry is copied because WalkDir appends to the same queue, and it is popped only
        // after its walk, which gives breadth-first order.
        const PendingDir dir = m_PendingDirs.front();
        WalkDir(dir);
        m_PendingDirs.pop_front();
    }
    if (IsStop())
        m_PendingDirs.clear();
}

void KXExFatDel::WalkDir(const PendingDir& dir)
{
    // A folder with a recorded length never runs past it; otherwise the format's own limit applies.
    u64 maxClusters = kMaxDirectoryBytes / m_ClusterSize;
    // Example: with 4096-byte clusters, a recorded length of 10000 gives 2 whole clusters plus 1
    // for the remainder; the root (length 0) may take 65536.
    if (dir.m_Size)
        maxClusters = std::min(maxClusters, dir.m_Size / m_ClusterSize + (dir.m_Size % m_ClusterSize ? 1 : 0));
    maxClusters = std::max<u64>(maxClusters, 1);

    u64 cluster = dir.m_FirstCluster;
    u32 carryStart = 0, carryLength = 0;
    for (u64 read = 0; read < maxClusters; ++read) {
        if (IsStop())
            return;
        if (!IsValidCluster(cluster) || !m_ReadClusters.insert(static_cast<u32>(cluster)).second)
            break;
        // The bytes of a set cut off at the previous cluster's end move to the buffer's start, and
        // the new cluster is read behind them.
        if (carryLength > 0 && carryLength <= KXExFatDir::kMaxSetBytes)
            std::memmove(m_Buffer.data(), m_Buffer.data() + carryStart, carryLength);
        else
            carryLength = 0;
        if (!m_Device->ReadEx(cluster * m_ClusterSize, m_Buffer.data() + carryLength, m_ClusterSize))
            break;
        m_MaxCluster = std::max(m_MaxCluster, cluster);
        Progress(m_MaxCluster);

        const u32 length = carryLength + m_ClusterSize;
        // A false result means the folder ended here, so no further cluster is read.
        if (!ParseClusterBytes(dir, length, carryStart, carryLength))
            return;

        // Deleted folders have no FAT chain left and contiguous ones need none, so the next
        // cluster is simply the following number.
        if (dir.m_Deleted || dir.m_Contiguous) {
            ++cluster;
            continue;
        }
        u32 next = 0;
        if (!KXFatDir::GetNextCluster(m_Device, m_FatOffset, static_cast<u32>(cluster), next))
            break;  // end of chain, or a FAT that cannot be read
        cluster = next;
    }
    // The folder has no more clusters: a set that filled it to the last entry was held back waiting
    // for one further entry; parse it once more with an end entry behind it.
    if (carryLength > 0 && carryLength <= KXExFatDir::kMaxSetBytes && !IsStop()) {
        std::memmove(m_Buffer.data(), m_Buffer.data() + carryStart, carryLength);
        std::memset(m_Buffer.data() + carryLength, 0, KXExFatDir::kEntrySize);
        ParseClusterBytes(dir, carryLength + KXExFatDir::kEntrySize, carryStart, carryLength);
    }
}

bool KXExFatDel::ParseClusterBytes(const PendingDir& dir, u32 length, u32& carryStart, u32& carryLength)
{
    carryStart = carryLength = 0;
    u32 position = 0;
    while (position < length) {
        if (IsStop())
            return false;
        u32 consumed = 0;
        KXExFatDir::EntrySet set;
        const int result = KXExFatDir::ParseEntrySet(m_Buffer.data() + position, length - position, dir.m_Deleted,
                                                     consumed, set);
        // The set runs past the bytes held; its start and remaining length go back to WalkDir,
        // which puts them in front of the next cluster.
        if (result == KXExFatDir::kNeedMore) {
            carryStart = position + consumed;
            carryLength = length - carryStart;
            return true;
        }
        // Any result other than a record, or a record that consumed nothing, ends the folder; a
        // zero advance would repeat the same position forever.
        if (result != KXExFatDir::kRecord || consumed == 0)
            return false;
        BFileInfor* record = KXExFatDir::MakeRecord(set, m_ClusterSize);
        if (!record)
            return false;
        record->m_ParentID = dir.m_FirstCluster;
        if (set.m_Directory)
            Enqueue(PendingDir{set.m_FirstCluster, set.m_Deleted, set.m_Contiguous, set.m_DataLength});
        else if (set.m_Deleted && !set.m_Contiguous)
            PlaceDeletedFile(record);
        m_FileManager->AddFile(record, ADD_NO_SAME_CHECK);
        position += consumed;
    }
    return true;
}

bool KXExFatDel::GetBitMap(u32 rootCluster)
{
    // Only the first nine entries of the root's first cluster are searched, so that cluster must
    // be able to hold nine entries.
    if (!IsValidCluster(rootCluster) || m_ClusterSize < 9 * KXExFatDir::kEntrySize)
        return false;
    std::vector<u8> first(m_ClusterSize);
    if (!m_Device->ReadEx(u64(rootCluster) * m_ClusterSize, first.data(), m_ClusterSize))
        return false;
    const BByteView root(first.data(), first.size());
    for (u32 i = 0; i < 9; ++i) {
        const u64 at = u64(i) * KXExFatDir::kEntrySize;
        if (root.U8(at) != KXExFatDir::kBitmap)
            continue;
        const u32 cluster = root.Le32(at + 20);
        const u64 length = root.Le64(at + 24);
        // The bitmap must cover the volume's clusters and lie inside the volume.
        const u64 needed = (m_ClusterLimit - 2 + 7) / 8;
        // Example: a limit of 1002 is 1000 clusters, so at least 125 bytes. The first bitmap entry
        // found decides: a bad one returns false without searching further.
        if (length < needed || length > kMaxBitmapBytes || !IsValidCluster(cluster))
            return false;
        const u64 clusters = length / m_ClusterSize + (length % m_ClusterSize ? 1 : 0);
        if (!IsValidCluster(cluster + clusters - 1))
            return false;
        std::vector<u8> bitmap;
        if (!Resize(bitmap, clusters * m_ClusterSize))
            return false;
        for (u64 c = 0; c < clusters; ++c)
            if (!m_Device->ReadEx((cluster + c) * m_ClusterSize, bitmap.data() + c * m_ClusterSize, m_ClusterSize))
                return false;
        // Whole clusters were read, so the tail past the last needed byte is cut off.
        bitmap.resize(needed);
        m_Bitmap.swap(bitmap);
        return true;
    }
    return false;
}

bool KXExFatDel::IsAllocated(u64 cluster) const
{
    // Bit n stands for cluster n + 2, lowest bit first. Callers pass only clusters in [2,
    // m_ClusterLimit) and only when a bitmap is loaded.
    const u64 bit = cluster - 2;
    return (m_Bitmap[bit / 8] >> (bit % 8)) & 1;
}

void KXExFatDel::PlaceDeletedFile(BFileInfor* record)
{
    if (m_Bitmap.empty() || !record || record->m_Size == 0 || !IsValidCluster(record->m_ID))
        return;
    // Example: 10000 bytes in 4096-byte clusters need 3. From first cluster 100, with 101 in use,
    // the runs are 100 for 1 cluster and 102 for 2.
    u64 needed = record->m_Size / m_ClusterSize + (record->m_Size % m_ClusterSize ? 1 : 0);
    KXRunList* head = nullptr;
    KXRunList* tail = nullptr;
    u64 runStart = 0, runLength = 0;
    auto flush = [&]() {
        if (!runLength)
            return true;
        KXRunList* node = KXRunList::MakeNormalRun(runStart, runLength);
        if (!node)
            return false;
        (tail ? tail->m_Next : head) = node;
        tail = node;
        runLength = 0;
        return true;
    };
    // The search stops at the volume's last cluster even when clusters are still needed, keeping
    // the runs found so far.
    for (u64 c = record->m_ID; needed > 0 && c < m_ClusterLimit; ++c) {
        if (IsAllocated(c)) {
            if (!flush()) {
                KXRunList::FreeAllNode(head);
                return;
            }
            continue;
        }
        if (!runLength)
            runStart = c;
        ++runLength;
        --needed;
    }
    // If no free cluster was found or a node could not be made, the record keeps its old run list.
    if (!flush() || !head) {
        KXRunList::FreeAllNode(head);
        return;
    }
    KXRunList::FreeAllNode(record->m_RunList);
    record->m_RunList = head;
}
