/*
 * NTFS parser of the device sweep, with two modes. If the swept device is already an NTFS volume
 * (CreateSelfDevice succeeds), the first Analyze reads $MFT through its run list into m_Fast and
 * builds m_Ranges from live files' clusters. It then sweeps only unallocated space for records the
 * current $MFT does not know, collected in m_Orphans. Otherwise each sweep buffer is scanned per
 * sector for FILE records and boot sectors. Candidates may create child volumes, and parsed
 * records go to the containing child's file manager or wait in m_Pending. AnalyzeFinish passes
 * m_Fast through one KXNtfsAttach per child, retries m_Pending and resolves parentless folders.
 */
#include "kx_ntfs_format.h"

#include "kx_bytes.h"
#include "kx_device.h"
#include "kx_file_manager.h"
#include "kx_ntfs_attach.h"
#include "kx_ntfs_layout.h"
#include "kx_ntfs_mft_walk.h"
#include "kx_ntfs_record.h"
#include "kx_scanner_registry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

using namespace KXNtfsRecordLayout;

namespace {

// Null when the device is not a KXDevice.
BFileManager* ManagerOf(IBDevice* device)
{
    auto* kx = dynamic_cast<KXDevice*>(device);
    return kx ? kx->GetFileManager() : nullptr;
}

// Reads up to p[511], so the caller must supply 512 bytes. OR-ing 0x20 makes the letters
// case-insensitive: 'N' (0x4E) becomes 'n' (0x6E).
bool LooksLikeBootSector(const u8* p)
{
    // The name at offset 3 is tested first: it shares the sector's first cache line with the record
    // signature, so the sweep touches the end of a sector only for the rare candidate.
    return (p[3] | 0x20) == 'n' && (p[4] | 0x20) == 't' && (p[5] | 0x20) == 'f' && (p[6] | 0x20) == 's' &&
           p[510] == 0x55 && p[511] == 0xAA;
}

// Reads four bytes.
bool HasFileSignature(const u8* p)
{
    return p[0] == 'F' && p[1] == 'I' && p[2] == 'L' && p[3] == 'E';
}

}  // namespace

KXIAllocationIndex* KXCreateNtfsFormatParser(IBDevice* device, BICallback* callback)
{
    if (!device)
        return nullptr;
    return new (std::nothrow) KXNTFSFormat(device, callback);
}

// m_RecordBuffer is the larger of four sectors and kMaxRecordSize. It holds $MFT record 0 and any
// record that runs past a sweep buffer. m_KnownVolume is decided last, once the geometry is
// cached.
KXNTFSFormat::KXNTFSFormat(IBDevice* device, BICallback* callback) : m_Device(device), m_Callback(callback)
{
    m_Size = device->GetSize();
    m_SectorSize = device->GetSectorSize();
    m_ClusterSize = device->GetClusterSize();
    m_FirstClusterOffset = device->GetFirstClusterOffset();
    if (auto* kx = dynamic_cast<KXDevice*>(device)) {
        m_IsVolume = kx->IsVolume() ? 1 : 0;
        m_Base = kx->GetStart();
    }
    m_RecordBuffer.assign(std::max<u64>(4 * u64(m_SectorSize), kMaxRecordSize), 0);
    m_Scratch.assign(kMaxRecordSize, 0);
    m_KnownVolume = CreateSelfDevice() ? 1 : 0;
}

// Frees every record still held and the $MFT run list.
KXNTFSFormat::~KXNTFSFormat()
{
    FreeItems(m_Pending);
    FreeItems(m_Fast);
    FreeItems(m_Orphans);
    KXRunList::FreeAllNode(m_MftRuns);
}

void KXNTFSFormat::Release() { delete this; }

// Frees each held record and empties the list.
void KXNTFSFormat::FreeItems(std::vector<BFileInforAndOffset>& items)
{
    for (BFileInforAndOffset& item : items)
        BFileInfor::FreeFileInfor(item.m_Record);
    items.clear();
}

// Does nothing without a callback.
void KXNTFSFormat::Progress(u64 done, u64 total, BScanPhase phase)
{
    if (!m_Callback)
        return;
    BScanProgress progress{done, total, phase};
    m_Callback->Callback(m_Device, CALLBACK_PROGRESS, &progress);
}

// start and end are device-relative and shifted by m_Base for CreateChild, and either sum
// overflowing refuses the child. The entry's end is start plus the size the child reports, not the
// requested end. A given brief is copied, then its geometry fields are overwritten. Front
// insertion puts the newest volume first for ChildIndexOf.
bool KXNTFSFormat::AddChild(u64 start, u64 end, u32 clusterSize, const BVolumeBrief* brief)
{
    u64 rawStart = 0, rawEnd = 0;
    if (__builtin_add_overflow(m_Base, start, &rawStart) || __builtin_add_overflow(m_Base, end, &rawEnd))
        return false;
    IBDevice* child = m_Device->CreateChild(rawStart, rawEnd, clusterSize, 0, BFS_NTFS);
    if (!child)
        return false;
    if (BFileManager* manager = ManagerOf(child)) {
        manager->SetCallback(m_Callback);
        manager->SetRootID(5);
    }
    BVolumeBrief entry;
    if (brief)
        entry = *brief;
    entry.m_Device = child;
    entry.m_Size = child->GetSize();
    entry.m_Start = start;
    entry.m_End = start + child->GetSize();
    entry.m_FirstClusterOffset = 0;
    entry.m_ClusterSize = clusterSize;
    entry.m_RootCluster = 0;
    entry.m_NodeSize = 0;
    entry.m_Flag = 0;
    entry.m_FileSystemType = BFS_NTFS;
    m_Children.insert(m_Children.begin(), entry);
    return true;
}

bool KXNTFSFormat::CreateSelfDevice()
{
    // Applies only when the swept device is a KXDevice typed NTFS. One child is created over its
    // own brief, with root id 5.
    if (m_Device->GetFileSystemType() != BFS_NTFS)
        return false;
    auto* kx = dynamic_cast<KXDevice*>(m_Device);
    if (!kx)
        return false;
    BVolumeBrief brief;
    kx->GetVolumeBrief(brief);
    IBDevice* child = m_Device->CreateChild(brief.m_Start, brief.m_End, brief.m_ClusterSize,
                                            brief.m_FirstClusterOffset,
                                            static_cast<BFileSystemType>(brief.m_FileSystemType));
    if (!child)
        return false;
    child->SetShowName(m_Device->GetShowName());
    if (BFileManager* manager = ManagerOf(child)) {
        manager->SetCallback(m_Callback);
        manager->SetRootID(5);
    }
    // Kept in device-relative offsets, like every found volume.
    brief.m_Device = child;
    brief.m_Start = 0;
    brief.m_End = child->GetSize();
    brief.m_Size = child->GetSize();
    m_Children.insert(m_Children.begin(), brief);
    return true;
}

// ---- known-volume mode ---------------------------------------------------------------------------

bool KXNTFSFormat::GetMFTRunList()
{
    // The $MFT's first cluster comes from the boot sector, for example 786,432 × 4,096 =
    // 3,221,225,472 bytes. One record, record 0, is read there, its fix-ups are applied, and the
    // run list of its unnamed data attribute is taken.
    const u64 mftCluster = BByteView(m_BootSector, sizeof m_BootSector).Le64(KXNtfsBoot::kMftCluster);
    u64 offset = 0;
    if (__builtin_mul_overflow(mftCluster, u64(m_ClusterSize), &offset) ||
        !m_Device->Read(offset, m_RecordBuffer.data(), m_RecordSize, true))
        return false;
    KXMFTHead head(m_RecordBuffer.data(), m_RecordSize);
    KXCNTFSRecord::ChangeUpdateArray(&head, m_SectorSize);
    u8 count = 0;
    bool named = false;
    KXRunList* runs = nullptr;
    if (!KXCNTFSRecord::GetRunList(&head, kTypeData, 0, &runs, count, named, offset))
        return false;
    // The first run must be RUN_NORMAL; otherwise the list is freed and the mode fails.
    if (runs->m_Type != RUN_NORMAL) {
        KXRunList::FreeAllNode(runs);
        return false;
    }
    m_MftRuns = runs;
    return true;
}

void KXNTFSFormat::AddAllocatedRangesFromFile(const BFileInfor* record)
{
    // Only live, non-deleted files count. Each normal run with clusters becomes a byte range:
    // first 100 and count 8 at 4,096 bytes give [409,600, 442,368). Runs whose bytes overflow are
    // skipped.
    if (m_ClusterSize == 0 || !BFileInfor::IsFile(record) || BFileInfor::IsDelete(record))
        return;
    for (const KXRunList* n = record->m_RunList; n; n = n->m_Next) {
        u64 first = 0, count = 0, start = 0, length = 0, end = 0;
        if (n->m_Type != RUN_NORMAL || !n->GetNormal(first, count) || count == 0)
            continue;
        if (__builtin_mul_overflow(first, u64(m_ClusterSize), &start) ||
            __builtin_mul_overflow(count, u64(m_ClusterSize), &length) ||
            __builtin_add_overflow(start, length, &end))
            continue;
        m_Ranges.push_back({start, end});
    }
}

void KXNTFSFormat::BuildAllocatedRangeIndex()
{
    // Sorts, drops empty ranges and merges overlapping or touching ones, so [0,10), [10,20) and
    // [15,30) become [0,30). The result is sorted and disjoint, which the upper_bound queries
    // below need.
    std::sort(m_Ranges.begin(), m_Ranges.end(),
              [](const KXByteRange& a, const KXByteRange& b) { return a.m_Start < b.m_Start; });
    std::vector<KXByteRange> merged;
    merged.reserve(m_Ranges.size());
    for (const KXByteRange& r : m_Ranges) {
        if (r.m_Start >= r.m_End)
            continue;
        if (!merged.empty() && r.m_Start <= merged.back().m_End)
            merged.back().m_End = std::max(merged.back().m_End, r.m_End);
        else
            merged.push_back(r);
    }
    m_Ranges.swap(merged);
}

bool KXNTFSFormat::ScanKnownVolumeMFT()
{
    // The boot sector is read into a kMaxRecordSize stack buffer, so the sector size must fit in
    // it. Record size falls back to two sectors, capped at kMaxRecordSize, when the boot sector
    // gives none.
    if (m_ClusterSize == 0 || m_SectorSize < 512 || m_SectorSize > kMaxRecordSize)
        return false;
    u8 sector[kMaxRecordSize];
    if (!m_Device->Read(0, sector, m_SectorSize, true))
        return false;
    std::memcpy(m_BootSector, sector, sizeof m_BootSector);
    m_RecordSize = KXCNTFSRecord::RecordSizeFromBoot(m_BootSector, sizeof m_BootSector, m_ClusterSize);
    if (m_RecordSize == 0)
        m_RecordSize = std::min<u32>(2 * m_SectorSize, kMaxRecordSize);
    // m_Children must hold the self volume made in the constructor.
    if (!GetMFTRunList() || m_Children.empty())
        return false;

    const u64 mftClusters = KXMftClusterCount(m_MftRuns);
    u64 mftBytes = 0;
    if (!__builtin_mul_overflow(mftClusters, u64(m_ClusterSize), &mftBytes) && mftBytes >= m_RecordSize) {
        // The reserve estimate is the $MFT bytes divided by the record size, capped at
        // kMaxExpectedRecords.
        const u64 expected = std::min(mftBytes / m_RecordSize, kMaxExpectedRecords);
        m_Fast.reserve(expected);
        m_Ranges.reserve(expected);
    }
    // Clusters per read: kChunkBytes / cluster size, or a single cluster when one cluster is
    // larger than kChunkBytes.
    const u64 chunk = m_ClusterSize <= kChunkBytes ? kChunkBytes / m_ClusterSize : 1;
    std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[chunk * m_ClusterSize]);
    if (!buffer)
        return false;
    const u64 total = std::max<u64>(mftClusters, 1);
    Progress(0, total, PHASE_SCAN);
    u64 clustersDone = 0;
    const auto onChunk = [&](u64 n) {
        clustersDone += n;
        // Reports when the running count reaches a multiple of 64, or after any chunk of 64 or
        // more clusters.
        if (clustersDone % 64 == 0 || n > 63)
            Progress(clustersDone, total, PHASE_SCAN);
    };
    const auto onRecord = [&](u8* bytes, u64 at) {
        KXMFTHead head(bytes, m_RecordSize);
        KXCNTFSRecord::ChangeUpdateArray(&head, m_SectorSize);
        BFileInfor* info = nullptr;
        if (!KXCNTFSRecord::AnalyzeMFT(&head, &info, at) || !info)
            return;
        // Ranges and known ids are taken before the id test, so system records 0–23 count as
        // allocated and known, but are not kept.
        AddAllocatedRangesFromFile(info);
        m_KnownIds.insert(info->m_ID);
        if (info->m_ID <= 23)
            BFileInfor::FreeFileInfor(info);
        else
            m_Fast.push_back({info, at, 0});
    };
    // A stop keeps what was read so far.
    KXWalkMftRecords(m_Device, m_Callback, m_MftRuns, m_ClusterSize, m_RecordSize, buffer.get(), chunk, onChunk,
                     onRecord);
    // Runs even after a stop, so the partial ranges are still sorted and merged.
    BuildAllocatedRangeIndex();
    return true;
}

// Records of an earlier volume that the current $MFT no longer lists (a volume formatted over keeps
// them in what is now free space). Only unallocated ranges are read, so live files' data, which may
// hold anything, is never taken for records.
void KXNTFSFormat::SweepOrphanRecords()
{
    if (m_SectorSize == 0 || m_Callback->IsStop())
        return;
    // Each read is kChunkBytes plus one record. Records start only in the first n bytes, so one
    // starting in the extra bytes is found in the next chunk.
    const u64 chunk = kChunkBytes;
    std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[chunk + kMaxRecordSize]);
    if (!buffer)
        return;
    const u64 totalSectors = m_Size / m_SectorSize;
    u64 cursor = 0, start = 0, end = 0;
    u32 steps = 0;
    while (GetNextUnallocatedRange(cursor, m_Size, start, end)) {
        // Rounded down to a sector boundary so that records are tested at sector starts. A start
        // of 1,000 on 512-byte sectors becomes 512.
        start = start / m_SectorSize * m_SectorSize;
        for (u64 p = start; p < end; p += chunk) {
            if (m_Callback->IsStop())
                return;
            if (++steps % 4 == 0)
                Progress(p / m_SectorSize, totalSectors, PHASE_SCAN);
            const u64 n = std::min<u64>(chunk, end - p);
            // Read a record's worth more, so a record that starts near the end is whole.
            const u64 readable = std::min<u64>(n + kMaxRecordSize, m_Size - p);
            // A failed read skips only this chunk.
            if (!m_Device->Read(p, buffer.get(), u32(readable), true))
                continue;
            // s + 4 <= readable keeps the four signature bytes inside what was read.
            for (u64 s = 0; s < n && s + 4 <= readable; s += m_SectorSize) {
                const u8* bytes = buffer.get() + s;
                if (!HasFileSignature(bytes))
                    continue;
                const u32 used = ParseRecord(p + s, bytes, u32(readable - s), true);
                // Skips the rest of the record. A 1,024-byte record at s = 0 on 512-byte sectors
                // adds 512 here, and the loop adds 512 more, landing at 1,024.
                if (used > m_SectorSize)
                    s += used - m_SectorSize;
            }
        }
    }
}

// ---- sweep mode ----------------------------------------------------------------------------------

u32 KXNTFSFormat::ParseRecord(u64 offset, const u8* bytes, u32 length, bool orphan)
{
    // Returns the record size consumed, or 0 when the record does not fit in length or fails the
    // checks. The size is returned even when the analysis yields no record.
    const u32 fallback = std::min<u32>(2 * m_SectorSize, kMaxRecordSize);
    const u32 size = KXCNTFSRecord::RecordSizeFromHeader(bytes, length, fallback);
    if (size > length)
        return 0;
    // The fix-ups are applied to a copy: the sweep buffer stays as read for the parsers after this one.
    std::memcpy(m_Scratch.data(), bytes, size);
    KXMFTHead head(m_Scratch.data(), size);
    if (!KXCNTFSRecord::CheckMFT(&head))
        return 0;
    KXCNTFSRecord::ChangeUpdateArray(&head, m_SectorSize);
    BFileInfor* info = nullptr;
    if (!KXCNTFSRecord::AnalyzeMFT(&head, &info, offset))
        return 0;
    if (info) {
        // A record number the current $MFT holds belongs to the current volume.
        if (orphan && m_KnownIds.count(info->m_ID)) {
            BFileInfor::FreeFileInfor(info);
        } else if (orphan) {
            // Its clusters are counted in a cluster size not known yet (PlaceOrphans).
            NoteOrphanGeometry(&head, info, offset);
            // Records 0–23 are system files and are freed, like in every other path.
            if (info->m_ID <= 23)
                BFileInfor::FreeFileInfor(info);
            else
                m_Orphans.push_back({info, offset, 0});
        } else {
            SaveFileInfor(info, offset);
        }
    }
    return size;
}

bool KXNTFSFormat::SweepBuffer(u64 offset, KXIAnalyzeBuffer* buffer)
{
    // Always returns true. A stop clears everything found so far.
    const u32 count = buffer->GetSecterCount();
    const u32 sector = buffer->GetSecterSize();
    if (count == 0 || sector == 0)
        return true;
    const u64 length = u64(count) * sector;
    u8* base = buffer->GetBuffer(0);
    // This loop runs once per sector of the device, so it stays cheap: the sweep's own buffer is
    // asked for its marks array once (no virtual call per sector), and the stop request is polled
    // once per 1,024 sectors (half a MiB at 512-byte sectors) instead of for every sector.
    auto* plain = dynamic_cast<KXAnalyzeBuffer*>(buffer);
    const u8* marks = plain ? plain->GetScanMap() : nullptr;
    constexpr u32 kStopPollSectors = 1024;
    constexpr u32 kPrefetchSectors = 16;
    for (u32 i = 0; i < count; ++i) {
        if (i % kStopPollSectors == 0 && m_Callback->IsStop()) {
            Clear();
            return true;
        }
        // In the marks array, 1 means a sector already taken by an earlier parser.
        if (marks ? marks[i] == 1 : buffer->IsScanedSecter(i))
            continue;
        u8* bytes = base + u64(i) * sector;
        // Only the first bytes of each sector are looked at, a stride the hardware prefetcher does
        // not follow well; ask for the sector some way ahead so its line is in cache when reached.
        if (i + kPrefetchSectors < count)
            __builtin_prefetch(bytes + u64(kPrefetchSectors) * sector);
        // Neither a record signature nor a boot sector name in the first bytes: the common case.
        if (bytes[0] != 'F' && (bytes[3] | 0x20) != 'n')
            continue;
        const u64 a = offset + u64(i) * sector;
        if (HasFileSignature(bytes)) {
            KXMFTHead head(bytes, u32(std::min<u64>(length - u64(i) * sector, KXMFTHead::kDefaultSize)));
            if (!KXCNTFSRecord::CheckMFT(&head))
                continue;
            // Only a swept device that is a volume offers these record sectors as volume
            // candidates.
            if (m_IsVolume)
                CreateChildDevice(a, bytes, u32(length - u64(i) * sector));
            const u32 fallback = std::min<u32>(2 * sector, kMaxRecordSize);
            const u32 size = KXCNTFSRecord::RecordSizeFromHeader(bytes, u32(length - u64(i) * sector), fallback);
            // A record inside the buffer marks at least one sector. A 1,024-byte record on
            // 512-byte sectors marks two.
            if (u64(i) * sector + size <= length) {
                const u32 used = ParseRecord(a, bytes, size, false);
                if (used)
                    buffer->SetScanedSecter(i, std::max<u32>(1, used / sector), true);
                continue;
            }
            // The record runs past this buffer: read it whole from the device; it ends the buffer.
            if (m_Device->Read(a, m_RecordBuffer.data(), u32(m_RecordBuffer.size()), true) &&
                ParseRecord(a, m_RecordBuffer.data(), u32(m_RecordBuffer.size()), false))
                buffer->SetScanedSecter(i, count - i, true);
            return true;
        }
        // The boot-sector test reads 512 bytes, so smaller sectors are never tried.
        if (sector >= 512 && LooksLikeBootSector(bytes))
            CreateChildDevice(a, bytes, sector);
    }
    return true;
}

void KXNTFSFormat::CreateChildDevice(u64 offset, const u8* record, u32 length)
{
    // Only $MFT record 0 locates a volume. GetClusterInfor gives its cluster size, the volume
    // start and whether this is the mirror copy.
    if (m_KnownVolume || length < kRecordNumber + 4 || BByteView(record, length).Le32(kRecordNumber) != 0)
        return;
    u32 cluster = 0;
    u64 start = 0;
    bool mirror = false;
    if (!KXCNTFSRecord::GetClusterInfor(m_Device, offset, cluster, start, mirror))
        return;
    // End is estimated from where the record lies: start + 3 × distance, or 2 × distance for the
    // mirror. A record 1 GiB into the volume gives an end 3 GiB past its start. On overflow, end
    // is the largest value that m_Base can still be added to.
    const u64 distance = offset - start;
    u64 end = 0;
    if (__builtin_mul_overflow(distance, u64(mirror ? 2 : 3), &end) || __builtin_add_overflow(end, start, &end))
        end = ~u64(0) - m_Base;
    // A start already listed is not added twice.
    for (const BVolumeBrief& b : m_Children)
        if (b.m_Start == start)
            return;
    AddChild(start, end, cluster, nullptr);
}

void KXNTFSFormat::CreateChildDevice(u64 offset, u8* sector, u32 length)
{
    BVolumeBrief brief;
    // The boot sector must pass the strict check, which supplies the volume geometry.
    if (!KXCNTFSRecord::StrictAnalyzeDbr(m_Device, offset, sector, int(length), brief))
        return;
    for (const BVolumeBrief& b : m_Children)
        if (b.m_Start == brief.m_Start)
            return;
    AddChild(brief.m_Start, brief.m_End, brief.m_ClusterSize, &brief);
}

int KXNTFSFormat::ChildIndexOf(u64 offset) const
{
    // First match wins. With front insertion, that is the newest volume containing the offset.
    // Returns -1 when none contains it.
    for (size_t i = 0; i < m_Children.size(); ++i)
        if (m_Children[i].m_Start <= offset && offset < m_Children[i].m_End)
            return int(i);
    return -1;
}

void KXNTFSFormat::SaveFileInfor(BFileInfor* record, u64 offset)
{
    if (!record)
        return;
    // Records 0–23 are system files and are freed.
    if (record->m_ID <= 23) {
        BFileInfor::FreeFileInfor(record);
        return;
    }
    const int child = ChildIndexOf(offset);
    BFileManager* manager = child >= 0 ? ManagerOf(m_Children[size_t(child)].m_Device) : nullptr;
    // With a containing child, the record is added at once; otherwise it waits in m_Pending for
    // AnalyzeFinish.
    if (manager)
        manager->AddFile(record, ADD_NO_SAME_CHECK);
    else
        m_Pending.push_back({record, offset, 0});
}

bool KXNTFSFormat::Analyze(u64 offset, KXIAnalyzeBuffer* buffer)
{
    // Known-volume mode does all its work on the first call and ignores the buffer. Later calls
    // return true at once.
    if (m_KnownVolume) {
        if (m_MftRead)
            return true;
        m_MftRead = 1;
        if (!ScanKnownVolumeMFT()) {
            // On failure, later calls fall back to sweep mode, and what was collected is dropped.
            m_KnownVolume = 0;
            FreeItems(m_Fast);
            m_Ranges.clear();
            return false;
        }
        SweepOrphanRecords();
        PlaceOrphans();
        return true;
    }
    if (!buffer)
        return true;
    return SweepBuffer(offset, buffer);
}

// ---- end of the sweep ----------------------------------------------------------------------------

void KXNTFSFormat::FlushFastFileList(bool final)
{
    const std::vector<BVolumeBrief> children = m_Children;
    std::vector<std::unique_ptr<KXNtfsAttach>> attach;
    for (const BVolumeBrief& b : children) {
        BFileManager* manager = ManagerOf(b.m_Device);
        // Reserves the average share per child plus 1,024 nodes. attach[i] pairs with children[i].
        if (manager)
            manager->ReserveFastNodes(m_Fast.size() / children.size() + 1024);
        attach.push_back(std::make_unique<KXNtfsAttach>(manager));
    }
    const u64 total = m_Fast.size();
    Progress(0, total, PHASE_ATTACH);
    bool stopped = false;
    for (u64 j = 0; j < total; ++j) {
        // Stop is polled every 1,024 records and progress is reported every 10,000.
        if (j % 1024 == 0 && m_Callback->IsStop()) {
            stopped = true;
            break;
        }
        if (j % 10000 == 0)
            Progress(j, total, PHASE_ATTACH);
        BFileInforAndOffset& item = m_Fast[j];
        if (!item.m_Record)
            continue;
        const int child = ChildIndexOf(item.m_Offset);
        if (child >= 0 && ManagerOf(children[size_t(child)].m_Device)) {
            attach[size_t(child)]->Add(item.m_Record);
            // Nulled once handed over, so FreeItems does not free it a second time.
            item.m_Record = nullptr;
        } else if (final) {
            BFileInfor::FreeFileInfor(item.m_Record);
            item.m_Record = nullptr;
        }
    }
    // After a stop, held-back records are freed rather than placed. Records added directly already
    // stay in their managers.
    for (auto& a : attach) {
        if (stopped)
            a->Discard();
        else
            a->Flush();
    }
    if (final)
        FreeItems(m_Fast);
    Progress(total, total, PHASE_ATTACH);
}

void KXNTFSFormat::AddFilesToFileManager(bool final)
{
    std::vector<BFileInforAndOffset> kept;
    // Records with no containing child are freed at the end and kept otherwise.
    for (BFileInforAndOffset& item : m_Pending) {
        if (!item.m_Record)
            continue;
        const int child = ChildIndexOf(item.m_Offset);
        BFileManager* manager = child >= 0 ? ManagerOf(m_Children[size_t(child)].m_Device) : nullptr;
        if (manager)
            manager->AddFile(item.m_Record, ADD_NO_SAME_CHECK);
        else if (final)
            BFileInfor::FreeFileInfor(item.m_Record);
        else
            kept.push_back(item);
    }
    m_Pending.swap(kept);
}

bool KXNTFSFormat::AnalyzeFinish(bool)
{
    // After a stop, held records are freed without being placed.
    if (m_Callback->IsStop()) {
        FreeItems(m_Fast);
        FreeItems(m_Pending);
    } else {
        FlushFastFileList(true);
        AddFilesToFileManager(true);
    }
    for (const BVolumeBrief& b : m_Children) {
        BFileManager* manager = ManagerOf(b.m_Device);
        if (!manager)
            continue;
        if (m_Callback->IsStop())
            manager->ClearNoParentList();
        else
            manager->ProcessNoParentFolder();
    }
    return true;
}

void KXNTFSFormat::Clear()
{
    // Empties the children list and frees every held record.
    m_Children.clear();
    FreeItems(m_Fast);
    FreeItems(m_Pending);
    FreeItems(m_Orphans);
    m_Ranges.clear();
}

// ---- allocation queries --------------------------------------------------------------------------

bool KXNTFSFormat::IsRangeFullyAllocated(u64 offset, u64 length) const
{
    // False for an empty length, no ranges or an end that overflows.
    u64 end = 0;
    if (length == 0 || m_Ranges.empty() || __builtin_add_overflow(offset, length, &end))
        return false;
    // Finds the first range ending after offset, then follows touching ranges. With [0,4096) and
    // [8192,12288), offset 1,000 length 2,000 is covered. Offset 4,000 length 200 stops at 4,096 <
    // 4,200, giving false.
    auto it = std::upper_bound(m_Ranges.begin(), m_Ranges.end(), offset,
                               [](u64 v, const KXByteRange& r) { return v < r.m_End; });
    if (it == m_Ranges.end() || offset < it->m_Start)
        return false;
    u64 covered = it->m_End;
    for (++it; covered < end && it != m_Ranges.end() && it->m_Start <= covered; ++it)
        covered = std::max(covered, it->m_End);
    return covered >= end;
}

bool KXNTFSFormat::GetNextUnallocatedRange(u64& cursor, u64 limit, u64& start, u64& end) const
{
    // Yields the next gap from cursor and moves cursor past it. With the single range [4096,8192)
    // and limit 16,384, it gives [0,4096) and then [8192,16384), then false. With no ranges, it
    // gives all of [cursor, limit).
    while (cursor < limit) {
        auto it = std::upper_bound(m_Ranges.begin(), m_Ranges.end(), cursor,
                                   [](u64 v, const KXByteRange& r) { return v < r.m_End; });
        if (it == m_Ranges.end()) {
            start = cursor;
            end = limit;
            cursor = limit;
            return true;
        }
        if (cursor < it->m_Start) {
            start = cursor;
            end = std::min(limit, it->m_Start);
            cursor = end;
            return start < end;
        }
        cursor = it->m_End;
    }
    return false;
}

bool KXNTFSFormat::ShouldUseSparseRawScan(u64 deviceSize, u64 bufferLength) const
{
    // True only when there are 1 to kMaxGaps gaps, the average gap is at least one buffer, and the
    // gaps total under a quarter of the device. For example, 10 gaps totaling 20 GiB on 100 GiB
    // gives true.
    if (deviceSize == 0 || bufferLength == 0 || m_Ranges.empty())
        return false;
    u64 cursor = 0, start = 0, end = 0, gaps = 0, sum = 0;
    while (GetNextUnallocatedRange(cursor, deviceSize, start, end)) {
        if (++gaps > kMaxGaps)
            return false;
        sum += end - start;
    }
    if (gaps == 0 || sum == 0 || sum / gaps < bufferLength)
        return false;
    return sum < deviceSize / 4;
}

void KXNTFSFormat::MarkAllocatedSectors(u64 offset, KXIAnalyzeBuffer* buffer)
{
    if (!buffer || m_Ranges.empty())
        return;
    const u64 length = buffer->GetBufferLen();
    const u64 sector = buffer->GetSecterSize();
    const u64 count = buffer->GetSecterCount();
    u64 windowEnd = 0;
    if (sector == 0 || __builtin_add_overflow(offset, length, &windowEnd))
        return;
    // Marks each sector that any allocated range overlaps: start rounds down and end rounds up.
    // The range [1000, 2100) in a window at 0 with 512-byte sectors marks sectors 1–4.
    auto it = std::upper_bound(m_Ranges.begin(), m_Ranges.end(), offset,
                               [](u64 v, const KXByteRange& r) { return v < r.m_End; });
    for (; it != m_Ranges.end() && it->m_Start < windowEnd; ++it) {
        const u64 s = std::max(it->m_Start, offset) - offset;
        const u64 e = std::min(it->m_End, windowEnd) - offset;
        const u64 first = s / sector;
        const u64 last = std::min(count, (e + sector - 1) / sector);
        if (last > first)
            buffer->SetScanedSecter(u32(first), u32(last - first), true);
    }
}
