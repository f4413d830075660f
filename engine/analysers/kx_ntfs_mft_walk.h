// Reading the $MFT through its run list, shared by the rebuild of a known volume and the deleted-file
// scan. Header only: the per-record work is inlined into each scanner's loop.
#pragma once

#include "kx_device.h"
#include "kx_run_list.h"
#include "kx_types.h"

#include <algorithm>

// Clusters the $MFT runs cover, holes included; ~0 when the sum overflows.
inline u64 KXMftClusterCount(const KXRunList* runs)
{
    u64 total = 0;
    for (const KXRunList* n = runs; n; n = n->m_Next) {
        u64 first = 0, count = 0;
        if (n->GetNormal(first, count) && __builtin_add_overflow(total, count, &total))
            total = ~u64(0);
    }
    return total;
}

// Reads the runs `chunk` clusters at a time into buffer (chunk * clusterSize bytes) and hands every
// record slot, as it lies on disk, to onRecord(bytes, byte offset on the device); onChunk(clusters)
// follows each chunk read. Runs without clusters and holes hold no records; a chunk that cannot be
// read ends its run. The callback is asked before each run and each chunk and every 256 records.
// Returns false when it asked to stop.
template <typename OnChunk, typename OnRecord>
bool KXWalkMftRecords(IBDevice* device, BICallback* callback, const KXRunList* runs, u32 clusterSize,
                      u32 recordSize, u8* buffer, u64 chunk, OnChunk&& onChunk, OnRecord&& onRecord)
{
    for (const KXRunList* run = runs; run; run = run->m_Next) {
        if (callback->IsStop())
            return false;
        u64 first = 0, count = 0;
        if (!run->GetNormal(first, count) || count == 0 || first == 0)
            continue;
        for (u64 done = 0; done < count;) {
            if (callback->IsStop())
                return false;
            const u64 n = std::min(chunk, count - done);
            u64 offset = 0;
            if (__builtin_add_overflow(first, done, &offset) ||
                __builtin_mul_overflow(offset, u64(clusterSize), &offset) ||
                !device->Read(offset, buffer, u32(n * clusterSize), true))
                break;  // the rest of this run is unreadable
            onChunk(n);
            const u64 records = n * clusterSize / recordSize;
            for (u64 i = 0; i < records; ++i) {
                if (i % 256 == 0 && callback->IsStop())
                    return false;
                onRecord(buffer + i * recordSize, offset + i * recordSize);
            }
            done += n;
        }
    }
    return true;
}
