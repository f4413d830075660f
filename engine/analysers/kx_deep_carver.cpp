#include "kx_deep_carver.h"

#include "kx_deep.h"
#include "kx_device.h"
#include "kx_file_infor.h"
#include "kx_file_manager.h"
#include "kx_run_list.h"

u8* KXScanMarks(KXIAnalyzeBuffer* buffer) {
    auto* own = dynamic_cast<KXAnalyzeBuffer*>(buffer);
    return own ? own->GetScanMap() : nullptr;
}

KXPendingCarver::KXPendingCarver(KXDevice* device) : m_Device(device) {
    if (device) {
        m_FileManager = device->GetFileManager();
        m_SectorSize = device->GetSectorSize();
        m_DeviceSize = device->GetSize();
    }
}

u64 KXPendingCarver::SafeRestartOffset(u64 offset) {
    for (u32 i = 0; i < m_Pending.Count(); ++i)
        if (m_Pending.Get(i).m_Offset < offset)
            offset = m_Pending.Get(i).m_Offset;
    return offset;
}

void KXPendingCarver::TryAppendHead(const BCommonFileHead& head, BList<BCommonFileHead>& found, bool flushWhenFull) {
    m_Pending.Add(head);
    if (head.m_Weak)
        KXDeep::AddWeakFileHead(head.m_Offset, TypeKey(head));
    else
        KXDeep::AddFileHead(head.m_Offset);
    if (flushWhenFull && m_Pending.Count() > kMaxPending)
        AnalyzeFinish(true);
    found.Add(head);
}

u64 KXPendingCarver::TypeKey(const BCommonFileHead& head) {
    // FNV-1a over the kind and the lower-case extension.
    u64 key = 1469598103934665603ull ^ head.m_Kind;
    for (u32 i = 0; i < head.m_ExName.Length(); ++i) {
        char16_t c = head.m_ExName.Buffer()[i];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        key = (key ^ u64(c)) * 1099511628211ull;
    }
    return key;
}

// A weak head (a few fixed bytes, such as an audio frame sync) lies inside other files' data often
// enough that ending a file of another type there would cut it short; it only ends its own type.
bool KXPendingCarver::MayClose(const BCommonFileHead& b, const BCommonFileHead& c) {
    return !b.m_Weak || (b.m_Kind == c.m_Kind && b.m_ExName.ICmp(c.m_ExName) == 0);
}

// A pending head ends at the nearest head of this buffer that lies more than its MIN beyond it and may
// close it. (Taking the first such head in the order the carvers reported them could skip a nearer file
// of another type and carve both files as one.)
void KXPendingCarver::FoundFileHead(BList<BCommonFileHead>& found) {
    for (u32 c = 0; c < m_Pending.Count();) {
        const BCommonFileHead& head = m_Pending.Get(c);
        bool closed = false;
        u64 end = 0;
        for (u32 b = 0; b < found.Count(); ++b) {
            const u64 at = found.Get(b).m_Offset;
            if (at > head.m_Offset && at - head.m_Offset > head.m_Min && (!closed || at < end) &&
                MayClose(found.Get(b), head)) {
                end = at;
                closed = true;
            }
        }
        if (closed) {
            AddFile(head, end);
            m_Pending.Remove(c);
        } else {
            ++c;
        }
    }
}

bool KXPendingCarver::KnownEnd(const BCommonFileHead& head, u64& end) {
    u64 next = head.m_Offset, weak = head.m_Offset;
    const bool strong = KXDeep::FindOffset(next);
    const bool own = head.m_Weak && KXDeep::FindWeakOffset(weak, TypeKey(head));
    if (!strong && !own)
        return false;
    if (own && (!strong || weak < next))
        next = weak;
    // A next head far beyond the type's largest size says nothing about this file: take MAX bytes.
    const u64 distance = next - head.m_Offset;
    end = (head.m_Max <= ~u64(0) / 2 && distance > 2 * head.m_Max) ? head.m_Offset + head.m_Max : next;
    return true;
}

void KXPendingCarver::AnalyzeFinish(bool flush) {
    if (flush) {
        u32 made = 0;
        for (; made < m_Pending.Count(); ++made) {
            u64 end = 0;
            const BCommonFileHead& head = m_Pending.Get(made);
            if (!KnownEnd(head, end))
                break;
            AddFile(head, end);
        }
        while (made-- > 0)
            m_Pending.Remove(0);
        return;
    }
    for (u32 i = 0; i < m_Pending.Count(); ++i) {
        const BCommonFileHead& head = m_Pending.Get(i);
        u64 end = 0;
        if (!KnownEnd(head, end))
            end = head.m_Offset + head.m_Max / 2;
        AddFile(head, end);
    }
    m_Pending.Clear();
}

void KXPendingCarver::AddResult(u64 folderId, const BString& ext, u64 start, u64 size, u64 max) {
    if (!m_FileManager || m_SectorSize == 0 || start >= m_DeviceSize)
        return;
    // Carved sizes never pass the type's MAX or the device end.
    if (size > max)
        size = max;
    if (size > m_DeviceSize - start)
        size = m_DeviceSize - start;
    if (size == 0)
        return;
    BFileInfor* record = BFileInfor::MakeFileInfor();
    if (!record)
        return;
    record->m_ID = KXDeep::GetFileIndex();
    record->m_ParentID = folderId;
    BString name;
    name.sprintf("%llu.", static_cast<unsigned long long>(record->m_ID));
    record->m_Name = name + ext;
    record->m_Attributes = BFA_FILE;
    record->m_Size = size;
    record->m_RunList = KXRunList::MakeNormalRun(start / m_SectorSize, (size + m_SectorSize - 1) / m_SectorSize);
    m_FileManager->AddFile(record, ADD_NO_SAME_CHECK);
}

u64 KXFindRootFolder(BFileManager* manager, const BString& name) {
    void* root = nullptr;
    if (!manager || !manager->GetRoot(root) || !root)
        return 0;
    for (BFileInfor* c = static_cast<BFileInfor*>(root)->m_Child; c; c = c->m_Brother)
        if (BFileInfor::IsDirectory(c) && c->m_Name.ICmp(name) == 0)
            return c->m_ID;
    return 0;
}

void KXAddResultFolder(BFileManager* manager, u64 id, u64 parent, const BString& name) {
    BFileInfor* folder = manager ? BFileInfor::MakeFileInfor() : nullptr;
    if (!folder)
        return;
    folder->m_ID = id;
    folder->m_ParentID = parent;
    folder->m_Name = name;
    folder->m_Attributes = BFA_DIRECTORY;
    manager->AddFile(folder, ADD_NO_SAME_CHECK);
}

u64 KXMakeResultFolder(BFileManager* manager, u64 id, u64 parent, const BString& name) {
    if (manager && manager->m_ResumeMerge)
        if (const u64 known = KXFindRootFolder(manager, name))
            return known;
    KXAddResultFolder(manager, id, parent, name);
    return id;
}
