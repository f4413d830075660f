// KXSelectFile: process-wide lists of the results the user checked (file ids and folder ids).
//
// The lists are logically newest-first: index 0 is the id entered last. They are stored oldest-first
// (appending is O(1)) and the readers translate. Unlocked: used only on the engine worker thread.
// A catalogue drops the ids of records it frees (ForgetRecords), so no listed id ever dangles.
#pragma once

#include "kx_file_infor.h"
#include "kx_list.h"
#include "kx_types.h"

class KXSelectFile {
public:
    static BList<void*> m_FileIDList;
    static BList<void*> m_FolderIDList;

    // Folder: state 1 or 2 enters it, 0 removes its newest entry. Other records: state 2 enters
    // it, 0 removes its newest entry. Other combinations change nothing.
    static void AndFileID(void* id, BUITreeState state);
    static void* GetSelectFileID(u32 index);  // null past the end
    static u32 GetSelectFileCount();
    static u64 GetAllSelectFileSize();
    // Unchecks every listed record, then empties both lists.
    static void ClearSelectFileID();

    static bool IsEmpty() { return m_FileIDList.m_Count == 0 && m_FolderIDList.m_Count == 0; }
    // Removes every entry whose id is in the sorted array ids[0..count).
    static void ForgetRecords(void* const* sortedIds, u64 count);
};
