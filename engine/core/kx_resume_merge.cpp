// Resume merge: a scan resumed over a restored catalogue finds known files again by a resume key
// and updates them in place instead of adding duplicates.
#include <vector>

#include "kx_device.h"
#include "kx_file_manager.h"

namespace {
// Writes value in decimal by collecting digits lowest first and appending them in reverse. Twenty
// slots hold the longest u64, and the do-while makes 0 give "0".
void AppendNumber(std::u16string& text, u64 value)
{
    char16_t digits[20];
    int n = 0;
    do {
        digits[n++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        text.push_back(digits[--n]);
}

// True only for a device whose display name equals "Deep", ignoring case; a null device gives
// false.
bool IsDeepDevice(IBDevice* device)
{
    static const BString deep(u"Deep");
    return device && device->GetShowName().ICmp(deep) == 0;
}
}  // namespace

// Builds the text under which a record is looked up when merging; a null record gives an empty
// key. Example: on that device, a file whose first run starts at cluster 123 and is named
// "Photo.JPG" gets "123:.jpg". Elsewhere, id 42 with parent 5 and name "a.txt" gives "42:5:a.txt",
// keeping the name's case.
std::u16string BFileManager::ResumeKey(const BFileInfor* record)
{
    std::u16string key;
    if (!record)
        return key;
    u64 first = 0, count = 0;
    if (record->m_RunList && record->m_RunList->GetNormal(first, count) && IsDeepDevice(m_Device)) {
        // Signature results are renumbered by every scan: the key is where the file starts and
        // its type, not its name or id.
        AppendNumber(key, first);
        key.push_back(u':');
        const BString& name = record->m_Name;
        const int dot = name.LastIndexOf(u'.');
        // With a dot, the part from the last dot onward is used; with no dot, the whole name is.
        // Only ASCII capitals are lowered.
        for (u32 i = dot < 0 ? 0 : u32(dot); i < name.Length(); ++i) {
            char16_t c = name[i];
            if (c >= u'A' && c <= u'Z')
                c = char16_t(c - u'A' + u'a');
            key.push_back(c);
        }
        return key;
    }
    AppendNumber(key, record->m_ID);
    key.push_back(u':');
    AppendNumber(key, record->m_ParentID);
    key.push_back(u':');
    key.append(record->m_Name.Buffer(), record->m_Name.Length());
    return key;
}

// Switches merging on and rebuilds the key table from the current catalogue. It walks the tree
// under the root, plus the parked folders and files, depth-first with an explicit stack.
void BFileManager::EnableResumeMerge()
{
    m_ResumeMerge = 1;
    m_ResumeKeys.clear();
    std::vector<BFileInfor*> stack;
    if (m_Root)
        stack.push_back(m_Root);
    for (u32 i = 0; i < m_ParkedFolders.m_Count; ++i)
        stack.push_back(m_ParkedFolders.Get(i));
    for (u32 i = 0; i < m_ParkedFiles.m_Count; ++i)
        stack.push_back(m_ParkedFiles.Get(i));
    KXRecordIndex visited;
    while (!stack.empty()) {
        BFileInfor* record = stack.back();
        stack.pop_back();
        // The visited index sends each record to RegisterFile once, even when it is reachable from
        // the tree and from a parked list.
        if (!record || !visited.Insert(reinterpret_cast<std::uintptr_t>(record), record))
            continue;
        RegisterFile(record, true);
        for (BFileInfor* c = record->m_Child; c; c = c->m_Brother)
            stack.push_back(c);
    }
}

// Returns true when record matched a different known file. That file takes record's size,
// attributes, times and run chain; record is freed and must not be used again; the callback then
// reports the kept file. On false, record is left untouched.
bool BFileManager::MergeResumedFile(BFileInfor* record)
{
    if (!m_ResumeMerge || !BFileInfor::IsFile(record))
        return false;
    auto it = m_ResumeKeys.find(ResumeKey(record));
    if (it == m_ResumeKeys.end() || it->second == record)
        return false;
    BFileInfor* existing = it->second;
    existing->m_Size = record->m_Size;
    existing->m_Attributes = record->m_Attributes;
    existing->m_CreateTime = record->m_CreateTime;
    existing->m_ModifyTime = record->m_ModifyTime;
    KXRunList::FreeAllNode(existing->m_RunList);
    existing->m_RunList = record->m_RunList;
    // The chain now belongs to existing; detaching it before record is freed leaves it a single
    // owner.
    record->m_RunList = nullptr;
    BFileInfor::FreeFileInfor(record);
    if (m_Callback)
        m_Callback->Callback(m_Device, CALLBACK_FILE, existing);
    return true;
}
