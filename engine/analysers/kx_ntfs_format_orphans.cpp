// Records of an older format found in a volume's free space. Their run lists count clusters of the
// old format's cluster size, which a re-format may have changed; read through the current one they
// give other files' bytes. The old cluster size is taken from what the old records themselves say:
//  - a folder whose index outgrew its record keeps index blocks that begin with "INDX" and their own
//    VCN, 0 for the first: at first-cluster x cluster-size, only the right cluster size finds one;
//  - the old $MFT record lies at its own first cluster x cluster-size.
// Records are then placed through that cluster size; where none is established, only records whose
// content lies in the record itself are listed.
#include "kx_ntfs_format.h"

#include "kx_bytes.h"
#include "kx_device.h"
#include "kx_file_manager.h"
#include "kx_ntfs_record.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

constexpr u32 kTypeIndexAllocation = 0xA0;
constexpr size_t kMaxIndexSamples = 64;   // bounds the reads that test cluster sizes
constexpr u64 kMinClusterSize = 512;
constexpr u64 kMaxClusterSize = u64(2) << 20;
constexpr u32 kMftVotes = 2;              // the $MFT record's own position weighs more than one folder

BFileManager* ManagerOf(IBDevice* device)
{
    auto* kx = dynamic_cast<KXDevice*>(device);
    return kx ? kx->GetFileManager() : nullptr;
}

bool FirstCluster(const KXRunList* runs, u64& lcn)
{
    for (const KXRunList* r = runs; r; r = r->m_Next) {
        u64 count = 0;
        if (r->GetNormal(lcn, count))
            return lcn != 0 && count != 0;
    }
    return false;
}

// Whether every run is held in the record itself (no clusters).
bool AllResident(const KXRunList* runs)
{
    for (const KXRunList* r = runs; r; r = r->m_Next) {
        u64 first = 0, count = 0;
        if (r->GetNormal(first, count))
            return false;
    }
    return true;
}

}  // namespace

void KXNTFSFormat::NoteOrphanGeometry(KXMFTHead* head, const BFileInfor* info, u64 offset)
{
    if (!head || !info)
        return;
    u64 lcn = 0;
    if (info->m_ID == 0) {
        // The old $MFT: it lies where its own first cluster does.
        if (FirstCluster(info->m_RunList, lcn) && offset % lcn == 0) {
            const u64 size = offset / lcn;
            if (size >= kMinClusterSize && size <= kMaxClusterSize && (size & (size - 1)) == 0)
                m_OrphanMftClusterSizes.push_back(u32(size));
        }
        return;
    }
    if (!BFileInfor::IsDirectory(info) || m_OrphanIndexLcns.size() >= kMaxIndexSamples)
        return;
    KXRunList* runs = nullptr;
    u8 count = 0;
    bool named = false;
    if (KXCNTFSRecord::GetRunList(head, kTypeIndexAllocation, 0, &runs, count, named, offset) &&
        FirstCluster(runs, lcn))
        m_OrphanIndexLcns.push_back(lcn);
    KXRunList::FreeAllNode(runs);
}

u32 KXNTFSFormat::EstablishOrphanClusterSize()
{
    std::map<u32, u32> votes;
    for (u32 size : m_OrphanMftClusterSizes)
        votes[size] += kMftVotes;
    std::vector<u8> sector(std::max<u32>(m_SectorSize, 512));
    for (u64 lcn : m_OrphanIndexLcns) {
        for (u64 size = std::max<u64>(kMinClusterSize, m_SectorSize); size <= kMaxClusterSize; size <<= 1) {
            if (m_Callback->IsStop())
                return 0;
            u64 at = 0;
            if (__builtin_mul_overflow(lcn, size, &at) || at > m_Size || m_Size - at < sector.size())
                break;  // larger sizes only go further
            if (!m_Device->Read(at, sector.data(), u32(sector.size()), true))
                continue;
            const BByteView view(sector.data(), sector.size());
            if (std::memcmp(sector.data(), "INDX", 4) == 0 && view.Le64(16) == 0)
                ++votes[u32(size)];
        }
    }
    u32 best = 0, bestVotes = 0;
    bool tie = false;
    for (const auto& [size, count] : votes) {
        if (count > bestVotes)
            best = size, bestVotes = count, tie = false;
        else if (count == bestVotes)
            tie = true;
    }
    return bestVotes && !tie ? best : 0;
}

void KXNTFSFormat::PlaceOrphans()
{
    if (m_Orphans.empty())
        return;
    // A stopped scan reads nothing more: it keeps what needs no cluster size.
    const u32 size = m_Callback->IsStop() ? 0 : EstablishOrphanClusterSize();
    BFileManager* other = nullptr;
    if (size && size != m_ClusterSize) {
        // The old format's cluster size makes a child of its own, over the same volume; it stays after
        // the current one, which keeps the current records.
        u64 rawEnd = 0;
        IBDevice* child = __builtin_add_overflow(m_Base, m_Size, &rawEnd)
                              ? nullptr
                              : m_Device->CreateChild(m_Base, rawEnd, size, 0, BFS_NTFS);
        if ((other = child ? ManagerOf(child) : nullptr)) {
            other->SetCallback(m_Callback);
            other->SetRootID(5);
            BVolumeBrief entry;
            entry.m_Device = child;
            entry.m_Size = child->GetSize();
            entry.m_End = entry.m_Size;
            entry.m_ClusterSize = size;
            entry.m_FileSystemType = BFS_NTFS;
            m_Children.push_back(entry);
        }
    }
    const u64 unit = other ? size : m_ClusterSize;
    for (BFileInforAndOffset& item : m_Orphans) {
        BFileInfor* record = item.m_Record;
        item.m_Record = nullptr;
        bool keep = BFileInfor::IsDirectory(record) || AllResident(record->m_RunList);
        if (!keep && (other || size == m_ClusterSize) && unit) {
            // Clusters a live file of the current format holds no longer hold the old file's bytes.
            keep = true;
            for (const KXRunList* r = record->m_RunList; r && keep; r = r->m_Next) {
                u64 first = 0, count = 0, from = 0, length = 0;
                if (!r->GetNormal(first, count))
                    continue;
                keep = !__builtin_mul_overflow(first, unit, &from) && !__builtin_mul_overflow(count, unit, &length) &&
                       from <= m_Size && length <= m_Size - from && !OverlapsAllocated(from, from + length);
            }
        }
        if (!keep)
            BFileInfor::FreeFileInfor(record);
        else if (other)
            other->AddFile(record, ADD_NO_SAME_CHECK);
        else
            SaveFileInfor(record, item.m_Offset);
    }
    m_Orphans.clear();
}

bool KXNTFSFormat::OverlapsAllocated(u64 start, u64 end) const
{
    if (start >= end || m_Ranges.empty())
        return false;
    auto it = std::upper_bound(m_Ranges.begin(), m_Ranges.end(), start,
                               [](u64 v, const KXByteRange& r) { return v < r.m_End; });
    return it != m_Ranges.end() && it->m_Start < end;
}
