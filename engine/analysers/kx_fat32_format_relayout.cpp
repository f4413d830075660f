// A FAT32 volume formatted again with another layout (cluster size or data start), scanned as itself.
// The old entries name clusters of the old geometry; read through the new one they give other files'
// bytes. Every folder's first cluster begins with a "." entry that names that cluster, so each run of
// entries that begins a folder votes, for each cluster size, for the data start that puts its cluster
// where it was found: the folders of one format agree on one geometry, other geometries get a vote
// only by chance. Records are then placed through the geometry their run supports, and a file is kept
// only where that geometry supports its bytes.
#include "kx_fat32_format.h"

#include "kx_allocation_chain.h"

#include "kx_bytes.h"
#include "kx_device.h"
#include "kx_fat_layout.h"
#include "kx_file_infor.h"
#include "kx_file_manager.h"
#include "kx_run_list.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

namespace {

constexpr u32 kMinVotes = 2;                       // folders that must agree on an older geometry
constexpr size_t kMaxLayouts = 4;                  // the current one and up to three older ones
constexpr size_t kMaxVotingRuns = 1 << 20;         // bounds the vote on very large volumes
constexpr u64 kMaxClusterSize = 64 * 1024;
constexpr u64 kMaxFixedRoot = 64 * 1024;           // a FAT16 root folder lies this close before its data
constexpr u64 kFatSearchBytes = u64(64) << 20;     // how far before the data an old table is looked for
constexpr u64 kMaxChainClusters = u64(1) << 24;    // a chain longer than this is not followed
constexpr u32 kFatCacheBytes = 64 * 1024;
constexpr size_t kMaxFolderClusters = 1 << 16;     // a folder of 2^21 entries in 512-byte clusters
constexpr size_t kMaxMappedClusters = 1 << 22;     // bounds the folder map on very large volumes
constexpr u8 kFat32Head[4] = {0xF8, 0xFF, 0xFF, 0x0F};  // entry 0 of a FAT32 table (media F8)

u64 SaturatingAdd(u64 a, u64 b) { return a > ~u64(0) - b ? ~u64(0) : a + b; }

// Whether a sorted list holds a value in [from, to).
bool AnyIn(const std::vector<u64>& sorted, u64 from, u64 to)
{
    auto it = std::lower_bound(sorted.begin(), sorted.end(), from);
    return it != sorted.end() && *it < to;
}

u64 CountOf(const std::vector<u64>& sorted, u64 value)
{
    return u64(std::upper_bound(sorted.begin(), sorted.end(), value) - std::lower_bound(sorted.begin(), sorted.end(), value));
}

BFileManager* CatalogueOf(IBDevice* device)
{
    auto* kx = dynamic_cast<KXDevice*>(device);
    return kx ? kx->GetFileManager() : nullptr;
}

}  // namespace

std::vector<KXFat32Format::Layout> KXFat32Format::FindLayouts(const BVolumeBrief& self)
{
    std::vector<Layout> layouts;
    Layout current;
    current.m_DataStart = self.m_Start + self.m_FirstClusterOffset + 2 * u64(self.m_ClusterSize);
    current.m_ClusterSize = self.m_ClusterSize;
    current.m_Device = self.m_Device;
    current.m_Current = true;
    layouts.push_back(current);

    std::map<std::pair<u32, u64>, u32> votes;  // {cluster size, data start} -> folders that agree
    const u64 smallest = std::max<u64>(512, m_SectorSize);
    size_t voters = 0;
    for (const EntryRun& run : m_Runs) {
        if (run.m_Kind != kDotRun || run.m_Own < 2)
            continue;
        if (++voters > kMaxVotingRuns)
            break;
        for (u64 size = smallest; size <= kMaxClusterSize; size <<= 1) {
            const u64 back = u64(run.m_Own - 2) * size;
            // A boot sector comes before the data; larger clusters only go further back.
            if (back >= run.m_Offset || run.m_Offset - back < smallest)
                break;
            ++votes[{u32(size), run.m_Offset - back}];
        }
    }
    std::vector<std::pair<u32, std::pair<u32, u64>>> ranked;
    for (const auto& [geometry, count] : votes)
        if (count >= kMinVotes && !(geometry.first == current.m_ClusterSize && geometry.second == current.m_DataStart))
            ranked.push_back({count, geometry});
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [count, geometry] : ranked) {
        if (layouts.size() >= kMaxLayouts)
            break;
        Layout old;
        old.m_ClusterSize = geometry.first;
        old.m_DataStart = geometry.second;
        layouts.push_back(old);
    }
    return layouts;
}

// The current format's allocation table says whether a cluster of the current geometry is in use.
bool KXFat32Format::CurrentClusterInUse(u64 cluster)
{
    if (m_CurrentFatBytes == 0 || cluster < 2 || cluster * 4 + 4 > m_CurrentFatBytes)
        return false;
    const u64 at = m_CurrentFat + cluster * 4;
    const u64 block = at / kFatCacheBytes * kFatCacheBytes;
    if (block != m_FatCacheAt) {
        const u64 length = std::min<u64>(kFatCacheBytes, m_Size - std::min(m_Size, block));
        m_FatCache.assign(kFatCacheBytes, 0);
        if (length < 4 || !m_Device->Read(block, m_FatCache.data(), u32(length), true))
            return false;
        m_FatCacheAt = block;
    }
    const u8* p = m_FatCache.data() + (at - block);
    return (u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24) & 0x0FFFFFFF;
}

// Whether any cluster of the current format that holds a byte of [from, to) is in use (or is part of
// the tables and root folder the format wrote).
bool KXFat32Format::CurrentSpanInUse(u64 from, u64 to)
{
    if (m_CurrentCluster == 0 || from >= to)
        return false;
    if (from < m_CurrentDataStart + m_CurrentCluster)
        return true;  // the boot region, the tables and the first cluster of the root folder
    const u64 first = (from - m_CurrentDataStart) / m_CurrentCluster + 2;
    const u64 last = (to - 1 - m_CurrentDataStart) / m_CurrentCluster + 2;
    for (u64 c = first; c <= last; ++c)
        if (CurrentClusterInUse(c))
            return true;
    return false;
}

void KXFat32Format::MapFolderClusters(Layout& layout, const std::vector<int>& chosen, int index)
{
    if (!layout.m_FatsKnown) {
        FindFats(layout);
        layout.m_FatsKnown = true;
    }
    if (layout.m_Fats.empty() || layout.m_ClusterSize == 0)
        return;
    std::vector<u8> sector(m_SectorSize);
    std::vector<u64> chain;
    std::unordered_set<u64> seen;
    for (size_t i = 0; i < m_Runs.size() && layout.m_FolderClusters.size() < kMaxMappedClusters; ++i) {
        const EntryRun& run = m_Runs[i];
        if (chosen[i] != index)
            continue;
        // A folder from its "." run; the root from its place at cluster 2 (its records' parent is 0).
        u64 first = 0;
        u32 owner = 0;
        if (run.m_Kind == kDotRun)
            first = run.m_Own, owner = run.m_Own;
        else if (run.m_Offset == layout.m_DataStart)
            first = 2;
        else
            continue;
        for (u64 fat : layout.m_Fats) {
            chain.clear();
            seen.clear();
            u64 cached = ~u64(0), current = first;
            bool ended = false;
            while (chain.size() < kMaxFolderClusters) {
                const u64 entry = fat + current * 4;
                if (current < 2 || !seen.insert(current).second || entry + 4 > layout.m_DataStart)
                    break;
                const u64 at = entry / m_SectorSize * m_SectorSize;
                if (at != cached) {
                    if (!m_Device->Read(at, sector.data(), m_SectorSize, true))
                        break;
                    cached = at;
                }
                const u8* p = sector.data() + (entry - at);
                const u32 next = (u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24) & 0x0FFFFFFF;
                chain.push_back(current);
                if (next >= 0x0FFFFFF8) {
                    ended = true;
                    break;
                }
                current = next;
            }
            // Only a whole chain, ended as a chain ends, is taken from a table that may be partly
            // overwritten.
            if (!ended)
                continue;
            for (u64 c : chain)
                layout.m_FolderClusters.emplace(c, owner);
            break;
        }
    }
}

int KXFat32Format::FolderOf(const Layout& layout, u64 offset, u32& folder) const
{
    if (layout.m_FolderClusters.empty() || offset < layout.m_DataStart || layout.m_ClusterSize == 0)
        return 0;
    auto it = layout.m_FolderClusters.find((offset - layout.m_DataStart) / layout.m_ClusterSize + 2);
    if (it == layout.m_FolderClusters.end())
        return 0;
    folder = it->second;
    return 1;
}

int KXFat32Format::ChooseLayout(const std::vector<Layout>& layouts, const std::vector<int>& chosen, size_t index)
{
    const EntryRun& run = m_Runs[index];
    if (run.m_Kind == kOtherRun) {
        // Entries that continue the run just before them (a folder read across two sweep blocks)
        // belong where that run belongs.
        if (index > 0 && m_Runs[index - 1].m_End == run.m_Offset)
            return chosen[index - 1];
        // A later cluster of a folder, by an old allocation table's chain from the folder's first; or
        // the root folder of an older geometry (cluster 2), which begins without a label when the
        // volume had none.
        int found = -1, matches = 0;
        for (size_t g = 1; g < layouts.size(); ++g) {
            u32 folder = 0;
            if (FolderOf(layouts[g], run.m_Offset, folder) || run.m_Offset == layouts[g].m_DataStart)
                found = int(g), ++matches;
        }
        if (matches)
            return matches == 1 ? found : -1;
        // Elsewhere only the current allocation table can tell: a cluster it uses.
        const Layout& current = layouts.front();
        if (run.m_Offset >= current.m_DataStart &&
            CurrentClusterInUse((run.m_Offset - current.m_DataStart) / current.m_ClusterSize + 2))
            return 0;
        return -1;
    }
    int found = -1, matches = 0;
    for (size_t g = 0; g < layouts.size(); ++g) {
        const Layout& l = layouts[g];
        bool fits = false;
        if (run.m_Kind == kDotRun)
            fits = run.m_Own >= 2 && l.m_DataStart + u64(run.m_Own - 2) * l.m_ClusterSize == run.m_Offset;
        else  // a root folder: cluster 2 of FAT32, or a FAT16 root just before the data
            fits = run.m_Offset == l.m_DataStart || (run.m_Offset < l.m_DataStart && l.m_DataStart - run.m_Offset <= kMaxFixedRoot);
        if (fits)
            found = int(g), ++matches;
    }
    return matches == 1 ? found : -1;
}

void KXFat32Format::FindFats(Layout& layout)
{
    // An older format's tables lie before its data; the current format's own tables are not those.
    const u64 end = std::min(layout.m_DataStart, m_Size) / m_SectorSize * m_SectorSize;
    const u64 from = end > kFatSearchBytes ? end - kFatSearchBytes : 0;
    const u64 block = u64(256) * m_SectorSize;
    std::vector<u8> data(block);
    for (u64 at = from; at < end && (m_AfterStop || !IsStop()); at += block) {
        const u64 length = std::min<u64>(block, end - at);
        if (!m_Device->Read(at, data.data(), u32(length), true))
            continue;
        for (u64 s = 0; s + m_SectorSize <= length; s += m_SectorSize) {
            const u64 table = at + s;
            if (std::memcmp(data.data() + s, kFat32Head, sizeof kFat32Head) == 0 &&
                table != m_CurrentFat && table != m_CurrentSecondFat)
                layout.m_Fats.push_back(table);
        }
    }
    std::reverse(layout.m_Fats.begin(), layout.m_Fats.end());
}

// The runs of a file in pieces: through the first table whose chain from `first` holds exactly
// `clusters` distinct clusters, each inside the table and the device, and then ends.
KXRunList* KXFat32Format::ChainRuns(const Layout& layout, u32 first, u64 clusters)
{
    if (clusters == 0 || clusters > kMaxChainClusters)
        return nullptr;
    KXAllocationTable table;
    table.m_EntriesEnd = layout.m_DataStart;
    table.m_Mask = 0x0FFFFFFF;
    table.m_EndMark = 0x0FFFFFF8;
    // A cluster that ends past the device's end is outside the volume.
    if (layout.m_DataStart > m_Size)
        table.m_MaxCluster = 1;
    else if (layout.m_ClusterSize)
        table.m_MaxCluster = (m_Size - layout.m_DataStart) / layout.m_ClusterSize + 1;
    for (u64 fat : layout.m_Fats) {
        table.m_Offset = fat;
        if (KXRunList* runs = KXChainRuns(m_Device, m_SectorSize, table, first, clusters))
            return runs;
    }
    return nullptr;
}

void KXFat32Format::PlaceInLayout(Layout& layout, std::vector<Pending*>& records)
{
    BFileManager* catalogue = CatalogueOf(layout.m_Device);
    const u64 size = layout.m_ClusterSize;
    if (!catalogue || size == 0)
        return;
    // Where folders lie (their own clusters and the root) and where files start, by this geometry.
    std::vector<u64> folders{2}, liveStarts, allStarts;
    for (const EntryRun& run : m_Runs)
        if (run.m_Kind == kDotRun && run.m_Offset >= layout.m_DataStart &&
            (run.m_Offset - layout.m_DataStart) % size == 0)
            folders.push_back((run.m_Offset - layout.m_DataStart) / size + 2);
    for (Pending* p : records) {
        const u64 first = p->m_Record->m_ID;
        if (BFileInfor::IsDirectory(p->m_Record)) {
            folders.push_back(first);
            continue;
        }
        allStarts.push_back(first);
        if (p->m_Live)
            liveStarts.push_back(first);
    }
    for (auto* list : {&folders, &liveStarts, &allStarts})
        std::sort(list->begin(), list->end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());

    // Live files first: the clusters they keep are not given to deleted files as well.
    std::stable_sort(records.begin(), records.end(), [](const Pending* a, const Pending* b) {
        return a->m_Live != b->m_Live ? a->m_Live : a->m_Record->m_ID < b->m_Record->m_ID;
    });
    std::vector<std::pair<u64, u64>> kept;  // clusters of kept live files, [first, end)
    bool keptSorted = false;
    for (Pending* p : records) {
        if (!m_AfterStop && IsStop())
            return;
        BFileInfor* record = p->m_Record;
        // The folder whose cluster holds the entry, where an old table's chain tells; else the folder
        // whose "." began the run.
        u32 folder = 0;
        record->m_ParentID = !layout.m_Current && FolderOf(layout, p->m_Entry, folder) ? folder : p->m_Parent;
        if (BFileInfor::IsDirectory(record)) {
            catalogue->AddFile(record, ADD_NO_SAME_CHECK);
            p->m_Record = nullptr;
            continue;
        }
        const u64 first = record->m_ID;
        const u64 clusters = (record->m_Size + size - 1) / size;
        const u64 end = first + clusters;
        const u64 byteFrom = layout.m_DataStart + (first - 2) * size;
        const u64 byteTo = byteFrom + clusters * size;
        if (first < 2 || clusters == 0 || first > (m_Size / size) + 2 || byteTo > m_Size || byteTo < byteFrom)
            continue;
        KXRunList* runs = nullptr;
        // One piece: no folder, and no other file (a live one, for a live file) starts inside it.
        const std::vector<u64>& starts = p->m_Live ? liveStarts : allStarts;
        const bool onePiece = !AnyIn(folders, first, end) && CountOf(starts, first) == 1 &&
                              !AnyIn(starts, first + 1, end) && !(m_AfterStop && !layout.m_Current);
        if (p->m_Live && !onePiece) {
            if (!layout.m_FatsKnown) {
                FindFats(layout);
                layout.m_FatsKnown = true;
            }
            runs = ChainRuns(layout, u32(first), clusters);
        } else if (onePiece) {
            if (!p->m_Live) {
                if (!keptSorted) {
                    std::sort(kept.begin(), kept.end());
                    keptSorted = true;
                }
                // A deleted file whose clusters a kept live file uses holds that file's bytes now.
                auto it = std::upper_bound(kept.begin(), kept.end(), std::make_pair(end, u64(0)));
                bool overlaps = false;
                for (auto back = it; back != kept.begin() && !overlaps;) {
                    --back;
                    overlaps = back->second > first;
                    if (it - back > 64)
                        break;  // kept pieces do not overlap each other; a few steps back suffice
                }
                if (overlaps)
                    continue;
            }
            runs = KXRunList::MakeNormalRun(first, clusters);
        }
        if (!runs)
            continue;
        // Bytes the new format wrote or uses are not the old file's.
        bool overwritten = false;
        if (!layout.m_Current) {
            for (KXRunList* r = runs; r && !overwritten; r = r->m_Next) {
                u64 from = 0, count = 0;
                if (r->GetNormal(from, count))
                    overwritten = CurrentSpanInUse(layout.m_DataStart + (from - 2) * size,
                                                   layout.m_DataStart + (from - 2 + count) * size);
            }
        }
        if (overwritten) {
            KXRunList::FreeAllNode(runs);
            continue;
        }
        if (p->m_Live) {
            for (KXRunList* r = runs; r; r = r->m_Next) {
                u64 from = 0, count = 0;
                if (r->GetNormal(from, count))
                    kept.push_back({from, from + count});
            }
        }
        KXRunList::FreeAllNode(record->m_RunList);
        record->m_RunList = runs;
        catalogue->AddFile(record, ADD_NO_SAME_CHECK);
        p->m_Record = nullptr;
    }
}

bool KXFat32Format::PlaceRelayout()
{
    if (m_Children.empty() || m_Runs.empty() || m_SectorSize == 0)
        return false;
    const BVolumeBrief self = m_Children.front();  // the volume's own geometry (CreateSelfDevice)
    if (self.m_ClusterSize == 0)
        return false;
    std::vector<Layout> layouts = FindLayouts(self);
    if (layouts.size() < 2)
        return false;

    // The current format's tables, from its boot sector.
    std::vector<u8> boot(std::max<u32>(m_SectorSize, 512));
    if (m_Device->Read(0, boot.data(), u32(boot.size()), true)) {
        const BByteView view(boot.data(), boot.size());
        const u64 bps = view.Le16(KXFatBoot::kBytesPerSector);
        const u64 reserved = view.Le16(KXFatBoot::kReservedSectors);
        const u64 fatSectors = view.Le32(KXFatBoot::kSectorsPerFat32);
        m_CurrentFat = reserved * bps;
        m_CurrentFatBytes = fatSectors * bps;
        m_CurrentSecondFat = m_CurrentFat + m_CurrentFatBytes;
    }
    if (m_CurrentFatBytes)
        layouts.front().m_Fats = {m_CurrentFat, m_CurrentSecondFat};
    layouts.front().m_FatsKnown = true;
    m_CurrentDataStart = layouts.front().m_DataStart;
    m_CurrentCluster = layouts.front().m_ClusterSize;

    // Older geometries become child volumes starting where their cluster 0 lies (modulo 2^64 when
    // that is before the volume).
    for (size_t g = 1; g < layouts.size(); ++g) {
        Layout& l = layouts[g];
        const u64 base = l.m_DataStart - 2 * u64(l.m_ClusterSize);
        const bool inside = l.m_DataStart >= 2 * u64(l.m_ClusterSize) && base < m_Size;
        const u64 start = inside ? base : 0;
        const u64 firstClusterOffset = inside ? 0 : base;
        IBDevice* child = m_Device->CreateChild(SaturatingAdd(m_Base, start), SaturatingAdd(m_Base, m_Size),
                                                l.m_ClusterSize, firstClusterOffset, BFS_FAT32);
        if (!child)
            continue;
        if (BFileManager* catalogue = CatalogueOf(child)) {
            catalogue->SetCallback(m_Callback);
            catalogue->SetRootID(0);
        }
        l.m_Device = child;
        BVolumeBrief brief;
        brief.m_Device = child;
        brief.m_Start = start;
        brief.m_Size = child->GetSize();
        brief.m_End = start + brief.m_Size;
        brief.m_ClusterSize = l.m_ClusterSize;
        brief.m_FirstClusterOffset = firstClusterOffset;
        brief.m_FileSystemType = BFS_FAT32;
        brief.m_Flag = 1;
        m_Children.push_back(brief);
    }

    // Folders' first clusters and roots first; then, through the old tables, where those folders
    // continue; then the runs that continue them.
    std::vector<int> chosen(m_Runs.size(), -1);
    for (size_t i = 0; i < m_Runs.size(); ++i) {
        bool root = false;
        for (size_t g = 1; g < layouts.size(); ++g)
            root = root || m_Runs[i].m_Offset == layouts[g].m_DataStart;
        if (m_Runs[i].m_Kind != kOtherRun || root)
            chosen[i] = ChooseLayout(layouts, chosen, i);
    }
    for (size_t g = 1; g < layouts.size(); ++g)
        if (layouts[g].m_Device)
            MapFolderClusters(layouts[g], chosen, int(g));
    for (size_t i = 0; i < m_Runs.size(); ++i)
        if (m_Runs[i].m_Kind == kOtherRun)
            chosen[i] = ChooseLayout(layouts, chosen, i);
    std::vector<std::vector<Pending*>> byLayout(layouts.size());
    for (Pending& p : m_Pending) {
        if (!p.m_Record || p.m_Run >= chosen.size())
            continue;
        const int g = chosen[p.m_Run];
        if (g >= 0 && layouts[size_t(g)].m_Device)
            byLayout[size_t(g)].push_back(&p);
    }
    for (size_t g = 0; g < layouts.size() && (m_AfterStop || !IsStop()); ++g)
        PlaceInLayout(layouts[g], byLayout[g]);
    // Records no geometry supports are freed with the rest (FreePending).
    return true;
}

void KXFat32Format::PlaceAfterStop()
{
    if (m_Pending.empty())
        return;
    m_AfterStop = true;
    if (!PlaceRelayout())
        FlushBoth();
    m_AfterStop = false;
}
