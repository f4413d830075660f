// BList: the engine's singly linked list with an index array for positional access.
//
// Elements are stored by value in their nodes. While m_UseIndex is set (every constructor sets it),
// m_Index[i] points at the i-th node for i < m_Count, so hosts may read m_Count and
// m_Index[i]->m_Data directly. m_UseIndex is meant to stay as the constructor left it.
// Not synchronised: one thread at a time per instance. Copies are deep.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "kx_types.h"

template <class T>
struct BListNode {
    BListNode* m_Next;
    T m_Data;
};

template <class T>
class BList {
public:
    using Node = BListNode<T>;

    Node* m_Head = nullptr;
    Node* m_Tail = nullptr;
    u32 m_Count = 0;
    u32 m_Capacity = 0;
    Node** m_Index = nullptr;
    u8 m_UseIndex = 1;

    BList() = default;
    BList(const BList& other) { CopyFrom(other); }
    BList(BList&& other) noexcept { TakeFrom(other); }
    BList& operator=(const BList& other)
    {
        if (this != &other) {
            Clear();
            CopyFrom(other);
        }
        return *this;
    }
    BList& operator=(BList&& other) noexcept
    {
        if (this != &other) {
            Clear();
            delete[] m_Index;
            m_Index = nullptr;
            m_Capacity = 0;
            TakeFrom(other);
        }
        return *this;
    }
    ~BList()
    {
        Clear();
        delete[] m_Index;
    }

    u32 Count() const { return m_Count; }

    // Appends a copy of value at the tail. Amortised O(1): the index grows geometrically.
    // Returns false (list unchanged) when memory runs out.
    bool Add(const T& value)
    {
        if (m_Count == 0xFFFFFFFFu)
            return false;
        if (m_UseIndex && m_Count >= m_Capacity && !Grow(m_Count + 1))
            return false;
        Node* node = new (std::nothrow) Node{nullptr, value};
        if (!node)
            return false;
        if (m_Tail)
            m_Tail->m_Next = node;
        else
            m_Head = node;
        m_Tail = node;
        if (m_UseIndex)
            m_Index[m_Count] = node;
        ++m_Count;
        return true;
    }

    // Element i (i < Count(); a larger i is a caller error and ends the process rather than
    // touching memory that is not the list's).
    T& Get(u32 i) { return NodeAt(i)->m_Data; }
    const T& Get(u32 i) const { return const_cast<BList*>(this)->NodeAt(i)->m_Data; }

    // Removes element i; false when i is out of range.
    bool Remove(u32 i)
    {
        if (i >= m_Count)
            return false;
        Node* prev = i == 0 ? nullptr : NodeAt(i - 1);
        Node* node = prev ? prev->m_Next : m_Head;
        if (prev)
            prev->m_Next = node->m_Next;
        else
            m_Head = node->m_Next;
        if (node == m_Tail)
            m_Tail = prev;
        delete node;
        --m_Count;
        if (m_UseIndex) {
            if (m_Count == 0) {
                delete[] m_Index;
                m_Index = nullptr;
                m_Capacity = 0;
            } else if (i < m_Count) {
                std::memmove(m_Index + i, m_Index + i + 1, (m_Count - i) * sizeof(Node*));
            }
        }
        return true;
    }

    // Frees every node. The index array is freed when indexing is on, else kept for reuse.
    void Clear()
    {
        Node* node = m_Head;
        while (node) {
            Node* next = node->m_Next;
            delete node;
            node = next;
        }
        m_Head = m_Tail = nullptr;
        m_Count = 0;
        if (m_UseIndex) {
            delete[] m_Index;
            m_Index = nullptr;
            m_Capacity = 0;
        }
    }

private:
    Node* NodeAt(u32 i)
    {
        if (i >= m_Count)
            std::abort();
        if (m_UseIndex && m_Index)
            return m_Index[i];
        Node* node = m_Head;
        while (i--)
            node = node->m_Next;
        return node;
    }

    bool Grow(u32 needed)
    {
        u64 capacity = m_Capacity < 8 ? 8 : u64(m_Capacity) * 2;
        if (capacity < needed)
            capacity = needed;
        if (capacity > 0xFFFFFFFFu)
            capacity = 0xFFFFFFFFu;
        Node** index = new (std::nothrow) Node*[capacity];
        if (!index)
            return false;
        if (m_Count)
            std::memcpy(index, m_Index, m_Count * sizeof(Node*));
        delete[] m_Index;
        m_Index = index;
        m_Capacity = u32(capacity);
        return true;
    }

    void CopyFrom(const BList& other)
    {
        m_UseIndex = other.m_UseIndex;
        for (Node* node = other.m_Head; node; node = node->m_Next)
            Add(node->m_Data);
    }

    void TakeFrom(BList& other)
    {
        m_Head = std::exchange(other.m_Head, nullptr);
        m_Tail = std::exchange(other.m_Tail, nullptr);
        m_Count = std::exchange(other.m_Count, 0);
        m_Capacity = std::exchange(other.m_Capacity, 0);
        m_Index = std::exchange(other.m_Index, nullptr);
        m_UseIndex = other.m_UseIndex;
    }
};
