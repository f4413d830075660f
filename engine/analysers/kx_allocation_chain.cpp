/*
 * Walks an allocation-table chain from the first cluster and merges consecutive cluster numbers
 * into runs. It reads table entries a sector at a time and keeps one sector cached. Any break in
 * the walk frees the partial list and returns nullptr.
 */
#include "kx_allocation_chain.h"

#include <unordered_set>
#include <vector>

KXRunList* KXChainRuns(IBDevice* device, u32 sectorSize, const KXAllocationTable& table, u32 first, u64 clusters)
{
    if (!device || sectorSize == 0 || clusters == 0)
        return nullptr;
    std::vector<u8> sector(sectorSize);
    // ~0 stands for no sector cached yet, so the first entry always reads its sector.
    u64 cached = ~u64(0);
    std::unordered_set<u32> seen;
    KXRunList* head = nullptr;
    KXRunList* tail = nullptr;
    u64 runStart = first, runLength = 0;
    auto flush = [&]() {
        KXRunList* node = KXRunList::MakeNormalRun(runStart, runLength);
        if (!node)
            return false;
        (tail ? tail->m_Next : head) = node;
        tail = node;
        return true;
    };
    u32 current = first;
    for (u64 n = 0; n < clusters; ++n) {
        // Clusters below 2 are refused, and so is any cluster already visited, so a looping chain
        // ends the walk instead of cycling.
        if (current < 2 || current > table.m_MaxCluster || !seen.insert(current).second)
            break;
        const u64 entry = table.m_Offset + u64(current) * 4;
        if (entry + 4 > table.m_EntriesEnd)
            break;
        // Entry offsets are rounded down to a sector: with 512-byte sectors and entry 1300, at is
        // 1024 and the entry lies 276 bytes in.
        const u64 at = entry / sectorSize * sectorSize;
        if (at != cached) {
            if (!device->Read(at, sector.data(), sectorSize, true))
                break;
            cached = at;
        }
        const u8* p = sector.data() + (entry - at);
        const u32 next = (u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24) & table.m_Mask;
        // Clusters 10, 11, 12 extend one run (start 10, length 3); a jump to 20 flushes that run
        // and opens a new one at 20.
        if (runLength && current == runStart + runLength) {
            ++runLength;
        } else {
            if (runLength && !flush())
                break;
            runStart = current, runLength = 1;
        }
        // On the last expected cluster the entry must be an end mark; a chain that continues past
        // the count is rejected.
        if (n + 1 == clusters) {
            if (next >= table.m_EndMark && flush())
                return head;
            break;
        }
        current = next;
    }
    KXRunList::FreeAllNode(head);
    return nullptr;
}
