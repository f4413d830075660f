/*
 * Sweep parser that recovers FAT volumes and their folder entries from raw sectors. Analyze walks
 * each unmarked sector of a buffer that passes MayBeSector. CreateChildDevice turns boot sectors,
 * root labels and "." folder starts into child volumes and updates m_CurrentDir and m_Guess.
 * AnalyzeDirItem then parses any entries that follow into records, and SaveFileInfor queues each
 * one in m_Pending with its offset and current guess. FlushBoth hands pending records to child
 * catalogues, first by matching guess and then by offset range. AnalyzeFinish, or PlaceRelayout on
 * a volume scanned as itself, settles the rest, and anything left unclaimed is freed.
 */
#include "kx_fat32_format.h"

#include "kx_bytes.h"
#include "kx_device.h"
#include "kx_fat16.h"
#include "kx_fat32.h"
#include "kx_fat_dir.h"
#include "kx_fat_layout.h"
#include "kx_file_infor.h"
#include "kx_file_manager.h"
#include "kx_run_list.h"
#include "kx_scanner_registry.h"
#include "kx_volume_recognition.h"

#include <algorithm>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------------------------------
// The sweep parser

KXIAnalyze* KXCreateFatFormatParser(IBDevice* device, BICallback* callback)
{
    // A null device gets no parser, and the nothrow new yields null when allocation fails.
    if (!device)
        return nullptr;
    return new (std::nothrow) KXFat32Format(device, callback);
}

namespace {

BFileManager* CatalogueOf(IBDevice* device)
{
    // Only a KXDevice carries a catalogue; for any other device this returns null, and its records
    // stay pending.
    auto* kx = dynamic_cast<KXDevice*>(device);
    return kx ? kx->GetFileManager() : nullptr;
}

// Clamps at the largest u64 value instead of wrapping around.
u64 SaturatingAdd(u64 a, u64 b) { return a > ~u64(0) - b ? ~u64(0) : a + b; }

}  // namespace

KXFat32Format::KXFat32Format(IBDevice* device, BICallback* callback)
    : m_Device(device), m_Callback(callback)
{
    m_Size = device->GetSize();
    m_SectorSize = device->GetSectorSize();
    m_Repair = std::make_unique<CRepairHighPart>(device);
    // On a device that is not a KXDevice, m_Base stays 0 and child offsets are used as they stand.
    if (auto* kx = dynamic_cast<KXDevice*>(device)) {
        m_IsVolume = kx->IsVolume();
        m_Base = kx->GetStart();
    }
    // This must run after m_Device and m_Callback are set, and before m_ParseCluster, which
    // depends on m_KnownVolume.
    m_KnownVolume = CreateSelfDevice();
    // On a volume scanned as itself, older formats may have used smaller clusters: runs are sized in
    // sectors until the geometry entries belong to is known.
    m_ParseCluster = m_KnownVolume && m_SectorSize ? m_SectorSize : device->GetClusterSize();
}

// The destructor is private, so deletion goes through Release, and records still pending are freed
// here.
KXFat32Format::~KXFat32Format() { FreePending(); }

void KXFat32Format::Release() { delete this; }

// Without a callback the sweep is never stopped.
bool KXFat32Format::IsStop() { return m_Callback && m_Callback->IsStop(); }

void KXFat32Format::FreePending()
{
    // These are records that no child accepted; accepted records were taken out of the list or had
    // their pointer set to null.
    for (Pending& p : m_Pending)
        BFileInfor::FreeFileInfor(p.m_Record);
    m_Pending.clear();
}

void KXFat32Format::Clear()
{
    m_Children.clear();
    FreePending();
    m_Runs.clear();
}

bool KXFat32Format::CreateSelfDevice()
{
    auto* kx = dynamic_cast<KXDevice*>(m_Device);
    // Only a FAT32 KXDevice is treated as a volume scanned as itself.
    if (!kx || m_Device->GetFileSystemType() != BFS_FAT32)
        return false;
    BVolumeBrief brief;
    kx->GetVolumeBrief(brief);
    IBDevice* child = m_Device->CreateChild(brief.m_Start, brief.m_End, brief.m_ClusterSize,
                                            brief.m_FirstClusterOffset, BFS_FAT32);
    if (!child)
        return false;
    child->SetShowName(m_Device->GetShowName());
    if (BFileManager* catalogue = CatalogueOf(child)) {
        catalogue->SetCallback(m_Callback);
        BFileManager* own = kx->GetFileManager();
        catalogue->SetRootID(own ? own->GetRootID() : 0);
    }
    // Pending records carry device-relative offsets, so the list holds the volume in those terms.
    brief.m_Device = child;
    // The brief is rebased to device-relative terms: a start of 1,048,576 and an end of 2,097,152
    // become 0 and 1,048,576.
    brief.m_End = brief.m_End - brief.m_Start;
    brief.m_Start = 0;
    // The volume's own geometry goes at the front, where PlaceRelayout reads it, and the
    // first-match loop in AddFilesToFileManager tries it first.
    m_Children.insert(m_Children.begin(), brief);
    return true;
}

void KXFat32Format::FlushBoth()
{
    if (m_Children.empty() || m_Pending.empty())
        return;
    // The first pass matches records by guess. A second pass by offset range runs only when
    // records and children both remain.
    AddFilesToFileManager(false);
    if (!m_Children.empty() && !m_Pending.empty())
        AddFilesToFileManager(true);
}

void KXFat32Format::CreateChildDevice(u64 offset, const u8* sector, u32 sectorSize)
{
    BVolumeBrief candidate;
    bool found = false;
    // On a volume scanned as itself, boot sectors are not turned into children, since the volume
    // already has its own.
    if (!m_KnownVolume && KXMayBeFatBoot(sector, sectorSize) &&
        (KXFAT32::StrictAnalyzeDbr(m_Device, offset, sector, sectorSize, candidate) ||
         KXFAT16::StrictAnalyzeDbr(m_Device, offset, sector, sectorSize, candidate))) {
        m_CurrentDir = 0;
        // Entries after this sector are tagged with this volume's first-cluster offset until
        // another landmark changes it.
        m_Guess = candidate.m_FirstClusterOffset;
        found = true;
    }
    if (!found) {
        bool label = false;
        if (!KXFAT32::CheckDirItems(sector, sectorSize, label))
            return;
        // A volume label begins a root folder, so the guess is dropped and everything queued is
        // flushed before entries of another volume arrive.
        if (label) {
            // A root folder begins.
            m_CurrentDir = 0;
            m_Guess = kNoGuess;
            FlushBoth();
            return;
        }
        u32 parent = 0, own = 0;
        if (!KXFAT32::CheckDirBegin(sector, sectorSize, parent, own))
            return;
        // The folder landmark also orders records on a known volume: without it every record there
        // would lose its folder.
        m_CurrentDir = own;
        // The geometry is sampled only on volume devices that are not scanned as themselves.
        if (m_KnownVolume || !m_IsVolume)
            return;
        m_Samples.push_back({parent, own, offset});
        u64 first = 0;
        u32 cluster = 0;
        // InferGeometry uses up the samples whether it succeeds or not, so sampling starts again
        // from here.
        if (!InferGeometry(m_Samples, first, cluster))
            return;
        m_Guess = first;
        candidate = BVolumeBrief();
        candidate.m_Start = first;
        // The end is clamped rather than allowed to wrap when first + m_Size overflows.
        candidate.m_End = SaturatingAdd(first, m_Size);
        candidate.m_ClusterSize = cluster;
        candidate.m_FirstClusterOffset = 0;
        candidate.m_FileSystemType = BFS_FAT32;
    }

    // A candidate is skipped when it repeats a child's start or first-cluster offset, in either
    // direction; a value of 0 is not compared, since it is the default.
    for (const BVolumeBrief& v : m_Children) {
        if (v.m_Start == candidate.m_Start)
            return;
        if (candidate.m_Start != 0 && v.m_FirstClusterOffset == candidate.m_Start)
            return;
        if (candidate.m_FirstClusterOffset != 0 && (v.m_Start == candidate.m_FirstClusterOffset ||
                                                    v.m_FirstClusterOffset == candidate.m_FirstClusterOffset))
            return;
    }
    if (candidate.m_Start >= m_Size || candidate.m_ClusterSize == 0)
        return;
    // Child devices are placed in the parent's terms by adding m_Base.
    IBDevice* child = m_Device->CreateChild(SaturatingAdd(m_Base, candidate.m_Start), SaturatingAdd(m_Base, candidate.m_End),
                                            candidate.m_ClusterSize, candidate.m_FirstClusterOffset,
                                            static_cast<BFileSystemType>(candidate.m_FileSystemType));
    if (!child)
        return;
    if (BFileManager* catalogue = CatalogueOf(child)) {
        catalogue->SetCallback(m_Callback);
        catalogue->SetRootID(0);
    }
    candidate.m_Device = child;
    candidate.m_Size = child->GetSize();
    // The end comes from the size the child itself reports.
    candidate.m_End = candidate.m_Start + candidate.m_Size;
    candidate.m_Flag = 1;
    // The candidate is inserted right after the first child whose start is not greater than its
    // own. With starts [0, 500], a candidate at 300 matches 0 and goes to index 1, giving [0, 300,
    // 500].
    auto at = std::find_if(m_Children.begin(), m_Children.end(),
                           [&](const BVolumeBrief& v) { return v.m_Start <= candidate.m_Start; });
    m_Children.insert(at == m_Children.end() ? at : at + 1, candidate);
}

bool KXFat32Format::InferGeometry(std::vector<Sample>& samples, u64& firstClusterOffset, u32& clusterSize)
{
    // At least six samples are needed, but only the first five are used.
    if (samples.size() <= 5)
        return false;
    const std::vector<Sample> s(samples.begin(), samples.begin() + 5);
    samples.clear();
    i64 slope = 0;
    for (u32 i = 0; i < 4; ++i) {
        const i64 dc = i64(s[i + 1].m_Own) - i64(s[i].m_Own);
        if (dc == 0)
            return false;
        const i64 doff = i64(s[i + 1].m_Offset - s[i].m_Offset);  // offsets lie within one device
        // Both must move the same way and the offset gap must be whole clusters.
        if (doff % dc != 0)
            return false;
        // k is the number of bytes per cluster: own clusters 10 and 12 found at 0x10000 and
        // 0x12000 give 8192 / 2 = 4096.
        const i64 k = doff / dc;
        // The slope must be a positive multiple of 512 that fits in 31 bits, and it must be the
        // same for all four neighbouring pairs.
        if (k <= 0 || k % 512 != 0 || k > 0x7FFFFFFF || (i > 0 && k != slope))
            return false;
        slope = k;
    }
    u64 base[4] = {};
    for (u32 i = 1; i <= 3; ++i)
        base[i] = s[i].m_Offset - u64(s[i].m_Own) * u64(slope);
    // The bases of samples 1 to 3 must agree, except where one of them is 0.
    if ((base[1] != 0 && base[1] != base[2]) || (base[2] != 0 && base[2] != base[3]))
        return false;
    firstClusterOffset = base[3];
    clusterSize = u32(slope);
    return true;
}

void KXFat32Format::SaveFileInfor(BFileInfor* record, u64 offset, u32 run, bool live, u64 entry)
{
    if (!record)
        return;
    const u32 parent = u32(record->m_ParentID);
    u64 guess = m_Guess;
    // A parent cluster at or after the record's own cluster makes it a root record, and following
    // records also lose the guess.
    if (record->m_ParentID >= record->m_ID) {
        // A folder's entries lie in clusters allocated after it; anything else is taken for a root.
        record->m_ParentID = 0;
        m_Guess = kNoGuess;
        guess = kNoGuess;
    }
    // The guess is stored as it stands now, so later landmarks do not move records that are
    // already queued.
    m_Pending.push_back({record, offset, guess, run, parent, live, entry});
}

void KXFat32Format::AddFilesToFileManager(bool byRange)
{
    const u32 deviceCluster = m_ParseCluster;
    std::vector<Pending> keep;
    keep.reserve(m_Pending.size());
    for (Pending& p : m_Pending) {
        if (!p.m_Record)
            continue;
        const BVolumeBrief* match = nullptr;
        for (const BVolumeBrief& v : m_Children) {
            // When matching by guess, the guess is compared with each child's start. When matching
            // by range, the record's offset must fall inside [start, end).
            const bool hit = byRange ? (v.m_Start <= p.m_Offset && p.m_Offset < v.m_End) : v.m_Start == p.m_Guess;
            if (hit) {
                match = &v;
                break;
            }
        }
        BFileManager* catalogue = match ? CatalogueOf(match->m_Device) : nullptr;
        // Records without a usable child stay pending for a later pass or for FreePending.
        if (!catalogue || match->m_ClusterSize == 0) {
            keep.push_back(p);
            continue;
        }
        // Runs were counted in the swept device's clusters; the child counts in its own.
        for (KXRunList* run = p.m_Record->m_RunList; run; run = run->m_Next) {
            u64 first = 0, count = 0;
            if (run->GetNormal(first, count)) {
                // Run lengths are converted in 128 bits to avoid overflow: three 512-byte clusters
                // make 1536 bytes, which rounds up to one 4096-byte cluster.
                const unsigned __int128 bytes = (unsigned __int128)count * deviceCluster;
                run->SetNormal(first, u64((bytes + match->m_ClusterSize - 1) / match->m_ClusterSize));
            }
        }
        // The accepting catalogue now holds the record, so it is not carried over into keep.
        catalogue->AddFile(p.m_Record, ADD_NO_SAME_CHECK);
    }
    m_Pending.swap(keep);
}

bool KXFat32Format::Analyze(u64 offset, KXIAnalyzeBuffer* buffer)
{
    // A missing or empty buffer counts as nothing to do, and the sweep goes on.
    if (!buffer)
        return true;
    const u32 s = buffer->GetSecterSize();
    const u32 count = buffer->GetSecterCount();
    u8* data = count ? buffer->GetBuffer(0) : nullptr;
    if (!data || s == 0)
        return true;
    // This loop runs once per sector of the device, so it stays cheap: the sweep's own buffer is asked
    // for its marks array once (no virtual call per sector), the stop request is polled once per
    // 1,024 sectors, and a sector that can be neither a boot sector nor the start of folder entries
    // (MayBeSector, implied by both full checks) is passed over without them.
    auto* plain = dynamic_cast<KXAnalyzeBuffer*>(buffer);
    // A mark of 1 means another pass has already claimed the sector.
    const u8* marks = plain ? plain->GetScanMap() : nullptr;
    for (u32 i = 0; i < count; ++i) {
        // After a stop, a volume scanned as itself places what it safely can, and everything else
        // is then dropped.
        if (i % kStopPollSectors == 0 && IsStop()) {
            if (m_KnownVolume)
                PlaceAfterStop();
            Clear();
            break;
        }
        if (marks ? marks[i] == 1 : buffer->IsScanedSecter(i))
            continue;
        u8* sector = data + u64(i) * s;
        // The pre-test reads the first 128 bytes (two cache lines) of a sector, a stride the hardware
        // prefetcher does not follow well; ask for them some sectors ahead.
        if (i + kPrefetchSectors < count) {
            const u8* ahead = sector + u64(kPrefetchSectors) * s;
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        if (!MayBeSector(sector, s))
            continue;
        const u64 at = offset + u64(i) * s;
        // This runs before parsing, so m_CurrentDir and m_Guess already reflect this sector when
        // its entries are saved.
        CreateChildDevice(at, sector, s);
        bool label = false;
        if (!KXFAT32::CheckDirItems(sector, s, label))
            continue;
        // The entries may run on across the following sectors of this buffer.
        const u32 rest = (count - i) * s;
        u32 run = kNoRun;
        // Runs are recorded only on a volume scanned as itself, and their count is kept below the
        // kNoRun marker.
        if (m_KnownVolume && m_Runs.size() < kNoRun) {
            EntryRun entry;
            entry.m_Offset = entry.m_End = at;
            u32 parent = 0, own = 0;
            if (label)
                entry.m_Kind = kLabelRun;
            else if (KXFAT32::CheckDirBegin(sector, s, parent, own))
                entry.m_Kind = kDotRun, entry.m_Own = own;
            run = u32(m_Runs.size());
            m_Runs.push_back(entry);
        }
        u32 position = 0;
        while (position < rest) {
            u32 consumed = 0;
            BFileInfor* record = nullptr;
            bool deleted = true;
            if (KXFatDir::AnalyzeDirItem(m_Device, sector + position, rest - position, consumed, &record, true,
                                         m_Repair.get(), m_ParseCluster, &deleted) != KXFatDir::kRecord)
                break;
            record->m_ParentID = m_CurrentDir;
            // The short entry is the last 32 bytes that the call consumed.
            SaveFileInfor(record, at, run, !deleted, at + position + consumed - KXFatEntry::kSize);
            position += consumed;
        }
        if (run != kNoRun)
            m_Runs[run].m_End = at + position;
        if (position)
            buffer->SetScanedSecter(i, (position + s - 1) / s, true);
    }
    // A volume scanned as itself keeps its records to the end, when the geometries are known.
    if (offset % kFlushEvery == 0 && !m_KnownVolume)
        FlushBoth();
    return true;
}

bool KXFat32Format::AnalyzeFinish(bool)
{
    // After a stop, a volume scanned as itself places what it safely can. With no stop,
    // PlaceRelayout is tried first, and the plain flush is used when it declines or the volume is
    // not scanned as itself.
    if (IsStop() && m_KnownVolume)
        PlaceAfterStop();
    else if (!IsStop() && !(m_KnownVolume && PlaceRelayout()))
        FlushBoth();
    FreePending();
    m_Runs.clear();
    for (const BVolumeBrief& v : m_Children) {
        BFileManager* catalogue = CatalogueOf(v.m_Device);
        if (!catalogue)
            continue;
        // A stopped sweep discards its orphaned records; otherwise the catalogue processes them.
        if (IsStop())
            catalogue->ClearNoParentList();
        else
            catalogue->ProcessNoParentFolder();
    }
    return true;
}
