// Files stored in pieces (on an allocation-table chain) inside a found exFAT volume. Their bytes are
// attached only through an allocation table that the volume's own geometry supports and whose chain
// for the file is exactly as long as the file and ends where a chain ends; otherwise the file is not
// listed, since reading it as one piece, or through another format's table, gives other files' bytes.
#include "kx_exfat_format.h"

#include "kx_allocation_chain.h"

#include "kx_device.h"
#include "kx_run_list.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u8 kFatHead[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // entries 0 and 1
constexpr u64 kFatSearchBytes = u64(64) << 20;   // how far before the cluster heap a table is looked for
constexpr u64 kMaxChainClusters = u64(1) << 24;  // a chain longer than this is not followed

}  // namespace

const std::vector<u64>& KXExfatFormat::FatCandidates(const BVolumeBrief& volume)
{
    auto known = m_FatCandidates.find(volume.m_Device);
    if (known != m_FatCandidates.end())
        return known->second;
    std::vector<u64>& found = m_FatCandidates[volume.m_Device];
    // The table lies before the cluster heap (cluster 2); the nearest one below it comes first, as a
    // format lays the table out just before the heap.
    const u64 base = volume.m_Start + volume.m_FirstClusterOffset;
    const u64 cluster = volume.m_ClusterSize;
    if (m_SectorSize == 0 || cluster == 0 || base > ~u64(0) - 2 * cluster)
        return found;
    const u64 heap = std::min<u64>(base + 2 * cluster, m_Size) / m_SectorSize * m_SectorSize;
    const u64 from = heap > kFatSearchBytes ? heap - kFatSearchBytes : 0;
    const u64 block = u64(256) * m_SectorSize;
    std::vector<u8> data(block);
    for (u64 at = from; at < heap && !IsStop(); at += block) {
        const u64 length = std::min<u64>(block, heap - at);
        if (!m_Device->Read(at, data.data(), u32(length), true))
            continue;
        for (u64 s = 0; s + m_SectorSize <= length; s += m_SectorSize)
            if (std::memcmp(data.data() + s, kFatHead, sizeof kFatHead) == 0)
                found.push_back(at + s);
    }
    // Tables claimed by another found volume's boot sector belong to that format, not to this one.
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](u64 at) {
                                   for (const auto& [device, fat] : m_BootFats)
                                       if (device != volume.m_Device && fat == at)
                                           return true;
                                   return false;
                               }),
                found.end());
    std::reverse(found.begin(), found.end());
    return found;
}

KXRunList* KXExfatFormat::ChainRuns(const BVolumeBrief& volume, u32 first, u64 clusters)
{
    if (clusters == 0 || clusters > kMaxChainClusters)
        return nullptr;
    KXAllocationTable table;
    table.m_EntriesEnd = volume.m_Start + volume.m_FirstClusterOffset + 2 * u64(volume.m_ClusterSize);
    for (u64 fat : FatCandidates(volume)) {
        table.m_Offset = fat;
        if (KXRunList* runs = KXChainRuns(m_Device, m_SectorSize, table, first, clusters))
            return runs;
    }
    return nullptr;
}

void KXExfatFormat::NoteBootFat(const BVolumeBrief& volume, u64 bootOffset)
{
    std::vector<u8> boot(m_SectorSize);
    if (m_SectorSize < 512 || !m_Device->Read(bootOffset, boot.data(), m_SectorSize, true) ||
        std::memcmp(boot.data() + 3, "EXFAT   ", 8) != 0)
        return;
    const u32 shift = boot[108];
    const u64 fatOffset = u64(boot[80]) | u64(boot[81]) << 8 | u64(boot[82]) << 16 | u64(boot[83]) << 24;
    if (shift < 9 || shift > 12)
        return;
    m_BootFats.emplace_back(volume.m_Device, bootOffset + (fatOffset << shift));
}
