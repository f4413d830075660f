#include "kx_exfat_format.h"

#include "kx_bytes.h"
#include "kx_device.h"
#include "kx_exfat_dir.h"
#include "kx_exfat_layout.h"
#include "kx_file_infor.h"
#include "kx_file_manager.h"
#include "kx_run_list.h"
#include "kx_scanner_registry.h"
#include "kx_volume_recognition.h"

#include <algorithm>
#include <array>
#include <map>
#include <cstring>
#include <new>

KXIAnalyze* KXCreateExFatFormatParser(IBDevice* device, BICallback* callback)
{
    if (!device)
        return nullptr;
    return new (std::nothrow) KXExfatFormat(device, callback);
}

namespace {

constexpr u32 kSearchBlockSectors = 16;
constexpr u64 kSearchWindow = u64(32) << 20;  // an up-case table of one 32 MiB cluster still fits

// Root-directory entry fields read by the up-case inference (offsets within the first 96 bytes).
constexpr u64 kBitmapFirstCluster = 32 + 20;
constexpr u64 kBitmapLength = 32 + 24;
constexpr u64 kUpcaseFirstCluster = 64 + 20;
constexpr u64 kUpcaseLength = 64 + 24;

std::array<u8, 512> MakeUpcaseSignature()
{
    std::array<u8, 512> table{};
    for (u32 i = 0; i < 256; ++i) {
        u32 v = i;
        if ((i >= 0x61 && i <= 0x7A) || (i >= 0xE0 && i <= 0xFE && i != 0xF7))
            v = i - 0x20;
        else if (i == 0xFF)
            v = 0x178;
        table[2 * i] = static_cast<u8>(v);
        table[2 * i + 1] = static_cast<u8>(v >> 8);
    }
    return table;
}

u64 CeilDiv(u64 a, u64 b) { return a / b + (a % b ? 1 : 0); }

bool CheckedMul(u64 a, u64 b, u64& out)
{
    if (a && b > ~u64(0) / a)
        return false;
    out = a * b;
    return true;
}

}  // namespace

const u8* KXExfatFormat::UpcaseSignature()
{
    static const std::array<u8, 512> table = MakeUpcaseSignature();
    return table.data();
}

KXExfatFormat::KXExfatFormat(IBDevice* device, BICallback* callback)
    : m_Device(device), m_Callback(callback), m_Size(device->GetSize()), m_SectorSize(device->GetSectorSize())
{
    if (auto* kx = dynamic_cast<KXDevice*>(device)) {
        m_IsVolume = kx->IsVolume();
        m_Base = kx->GetStart();
    }
    if (m_SectorSize >= 512 && m_SectorSize <= 4096)
        m_Buffer.assign(u64(kSearchBlockSectors) * m_SectorSize, 0);
    m_SelfEnd = m_Size;
    m_SelfDevice = MakeSelfDevice();
}

void KXExfatFormat::Release() { delete this; }

void KXExfatFormat::Clear()
{
    m_Volumes.clear();
    m_Deferred.clear();
    m_Found.clear();
    m_FatCandidates.clear();
    m_BootFats.clear();
}

bool KXExfatFormat::IsStop() { return m_Callback && m_Callback->IsStop(); }

bool KXExfatFormat::MakeSelfDevice()
{
    auto* kx = dynamic_cast<KXDevice*>(m_Device);
    if (!kx || m_Device->GetFileSystemType() != BFS_EXFAT)
        return false;
    BVolumeBrief brief;
    kx->GetVolumeBrief(brief);
    IBDevice* child = m_Device->CreateChild(brief.m_Start, brief.m_End, brief.m_ClusterSize,
                                            brief.m_FirstClusterOffset, BFS_EXFAT);
    auto* kxChild = dynamic_cast<KXDevice*>(child);
    if (!kxChild)
        return false;
    child->SetShowName(m_Device->GetShowName());
    BFileManager* catalogue = kxChild->GetFileManager();
    catalogue->SetCallback(m_Callback);
    // A volume that was never quick-scanned has no root id yet; its boot sector names the root
    // cluster, without which every top-level entry would end under "NoParentFolder".
    u64 root = kx->GetFileManager() ? kx->GetFileManager()->GetRootID() : ~u64(0);
    std::vector<u8> boot(m_SectorSize >= 512 && m_SectorSize <= 4096 ? m_SectorSize : 512);
    if (m_Device->Read(0, boot.data(), u32(boot.size()), true)) {
        if (root == ~u64(0))
            root = BByteView(boot.data(), boot.size()).Le32(KXExFatBoot::kRootCluster);
        LoadSelfBitmap(boot.data(), u32(boot.size()));
    }
    m_SelfChild = child;
    catalogue->SetRootID(root);
    brief.m_Device = child;
    brief.m_Start = 0;
    brief.m_End = child->GetSize();
    brief.m_Size = child->GetSize();
    brief.m_RootCluster = static_cast<u32>(root);
    m_Volumes.insert(m_Volumes.begin(), brief);
    NoteBootFat(brief, 0);
    return true;
}

// The current format's allocation bitmap: a cluster it marks in use belongs to the current layout, so
// entries found there are read through the current geometry.
void KXExfatFormat::LoadSelfBitmap(const u8* boot, u32 length, u64 volumeStart)
{
    if (!boot || length < 512 || m_SectorSize == 0)
        return;
    const BByteView view(boot, length);
    const u32 sectorShift = view.U8(KXExFatBoot::kBytesPerSectorShift);
    const u32 clusterShift = view.U8(KXExFatBoot::kSectorsPerClusterShift);
    if (sectorShift < KXExFatBoot::kMinSectorShift || sectorShift > KXExFatBoot::kMaxSectorShift ||
        sectorShift + clusterShift > KXExFatBoot::kMaxClusterShift)
        return;
    const u64 cluster = u64(1) << (sectorShift + clusterShift);
    const u64 heap = volumeStart + (u64(view.Le32(KXExFatBoot::kClusterHeapOffset)) << sectorShift);
    const u64 root = view.Le32(KXExFatBoot::kRootCluster);
    if (root < 2 || heap >= m_Size || root > (m_Size - heap) / cluster)
        return;
    std::vector<u8> entries(std::max<u64>(m_SectorSize, std::min<u64>(cluster, 4096)));
    if (!m_Device->Read(heap + (root - 2) * cluster, entries.data(), u32(entries.size()), true))
        return;
    for (u64 i = 0; i + KXExFatDir::kEntrySize <= entries.size() && entries[i] != 0; i += KXExFatDir::kEntrySize) {
        if (entries[i] != KXExFatDir::kBitmap)
            continue;
        const BByteView entry(entries.data() + i, KXExFatDir::kEntrySize);
        const u64 first = entry.Le32(20), bytes = entry.Le64(24);
        if (first < 2 || first - 2 > (m_Size - heap) / cluster)
            return;
        const u64 at = heap + (first - 2) * cluster;
        if (bytes == 0 || bytes > (u64(64) << 20) || at >= m_Size || bytes > m_Size - at)
            return;
        std::vector<u8> bitmap(CeilDiv(bytes, m_SectorSize) * m_SectorSize);
        if (m_Device->Read(at, bitmap.data(), u32(bitmap.size()), true)) {
            bitmap.resize(bytes);
            m_SelfBitmap = std::move(bitmap);
        }
        return;
    }
}

bool KXExfatFormat::InferFromUpcase(u64 upcaseOffset, u64 distance, const u8* rootSector, u32 length,
                                    u32 sectorSize, u64 deviceSize, BVolumeBrief& out)
{
    if (!KXExFatDir::IsVolumeRoot(rootSector, length) || distance == 0 || sectorSize == 0)
        return false;
    const BByteView root(rootSector, length);
    const u64 bitmapCluster = root.Le32(kBitmapFirstCluster);
    const u64 bitmapLength = root.Le64(kBitmapLength);
    const u64 upcaseCluster = root.Le32(kUpcaseFirstCluster);
    const u64 upcaseLength = root.Le64(kUpcaseLength);
    if (bitmapLength == 0 || upcaseLength == 0 || upcaseCluster < 2 || bitmapCluster < 2 || bitmapCluster >= upcaseCluster)
        return false;
    // The bitmap counts at least this many clusters (its last byte holds at least one).
    if (bitmapLength > (~u64(0) >> 4))
        return false;
    const u64 minClusters = 8 * (bitmapLength - 1) + 1;

    for (u32 shift = KXExFatBoot::kMaxClusterShift; shift >= 9; --shift) {
        const u64 cluster = u64(1) << shift;
        if (cluster < sectorSize || distance % cluster)
            continue;
        const u64 step = distance / cluster;
        if (step != CeilDiv(upcaseLength, cluster) || upcaseCluster - bitmapCluster != CeilDiv(bitmapLength, cluster))
            continue;
        u64 back = 0, span = 0;
        if (!CheckedMul(upcaseCluster, cluster, back) || back > upcaseOffset)
            continue;
        const u64 start = upcaseOffset - back;
        if (!CheckedMul(minClusters + 2, cluster, span) || span > deviceSize || start > deviceSize - span)
            continue;
        u64 size = 0;
        if (!CheckedMul(8 * bitmapLength + 2, cluster, size) || size > deviceSize - start)
            size = deviceSize - start;
        out = BVolumeBrief{};
        out.m_Start = start;
        out.m_Size = size;
        out.m_End = start + size;
        out.m_ClusterSize = static_cast<u32>(cluster);
        out.m_FirstClusterOffset = 0;
        out.m_RootCluster = static_cast<u32>(upcaseCluster + step);
        out.m_FileSystemType = BFS_EXFAT;
        return true;
    }
    return false;
}

bool KXExfatFormat::FindUpcaseVolume(u64 offset, const u8* sector, u32 length, BVolumeBrief& candidate)
{
    if (!m_IsVolume || m_Buffer.empty() || length < 512 || std::memcmp(sector, UpcaseSignature(), 512) != 0)
        return false;
    const u64 block = u64(kSearchBlockSectors) * m_SectorSize;
    for (u64 c = 0; c <= kSearchWindow; c += block) {
        if (IsStop() || offset > ~u64(0) - c)
            return false;
        if (!m_Device->Read(offset + c, m_Buffer.data(), u32(block), true))
            return false;
        for (u32 s = 0; s < kSearchBlockSectors; ++s) {
            const u64 distance = c + u64(s) * m_SectorSize;
            const u8* at = m_Buffer.data() + u64(s) * m_SectorSize;
            if (distance && KXExFatDir::IsVolumeRoot(at, m_SectorSize) &&
                InferFromUpcase(offset, distance, at, m_SectorSize, m_SectorSize, m_Size, candidate))
                return true;
        }
    }
    return false;
}

bool KXExfatFormat::CreateChildDevice(u64 offset, const u8* sector, u32 length)
{
    // On a volume scanned as itself, an older format's up-case table and root directory still make a
    // child with that older geometry; its own boot sector and the current format's tables are refused
    // below as a second sighting of the same geometry.
    if (length < m_SectorSize)
        return false;
    BVolumeBrief candidate;
    const bool boot = KXExFatDir::StrictAnalyzeDbr(m_Device, offset, sector, static_cast<i32>(length), candidate);
    if (!boot && !FindUpcaseVolume(offset, sector, length, candidate))
        return false;
    for (const BVolumeBrief& known : m_Volumes)
        if (candidate.m_Start == known.m_Start || candidate.m_Start == known.m_Start + known.m_FirstClusterOffset)
            return false;
    if (AddVolume(candidate) && boot) {
        NoteBootFat(m_Volumes.front(), offset);
        if (!m_SelfDevice)
            m_Found.push_back({m_Volumes.front().m_Device, candidate.m_Start, std::vector<u8>(sector, sector + length), {}});
    }
    return true;
}

bool KXExfatFormat::AddVolume(BVolumeBrief candidate)
{
    if (m_Base > ~u64(0) - candidate.m_End)
        return false;
    IBDevice* child = m_Device->CreateChild(m_Base + candidate.m_Start, m_Base + candidate.m_End,
                                            candidate.m_ClusterSize, candidate.m_FirstClusterOffset, BFS_EXFAT);
    auto* kxChild = dynamic_cast<KXDevice*>(child);
    if (!kxChild)
        return false;  // accepted, but nothing could be made of it
    BFileManager* catalogue = kxChild->GetFileManager();
    catalogue->SetCallback(m_Callback);
    catalogue->SetRootID(candidate.m_RootCluster);
    kxChild->m_RootCluster = candidate.m_RootCluster;
    candidate.m_Device = child;
    candidate.m_Size = child->GetSize();
    candidate.m_End = candidate.m_Start + candidate.m_Size;
    m_Volumes.insert(m_Volumes.begin(), candidate);
    return true;
}

u32 KXExfatFormat::AnalyzeItems(u64 offset, const u8* data, u32 limit)
{
    const BVolumeBrief* volume = nullptr;
    u32 holders = 0;
    for (const BVolumeBrief& v : m_Volumes) {
        if (v.m_Start < offset && offset < v.m_End && v.m_Device && v.m_ClusterSize) {
            if (!volume)
                volume = &v;
            ++holders;
        }
    }
    if (!volume || !dynamic_cast<KXDevice*>(volume->m_Device))
        return 0;
    std::vector<KXExFatDir::EntrySet> sets;
    u32 total = 0;
    while (total < limit && !IsStop()) {
        u32 consumed = 0;
        KXExFatDir::EntrySet set;
        if (KXExFatDir::ParseEntrySet(data + total, limit - total, true, consumed, set) != KXExFatDir::kRecord ||
            consumed == 0)
            break;
        sets.push_back(std::move(set));
        total += consumed;
    }
    NoteFolders(sets);
    // Where geometries overlap (a re-format with another layout), or may turn out to (a volume scanned
    // as itself), the run waits for the end of the sweep, when every folder that may lead to it has
    // been seen.
    // So does a run inside a volume found from its boot sector: its bitmap and links decide at the end.
    auto found = std::find_if(m_Found.begin(), m_Found.end(),
                              [&](const FoundVolume& f) { return f.m_Device == volume->m_Device; });
    if (holders > 1 || m_SelfDevice)
        m_Deferred.push_back({offset, std::move(sets)});
    else if (found != m_Found.end())
        found->m_Runs.push_back({offset, std::move(sets)});
    else
        AddSets(*volume, offset, sets);
    return total;
}

void KXExfatFormat::NoteFolders(const std::vector<KXExFatDir::EntrySet>& sets)
{
    for (const KXExFatDir::EntrySet& set : sets)
        if (set.m_Directory && set.m_FirstCluster >= 2)
            m_Folders.push_back({set.m_FirstCluster, set.m_DataLength, set.m_Contiguous});
}

void KXExfatFormat::AddSets(const BVolumeBrief& volume, u64 offset, const std::vector<KXExFatDir::EntrySet>& sets,
                            const std::vector<bool>* keep)
{
    auto* child = dynamic_cast<KXDevice*>(volume.m_Device);
    if (!child || volume.m_ClusterSize == 0)
        return;
    // The cluster that holds this run of entries (cluster 0 may lie before the volume: modulo 2^64).
    const u64 parent = (offset - (volume.m_Start + volume.m_FirstClusterOffset)) / volume.m_ClusterSize;
    const u64 clusterSize = child->GetClusterSize();
    for (size_t n = 0; n < sets.size(); ++n) {
        const KXExFatDir::EntrySet& set = sets[n];
        if (keep && n < keep->size() && !(*keep)[n])
            continue;
        // Run lengths are counted in the found volume's clusters: its catalogue reads them.
        BFileInfor* record = KXExFatDir::MakeRecord(set, u32(clusterSize));
        if (!record)
            continue;
        const u64 clusters = clusterSize ? set.m_ValidLength / clusterSize + (set.m_ValidLength % clusterSize ? 1 : 0) : 0;
        if (!set.m_Directory && !set.m_Contiguous && clusters > 1) {
            KXRunList* runs = ChainRuns(volume, set.m_FirstCluster, clusters);
            if (!runs) {
                BFileInfor::FreeFileInfor(record);
                continue;
            }
            KXRunList::FreeAllNode(record->m_RunList);
            record->m_RunList = runs;
        }
        record->m_ParentID = parent;
        child->GetFileManager()->AddFile(record, ADD_NO_SAME_CHECK);
    }
}

int KXExfatFormat::ChooseVolume(u64 offset, bool& contentOnly) const
{
    contentOnly = false;
    std::vector<int> referenced, aligned;
    int self = -1;
    bool selfInUse = false;
    for (size_t i = 0; i < m_Volumes.size(); ++i) {
        const BVolumeBrief& v = m_Volumes[i];
        if (!(v.m_Start < offset && offset < v.m_End) || !v.m_Device || v.m_ClusterSize == 0)
            continue;
        const u64 base = v.m_Start + v.m_FirstClusterOffset;
        if (offset < base)
            continue;
        const u64 size = v.m_ClusterSize;
        const u64 cluster = (offset - base) / size;
        // Supported by a link: the root, or a folder whose first cluster (and, when contiguous, its
        // length) leads to this cluster when read through this geometry.
        bool linked = cluster == v.m_RootCluster;
        for (size_t k = 0; k < m_Folders.size() && !linked; ++k) {
            const FolderLink& f = m_Folders[k];
            if (f.m_FirstCluster > cluster)
                break;  // sorted by first cluster (PlaceDeferred)
            const u64 span = f.m_Contiguous ? std::max<u64>(1, CeilDiv(f.m_Length, size)) : 1;
            linked = cluster >= f.m_FirstCluster && cluster - f.m_FirstCluster < span;
        }
        if (linked)
            referenced.push_back(int(i));
        if ((offset - base) % size == 0)
            aligned.push_back(int(i));
        if (v.m_Device == m_SelfChild) {
            self = int(i);
            selfInUse = cluster >= 2 && (cluster - 2) / 8 < m_SelfBitmap.size() &&
                        (m_SelfBitmap[(cluster - 2) / 8] >> ((cluster - 2) % 8) & 1);
        }
    }
    auto in = [](const std::vector<int>& list, int i) { return std::find(list.begin(), list.end(), i) != list.end(); };
    if (referenced.size() == 1)
        return referenced[0];
    if (referenced.size() > 1) {
        int only = -1, count = 0;
        for (int i : referenced)
            if (in(aligned, i))
                only = i, ++count;
        return count == 1 ? only : -1;
    }
    // Unlinked runs in clusters the current format does not use are leftovers: they are read through
    // the current layout only when the leftovers' links agree with it, and then only where their
    // contents agree as well (PlaceByContent); so are those no geometry's structures place.
    const bool selfLeftover = self >= 0 && !selfInUse && !m_SelfConfirmed;
    const bool leftover = self >= 0 && !selfInUse && (!m_SelfBitmap.empty() || m_VoteWithoutBitmap) && in(aligned, self);
    // Clusters of the current format that its bitmap marks in use hold its own entries; elsewhere an
    // older geometry that aligns with the run is preferred, when it is the only one.
    int chosen = -1;
    if (aligned.size() == 1)
        chosen = aligned[0] == self && selfLeftover ? -1 : aligned[0];
    else if (self >= 0 && selfInUse && in(aligned, self))
        chosen = self;
    else if (!aligned.empty()) {
        int count = 0;
        for (int i : aligned)
            if (i != self)
                chosen = i, ++count;
        if (count != 1)
            chosen = -1;
    }
    contentOnly = leftover && (chosen == self || chosen == -1);
    return chosen;
}

bool KXExfatFormat::SelfClusterInUse(u64 offset) const
{
    for (const BVolumeBrief& v : m_Volumes) {
        if (v.m_Device != m_SelfChild || v.m_ClusterSize == 0)
            continue;
        const u64 base = v.m_Start + v.m_FirstClusterOffset;
        if (offset < base)
            return false;
        const u64 cluster = (offset - base) / v.m_ClusterSize;
        return cluster >= 2 && (cluster - 2) / 8 < m_SelfBitmap.size() &&
               (m_SelfBitmap[(cluster - 2) / 8] >> ((cluster - 2) % 8) & 1);
    }
    return false;
}

const BVolumeBrief* KXExfatFormat::SelfVolume() const
{
    const BVolumeBrief* self = nullptr;
    for (const BVolumeBrief& v : m_Volumes)
        if (v.m_Device == m_SelfChild)
            self = &v;
    return self;
}

void KXExfatFormat::DiscoverLayouts()
{
    m_SelfConfirmed = true;
    m_SelfLinked = false;
    if (!m_SelfChild || m_SelfBitmap.empty())
        return;
    const BVolumeBrief* self = SelfVolume();
    if (!self || self->m_ClusterSize == 0)
        return;
    // Leftover runs (in clusters the current format does not use) and the folder links they hold.
    std::vector<u64> runs;
    std::vector<u32> links, files;
    for (const DeferredRun& run : m_Deferred) {
        if (SelfClusterInUse(run.m_Offset))
            continue;
        runs.push_back(run.m_Offset);
        for (const KXExFatDir::EntrySet& set : run.m_Sets)
            if (set.m_FirstCluster >= 2)
                (set.m_Directory ? links : files).push_back(set.m_FirstCluster);
    }
    if (runs.empty() || links.empty() || u64(runs.size()) * links.size() > 2000000)
        return;
    // Each (link, run) pair names a geometry in which the folder's first cluster is where the run
    // lies: {cluster size, position of cluster 0}. The old layout collects a vote for every folder
    // whose entries survived; others only by chance.
    std::map<std::pair<u32, u64>, u32> votes;
    for (u32 shift = 9; shift <= KXExFatBoot::kMaxClusterShift; ++shift) {
        const u64 size = u64(1) << shift;
        if (size < m_SectorSize)
            continue;
        for (u32 link : links)
            for (u64 r : runs)
                if (r >= u64(link) * size)
                    ++votes[{u32(size), r - u64(link) * size}];
    }
    // Folders in a row (consecutive clusters) also vote for layouts shifted by a cluster or two; in
    // those, some file starts in a cluster that holds a folder's entries, which cannot be. Each such
    // clash costs a vote.
    std::sort(files.begin(), files.end());
    auto clashes = [&](const std::pair<u32, u64>& g) {
        u32 n = 0;
        for (u64 r : runs) {
            if (r < g.second || (r - g.second) % g.first)
                continue;
            const u64 cluster = (r - g.second) / g.first;
            n += u32(std::upper_bound(files.begin(), files.end(), cluster) - std::lower_bound(files.begin(), files.end(), cluster));
        }
        return n;
    };
    const std::pair<u32, u64> current{self->m_ClusterSize, self->m_Start + self->m_FirstClusterOffset};
    u32 mostVotes = 0;
    for (const auto& [geometry, count] : votes)
        mostVotes = std::max(mostVotes, count);
    std::pair<u32, u64> best{};
    i64 bestScore = 0;
    u32 bestVotes = 0;
    for (const auto& [geometry, count] : votes) {
        if (count < 2 || count + 2 < mostVotes)
            continue;
        const i64 score = i64(count) - i64(clashes(geometry));
        if (score > bestScore)
            best = geometry, bestScore = score, bestVotes = count;
    }
    const u32 currentVotes = votes.count(current) ? votes[current] : 0;
    m_SelfConfirmed = currentVotes > 0 || bestVotes < 2;
    m_SelfLinked = currentVotes > 0;
    if (bestVotes < 2 || best == current || currentVotes >= bestVotes)
        return;
    for (const BVolumeBrief& v : m_Volumes)
        if (v.m_ClusterSize == best.first && v.m_Start + v.m_FirstClusterOffset == best.second)
            return;  // already known (from its up-case table and root directory)
    AddOldHeapVolume(best.first, best.second);
}

bool KXExfatFormat::AddOldHeapVolume(u32 clusterSize, u64 heapBase)
{
    if (heapBase >= m_SelfEnd)
        return false;
    BVolumeBrief candidate;
    candidate.m_Start = heapBase;
    candidate.m_End = m_SelfEnd;
    candidate.m_Size = m_SelfEnd - heapBase;
    candidate.m_ClusterSize = clusterSize;
    candidate.m_FirstClusterOffset = 0;
    candidate.m_RootCluster = 0;  // the old root directory is gone; top-level folders wait unplaced
    candidate.m_FileSystemType = BFS_EXFAT;
    return AddVolume(candidate);
}

void KXExfatFormat::PlaceDeferred()
{
    // Folder links are looked up once per run: sorted, they make the scan short.
    std::sort(m_Folders.begin(), m_Folders.end(),
              [](const FolderLink& a, const FolderLink& b) { return a.m_FirstCluster < b.m_FirstCluster; });
    DiscoverLayouts();
    std::vector<const DeferredRun*> unsure;
    for (const DeferredRun& run : m_Deferred) {
        if (IsStop())
            break;
        bool contentOnly = false;
        const int chosen = ChooseVolume(run.m_Offset, contentOnly);
        if (contentOnly)
            unsure.push_back(&run);
        else if (chosen >= 0)
            AddSets(m_Volumes[size_t(chosen)], run.m_Offset, run.m_Sets);
    }
    if (!IsStop())
        PlaceByContent(unsure);
    m_Deferred.clear();
}

int KXExfatFormat::ChooseLinkedVolume(u64 offset) const
{
    int found = -1, count = 0;
    for (size_t i = 0; i < m_Volumes.size(); ++i) {
        const BVolumeBrief& v = m_Volumes[i];
        if (!(v.m_Start < offset && offset < v.m_End) || !v.m_Device || v.m_ClusterSize == 0)
            continue;
        const u64 base = v.m_Start + v.m_FirstClusterOffset;
        const u64 size = v.m_ClusterSize;
        if (offset < base || (offset - base) % size)
            continue;
        const u64 cluster = (offset - base) / size;
        bool linked = cluster == v.m_RootCluster;
        // The folders that start at or before this cluster, nearest first (m_Folders is sorted); a few
        // suffice, as a folder's entries rarely span many clusters.
        auto it = std::upper_bound(m_Folders.begin(), m_Folders.end(), cluster,
                                   [](u64 c, const FolderLink& f) { return c < f.m_FirstCluster; });
        for (int steps = 0; it != m_Folders.begin() && steps < 64 && !linked; ++steps) {
            const FolderLink& f = *--it;
            const u64 span = f.m_Contiguous ? std::max<u64>(1, CeilDiv(f.m_Length, size)) : 1;
            linked = cluster - f.m_FirstCluster < span;
        }
        if (linked)
            found = int(i), ++count;
    }
    return count == 1 ? found : -1;
}

void KXExfatFormat::PlaceDeferredAfterStop()
{
    if (m_Deferred.empty())
        return;
    std::sort(m_Folders.begin(), m_Folders.end(),
              [](const FolderLink& a, const FolderLink& b) { return a.m_FirstCluster < b.m_FirstCluster; });
    for (const DeferredRun& run : m_Deferred) {
        const int chosen = ChooseLinkedVolume(run.m_Offset);
        if (chosen >= 0)
            AddSets(m_Volumes[size_t(chosen)], run.m_Offset, run.m_Sets);
    }
    m_Deferred.clear();
}

void KXExfatFormat::PlaceFound(bool stopped)
{
    if (m_Found.empty())
        return;
    std::vector<FoundVolume> found = std::move(m_Found);
    m_Found.clear();
    for (FoundVolume& f : found) {
        if (f.m_Runs.empty())
            continue;
        auto volume = std::find_if(m_Volumes.begin(), m_Volumes.end(),
                                   [&](const BVolumeBrief& v) { return v.m_Device == f.m_Device; });
        if (volume == m_Volumes.end())
            continue;
        m_Deferred = std::move(f.m_Runs);
        if (stopped || IsStop()) {
            PlaceDeferredAfterStop();
            continue;
        }
        // The found volume stands as the current layout, as a volume scanned as itself does.
        m_SelfChild = f.m_Device;
        m_SelfEnd = volume->m_End;
        m_SelfBitmap.clear();
        LoadSelfBitmap(f.m_Boot.data(), u32(f.m_Boot.size()), f.m_Start);
        m_VoteWithoutBitmap = true;
        PlaceDeferred();
    }
    m_Deferred.clear();
    m_SelfChild = nullptr;
    m_SelfEnd = m_Size;
    m_SelfBitmap.clear();
    m_VoteWithoutBitmap = false;
    m_SelfConfirmed = true;
    m_SelfLinked = false;
}

bool KXExfatFormat::Analyze(u64 offset, KXIAnalyzeBuffer* buffer)
{
    if (!buffer)
        return true;
    const u32 sectorSize = buffer->GetSecterSize();
    const u32 count = buffer->GetSecterCount();
    const u32 bufferLength = buffer->GetBufferLen();
    u8* data = count ? buffer->GetBuffer(0) : nullptr;
    if (sectorSize == 0 || !data)
        return true;
    // This loop runs once per sector of the device, so it stays cheap: the sweep's own buffer is asked
    // for its marks array once (no virtual call per sector), the stop request is polled once per
    // 1,024 sectors, and the full checks run only on sectors that pass their cheap necessary
    // conditions (MayStartVolume, KXExFatDir::MayBeEntrySetStart).
    auto* plain = dynamic_cast<KXAnalyzeBuffer*>(buffer);
    const u8* marks = plain ? plain->GetScanMap() : nullptr;
    for (u32 i = 0; i < count; ++i) {
        if (i % kStopPollSectors == 0 && IsStop()) {
            PlaceDeferredAfterStop();
            PlaceFound(true);
            Clear();
            return true;
        }
        if (marks ? marks[i] == 1 : buffer->IsScanedSecter(i))
            continue;
        const u8* sector = data + u64(i) * sectorSize;
        if (i + kPrefetchSectors < count)
            __builtin_prefetch(sector + u64(kPrefetchSectors) * sectorSize);
        const u64 at = offset + u64(i) * sectorSize;
        if (MayStartVolume(sector, sectorSize) && CreateChildDevice(at, sector, sectorSize)) {
            // The accepted sector itself is explained; a later sighting of the same volume is refused.
            buffer->SetScanedSecter(i, 1, true);
            continue;
        }
        if (m_Volumes.empty() || !KXExFatDir::MayBeEntrySetStart(sector, sectorSize) ||
            !KXExFatDir::IsEntrySetStart(sector, sectorSize))
            continue;
        const u32 consumed = AnalyzeItems(at, sector, bufferLength - i * sectorSize);
        if (consumed >= sectorSize)
            buffer->SetScanedSecter(i, consumed / sectorSize, true);
    }
    return true;
}

bool KXExfatFormat::AnalyzeFinish(bool)
{
    if (!IsStop())
        PlaceDeferred();
    else
        PlaceDeferredAfterStop();
    m_Deferred.clear();
    PlaceFound(IsStop());
    for (const BVolumeBrief& v : m_Volumes) {
        auto* child = dynamic_cast<KXDevice*>(v.m_Device);
        if (!child || !child->GetFileManager())
            continue;
        if (IsStop())
            child->GetFileManager()->ClearNoParentList();
        else
            child->GetFileManager()->ProcessNoParentFolder();
    }
    return true;
}
