// Leftover entry runs that no structure places (no up-case table, root or folder link leads to them,
// and the current format does not use their clusters) are placed by their files' contents. A re-format
// that moved the heap by whole clusters leaves every old folder cluster on a cluster of the new heap,
// so alignment alone cannot tell the old geometry from the new: read through the wrong one, every file
// gets another file's bytes.
//
// Each candidate placement of the old heap (the current one; the current one shifted by whole
// clusters, where a few pilot files' first clusters begin with their heads; the other geometries
// found) is scored by how many sampled files' first clusters begin with the head that their extension
// names. A placement wins only with kMinAgree agreeing files and more than twice any rival's; a run goes
// to the winner its own files agree with most (a run whose files have no head, to the only winner),
// and a file whose head the winner contradicts is left out. Files no winner supports are not listed;
// without a winner, only a current layout that the leftover folders' links establish places them.
//
// Cost: the pilots read one head per candidate shift (at most kMaxShifts each), the vote one head per
// sampled file and candidate (at most kMaxSample x kMaxCandidates), the placing one head per file.
#include "kx_exfat_format.h"

#include "kx_device.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace {

constexpr u32 kMinAgree = 3;
constexpr u32 kMaxPilots = 4;
constexpr u32 kMinPilotItems = 4;            // a pilot's head must be rare in other data
constexpr i64 kMaxShifts = 32768;            // candidate shifts on either side of the current heap
constexpr u64 kMaxShiftBytes = u64(64) << 20;
constexpr size_t kMaxCandidates = 64;
constexpr size_t kMaxSample = 256;
constexpr u32 kMaxWinners = 4;

struct Probe {
    u32 m_Run = 0;
    u32 m_Set = 0;
};

}  // namespace

KXExtensionHeads::Match KXExfatFormat::CheckHead(const Placement& p, const KXExFatDir::EntrySet& set)
{
    const u64 reach = std::max<u64>(m_Heads.Reach(), 1);
    const u64 length = (reach + m_SectorSize - 1) / m_SectorSize * m_SectorSize;
    const u64 cluster = set.m_FirstCluster;
    if (p.m_ClusterSize == 0 || cluster > (~u64(0) - p.m_Base) / p.m_ClusterSize)
        return KXExtensionHeads::Match::Contradicts;
    const u64 at = p.m_Base + cluster * p.m_ClusterSize;
    if (at >= m_Size || length > m_Size - at)
        return KXExtensionHeads::Match::Contradicts;
    m_HeadBuffer.resize(length);
    if (!m_Device->Read(at, m_HeadBuffer.data(), u32(length), true))
        return KXExtensionHeads::Match::Contradicts;
    const u32 valid = u32(std::min<u64>(length, set.m_ValidLength));
    return m_Heads.Check(set.m_Name, m_HeadBuffer.data(), valid);
}

// Shifts (in clusters of the current layout, within [low, high]) at which some pilot's first cluster
// begins with its head, those found by most pilots first.
std::vector<i64> KXExfatFormat::PilotShifts(
    const std::vector<std::pair<u32, const std::vector<std::pair<u32, u8>>*>>& pilots, const Placement& current,
    i64 low, i64 high)
{
    std::map<i64, u32> hits;
    const u64 reach = std::max<u64>(m_Heads.Reach(), 1);
    const u64 length = (reach + m_SectorSize - 1) / m_SectorSize * m_SectorSize;
    std::vector<u8> head(length);
    const u64 size = current.m_ClusterSize;
    for (const auto& [cluster, items] : pilots) {
        for (i64 k = low; k <= high; ++k) {
            if ((k - low) % KXExfatFormat::kStopPollSectors == 0 && IsStop())
                return {};
            const i64 target = i64(cluster) + k;
            if (k == 0 || target < 2)
                continue;
            const u64 at = current.m_Base + u64(target) * size;
            if (at >= m_Size || length > m_Size - at)
                break;
            if (!m_Device->Read(at, head.data(), u32(length), true))
                continue;
            bool agrees = true;
            for (const auto& [offset, value] : *items)
                agrees = agrees && offset < length && head[offset] == value;
            if (agrees)
                ++hits[k];
        }
    }
    std::vector<std::pair<u32, i64>> ranked;
    for (const auto& [k, n] : hits)
        ranked.emplace_back(n, k);
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : std::abs(a.second) < std::abs(b.second);
    });
    std::vector<i64> out;
    for (const auto& r : ranked)
        out.push_back(r.second);
    return out;
}

int KXExfatFormat::VolumeFor(const Placement& p)
{
    for (size_t i = 0; i < m_Volumes.size(); ++i) {
        const BVolumeBrief& v = m_Volumes[i];
        if (v.m_Device && v.m_ClusterSize == p.m_ClusterSize && v.m_Start + v.m_FirstClusterOffset == p.m_Base)
            return int(i);
    }
    return AddOldHeapVolume(p.m_ClusterSize, p.m_Base) ? 0 : -1;  // a new volume goes to the front
}

void KXExfatFormat::PlaceByContent(const std::vector<const DeferredRun*>& runs)
{
    if (runs.empty() || m_SectorSize == 0)
        return;
    const BVolumeBrief* self = SelfVolume();
    if (!self || self->m_ClusterSize == 0)
        return;
    if (!m_HeadsLoaded) {
        m_Heads.LoadFeatureFiles();
        m_HeadsLoaded = true;
    }
    const Placement current{self->m_ClusterSize, self->m_Start + self->m_FirstClusterOffset};

    // Files whose extension names a head and that are long enough to hold it.
    std::vector<Probe> probes;
    for (u32 r = 0; r < runs.size(); ++r)
        for (u32 s = 0; s < runs[r]->m_Sets.size(); ++s) {
            const KXExFatDir::EntrySet& set = runs[r]->m_Sets[s];
            const auto* head = set.m_Directory || set.m_FirstCluster < 2 ? nullptr : m_Heads.HeadOf(set.m_Name);
            if (head && set.m_ValidLength > head->back().first)
                probes.push_back({r, s});
        }
    auto setOf = [&](const Probe& p) -> const KXExFatDir::EntrySet& { return runs[p.m_Run]->m_Sets[p.m_Set]; };

    // Candidate placements: the current one, the geometries found, and whole-cluster shifts of the
    // current one whose old heap lies between the device start and the first leftover run.
    std::vector<Placement> candidates{current};
    for (const BVolumeBrief& v : m_Volumes)
        if (v.m_Device && v.m_ClusterSize && v.m_Device != m_SelfChild)
            candidates.push_back({v.m_ClusterSize, v.m_Start + v.m_FirstClusterOffset});
    u64 firstRun = ~u64(0);
    for (const DeferredRun* run : runs)
        firstRun = std::min(firstRun, run->m_Offset);
    const i64 size = i64(current.m_ClusterSize);
    const i64 heap = i64(current.m_Base) + 2 * size;
    const i64 reach = std::min<i64>(kMaxShifts, i64(kMaxShiftBytes) / size);
    const i64 low = std::max<i64>(-reach, -(i64(current.m_Base) / size));  // cluster 0 not before the device
    const i64 high = std::min<i64>(reach, (i64(firstRun) - heap) / size);   // the old heap holds the runs
    std::vector<std::pair<u32, const std::vector<std::pair<u32, u8>>*>> pilots;
    {
        // In-use entries first (their first clusters were not given back), longest heads first, one
        // per run while runs last.
        std::vector<Probe> order = probes;
        std::stable_sort(order.begin(), order.end(), [&](const Probe& a, const Probe& b) {
            const auto& x = setOf(a);
            const auto& y = setOf(b);
            if (x.m_InUse != y.m_InUse)
                return x.m_InUse;
            return m_Heads.HeadOf(x.m_Name)->size() > m_Heads.HeadOf(y.m_Name)->size();
        });
        std::vector<u32> used;
        for (int pass = 0; pass < 2 && pilots.size() < kMaxPilots; ++pass)
            for (const Probe& p : order) {
                if (pilots.size() >= kMaxPilots)
                    break;
                const auto* head = m_Heads.HeadOf(setOf(p).m_Name);
                const bool fresh = std::find(used.begin(), used.end(), p.m_Run) == used.end();
                if (head->size() < kMinPilotItems || (pass == 0 && !fresh))
                    continue;
                if (std::find_if(pilots.begin(), pilots.end(), [&](const auto& q) { return q.first == setOf(p).m_FirstCluster; }) !=
                    pilots.end())
                    continue;
                pilots.emplace_back(setOf(p).m_FirstCluster, head);
                used.push_back(p.m_Run);
            }
    }
    if (low <= high && !probes.empty())
        for (i64 k : PilotShifts(pilots, current, low, high)) {
            if (candidates.size() >= kMaxCandidates)
                break;
            const Placement p{current.m_ClusterSize, u64(i64(current.m_Base) + k * size)};
            if (std::find(candidates.begin(), candidates.end(), p) == candidates.end())
                candidates.push_back(p);
        }
    if (IsStop())
        return;

    // The vote, over a sample spread evenly over the files.
    std::vector<Probe> sample;
    for (size_t i = 0; i < probes.size() && sample.size() < kMaxSample; ++i)
        sample.push_back(probes[i * probes.size() / std::min(probes.size(), kMaxSample)]);
    sample.erase(std::unique(sample.begin(), sample.end(),
                             [](const Probe& a, const Probe& b) { return a.m_Run == b.m_Run && a.m_Set == b.m_Set; }),
                 sample.end());
    std::vector<std::vector<bool>> agrees(candidates.size(), std::vector<bool>(sample.size()));
    for (size_t c = 0; c < candidates.size(); ++c) {
        if (IsStop())
            return;
        for (size_t i = 0; i < sample.size(); ++i)
            agrees[c][i] = CheckHead(candidates[c], setOf(sample[i])) == KXExtensionHeads::Match::Agrees;
    }
    std::vector<Placement> winners;
    std::vector<bool> claimed(sample.size());
    while (winners.size() < kMaxWinners) {
        size_t best = 0;
        u32 first = 0, second = 0;
        for (size_t c = 0; c < candidates.size(); ++c) {
            u32 n = 0;
            for (size_t i = 0; i < sample.size(); ++i)
                n += !claimed[i] && agrees[c][i];
            if (n > first)
                second = first, first = n, best = c;
            else if (n > second)
                second = n;
        }
        if (first < kMinAgree || first <= 2 * second)
            break;
        winners.push_back(candidates[best]);
        for (size_t i = 0; i < sample.size(); ++i)
            claimed[i] = claimed[i] || agrees[best][i];
    }
    // Without a winner, the current layout stands where the leftover folders' links lead through it
    // (the same layout formatted again); its files' heads still decide which of them are kept.
    std::vector<Placement> fallback;
    if (m_SelfLinked && winners.empty())
        fallback.push_back(current);
    if (winners.empty() && fallback.empty())
        return;  // nothing tells where these runs' bytes lie

    // Each run goes to the winner its own files agree with most (one whose files have no head, to the
    // only winner); a file whose head that placement contradicts is left out.
    for (const DeferredRun* run : runs) {
        if (IsStop())
            return;
        const std::vector<Placement>& choices = winners.empty() ? fallback : winners;
        std::vector<u32> votes(choices.size());
        std::vector<std::vector<bool>> keep(choices.size(), std::vector<bool>(run->m_Sets.size(), true));
        bool headed = false;
        for (size_t w = 0; w < choices.size(); ++w)
            for (size_t s = 0; s < run->m_Sets.size(); ++s) {
                const KXExFatDir::EntrySet& set = run->m_Sets[s];
                const auto* head = set.m_Directory ? nullptr : m_Heads.HeadOf(set.m_Name);
                if (!head || set.m_ValidLength <= head->back().first)
                    continue;  // nothing to compare: its run decides
                headed = true;
                const bool agrees = set.m_FirstCluster >= 2 &&
                                    CheckHead(choices[w], set) == KXExtensionHeads::Match::Agrees;
                votes[w] += agrees;
                keep[w][s] = agrees;
            }
        int chosen = -1;
        if (!headed) {
            chosen = choices.size() == 1 ? 0 : -1;
        } else if (winners.empty()) {
            chosen = 0;  // the linked current layout; its files' heads still decide which are kept
        } else {
            const u32 most = *std::max_element(votes.begin(), votes.end());
            if (most > 0 && std::count(votes.begin(), votes.end(), most) == 1)
                chosen = int(std::max_element(votes.begin(), votes.end()) - votes.begin());
        }
        if (chosen < 0)
            continue;
        const int volume = VolumeFor(choices[size_t(chosen)]);
        if (volume >= 0)
            AddSets(m_Volumes[size_t(volume)], run->m_Offset, run->m_Sets, &keep[size_t(chosen)]);
    }
}
