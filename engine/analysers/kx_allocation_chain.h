// The runs of a file stored in pieces, read from an allocation table (FAT32 or exFAT) found on the
// device. A chain is accepted only when it holds exactly the file's number of clusters, all distinct,
// each entry inside the table's bounds, and ends with an end mark: anything else means the table does
// not describe this file, and no runs are made.
#pragma once

#include "kx_device.h"
#include "kx_run_list.h"
#include "kx_types.h"

struct KXAllocationTable {
    u64 m_Offset = 0;             // device offset of the table's entry 0
    u64 m_EntriesEnd = 0;         // no entry may reach past this device offset
    u32 m_Mask = 0xFFFFFFFF;      // the bits of an entry that hold the next cluster
    u32 m_EndMark = 0xFFFFFFFF;   // a masked entry at or above this ends the chain
    u64 m_MaxCluster = ~u64(0);   // clusters above this lie outside the volume
};

// nullptr when the chain from `first` does not hold exactly `clusters` clusters (or a read fails).
KXRunList* KXChainRuns(IBDevice* device, u32 sectorSize, const KXAllocationTable& table, u32 first, u64 clusters);
