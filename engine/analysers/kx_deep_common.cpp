/*
 * Carves the file types that feature tables describe. On the first buffer it loads the user and
 * standard feature text, makes a result folder per feature, and compiles each feature's HEAD bytes
 * into buckets keyed by the first two bytes, by the first byte alone, or by neither. AnalyzeHead
 * tries each unclaimed sector against those buckets in that order and hands the first match to the
 * shared pending rules as a head. Once KXPendingCarver decides an end, AddFile makes the result,
 * and a ZIP or PDF's own end structure can override that end.
 */
#include "kx_deep_common.h"

#include "kx_deep.h"
#include "kx_deep_end.h"
#include "kx_deep_size.h"
#include "kx_device.h"
#include "kx_file_infor.h"
#include "kx_file_manager.h"
#include "kx_recovery.h"

#include <algorithm>
#include <cstring>

BDeepCommon::BDeepCommon(KXDevice* device)
    : KXPendingCarver(device), m_MakeFeature(std::make_unique<KXMakeFeature>()) {
    CDeepFileSize::GetInstance();
}

BDeepCommon::~BDeepCommon() = default;

// Under result merge each feature reuses the root folder of its extension. Otherwise it takes the
// next result number as its folder id, so feature folders and carved files draw from one counter.
BList<BFileFeature*>* BDeepCommon::MakeFileFeature() {
    m_MakeFeature->LoadText(BString(u"Data/UserFeature.txt"));  // optional; user nodes come first
    m_MakeFeature->LoadText(BString(u"Data/Feature.txt"));
    m_MakeFeature->SetFileType(&GetExNameList());
    m_FeatureList = m_MakeFeature->GetFeatureList();
    if (!m_FeatureList)
        return nullptr;
    const u64 root = m_FileManager ? m_FileManager->GetRootID() : 0;
    for (u32 i = 0; i < m_FeatureList->Count(); ++i) {
        BFileFeature* node = m_FeatureList->Get(i);
        node->m_FolderID = KXMakeResultFolder(m_FileManager, KXDeep::GetFileIndex(), root, node->m_ExName);
    }
    BuildFeatureIndex();
    return m_FeatureList;
}

// Sets m_Indexed first, so an absent feature list is not rebuilt on every buffer. A node's HEAD
// items at offsets 0 and 1 choose its single bucket: values 1 and 2 give two-byte bucket 1*256+2 =
// 258. A node fixed only at offset 0 goes to the one-byte bucket, and any other node, including
// one fixed only at offset 1, goes to m_OtherFeatures.
BList<BFileFeature*>* BDeepCommon::BuildFeatureIndex() {
    m_Indexed = 1;
    m_Nodes.clear();
    m_TwoByteIndex = std::make_unique<std::vector<u32>[]>(65536);
    m_OneByteIndex = std::make_unique<std::vector<u32>[]>(256);
    m_OtherFeatures.clear();
    if (!m_FeatureList)
        return nullptr;
    for (u32 i = 0; i < m_FeatureList->Count(); ++i) {
        Compiled c;
        c.m_Node = m_FeatureList->Get(i);
        int b0 = -1, b1 = -1;  // when several HEAD items share an offset, the last one counts
        bool inSector = true;
        for (u32 k = 0; k < c.m_Node->m_Items.Count(); ++k) {
            const BFeatureItem& item = c.m_Node->m_Items.Get(k);
            if (item.m_Kind != BFeatureItem::kHead)
                continue;
            c.m_Heads.emplace_back(item.m_Offset, item.m_Value);
            // Matches indexes the sector at these offsets unchecked, so a node with a HEAD beyond
            // the sector, or with no HEAD at all, is kept but never matches.
            inSector = inSector && item.m_Offset < m_SectorSize;
            if (item.m_Offset == 0)
                b0 = item.m_Value;
            else if (item.m_Offset == 1)
                b1 = item.m_Value;
        }
        c.m_Usable = !c.m_Heads.empty() && inSector;
        const u32 index = u32(m_Nodes.size());
        m_Nodes.push_back(std::move(c));
        if (b0 >= 0 && b1 >= 0)
            m_TwoByteIndex[u32(b0) * 256 + u32(b1)].push_back(index);
        else if (b0 >= 0)
            m_OneByteIndex[u32(b0)].push_back(index);
        else
            m_OtherFeatures.push_back(index);
    }
    return m_FeatureList;
}

bool BDeepCommon::Matches(const Compiled& node, const u8* sector) const {
    if (!node.m_Usable)
        return false;
    for (const auto& [offset, value] : node.m_Heads)
        if (sector[offset] != value)
            return false;
    return true;
}

// Unlike Matches, it checks bounds itself and needs no index; a feature without HEAD items never
// matches.
bool BDeepCommon::MatchFeature(BFileFeature* feature, const u8* sector) const {
    if (!feature || !sector)
        return false;
    bool any = false;
    for (u32 k = 0; k < feature->m_Items.Count(); ++k) {
        const BFeatureItem& item = feature->m_Items.Get(k);
        if (item.m_Kind != BFeatureItem::kHead)
            continue;
        if (item.m_Offset >= m_SectorSize || sector[item.m_Offset] != item.m_Value)
            return false;
        any = true;
    }
    return any;
}

// A head is weak when its feature fixes fewer than kStrongHeadBytes distinct offsets: items at
// offsets 0, 1 and 1 count 2, so that head is weak. Only eight offsets are remembered, and by then
// the count already exceeds the threshold, so unchecked repeats cannot change the result.
bool BDeepCommon::TryAppendHead(BFileFeature* feature, u64 headOffset, BList<BCommonFileHead>& found) {
    if (!feature)
        return false;
    BCommonFileHead head;
    head.m_Kind = 0;
    head.m_ExName = feature->m_ExName;
    head.m_FolderID = feature->m_FolderID;
    head.m_Max = feature->m_Max;
    head.m_Min = feature->m_Min;
    head.m_Offset = headOffset;
    u32 fixed = 0;  // HEAD items at distinct offsets
    u64 seen[8] = {};
    for (u32 k = 0; k < feature->m_Items.Count(); ++k) {
        const BFeatureItem& item = feature->m_Items.Get(k);
        if (item.m_Kind != BFeatureItem::kHead)
            continue;
        bool repeat = false;
        for (u32 j = 0; j < fixed && j < 8 && !repeat; ++j)
            repeat = seen[j] == item.m_Offset;
        if (!repeat) {
            if (fixed < 8)
                seen[fixed] = item.m_Offset;
            ++fixed;
        }
    }
    head.m_Weak = fixed < kStrongHeadBytes;
    KXPendingCarver::TryAppendHead(head, found);
    return true;
}

void BDeepCommon::AnalyzeHead(u64 offset, KXIAnalyzeBuffer* buffer, BList<BCommonFileHead>& found) {
    // Features load once, on the first buffer; a failed load is not retried, and every later
    // buffer returns at the next check.
    if (!m_Loaded) {
        m_Loaded = 1;
        MakeFileFeature();
    }
    if (!m_FeatureList || !buffer || m_SectorSize == 0 || buffer->GetSecterSize() != m_SectorSize)
        return;
    if (!m_Indexed)
        BuildFeatureIndex();
    const u8* marks = KXScanMarks(buffer);
    const u32 count = buffer->GetSecterCount();
    for (u32 i = 0; i < count; ++i) {
        if (marks ? marks[i] != 0 : buffer->IsScanedSecter(i))
            continue;
        const u8* sector = buffer->GetBuffer(i);
        const std::vector<u32>* lists[3] = {&m_TwoByteIndex[u32(sector[0]) * 256 + sector[1]],
                                            &m_OneByteIndex[sector[0]], &m_OtherFeatures};
        const Compiled* winner = nullptr;
        // The first matching node wins: two-byte buckets before one-byte, then the rest, and
        // within a bucket the feature list order.
        for (const std::vector<u32>* list : lists) {
            for (u32 index : *list) {
                if (Matches(m_Nodes[index], sector)) {
                    winner = &m_Nodes[index];
                    break;
                }
            }
            if (winner)
                break;
        }
        if (!winner)
            continue;
        // The claim makes this sector's scan mark non-zero, so carvers that examine the buffer
        // later skip it.
        KXClaimSectors(buffer, i, 1);
        TryAppendHead(winner->m_Node, offset + u64(m_SectorSize) * i, found);
    }
}

// Looks among the feature folders first, then among folders made here before; otherwise it makes
// one under the root and caches it. Without a catalogue it returns fallback.
u64 BDeepCommon::FolderFor(const BString& ext, u64 fallback) {
    if (m_FeatureList)
        for (u32 i = 0; i < m_FeatureList->Count(); ++i)
            if (m_FeatureList->Get(i)->m_ExName.ICmp(ext) == 0)
                return m_FeatureList->Get(i)->m_FolderID;
    for (const auto& [name, id] : m_ContentFolders)
        if (name.ICmp(ext) == 0)
            return id;
    if (!m_FileManager)
        return fallback;
    const u64 id = KXMakeResultFolder(m_FileManager, KXDeep::GetFileIndex(), m_FileManager->GetRootID(), ext);
    m_ContentFolders.emplace_back(ext, id);
    return id;
}

// end is where the next head (or the size cap) puts the file. ZIP containers and PDFs say where they end
// themselves; a container also says which document it is. Where the end structure is not found (a cut
// file) the head's end stands.
void BDeepCommon::AddFile(const BCommonFileHead& head, u64 end) {
    u8 magic[5] = {};
    if (m_Device && m_Device->Read(head.m_Offset, magic, sizeof magic, true)) {
        if (std::memcmp(magic, "PK\x03\x04", 4) == 0) {
            // Past the next head too: a sector inside the archive can look like a head of its own.
            const u64 reach = head.m_Max > ~u64(0) - head.m_Offset ? ~u64(0) : head.m_Offset + head.m_Max;
            const u64 limit = std::min(reach, end > ~u64(0) - kZipReachPastEnd ? ~u64(0) : end + kZipReachPastEnd);
            KXZipLayout layout;
            const bool whole = KXFindZipEnd(m_Device, head.m_Offset, limit, layout);
            BString ext = KXZipContentType(m_Device, head.m_Offset, whole ? &layout : nullptr);
            if (ext.Length() == 0)
                ext = head.m_ExName;
            const u64 folder = ext.ICmp(head.m_ExName) == 0 ? head.m_FolderID : FolderFor(ext, head.m_FolderID);
            // A found end directory gives the size, which AddResult still cuts at MAX and at the
            // device end.
            AddResult(folder, ext, head.m_Offset, (whole ? layout.m_End : end) - head.m_Offset, head.m_Max);
            return;
        }
        u64 pdfEnd = 0;
        if (std::memcmp(magic, "%PDF-", 5) == 0 && KXFindPdfEnd(m_Device, head.m_Offset, end, pdfEnd))
            end = pdfEnd;
    }
    AddResult(head.m_FolderID, head.m_ExName, head.m_Offset, end - head.m_Offset, head.m_Max);
}
