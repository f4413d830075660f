// Tree building, filtering, parking and path queries of the result catalogue.
#include "kx_file_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "kx_device.h"
#include "kx_select_file.h"
#include "kx_time.h"

// ---------------------------------------------------------------------------------------------
// KXRecordIndex

KXRecordIndex::~KXRecordIndex()
{
    // Only the slot array is freed; the index never owns the records it maps to.
    std::free(m_Slots);
}

u64 KXRecordIndex::Hash(u64 key)
{
    // splitmix64 finaliser: ids are often dense or strided, addresses share low bits.
    key += 0x9E3779B97F4A7C15ull;
    key = (key ^ (key >> 30)) * 0xBF58476D1CE4E5B9ull;
    key = (key ^ (key >> 27)) * 0x94D049BB133111EBull;
    return key ^ (key >> 31);
}

// Linear probing in which a null value marks an empty slot. m_Capacity is the "not found" answer.
// The load factor kept by Reserve guarantees an empty slot, so the loop ends; the m_Count check
// also keeps an empty index from touching a null array.
u64 KXRecordIndex::SlotOf(u64 key) const
{
    if (!m_Count)
        return m_Capacity;
    const u64 mask = m_Capacity - 1;
    for (u64 i = Hash(key) & mask;; i = (i + 1) & mask) {
        if (!m_Slots[i].m_Value)
            return m_Capacity;
        if (m_Slots[i].m_Key == key)
            return i;
    }
}

BFileInfor* KXRecordIndex::Find(u64 key) const
{
    const u64 i = SlotOf(key);
    return i < m_Capacity ? m_Slots[i].m_Value : nullptr;
}

// capacity must be a power of two for the mask to work. The old array is freed only after the new
// one is filled, so a failed allocation leaves the index unchanged.
bool KXRecordIndex::Rehash(u64 capacity)
{
    if (capacity > (u64(1) << 40))
        return false;
    Slot* slots = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
    if (!slots)
        return false;
    const u64 mask = capacity - 1;
    for (u64 j = 0; j < m_Capacity; ++j) {
        if (!m_Slots[j].m_Value)
            continue;
        u64 i = Hash(m_Slots[j].m_Key) & mask;
        while (slots[i].m_Value)
            i = (i + 1) & mask;
        slots[i] = m_Slots[j];
    }
    std::free(m_Slots);
    m_Slots = slots;
    m_Capacity = capacity;
    return true;
}

bool KXRecordIndex::Reserve(u64 n)
{
    // Load factor at most 3/4.
    u64 needed = n + n / 3 + 1;
    if (needed <= m_Capacity)
        return true;
    u64 capacity = 16;
    while (capacity < needed) {
        if (capacity > (u64(1) << 40))
            return false;
        capacity <<= 1;
    }
    return Rehash(capacity);
}

// A key already present is refused, not replaced. A null value is refused because null marks an
// empty slot. The mask is read after Reserve because Reserve may have rehashed.
bool KXRecordIndex::Insert(u64 key, BFileInfor* value)
{
    if (!value || SlotOf(key) < m_Capacity)
        return false;
    if (!Reserve(m_Count + 1))
        return false;
    const u64 mask = m_Capacity - 1;
    u64 i = Hash(key) & mask;
    while (m_Slots[i].m_Value)
        i = (i + 1) & mask;
    m_Slots[i] = {key, value};
    ++m_Count;
    return true;
}

// Replaces the value for an existing key, otherwise inserts.
bool KXRecordIndex::Set(u64 key, BFileInfor* value)
{
    if (!value)
        return false;
    const u64 i = SlotOf(key);
    if (i < m_Capacity) {
        m_Slots[i].m_Value = value;
        return true;
    }
    return Insert(key, value);
}

// onlyIf lets a caller remove an entry only when it still names that record, so freeing one record
// cannot drop another record stored under the same id.
void KXRecordIndex::Erase(u64 key, const BFileInfor* onlyIf)
{
    u64 i = SlotOf(key);
    if (i >= m_Capacity || (onlyIf && m_Slots[i].m_Value != onlyIf))
        return;
    // Backward-shift deletion keeps every probe chain unbroken without tombstones.
    const u64 mask = m_Capacity - 1;
    u64 j = i;
    for (;;) {
        j = (j + 1) & mask;
        if (!m_Slots[j].m_Value)
            break;
        const u64 home = Hash(m_Slots[j].m_Key) & mask;
        // Move j into the hole at i unless its home lies cyclically in (i, j].
        const bool homeBetween = i <= j ? (home > i && home <= j) : (home > i || home <= j);
        if (!homeBetween) {
            m_Slots[i] = m_Slots[j];
            i = j;
        }
    }
    m_Slots[i] = {0, nullptr};
    --m_Count;
}

void KXRecordIndex::Clear()
{
    std::free(m_Slots);
    m_Slots = nullptr;
    m_Capacity = 0;
    m_Count = 0;
}

// ---------------------------------------------------------------------------------------------
// BFileManager: construction and tree

namespace {
const BString& NoParentFolderName()
{
    static const BString name(u"NoParentFolder");
    return name;
}

// A record's address, used as the key of m_LastChild and of the waiting set in
// ProcessNoParentFolder.
u64 Key(const BFileInfor* record) { return reinterpret_cast<std::uintptr_t>(record); }
}  // namespace

BFileManager::BFileManager(IBDevice* device) : m_Device(device) {}

BFileManager::~BFileManager()
{
    // Because m_ResumeMerge is cleared, Unregister skips the resume map while the tree is freed.
    // FreeChain of the root also frees the NoParentFolder beneath it; parked records are freed by
    // ClearNoParentList.
    m_Callback = nullptr;  // the host may be gone; teardown reports nothing
    m_ResumeMerge = 0;
    m_ResumeKeys.clear();
    FreeChain(m_Root);
    m_Root = nullptr;
    m_NoParentFolder = nullptr;
    ClearNoParentList();
}

// Does nothing while a root exists. If either allocation fails, both records are freed and the
// tree stays empty, so a later call tries again.
void BFileManager::InitTree()
{
    if (m_Root)
        return;
    BFileInfor* root = BFileInfor::MakeFileInfor();
    BFileInfor* orphans = BFileInfor::MakeFileInfor();
    if (!root || !orphans) {
        BFileInfor::FreeFileInfor(root);
        BFileInfor::FreeFileInfor(orphans);
        return;
    }
    if (m_Device)
        root->m_Name = m_Device->GetShowName();
    root->m_ID = m_RootID;
    root->m_Manager = this;
    root->m_Attributes = BFA_DIRECTORY;
    SetUITreeNodeState(root, TREE_UNCHECKED);
    m_Root = root;
    // The root has no parent to be added under, so it is registered directly. The orphans folder
    // is registered by AddChild.
    RegisterFile(root, true);

    orphans->m_Name = NoParentFolderName();
    orphans->m_Manager = this;
    orphans->m_ParentID = m_RootID;
    orphans->m_ID = kNoParentFolderID;
    orphans->m_Attributes = BFA_DIRECTORY;
    SetUITreeNodeState(orphans, TREE_UNCHECKED);
    m_NoParentFolder = orphans;
    m_RecordCount = 2;
    AddChild(orphans, root);
}

void BFileManager::SetRootID(u64 id)
{
    m_RootID = id;
    InitTree();
    if (!m_Root)
        return;
    m_Root->m_ID = id;
    if (m_NoParentFolder)
        m_NoParentFolder->m_ParentID = id;
    // The index is rebuilt from the whole tree (not just the two fixed records): a scan that
    // starts over a populated catalogue must find the folders already in it by id.
    m_IDIndex.Clear();
    // Depth-first walk over every record hanging from the root, NoParentFolder included.
    std::vector<BFileInfor*> stack{m_Root};
    while (!stack.empty()) {
        BFileInfor* r = stack.back();
        stack.pop_back();
        m_IDIndex.Insert(r->m_ID, r);
        for (BFileInfor* c = r->m_Child; c; c = c->m_Brother)
            stack.push_back(c);
    }
    if (m_ResumeMerge)
        EnableResumeMerge();
}

// With indexFiles false (the fast path), files stay out of the id index, so only folders can be
// found there as parents. Files still enter the resume map whenever merging is on.
void BFileManager::RegisterFile(BFileInfor* record, bool indexFiles)
{
    const bool isFile = BFileInfor::IsFile(record);
    if (m_ResumeMerge && isFile)
        m_ResumeKeys.emplace(ResumeKey(record), record);
    if (isFile && !indexFiles)
        return;
    m_IDIndex.Insert(record->m_ID, record);
}

// Uses the cache keyed by the parent's address. On a miss it walks the brother chain once and
// caches the result. Null when the parent has no children.
BFileInfor* BFileManager::LastChildOf(BFileInfor* parent)
{
    if (!parent->m_Child)
        return nullptr;
    if (BFileInfor* last = m_LastChild.Find(Key(parent)))
        return last;
    BFileInfor* last = parent->m_Child;
    while (last->m_Brother)
        last = last->m_Brother;
    m_LastChild.Set(Key(parent), last);
    return last;
}

// Folders are put in front and files at the back. Example: adding file F1, folder D1, file F2 and
// folder D2 gives D2, D1, F1, F2.
void BFileManager::AddChild(BFileInfor* record, BFileInfor* parent)
{
    record->m_Parent = parent;
    record->m_ParentID = parent->m_ID;
    if (!parent->m_Child) {
        record->m_Brother = nullptr;
        parent->m_Child = record;
        m_LastChild.Set(Key(parent), record);
    } else if (BFileInfor::IsDirectory(record)) {
        // Folders go in front, so they stand before files, newest first. The last-child entry
        // must name the real last child, so it is settled before the front changes.
        LastChildOf(parent);
        record->m_Brother = parent->m_Child;
        parent->m_Child = record;
    } else {
        BFileInfor* last = LastChildOf(parent);
        record->m_Brother = nullptr;
        last->m_Brother = record;
        m_LastChild.Set(Key(parent), record);
    }
    ++m_RecordCount;
    RegisterFile(record, true);
}

// Appends in arrival order whatever the kind, and leaves files out of the id index.
void BFileManager::AddChildFast(BFileInfor* record, BFileInfor* parent)
{
    record->m_Parent = parent;
    record->m_ParentID = parent->m_ID;
    record->m_Brother = nullptr;
    if (BFileInfor* last = LastChildOf(parent))
        last->m_Brother = record;
    else
        parent->m_Child = record;
    m_LastChild.Set(Key(parent), record);
    ++m_RecordCount;
    RegisterFile(record, false);
}

// Keeps the record's own parent id, indexes files and folders alike, and leaves m_RecordCount and
// the resume map untouched.
void BFileManager::AppendLoadedChild(BFileInfor* record, BFileInfor* parent)
{
    record->m_Manager = this;
    record->m_Parent = parent;
    record->m_Brother = nullptr;
    if (BFileInfor* last = LastChildOf(parent))
        last->m_Brother = record;
    else
        parent->m_Child = record;
    m_LastChild.Set(Key(parent), record);
    m_IDIndex.Insert(record->m_ID, record);
}

// ---------------------------------------------------------------------------------------------
// Adding records

u64 BFileManager::SizeBound()
{
    // 0 means the device size is unknown and no size bound applies.
    return m_Device ? m_Device->GetSize() : 0;
}

// A rejected record is freed here, so the caller must not touch it after false. A folder is
// refused when its id is already in the tree or among the parked folders, which keeps ids unique.
// Any record naming itself as parent is refused.
bool BFileManager::FilterFile(BFileInfor* record)
{
    const BString& name = record->m_Name;
    bool reject = false;
    if (name.IsEmpty() || name.Length() > 1024)
        reject = true;
    else if (name.Length() == 1 && name[0] == u'.')
        reject = true;
    else if (name[0] == u'.' && record->m_Size == 4096)
        reject = true;
    else if (BFileInfor::IsDirectory(record)) {
        reject = record->m_Size != 0 || Find(m_Root, record->m_ID) || m_ParkedFolderIDs.Contains(record->m_ID);
    } else {
        // The sanity bound on a file's size is the device it lies on (unknown size: no bound).
        const u64 bound = SizeBound();
        reject = record->m_Size == 0 || !record->m_RunList || (bound && record->m_Size > bound) ||
                 (m_Callback && m_Callback->Filter(record));
    }
    if (!reject && record->m_ID == record->m_ParentID)
        reject = true;
    if (reject)
        BFileInfor::FreeFileInfor(record);
    return !reject;
}

// A duplicate is a direct child of parent with the same size, the same start of its first normal
// run and the same name ignoring case. Records without size or runs never match.
BFileInfor* BFileManager::FindSameFile(BFileInfor* parent, BFileInfor* record)
{
    u64 first = 0, count = 0;
    if (!record->m_Size || !record->m_RunList || !record->m_RunList->GetNormal(first, count))
        return nullptr;
    for (BFileInfor* c = parent->m_Child; c; c = c->m_Brother) {
        u64 otherFirst = 0, otherCount = 0;
        if (c->m_Size == record->m_Size && c->m_RunList && c->m_RunList->GetNormal(otherFirst, otherCount) &&
            otherFirst == first && c->m_Name.ICmp(record->m_Name) == 0)
            return c;
    }
    return nullptr;
}

void BFileManager::ReportFile(BFileInfor* record)
{
    if (m_Callback && BFileInfor::IsFile(record))
        m_Callback->Callback(m_Device, CALLBACK_FILE, record);
}

// A missing parent returns false with the record unchanged, so the caller parks it. A parent that
// is not a folder turns the record's parent id into the orphans folder's id, which is indexed, so
// the next attempt places it there. A duplicate keeps the existing record under the new name and
// frees the incoming one.
bool BFileManager::AddToTree(BFileInfor* record, bool sameCheck)
{
    BFileInfor* parent = m_IDIndex.Find(record->m_ParentID);
    if (!parent)
        return false;
    if (!BFileInfor::IsDirectory(parent)) {
        record->m_ParentID = kNoParentFolderID;
        return false;
    }
    if (sameCheck) {
        if (BFileInfor* same = FindSameFile(parent, record)) {
            same->m_Name = record->m_Name;
            BFileInfor::FreeFileInfor(record);
            return true;
        }
    }
    AddChild(record, parent);
    ReportFile(record);
    return true;
}

// Parked folders are also indexed by id, which lets FilterFile refuse a second folder with the
// same id. A record that cannot be listed, or is neither file nor folder, is freed.
void BFileManager::Park(BFileInfor* record)
{
    if (BFileInfor::IsDirectory(record)) {
        if (m_ParkedFolders.Add(record)) {
            m_ParkedFolderIDs.Insert(record->m_ID, record);
            return;
        }
    } else if (BFileInfor::IsFile(record)) {
        if (m_ParkedFiles.Add(record))
            return;
    }
    BFileInfor::FreeFileInfor(record);
}

void BFileManager::AddFile(BFileInfor* record, KXAddFileMode mode)
{
    if (!record)
        return;
    // A record that MergeResumedFile reports as taken is not added here.
    if (MergeResumedFile(record))
        return;
    InitTree();
    record->m_Manager = this;
    // A record entering the catalogue cannot be listed in the selection lists (freed records are
    // purged from them), so its state is set without the list search SetUITreeNodeState makes.
    record->m_UITreeState = TREE_UNCHECKED;
    if (!FilterFile(record))
        return;
    // The leading dot is stripped only after filtering, so the dot-name rule in FilterFile still
    // applied to the original name.
    if (record->m_Name[0] == u'.')
        record->m_Name = record->m_Name.Mid(1, 0xFFFFFFFFu);

    bool sameCheck = true;
    // KEEP_SAME_ID drops the newcomer when its id exists. REPLACE_SAME_ID copies its fields into
    // the existing record, which keeps its place, links and UI state, and moves the run chain
    // over. The run list is nulled first so it is not freed twice.
    if (mode == ADD_KEEP_SAME_ID) {
        if (Find(m_Root, record->m_ID)) {
            BFileInfor::FreeFileInfor(record);
            return;
        }
    } else if (mode == ADD_REPLACE_SAME_ID) {
        if (BFileInfor* old = Find(m_Root, record->m_ID)) {
            old->m_Name = record->m_Name;
            old->m_Size = record->m_Size;
            old->m_Attributes = record->m_Attributes;
            old->m_CreateTime = record->m_CreateTime;
            old->m_ModifyTime = record->m_ModifyTime;
            KXRunList::FreeAllNode(old->m_RunList);
            old->m_RunList = record->m_RunList;
            record->m_RunList = nullptr;
            BFileInfor::FreeFileInfor(record);
            return;
        }
    } else if (mode == ADD_NO_SAME_CHECK) {
        sameCheck = false;
    }
    // Records whose parent is not yet known wait for ProcessNoParentFolder.
    if (!AddToTree(record, sameCheck))
        Park(record);
}

// Lighter than AddFile: no name rules, no callback filter, no duplicate check and no parking. A
// record with an unknown parent goes straight under the orphans folder, and is freed if that
// folder does not exist.
void BFileManager::AddFileFast(BFileInfor* record)
{
    if (!record)
        return;
    if (MergeResumedFile(record))
        return;
    InitTree();
    record->m_Manager = this;
    record->m_UITreeState = TREE_UNCHECKED;
    const bool folder = BFileInfor::IsDirectory(record);
    const bool file = !folder && BFileInfor::IsFile(record);
    const u64 bound = SizeBound();
    bool reject = record->m_Name.IsEmpty() || record->m_ID == record->m_ParentID || (!folder && !file);
    if (!reject && folder)
        reject = record->m_Size != 0 || m_IDIndex.Contains(record->m_ID);
    if (!reject && file)
        reject = record->m_Size == 0 || (bound && record->m_Size > bound) || !record->m_RunList;
    if (reject || !m_NoParentFolder) {
        BFileInfor::FreeFileInfor(record);
        return;
    }
    BFileInfor* target = m_IDIndex.Find(record->m_ParentID);
    if (target && !BFileInfor::IsDirectory(target)) {
        record->m_ParentID = kNoParentFolderID;
        target = nullptr;
    }
    if (!target)
        target = m_NoParentFolder;
    AddChildFast(record, target);
    ReportFile(record);
}

void BFileManager::ReserveFastNodes(u64 expected)
{
    if (!expected)
        return;
    // Example: expecting 80000 records grows the id index to hold its current count plus 10000 +
    // 1024, and the last-child cache its count plus 5000 + 1024.
    m_IDIndex.Reserve(m_IDIndex.Count() + expected / 8 + 1024);
    m_LastChild.Reserve(m_LastChild.Count() + expected / 16 + 1024);
}

BFileInfor* BFileManager::Find(BFileInfor* start, u64 id)
{
    if (!start)
        return nullptr;
    // From the root this is a single index lookup, which finds only indexed records; fast-added
    // files are not found this way.
    if (start == m_Root)
        return m_IDIndex.Find(id);
    // start, its later siblings and everything beneath them.
    std::vector<BFileInfor*> stack;
    // Depth-first over start, its later siblings and everything below them.
    for (BFileInfor* s = start; s; s = s->m_Brother)
        stack.push_back(s);
    while (!stack.empty()) {
        BFileInfor* r = stack.back();
        stack.pop_back();
        if (r->m_ID == id)
            return r;
        for (BFileInfor* c = r->m_Child; c; c = c->m_Brother)
            stack.push_back(c);
    }
    return nullptr;
}

bool BFileManager::IsAncestorOrSelf(const BFileInfor* candidate, const BFileInfor* record) const
{
    // Bounded by the record count so a damaged chain cannot loop.
    u64 steps = 0;
    for (const BFileInfor* r = record; r && steps <= m_RecordCount + 1; r = r->m_Parent, ++steps)
        if (r == candidate)
            return true;
    return false;
}

void BFileManager::Progress(u64 done, u64 total, BScanPhase phase)
{
    if (!m_Callback)
        return;
    BScanProgress progress{done, total, phase};
    m_Callback->Callback(m_Device, CALLBACK_PROGRESS, &progress);
}

// The parked lists are taken out and emptied first, and the parked-folder ids cleared, since every
// record in them is placed or freed in this pass. Folders are placed before files, each in parking
// order.
void BFileManager::ProcessNoParentFolder()
{
    InitTree();
    const u64 folderCount = m_ParkedFolders.m_Count;
    const u64 total = folderCount + m_ParkedFiles.m_Count;
    Progress(0, total, PHASE_ATTACH);
    BList<BFileInfor*> folders = std::move(m_ParkedFolders);
    BList<BFileInfor*> files = std::move(m_ParkedFiles);
    m_ParkedFolders = BList<BFileInfor*>();
    m_ParkedFiles = BList<BFileInfor*>();
    m_ParkedFolderIDs.Clear();

    // Records still waiting in this pass are not valid parents: a folder only hangs under a folder
    // that is in the tree, so a parked folder whose parent is parked later ends under
    // "NoParentFolder" (resume merge indexes parked records, so the index alone cannot tell).
    KXRecordIndex waiting;
    for (u32 i = 0; i < folders.m_Count; ++i)
        waiting.Insert(Key(folders.Get(i)), folders.Get(i));

    for (u32 i = 0; i < folders.m_Count; ++i) {
        if (i % 256 == 0)
            Progress(i, total, PHASE_ATTACH);
        BFileInfor* folder = folders.Get(i);
        waiting.Erase(Key(folder));
        BFileInfor* parent = m_Root ? Find(m_Root, folder->m_ParentID) : nullptr;
        // The parent must be a folder already in the tree, not the folder itself, not still
        // waiting, and not below the folder, which would close a loop. Example: A (parent B)
        // parked before B (parent root) ends under NoParentFolder, while B goes under the root.
        if (!BFileInfor::IsDirectory(parent) || parent == folder || waiting.Contains(Key(parent)) ||
            (folder->m_Child && IsAncestorOrSelf(folder, parent)))
            parent = m_NoParentFolder;
        if (!parent) {
            // The brother link is cut so FreeChain frees this folder's subtree and not records
            // linked after it.
            folder->m_Brother = nullptr;
            FreeChain(folder);
            continue;
        }
        AddChild(folder, parent);
    }
    for (u32 k = 0; k < files.m_Count; ++k) {
        const u64 n = folderCount + k;
        if (n % 256 == 0)
            Progress(n, total, PHASE_ATTACH);
        BFileInfor* file = files.Get(k);
        // The duplicate check is skipped for files attached in this pass; a file that still cannot
        // attach goes under NoParentFolder.
        if (AddToTree(file, false))
            continue;
        if (m_NoParentFolder) {
            AddChild(file, m_NoParentFolder);
            ReportFile(file);
        } else {
            BFileInfor::FreeFileInfor(file);
        }
    }
    Progress(total, total, PHASE_ATTACH);
}

void BFileManager::ClearNoParentList()
{
    // Parked records are freed with everything below them; progress is reported even when nothing
    // is parked.
    const u64 total = u64(m_ParkedFolders.m_Count) + m_ParkedFiles.m_Count;
    Progress(0, total, PHASE_DISCARD);
    for (u32 k = 0; k < m_ParkedFiles.m_Count; ++k) {
        BFileInfor* file = m_ParkedFiles.Get(k);
        file->m_Brother = nullptr;
        FreeChain(file);
    }
    for (u32 i = 0; i < m_ParkedFolders.m_Count; ++i) {
        BFileInfor* folder = m_ParkedFolders.Get(i);
        folder->m_Brother = nullptr;
        FreeChain(folder);
    }
    m_ParkedFiles.Clear();
    m_ParkedFolders.Clear();
    m_ParkedFolderIDs.Clear();
    Progress(total, total, PHASE_DISCARD);
}

// ---------------------------------------------------------------------------------------------
// Freeing

void BFileManager::Unregister(BFileInfor* record)
{
    // Entries are removed only where they name this record, so another record sharing its id or
    // resume key keeps its entry.
    m_IDIndex.Erase(record->m_ID, record);
    m_LastChild.Erase(Key(record));
    if (m_ResumeMerge && BFileInfor::IsFile(record)) {
        auto it = m_ResumeKeys.find(ResumeKey(record));
        if (it != m_ResumeKeys.end() && it->second == record)
            m_ResumeKeys.erase(it);
    }
}

void BFileManager::FreeChain(BFileInfor* first)
{
    if (!first)
        return;
    // Breadth-first into one list first: freeing must not cut links that are still to be walked.
    std::vector<BFileInfor*> all;
    // Covers first, its later siblings and all their descendants.
    for (BFileInfor* s = first; s; s = s->m_Brother)
        all.push_back(s);
    for (size_t i = 0; i < all.size(); ++i)
        for (BFileInfor* c = all[i]->m_Child; c; c = c->m_Brother)
            all.push_back(c);
    // The selection lists are told of every address, sorted, before any record is freed; this step
    // is skipped when nothing is selected.
    if (!KXSelectFile::IsEmpty()) {
        std::vector<void*> ids(all.begin(), all.end());
        std::sort(ids.begin(), ids.end(), std::less<void*>());
        KXSelectFile::ForgetRecords(ids.data(), ids.size());
    }
    for (BFileInfor* r : all) {
        Unregister(r);
        BFileInfor::FreeFileInfor(r);
    }
}

// Example: with children X, Y, Z, FreeTree(Y) ends the chain at X, makes X the cached last child,
// and frees Y and Z with their subtrees.
void BFileManager::FreeTree(BFileInfor* record)
{
    if (!record)
        return;
    // Cut record and its later siblings off a parent that stays, so the parent's links and its
    // last-child entry never name a freed record.
    if (BFileInfor* parent = record->m_Parent) {
        if (parent->m_Child == record) {
            parent->m_Child = nullptr;
            m_LastChild.Erase(Key(parent));
        } else {
            for (BFileInfor* c = parent->m_Child; c; c = c->m_Brother) {
                if (c->m_Brother == record) {
                    c->m_Brother = nullptr;
                    m_LastChild.Set(Key(parent), c);
                    break;
                }
            }
        }
    }
    // The fixed pointers are cleared when their records are among those being freed; a freed root
    // leaves the tree empty until InitTree runs again.
    if (record == m_Root || IsAncestorOrSelf(record, m_Root)) {
        m_Root = nullptr;
        m_NoParentFolder = nullptr;
    } else if (m_NoParentFolder && IsAncestorOrSelf(record, m_NoParentFolder)) {
        m_NoParentFolder = nullptr;
    }
    FreeChain(record);
}

void BFileManager::ClearFile()
{
    // Clearing the indexes first means the Unregister calls inside FreeChain find nothing to
    // erase. A fresh root and orphans folder follow.
    m_ResumeKeys.clear();
    m_ResumeMerge = 0;
    m_IDIndex.Clear();
    m_LastChild.Clear();
    FreeChain(m_Root);
    m_Root = nullptr;
    m_NoParentFolder = nullptr;
    InitTree();
}

// ---------------------------------------------------------------------------------------------
// Queries

namespace {
// Names from the root down to record (inclusive when withSelf). Bounded by maxSteps.
std::vector<const BFileInfor*> Chain(const BFileInfor* record, bool withSelf, u64 maxSteps)
{
    std::vector<const BFileInfor*> chain;
    // chain.size() is capped so looped parent links cannot run forever; the root's name, the
    // device name, is the first element.
    for (const BFileInfor* r = withSelf ? record : record->m_Parent; r && chain.size() <= maxSteps; r = r->m_Parent)
        chain.push_back(r);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// One tree link of the record behind id; false for no id (out is left as it was) or an empty link.
template <typename Link>
bool ReadLink(void* id, Link BFileInfor::*link, void*& out)
{
    if (!id)
        return false;
    // On an empty link, out is overwritten with null; it is left as it was only when id is null.
    out = static_cast<BFileInfor*>(id)->*link;
    return out != nullptr;
}

BString Join(const std::vector<const BFileInfor*>& chain, char16_t separator, bool trailing)
{
    std::u16string text;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (i)
            text.push_back(separator);
        text.append(chain[i]->m_Name.Buffer(), chain[i]->m_Name.Length());
    }
    if (trailing && !chain.empty())
        text.push_back(separator);
    // Paths longer than a BString length can hold come back empty.
    if (text.size() > 0x7FFFFFFFu)
        return BString();
    return BString(text.c_str(), int(text.size()));
}
}  // namespace

BString BFileManager::GetFullFileName(void* id)
{
    if (!id)
        return BString();
    // Example: root "R", folder "docs", file "a.txt" gives "R/docs/a.txt".
    return Join(Chain(AsRecord(id), true, m_RecordCount + 1), u'/', false);
}

BString BFileManager::GetShortFileName(void* id)
{
    return id ? AsRecord(id)->m_Name : BString();
}

BString BFileManager::GetShowPath(void* id, bool slash)
{
    if (!id)
        return BString();
    // The record's own name is left out and a separator ends the path: the same file gives
    // "R\docs\" or "R/docs/".
    return Join(Chain(AsRecord(id), false, m_RecordCount + 1), slash ? u'/' : u'\\', true);
}

BString BFileManager::GetRecoveryPath(void* id, bool slash)
{
    BString path = static_cast<IBFileManager*>(this)->GetShowPath(id, slash);
    // Only the first colon is removed, and only when it is not the first character: "C:\docs\"
    // gives "C\docs\".
    const int colon = path.IndexOf(u':');
    if (colon > 0)
        return path.Left(u32(colon)) + path.Mid(u32(colon) + 1, 0xFFFFFFFFu);
    return path;
}

u64 BFileManager::GetFileSize(void* id)
{
    return id ? AsRecord(id)->m_Size : 0;
}

bool BFileManager::GetRoot(void*& id)
{
    // Builds the tree on first use, so the root exists whenever allocation succeeded.
    InitTree();
    id = m_Root;
    return m_Root != nullptr;
}

bool BFileManager::GetParentID(void* id, void*& out)
{
    return ReadLink(id, &BFileInfor::m_Parent, out);
}

bool BFileManager::GetChildID(void* id, void*& out)
{
    return ReadLink(id, &BFileInfor::m_Child, out);
}

bool BFileManager::GetBrotherID(void* id, void*& out)
{
    return ReadLink(id, &BFileInfor::m_Brother, out);
}

bool BFileManager::GetUITreeNodePointer(void* id, void*& out)
{
    return ReadLink(id, &BFileInfor::m_UITreeNode, out);
}

bool BFileManager::SetUITreeNodePointer(void* id, void* node)
{
    if (!id)
        return false;
    AsRecord(id)->m_UITreeNode = node;
    return true;
}

bool BFileManager::GetUITreeNodeState(void* id, BUITreeState& state)
{
    if (!id)
        return false;
    state = static_cast<BUITreeState>(AsRecord(id)->m_UITreeState);
    return true;
}

bool BFileManager::SetUITreeNodeState(void* id, BUITreeState state)
{
    if (!id)
        return false;
    AsRecord(id)->m_UITreeState = state;
    // The new state is also handed to KXSelectFile::AndFileID together with the id.
    KXSelectFile::AndFileID(id, state);
    return true;
}

bool BFileManager::fzGetFileAttributes(void* id, u32& attributes)
{
    if (!id)
        return false;
    attributes = AsRecord(id)->m_Attributes;
    return true;
}

void BFileManager::SetFilter(void* id, bool filter)
{
    if (id)
        AsRecord(id)->m_Filter = filter ? 1 : 0;
}

bool BFileManager::GetFilter(void* id)
{
    // A null id counts as filtered.
    return id ? AsRecord(id)->m_Filter != 0 : true;
}

bool BFileManager::GetFileTime(void* id, BString& create, BString& modify)
{
    if (!id)
        return false;
    const BFileInfor* r = AsRecord(id);
    // False only when both times are zero; otherwise both are formatted, even if one of them is
    // zero.
    if (!r->m_CreateTime && !r->m_ModifyTime)
        return false;
    create = KXTime::GetTimeString(r->m_CreateTime);
    modify = KXTime::GetTimeString(r->m_ModifyTime);
    return true;
}
