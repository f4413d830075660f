#include "kx_fat32del.h"

#include "kx_bytes.h"
#include "kx_device.h"
#include "kx_fat_dir.h"
#include "kx_fat_layout.h"
#include "kx_fat32.h"
#include "kx_file_infor.h"
#include "kx_file_manager.h"
#include "kx_scanner_registry.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// FAT32 cluster numbers use the low 28 bits of a FAT entry.
constexpr u32 kClusterMask = 0x0FFFFFFF;
}  // namespace

IBScan* KXCreateFat32DelScan(IBDevice* device, BICallback* callback)
{
    if (!device)
        return nullptr;
    return new (std::nothrow) KXFat32Del(device, callback);
}

KXFat32Del::KXFat32Del(IBDevice* device, BICallback* callback)
    : m_Device(device),
      m_Callback(callback),
      m_ClusterSize(device->GetClusterSize()),
      m_FirstClusterOffset(device->GetFirstClusterOffset()),
      m_SectorSize(device->GetSectorSize())
{
    if (auto* kx = dynamic_cast<KXDevice*>(device))
        m_FileManager = kx->GetFileManager();
    m_Repair = std::make_unique<CRepairHighPart>(device);
}

KXFat32Del::~KXFat32Del() = default;

void KXFat32Del::Release() { delete this; }

bool KXFat32Del::Save(IBFile* stream) { return m_Device && m_Device->Save(stream); }

bool KXFat32Del::IsStop() { return m_Callback && m_Callback->IsStop(); }

void KXFat32Del::Progress(u64 done)
{
    if (!m_Callback)
        return;
    BScanProgress progress{done, m_TotalClusters, PHASE_SCAN};
    m_Callback->Callback(m_Device, CALLBACK_PROGRESS, &progress);
}

bool KXFat32Del::AddToScanedClusterList(u32 cluster) { return m_ReadClusters.insert(cluster).second; }

bool KXFat32Del::Scan()
{
    if (!m_Device || !m_FileManager)
        return false;
    if (!KXFAT32::AnalyzeDbr(m_Device, m_ClusterSize, m_FirstClusterOffset, m_Size) || m_ClusterSize == 0)
        return false;
    // The declared total can be damaged; clusters past the device's end do not exist for this walk.
    m_Size = std::min(m_Size, m_Device->GetSize());
    if (m_SectorSize < sizeof(m_Boot) || m_SectorSize > 65536)
        return false;
    std::vector<u8> sector(m_SectorSize);
    if (!m_Device->Read(0, sector.data(), m_SectorSize, true))
        return false;
    std::memcpy(m_Boot, sector.data(), sizeof(m_Boot));
    const BByteView boot(m_Boot, sizeof(m_Boot));

    const u32 root = boot.Le32(KXFatBoot::kRootCluster32) & kClusterMask;
    m_FileManager->SetRootID(root);
    m_FileManager->SetCallback(m_Callback);
    m_FatOffset = u64(boot.Le16(KXFatBoot::kReservedSectors)) * m_SectorSize;
    // Cluster 0 may lie before the volume (held modulo 2^64): the data area begins two clusters on.
    const u64 dataStart = m_FirstClusterOffset + 2ull * m_ClusterSize;
    m_TotalClusters = dataStart < m_Size ? (m_Size - dataStart) / m_ClusterSize + 2 : 0;
    m_HighestCluster = 0;
    // One cluster of entries plus the long-name entries carried over from the cluster before it.
    m_DirBuffer.assign(u64(m_ClusterSize) + KXFatEntry::kMaxLongEntries * KXFatEntry::kSize, 0);
    m_Queue.clear();
    m_ReadClusters.clear();
    m_Queue.push_back({root, false});

    const bool result = ScanDir();
    if (IsStop())
        m_FileManager->ClearNoParentList();
    else
        m_FileManager->ProcessNoParentFolder();
    Progress(m_TotalClusters);
    return result;
}

bool KXFat32Del::IsFreeCluster(u32 cluster)
{
    u8 entry[4] = {};
    const u64 at = m_FatOffset + u64(cluster) * 4;
    if (m_SectorSize == 0)
        return false;
    const u64 aligned = at / m_SectorSize * m_SectorSize;
    std::vector<u8> sector(m_SectorSize);
    if (!m_Device->Read(aligned, sector.data(), m_SectorSize, true))
        return false;
    std::memcpy(entry, sector.data() + (at - aligned), 4);
    return (BByteView(entry, 4).Le32(0) & kClusterMask) == 0;
}

// The cluster after `cluster` in a folder. A live folder follows its chain. A deleted folder's chain is
// gone, so its clusters are taken as consecutive, but only while the next one is free: an allocated
// cluster belongs to something live (often another folder, whose entries must not be claimed here).
bool KXFat32Del::NextCluster(u32 cluster, bool deleted, u32& next)
{
    if (deleted) {
        next = cluster + 1;
        return next < m_TotalClusters && IsFreeCluster(next);
    }
    if (!KXFAT32::GetNextCluster(m_Device, m_FatOffset, cluster, next))
        return false;
    next &= kClusterMask;
    return next >= 2 && next < m_TotalClusters;
}

bool KXFat32Del::ScanDir()
{
    u8* buffer = m_DirBuffer.data();
    const u32 maxCarry = KXFatEntry::kMaxLongEntries * KXFatEntry::kSize;
    while (!m_Queue.empty()) {
        const Dir dir = m_Queue.front();
        m_Queue.pop_front();
        if (IsStop())
            break;
        u32 c = dir.m_Cluster;
        u32 carried = 0;
        bool first = true;
        while (true) {
            if (IsStop())
                break;
            if (c < 2 || c >= m_TotalClusters || !AddToScanedClusterList(c))
                break;
            if (!m_Device->ReadEx(u64(c) * m_ClusterSize, buffer + carried, m_ClusterSize))
                break;
            // Every folder but the root begins with its "." entry pointing at itself.
            if (first && dir.m_Cluster != m_FileManager->GetRootID() &&
                (KXFatDir::StartCluster(buffer + carried) & kClusterMask) != c)
                break;
            first = false;
            if (c > m_HighestCluster)
                m_HighestCluster = c;
            Progress(m_HighestCluster);

            const u32 length = carried + m_ClusterSize;
            u32 position = 0;
            bool endDir = false;
            carried = 0;
            while (position < length) {
                if (IsStop()) {
                    endDir = true;
                    break;
                }
                u32 consumed = 0;
                BFileInfor* record = nullptr;
                const int r = KXFAT32::AnalyzeDirItem(m_Device, buffer + position, length - position, consumed,
                                                       &record, dir.m_Deleted, m_Repair.get());
                if (r == KXFatDir::kRecord) {
                    record->m_ParentID = dir.m_Cluster;
                    if (BFileInfor::IsDirectory(record))
                        m_Queue.push_back({static_cast<u32>(record->m_ID), BFileInfor::IsDelete(record)});
                    m_FileManager->AddFile(record, ADD_NO_SAME_CHECK);
                    position += consumed;
                    continue;
                }
                if (r == KXFatDir::kNotDirectory) {
                    endDir = true;
                    break;
                }
                // No further record here: long-name entries at the end may belong to a short entry
                // in the next cluster, so they are carried in front of it.
                u32 tail = length;
                while (tail >= position + KXFatEntry::kSize && length - tail < maxCarry &&
                       buffer[tail - KXFatEntry::kSize + KXFatEntry::kAttributes] == KXFatEntry::kAttrLongName)
                    tail -= KXFatEntry::kSize;
                carried = length - tail;
                if (carried)
                    std::memmove(buffer, buffer + tail, carried);
                break;
            }
            if (endDir)
                break;
            u32 next = 0;
            if (!NextCluster(c, dir.m_Deleted, next))
                break;
            c = next;
        }
    }
    m_Queue.clear();
    m_ReadClusters.clear();
    return true;
}
