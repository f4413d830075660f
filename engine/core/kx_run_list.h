// KXRunList: one node of a found file's data-location chain.
//
// A node and its payload are one allocation (m_Data points just behind the node). Payloads:
// RUN_NORMAL holds {u64 first cluster, u64 cluster count} in host order, clusters of the device's
// cluster size counted from its first-cluster offset; RUN_RESIDENT holds {u16 length, bytes}.
// A RUN_NORMAL with first cluster 0 on an NTFS record is a hole (sparse run or the empty tail of a
// compression unit). Use the accessors below rather than reading m_Data by hand: they check the
// payload size. Not synchronised; a chain belongs to the record that holds it.
#pragma once

#include "kx_types.h"

enum BRunListType : u8 {
    RUN_NORMAL = 1,
    RUN_RESIDENT = 2,
};

class KXRunList {
public:
    KXRunList* m_Next;
    u8 m_Type;        // BRunListType
    u16 m_DataSize;   // payload bytes
    u8* m_Data;       // payload, null when m_DataSize is 0

    // New unlinked node with a zeroed payload of the given size; null when memory runs out.
    static KXRunList* MakeRunList(u8 type, u16 payloadBytes);
    // RUN_NORMAL node {first, count}; RUN_RESIDENT node {length, bytes}. Null on failure.
    static KXRunList* MakeNormalRun(u64 firstCluster, u64 clusterCount);
    static KXRunList* MakeResidentRun(const u8* bytes, u16 length);
    // Frees a node alone (not its successors). Null is ignored.
    static void FreeNode(KXRunList* node);
    // Frees node and everything after it.
    static void FreeAllNode(KXRunList* node);
    // 0 when the first node is not RUN_NORMAL; else the sum of all nodes' cluster counts.
    static u64 GetNormalRunListClusterCount(const KXRunList* node);

    // RUN_NORMAL payload; false for another type or a short payload.
    bool GetNormal(u64& firstCluster, u64& clusterCount) const;
    bool SetNormal(u64 firstCluster, u64 clusterCount);
    // RUN_RESIDENT payload: its bytes and length; false for another type or an inconsistent payload.
    bool GetResident(const u8*& bytes, u16& length) const;

    KXRunList(const KXRunList&) = delete;
    KXRunList& operator=(const KXRunList&) = delete;

private:
    KXRunList() = default;
    ~KXRunList() = default;
};
