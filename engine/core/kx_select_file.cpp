/*
 * Keeps the checked file ids and folder ids in two process-wide lists, each stored oldest-first.
 * AndFileID enters or removes an id as its tree state changes, and the getters read the file list
 * newest-first. ClearSelectFileID unchecks the listed records and empties both lists, while
 * ForgetRecords removes given ids and leaves the rest in order.
 */
#include "kx_select_file.h"

#include <algorithm>
#include <functional>

BList<void*> KXSelectFile::m_FileIDList;
BList<void*> KXSelectFile::m_FolderIDList;

namespace {
// Removes the newest entry of id (the list is stored oldest-first).
void RemoveNewest(BList<void*>& list, void* id)
{
    // Walks from the end, so the last-appended (newest) match is removed; the i-- > 0 form also
    // ends at once on an empty list without underflow.
    for (u32 i = list.m_Count; i-- > 0;) {
        if (list.Get(i) == id) {
            list.Remove(i);
            return;
        }
    }
}
}  // namespace

void KXSelectFile::AndFileID(void* id, BUITreeState state)
{
    if (!id)
        return;
    // The id is the record itself, cast back. A folder's partial state counts as entered, but a
    // file's does not.
    if (BFileInfor::IsDirectory(static_cast<BFileInfor*>(id))) {
        if (state == TREE_PARTIAL || state == TREE_CHECKED)
            m_FolderIDList.Add(id);
        else if (state == TREE_UNCHECKED)
            RemoveNewest(m_FolderIDList, id);
        return;
    }
    if (state == TREE_CHECKED)
        m_FileIDList.Add(id);
    else if (state == TREE_UNCHECKED)
        RemoveNewest(m_FileIDList, id);
}

void* KXSelectFile::GetSelectFileID(u32 index)
{
    if (index >= m_FileIDList.m_Count)
        return nullptr;
    // Index 0 is the newest entry: with 3 stored entries, index 0 reads slot 2 and index 2 reads
    // slot 0.
    return m_FileIDList.Get(m_FileIDList.m_Count - 1 - index);
}

u32 KXSelectFile::GetSelectFileCount()
{
    return m_FileIDList.m_Count;
}

u64 KXSelectFile::GetAllSelectFileSize()
{
    u64 total = 0;
    // An id entered twice is counted twice.
    for (u32 i = 0; i < m_FileIDList.m_Count; ++i)
        total += static_cast<BFileInfor*>(m_FileIDList.Get(i))->m_Size;
    return total;
}

void KXSelectFile::ClearSelectFileID()
{
    for (u32 i = 0; i < m_FileIDList.m_Count; ++i)
        static_cast<BFileInfor*>(m_FileIDList.Get(i))->m_UITreeState = TREE_UNCHECKED;
    for (u32 i = 0; i < m_FolderIDList.m_Count; ++i)
        static_cast<BFileInfor*>(m_FolderIDList.Get(i))->m_UITreeState = TREE_UNCHECKED;
    m_FileIDList.Clear();
    m_FolderIDList.Clear();
}

void KXSelectFile::ForgetRecords(void* const* sortedIds, u64 count)
{
    if (!count)
        return;
    // binary_search needs sortedIds ordered by std::less<void*>; each lookup costs O(log count).
    auto listed = [&](void* id) { return std::binary_search(sortedIds, sortedIds + count, id, std::less<void*>()); };
    for (BList<void*>* list : {&m_FileIDList, &m_FolderIDList}) {
        bool any = false;
        // A first pass looks for any hit, so a list with none is left as it is instead of being
        // rebuilt.
        for (u32 i = 0; i < list->m_Count && !any; ++i)
            any = listed(list->Get(i));
        if (!any)
            continue;
        // Survivors are copied in stored order, so the remaining entries keep their relative
        // order.
        BList<void*> kept;
        for (u32 i = 0; i < list->m_Count; ++i)
            if (!listed(list->Get(i)))
                kept.Add(list->Get(i));
        *list = std::move(kept);
    }
}
