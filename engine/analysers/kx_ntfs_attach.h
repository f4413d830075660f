// Hands NTFS master-file-table records to a catalogue so that every folder is in place before what
// it holds, whatever order the records come in.
//
// Records arrive in record-number order, and a record's parent may have a higher number than the
// record itself (the parent was made later, or its record was reused). The bulk add of the catalogue
// never parks a record, so a record added before its parent would end under "NoParentFolder" with a
// wrong path. Records whose parent folder is already in the catalogue are added at once; the others
// are held back and added by Flush, folders parents-first.
//
// Owned by one scan and used on its thread only; it owns the records it holds back.
#pragma once

#include "kx_file_infor.h"

#include <vector>

class BFileManager;

class KXNtfsAttach {
public:
    explicit KXNtfsAttach(BFileManager* manager) : m_Manager(manager) {}
    ~KXNtfsAttach() { Discard(); }
    KXNtfsAttach(const KXNtfsAttach&) = delete;
    KXNtfsAttach& operator=(const KXNtfsAttach&) = delete;

    // Takes ownership of the record: added now through BFileManager::AddFileFast, or held back.
    void Add(BFileInfor* record);
    // Adds what was held back: folders from the top down, then files.
    void Flush();
    // Frees what is held back.
    void Discard();
    u64 HeldCount() const { return m_Folders.size() + m_Files.size(); }

private:
    bool ParentPresent(const BFileInfor* record) const;

    BFileManager* m_Manager;
    std::vector<BFileInfor*> m_Folders;
    std::vector<BFileInfor*> m_Files;
};
