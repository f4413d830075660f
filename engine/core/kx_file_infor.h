// BFileInfor: one found file or folder of a result catalogue.
//
// A record belongs to whoever made it until it is handed to BFileManager::AddFile or AddFileFast;
// from then on the catalogue owns it (also when it rejects and frees it). The address of a record
// is its file id for the host. Tree links (m_Parent, m_Brother, m_Child) are kept by the catalogue.
// Not synchronised.
#pragma once

#include "kx_run_list.h"
#include "kx_string.h"
#include "kx_types.h"

class BFileManager;

enum BFileAttribute : u32 {
    BFA_LIVE = 0x01,        // NTFS record in use
    BFA_COMPRESSED = 0x02,  // NTFS-compressed data
    BFA_ENCRYPTED = 0x04,
    BFA_SPARSE = 0x08,
    BFA_FILE = 0x10,
    BFA_DELETED = 0x20,
    BFA_FRAGMENT = 0x40,    // exFAT: data stored contiguously
    BFA_DIRECTORY = 0x80,
};

enum BUITreeState : u32 {
    TREE_UNCHECKED = 0,
    TREE_PARTIAL = 1,
    TREE_CHECKED = 2,
};

class BFileInfor {
public:
    // Catalogues hold millions of these, so the fields are ordered to leave no padding and the tree
    // state is kept in a byte: the record then fits a 128-byte heap block instead of a 144-byte one.
    BFileManager* m_Manager = nullptr;
    BString m_Name;
    u64 m_Size = 0;
    u64 m_ID = 0;
    u64 m_ParentID = ~u64(0);
    u64 m_CreateTime = 0;
    u64 m_ModifyTime = 0;
    KXRunList* m_RunList = nullptr;
    void* m_UITreeNode = nullptr;
    BFileInfor* m_Parent = nullptr;
    BFileInfor* m_Brother = nullptr;
    BFileInfor* m_Child = nullptr;
    u32 m_Attributes = 0;
    u8 m_UITreeState = TREE_UNCHECKED;  // a BUITreeState
    u8 m_Filter = 0;

    // New empty record (parent id -1); null when memory runs out.
    static BFileInfor* MakeFileInfor();
    // Frees the record and its run chain (not its tree neighbours). Null is ignored.
    static void FreeFileInfor(BFileInfor* record);

    static bool IsFile(const BFileInfor* r) { return r && (r->m_Attributes & 0x1F); }
    static bool IsDirectory(const BFileInfor* r) { return r && (r->m_Attributes & BFA_DIRECTORY); }
    static bool IsDelete(const BFileInfor* r) { return r && (r->m_Attributes & BFA_DELETED); }
    static bool IsFragment(const BFileInfor* r) { return r && (r->m_Attributes & BFA_FRAGMENT); }
};
