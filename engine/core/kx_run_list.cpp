/*
 * Allocates, fills and frees run-list nodes whose payload sits in the same zeroed block, directly
 * after the node, and reads or writes the two payload layouts with type and size checks. Nodes
 * come from calloc plus placement new, so they must be released through FreeNode, never delete.
 */
#include "kx_run_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// Payload starts at an 8-byte boundary right after the node.
constexpr size_t kHeader = (sizeof(KXRunList) + 7) & ~size_t(7);
}  // namespace

KXRunList* KXRunList::MakeRunList(u8 type, u16 payloadBytes)
{
    // calloc zeroes the whole block, so a payload that was never set reads as zeros.
    void* memory = std::calloc(1, kHeader + payloadBytes);
    if (!memory)
        return nullptr;
    KXRunList* node = new (memory) KXRunList();
    node->m_Next = nullptr;
    node->m_Type = type;
    node->m_DataSize = payloadBytes;
    node->m_Data = payloadBytes ? static_cast<u8*>(memory) + kHeader : nullptr;
    return node;
}

KXRunList* KXRunList::MakeNormalRun(u64 firstCluster, u64 clusterCount)
{
    KXRunList* node = MakeRunList(RUN_NORMAL, 16);
    if (node)
        node->SetNormal(firstCluster, clusterCount);
    return node;
}

KXRunList* KXRunList::MakeResidentRun(const u8* bytes, u16 length)
{
    if (length && !bytes)
        return nullptr;
    // When length + 2 exceeds 0xFFFF an empty payload is requested, which the check below rejects.
    // So 65533 is the longest accepted length, and 65534 returns null.
    KXRunList* node = MakeRunList(RUN_RESIDENT, u16(length + 2u <= 0xFFFFu ? length + 2u : 0));
    if (!node)
        return nullptr;
    if (node->m_DataSize < 2 || node->m_DataSize - 2u < length) {
        FreeNode(node);
        return nullptr;
    }
    // The u16 length prefix is stored in host byte order.
    std::memcpy(node->m_Data, &length, 2);
    if (length)
        std::memcpy(node->m_Data + 2, bytes, length);
    return node;
}

void KXRunList::FreeNode(KXRunList* node)
{
    if (!node)
        return;
    node->~KXRunList();
    std::free(node);
}

void KXRunList::FreeAllNode(KXRunList* node)
{
    while (node) {
        KXRunList* next = node->m_Next;
        FreeNode(node);
        node = next;
    }
}

u64 KXRunList::GetNormalRunListClusterCount(const KXRunList* node)
{
    // Only the first node's type is checked. Later nodes that are not RUN_NORMAL add nothing,
    // because GetNormal fails for them.
    if (!node || node->m_Type != RUN_NORMAL)
        return 0;
    u64 total = 0;
    for (; node; node = node->m_Next) {
        u64 first = 0, count = 0;
        if (node->GetNormal(first, count))
            total += count;
    }
    return total;
}

bool KXRunList::GetNormal(u64& firstCluster, u64& clusterCount) const
{
    if (m_Type != RUN_NORMAL || m_DataSize < 16 || !m_Data)
        return false;
    std::memcpy(&firstCluster, m_Data, 8);
    std::memcpy(&clusterCount, m_Data + 8, 8);
    return true;
}

bool KXRunList::SetNormal(u64 firstCluster, u64 clusterCount)
{
    if (m_Type != RUN_NORMAL || m_DataSize < 16 || !m_Data)
        return false;
    std::memcpy(m_Data, &firstCluster, 8);
    std::memcpy(m_Data + 8, &clusterCount, 8);
    return true;
}

bool KXRunList::GetResident(const u8*& bytes, u16& length) const
{
    if (m_Type != RUN_RESIDENT || m_DataSize < 2 || !m_Data)
        return false;
    u16 stored = 0;
    std::memcpy(&stored, m_Data, 2);
    // A stored length larger than the payload behind it is refused, rather than read past the
    // block.
    if (stored > m_DataSize - 2u)
        return false;
    bytes = m_Data + 2;
    length = stored;
    return true;
}
