#include "kx_ntfs_attach.h"

#include "kx_file_manager.h"

#include <unordered_map>

bool KXNtfsAttach::ParentPresent(const BFileInfor* record) const
{
    const BFileInfor* parent = m_Manager->m_IDIndex.Find(record->m_ParentID);
    return parent && BFileInfor::IsDirectory(parent);
}

void KXNtfsAttach::Add(BFileInfor* record)
{
    if (!record)
        return;
    if (!m_Manager) {
        BFileInfor::FreeFileInfor(record);
        return;
    }
    m_Manager->InitTree();
    if (ParentPresent(record)) {
        m_Manager->AddFileFast(record);
        return;
    }
    (BFileInfor::IsDirectory(record) ? m_Folders : m_Files).push_back(record);
}

void KXNtfsAttach::Flush()
{
    if (!m_Manager) {
        Discard();
        return;
    }
    std::vector<BFileInfor*> folders;
    folders.swap(m_Folders);
    // Held folders by id (the first keeps an id) and the held folders below each parent id.
    std::unordered_map<u64, size_t> byId;
    std::unordered_multimap<u64, size_t> children;
    for (size_t i = 0; i < folders.size(); ++i) {
        byId.emplace(folders[i]->m_ID, i);
        children.emplace(folders[i]->m_ParentID, i);
    }
    std::vector<bool> done(folders.size(), false);
    std::vector<size_t> stack;
    auto addTree = [&](size_t top) {
        stack.push_back(top);
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            if (done[i])
                continue;
            done[i] = true;
            const u64 id = folders[i]->m_ID;
            m_Manager->AddFileFast(folders[i]);  // may free it; only its id is used afterwards
            auto range = children.equal_range(id);
            for (auto it = range.first; it != range.second; ++it)
                if (!done[it->second])
                    stack.push_back(it->second);
        }
    };
    // First the folders whose parent is in the catalogue or held nowhere, each with everything held
    // below it; what is left forms cycles and goes in arrival order.
    for (size_t i = 0; i < folders.size(); ++i) {
        if (done[i])
            continue;
        auto parent = byId.find(folders[i]->m_ParentID);
        if (parent == byId.end() || parent->second == i || ParentPresent(folders[i]))
            addTree(i);
    }
    for (size_t i = 0; i < folders.size(); ++i)
        if (!done[i])
            addTree(i);

    std::vector<BFileInfor*> files;
    files.swap(m_Files);
    for (BFileInfor* f : files)
        m_Manager->AddFileFast(f);
}

void KXNtfsAttach::Discard()
{
    for (BFileInfor* r : m_Folders)
        BFileInfor::FreeFileInfor(r);
    for (BFileInfor* r : m_Files)
        BFileInfor::FreeFileInfor(r);
    m_Folders.clear();
    m_Files.clear();
}
