/*
 * Builds, for each file extension, the header bytes that every feature node of that extension
 * agrees on, then checks a named file's first bytes against them. Add intersects each node's
 * sorted head items into the extension's entry, drops heads with fewer than kMinItems items and
 * recomputes Reach. Check looks up the head and reports whether the data agrees with it.
 */
#include "kx_extension_heads.h"

#include <algorithm>

namespace {

// Only ASCII letters are lowered; other characters stay as they are.
std::u16string LowerExtension(const char16_t* text, u32 length)
{
    std::u16string out(text, length);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return out;
}

}  // namespace

bool KXExtensionHeads::LoadFeatureFiles()
{
    // Both files are loaded in turn, so the user nodes and the built-in nodes are intersected
    // together.
    for (const char16_t* path : {u"Data/UserFeature.txt", u"Data/Feature.txt"}) {
        KXMakeFeature features;
        if (features.LoadText(BString(path)))
            if (BList<BFileFeature*>* nodes = features.GetFeatureList())
                Add(*nodes);
    }
    return !Empty();
}

void KXExtensionHeads::Add(const BList<BFileFeature*>& nodes)
{
    for (u32 i = 0; i < nodes.Count(); ++i) {
        const BFileFeature* node = nodes.Get(i);
        if (!node || node->m_ExName.IsEmpty())
            continue;
        std::vector<std::pair<u32, u8>> items;
        for (u32 k = 0; k < node->m_Items.Count(); ++k) {
            const BFeatureItem& item = node->m_Items.Get(k);
            if (item.m_Kind == BFeatureItem::kHead && item.m_Offset < kMaxOffset)
                items.emplace_back(item.m_Offset, item.m_Value);
        }
        // set_intersection needs sorted, duplicate-free ranges.
        std::sort(items.begin(), items.end());
        items.erase(std::unique(items.begin(), items.end()), items.end());
        const std::u16string ext = LowerExtension(node->m_ExName.Buffer(), node->m_ExName.Length());
        auto& head = m_Heads[ext];
        // m_Seen outlives erased heads: once an extension drops below kMinItems, a later node
        // intersects with an empty head, so the extension stays without a head.
        if (!m_Seen[ext]) {
            m_Seen[ext] = true;
            head = std::move(items);
        } else {
            // Only what every node of the extension holds.
            std::vector<std::pair<u32, u8>> common;
            std::set_intersection(head.begin(), head.end(), items.begin(), items.end(), std::back_inserter(common));
            head = std::move(common);
        }
    }
    m_Reach = 0;
    for (auto it = m_Heads.begin(); it != m_Heads.end();) {
        if (it->second.size() < kMinItems) {
            it = m_Heads.erase(it);
            continue;
        }
        // Items are sorted, so back() holds the largest offset.
        m_Reach = std::max(m_Reach, it->second.back().first + 1);
        ++it;
    }
}

const std::vector<std::pair<u32, u8>>* KXExtensionHeads::HeadOf(const std::u16string& name) const
{
    const auto dot = name.rfind(u'.');
    // A name with no dot, a leading dot only, or a trailing dot has no extension.
    if (dot == std::u16string::npos || dot == 0 || dot + 1 == name.size())
        return nullptr;
    const auto found = m_Heads.find(LowerExtension(name.data() + dot + 1, u32(name.size() - dot - 1)));
    return found == m_Heads.end() ? nullptr : &found->second;
}

KXExtensionHeads::Match KXExtensionHeads::Check(const std::u16string& name, const u8* data, u32 length) const
{
    const auto* head = HeadOf(name);
    if (!head)
        return Match::NoHead;
    if (!data)
        return Match::Contradicts;
    for (const auto& [offset, value] : *head)
        if (offset >= length || data[offset] != value)
            return Match::Contradicts;
    return Match::Agrees;
}
