/*
 * Reads, writes and learns feature tables. The text form is parsed line by line into nodes between
 * [NODE] and [NODE_END] lines, and written back as UTF-16LE. The binary form is a run of records:
 * a magic value, a record length, the bounds, the name, then 12-byte items closed by a kEnd item.
 * The learner groups sample files by extension, keeps the bytes that agree at the same offsets in
 * the first 512 bytes of every sample, and trims the result to 5 to 20 items. Both writers replace
 * the whole file through WriteWhole.
 */
#include "kx_feature.h"

#include "kx_bytes.h"
#include "kx_util.h"

#include <cstdio>
#include <vector>

namespace {

// Each binary record begins with this value stored little-endian; Load stops at the first position
// that does not hold it.
constexpr u32 kBinaryMagic = 0xFF08FF08u;
// The fixed part: magic 4, length 2, a zero 2, max 4, min 4, unit count 2, and a zero unit after
// the name 2, totalling 20.
constexpr u32 kRecordFixed = 20;  // record bytes besides the name
// A binary item is kind, offset and value as three 32-bit fields; only the value's low byte is
// read back.
constexpr u32 kEntryBytes = 12;
// Feature files are a few KiB; a larger binary file is not one, and is not read into memory whole.
constexpr u64 kMaxBinaryFile = 16u << 20;
// Only the first 512 bytes are compared, so learned offsets run 0..511 and a shorter sample makes
// learning fail.
constexpr u32 kLearnBytes = 512;
constexpr u32 kMaxLearnedItems = 20;
constexpr u32 kMinLearnedItems = 5;

// A line shorter than the key never matches; only its first length units are compared.
bool StartsWithNoCase(const BString& line, const char16_t* key, u32 length) {
    return line.Length() >= length && line.Left(length).ICmp(BString(key)) == 0;
}

BString Rest(const BString& line, u32 from) { return line.Mid(from, 0xFFFFFFFFu); }

// Reads a HEAD or TAIL line's value into a new item of that kind.
BFeatureItem MakeItem(i32 kind, const BString& value) {
    BFeatureItem item;
    item.m_Kind = kind;
    KXMakeFeature::GetOffsetAndFeature(value, item.m_Offset, item.m_Value);
    return item;
}

// Widens each byte to one UTF-16 unit without decoding, so only ASCII text comes out unchanged.
void AppendAscii(std::vector<char16_t>& out, const char* text) {
    for (; *text; ++text)
        out.push_back(char16_t(static_cast<unsigned char>(*text)));
}

void AppendText(std::vector<char16_t>& out, const BString& text) {
    out.insert(out.end(), text.Buffer(), text.Buffer() + text.Length());
}

// Low byte first: 0x1234 is written as 34 12.
void PutLe16(std::vector<u8>& out, u16 v) {
    out.push_back(u8(v));
    out.push_back(u8(v >> 8));
}

void PutLe32(std::vector<u8>& out, u32 v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(u8(v >> (8 * i)));
}

// Writes bytes as the whole new content of path.
bool WriteWhole(const BString& path, const std::vector<u8>& bytes) {
    // Write takes a 32-bit length, so larger content is refused before the file is opened.
    if (bytes.size() > 0xFFFFFFFFu)
        return false;
    BFile file(path, false);
    if (!file.Open(ACCESS_READ_WRITE, BDT_UNKNOWN))
        return false;
    // Truncating first leaves no tail of a longer old file; empty content leaves an empty file,
    // and success needs every byte written.
    bool ok = file.Resize(0);
    if (ok && !bytes.empty())
        ok = file.Write(reinterpret_cast<const char*>(bytes.data()), u32(bytes.size()), 0) == bytes.size();
    file.Close();
    return ok;
}

// The first 512 bytes of a sample file; false when it cannot be opened or is shorter.
bool ReadLearnBytes(IBFile* file, u8 (&bytes)[kLearnBytes]) {
    if (!file || !file->Open(ACCESS_READ, BDT_UNKNOWN))
        return false;
    // A file under 512 bytes gives false without any read.
    const bool ok = file->Size() >= kLearnBytes &&
                    file->Read(reinterpret_cast<char*>(bytes), kLearnBytes, 0) == kLearnBytes;
    file->Close();
    return ok;
}

}  // namespace

// Deleting a learner group does not delete its sample files, which the caller owns.
KXMakeFeature::~KXMakeFeature() {
    for (u32 i = 0; i < m_Features.Count(); ++i)
        FreeFeature(m_Features.Get(i));
    m_Features.Clear();
    for (u32 i = 0; i < m_Samples.Count(); ++i)
        delete m_Samples.Get(i);
    m_Samples.Clear();
}

void KXMakeFeature::FreeFeature(BFileFeature* feature) { delete feature; }

// Example: "{1024,ff}" has open 0, comma 5 and close 8, so the offset is "1024" read as decimal
// 1024 and the byte is "ff" read as hex 0xFF.
void KXMakeFeature::GetOffsetAndFeature(const BString& value, u32& offset, u8& byte) {
    offset = 0;
    byte = 0;
    const int comma = value.IndexOf(u',');
    const int open = value.IndexOf(u'{');
    const int close = value.IndexOf(u'}');
    if (value.Length() <= 4 || comma <= 0 || open < 0 || close <= 0)
        return;
    // The offset lies between the first "{" and the first comma, the byte between that comma and the
    // first "}"; a part whose bounds are out of order is empty and reads as 0.
    if (comma > open)
        offset = value.Mid(u32(open + 1), u32(comma - open - 1)).ToUInt(10);
    // A wider hex value keeps only its low byte: "{0,1ff}" gives 0xFF.
    if (close > comma)
        byte = u8(value.Mid(u32(comma + 1), u32(close - comma - 1)).ToUInt(16));
}

// Appends to the list it already holds. Lines outside a node are skipped until a [NODE] line;
// inside one, keys match by prefix ignoring case and unknown lines are ignored.
bool KXMakeFeature::LoadText(BString path) {
    BFile file(path, false);
    if (!file.Open(ACCESS_READ, BDT_UNKNOWN))
        return false;
    if (file.Size() == 0) {
        file.Close();
        return false;
    }
    BFileFeature* node = nullptr;  // the open node
    bool discard = false;
    while (!file.AtEnd()) {
        BString line = file.ReadLine();
        // Loaded lines are never empty, so an empty one means the end (or that nothing could be read).
        if (line.IsEmpty())
            break;
        DelSpace(line);
        // Lines of four units or fewer can carry no key and value; "MIN=5" is the shortest
        // accepted form.
        if (line.Length() <= 4)
            continue;
        if (!node) {
            if (line.ICmp(BString(u"[NODE]")) == 0) {
                node = new BFileFeature();
                discard = false;
            }
            continue;
        }
        // Inside an open node a second [NODE] line matches no key and is ignored, so the two node
        // bodies merge.
        if (line.ICmp(BString(u"[NODE_END]")) == 0) {
            if (discard)
                FreeFeature(node);
            else
                m_Features.Add(node);
            node = nullptr;
        } else if (StartsWithNoCase(line, u"EXNAME=", 7)) {
            node->m_ExName = Rest(line, 7);
        } else if (StartsWithNoCase(line, u"SCAN=NO", 7)) {
            discard = true;
        } else if (StartsWithNoCase(line, u"MIN=", 4)) {
            node->m_Min = Rest(line, 4).ToUInt(10);
        } else if (StartsWithNoCase(line, u"MAX=", 4)) {
            node->m_Max = Rest(line, 4).ToUInt(10);
        } else if (StartsWithNoCase(line, u"HEAD=", 5)) {
            node->m_Items.Add(MakeItem(BFeatureItem::kHead, Rest(line, 5)));
        } else if (StartsWithNoCase(line, u"TAIL=", 5)) {
            node->m_Items.Add(MakeItem(BFeatureItem::kTail, Rest(line, 5)));
        }
    }
    // node is null when the last node was closed, and deleting null does nothing.
    FreeFeature(node);  // a node still open at the end is dropped
    file.Close();
    return m_Features.Count() != 0;
}

// Builds the text as UTF-16 units, then prefixes FF FE and stores each unit low byte first. Items
// of kinds other than HEAD and TAIL, such as those loaded from a binary file, are left out.
bool KXMakeFeature::SaveText(BString path) {
    if (m_Features.Count() == 0)
        return false;
    std::vector<char16_t> text;
    char number[32];
    for (u32 i = 0; i < m_Features.Count(); ++i) {
        const BFileFeature* f = m_Features.Get(i);
        AppendAscii(text, "[NODE]\r\nEXNAME=");
        AppendText(text, f->m_ExName);
        std::snprintf(number, sizeof number, "\r\nMIN=%u\r\nMAX=%u\r\n", f->m_Min, f->m_Max);
        AppendAscii(text, number);
        for (u32 k = 0; k < f->m_Items.Count(); ++k) {
            const BFeatureItem& item = f->m_Items.Get(k);
            if (item.m_Kind != BFeatureItem::kHead && item.m_Kind != BFeatureItem::kTail)
                continue;
            AppendAscii(text, item.m_Kind == BFeatureItem::kHead ? "HEAD={" : "TAIL={");
            // Example: offset 4 with value 0x2A writes "HEAD={4,2a}", which GetOffsetAndFeature
            // reads back unchanged.
            std::snprintf(number, sizeof number, "%u,%x}\r\n", item.m_Offset, unsigned(item.m_Value));
            AppendAscii(text, number);
        }
        AppendAscii(text, "[NODE_END]\r\n\r\n");
    }
    std::vector<u8> bytes{0xFF, 0xFE};
    bytes.reserve(2 + text.size() * 2);
    for (char16_t c : text)
        PutLe16(bytes, u16(c));
    return WriteWhole(path, bytes);
}

// An empty list gives null, so Load callers cannot tell an empty file from a failed read.
BList<BFileFeature*>* KXMakeFeature::GetFeatureList() { return m_Features.Count() ? &m_Features : nullptr; }

// The first node that matches wins; nothing is written to min and max on a miss.
bool KXMakeFeature::GetFileTypeSize(BString ext, u32& min, u32& max) {
    for (u32 i = 0; i < m_Features.Count(); ++i) {
        const BFileFeature* f = m_Features.Get(i);
        if (f->m_ExName.ICmp(ext) == 0) {
            min = f->m_Min;
            max = f->m_Max;
            return true;
        }
    }
    return false;
}

// Unwanted nodes are freed at once, so pointers to them taken earlier from GetFeatureList must not
// be used afterwards.
void KXMakeFeature::SetFileType(BList<BString>* types) {
    if (!types || m_Features.Count() == 0)
        return;
    BList<BFileFeature*> kept;
    for (u32 i = 0; i < m_Features.Count(); ++i) {
        BFileFeature* f = m_Features.Get(i);
        bool wanted = false;
        for (u32 t = 0; t < types->Count() && !wanted; ++t)
            wanted = f->m_ExName.ICmp(types->Get(t)) == 0;
        if (wanted)
            kept.Add(f);
        else
            FreeFeature(f);
    }
    m_Features = std::move(kept);
}

// Example: a node "jpg" with two items writes 26 bytes of fixed part and name, 24 bytes of items,
// then a 12-byte kEnd item. The length field covers only the first 26.
bool KXMakeFeature::Save(BString path) {
    if (m_Features.Count() == 0)
        return false;
    std::vector<u8> bytes;
    for (u32 i = 0; i < m_Features.Count(); ++i) {
        const BFileFeature* f = m_Features.Get(i);
        // The record length field is 16 bits: a longer name is cut to what fits.
        const u32 units = f->m_ExName.Length() > (0xFFFFu - kRecordFixed) / 2 ? (0xFFFFu - kRecordFixed) / 2
                                                                               : f->m_ExName.Length();
        PutLe32(bytes, kBinaryMagic);
        PutLe16(bytes, u16(kRecordFixed + 2 * units));
        // Load does not read this field.
        PutLe16(bytes, 0);
        PutLe32(bytes, f->m_Max);
        PutLe32(bytes, f->m_Min);
        PutLe16(bytes, u16(units));
        for (u32 k = 0; k < units; ++k)
            PutLe16(bytes, u16(f->m_ExName[k]));
        PutLe16(bytes, 0);
        for (u32 k = 0; k < f->m_Items.Count(); ++k) {
            const BFeatureItem& item = f->m_Items.Get(k);
            PutLe32(bytes, u32(item.m_Kind));
            PutLe32(bytes, item.m_Offset);
            PutLe32(bytes, item.m_Value);
        }
        PutLe32(bytes, u32(BFeatureItem::kEnd));
        PutLe32(bytes, 0);
        PutLe32(bytes, 0);
    }
    return WriteWhole(path, bytes);
}

// Appends to the list it already holds. A malformed or truncated record stops reading, and the
// nodes before it are kept.
BList<BFileFeature*>* KXMakeFeature::Load(BString path) {
    BFile file(path, false);
    if (!file.Open(ACCESS_READ, BDT_UNKNOWN))
        return nullptr;
    const u64 size = file.Size();
    if (size == 0 || size > kMaxBinaryFile) {
        file.Close();
        return nullptr;
    }
    std::vector<u8> data(size);
    // The view covers only the bytes actually read, so a short read is treated as the end of the
    // data.
    const u32 got = file.Read(reinterpret_cast<char*>(data.data()), u32(size), 0);
    file.Close();
    const BByteView view(data.data(), got);
    u64 at = 0;
    while (view.Has(at, 4) && view.Le32(at) == kBinaryMagic) {
        // 18 bytes reach the end of the unit count at offset 16.
        if (!view.Has(at, kRecordFixed - 2))
            break;
        const u32 length = view.Le16(at + 4);
        const u32 units = view.Le16(at + 16);
        // The name must lie inside the record, and the record inside the data.
        if (length < kRecordFixed + 2 * units || !view.Has(at, length))
            break;
        auto* node = new BFileFeature();
        node->m_Max = view.Le32(at + 8);
        node->m_Min = view.Le32(at + 12);
        std::vector<char16_t> name(units);
        for (u32 k = 0; k < units; ++k)
            name[k] = char16_t(view.Le16(at + 18 + 2 * k));
        node->m_ExName = BString(name.data(), int(units));
        // Items begin length bytes after the magic, so any padding the length field adds beyond
        // the name is skipped.
        at += length;
        bool ended = false;
        while (view.Has(at, kEntryBytes)) {
            const u32 kind = view.Le32(at);
            if (kind == u32(BFeatureItem::kEnd)) {
                at += kEntryBytes;
                ended = true;
                break;
            }
            BFeatureItem item;
            item.m_Kind = i32(kind);
            item.m_Offset = view.Le32(at + 4);
            item.m_Value = view.U8(at + 8);
            node->m_Items.Add(item);
            at += kEntryBytes;
        }
        if (!ended) {  // ran past the end of the data
            FreeFeature(node);
            break;
        }
        m_Features.Add(node);
    }
    // Still null when no record at all could be read and the list was empty before.
    return GetFeatureList();
}

// Groups by extension without its dot, ignoring case; the first spelling seen names the group. A
// later call adds to the groups an earlier call kept.
void KXMakeFeature::SetFileList(BList<IBFile*>* files) {
    if (!files)
        return;
    for (u32 i = 0; i < files->Count(); ++i) {
        IBFile* file = files->Get(i);
        if (!file)
            continue;
        BString ext = file->ExName();
        if (ext[0] == u'.')  // nodes name the extension without its dot
            ext = ext.Mid(1, 0xFFFFFFFFu);
        BFeatureFileSample* group = nullptr;
        for (u32 g = 0; g < m_Samples.Count() && !group; ++g)
            if (m_Samples.Get(g)->m_ExName.ICmp(ext) == 0)
                group = m_Samples.Get(g);
        if (!group) {
            group = new BFeatureFileSample();
            group->m_ExName = ext;
            m_Samples.Add(group);
        }
        group->m_Files.Add(file);
    }
    // Walking backwards keeps the unvisited indices valid while groups are removed. A group of one
    // sample cannot be learned from.
    for (u32 g = m_Samples.Count(); g-- > 0;) {
        if (m_Samples.Get(g)->m_Files.Count() < 2) {
            delete m_Samples.Get(g);
            m_Samples.Remove(g);
        }
    }
}

// Appends the learned nodes to the list it already holds and returns it even when it is empty,
// unlike GetFeatureList.
BList<BFileFeature*>* KXMakeFeature::Make() {
    for (u32 g = 0; g < m_Samples.Count(); ++g)
        if (BFileFeature* node = MakeOne(m_Samples.Get(g)))
            m_Features.Add(node);
    return &m_Features;
}

// The minimum is fixed at 1024 and the maximum is twice the largest sample. The cast keeps only
// the low 32 bits, so a sample over 2 GiB wraps.
BFileFeature* KXMakeFeature::MakeOne(BFeatureFileSample* group) {
    if (!group || group->m_Files.Count() < 2)
        return nullptr;
    auto* node = new BFileFeature();
    node->m_ExName = group->m_ExName;
    node->m_Min = 1024;
    u64 largest = 0;
    for (u32 i = 0; i < group->m_Files.Count(); ++i) {
        IBFile* file = group->m_Files.Get(i);
        if (file && file->Open(ACCESS_READ, BDT_UNKNOWN)) {
            const u64 size = file->Size();
            largest = size > largest ? size : largest;
            file->Close();
        }
    }
    node->m_Max = u32(largest * 2);  // kept in 32 bits
    // The first two samples seed every offset where they agree; each further sample removes the
    // offsets where it differs. Example: three samples agreeing at 0-3 and 10, with the third
    // differing at 10, leave offsets 0-3.
    bool ok = GetFileFeatureHead(group->m_Files.Get(0), group->m_Files.Get(1), node);
    for (u32 i = 2; ok && i < group->m_Files.Count(); ++i)
        ok = GetFileFeatureHead(group->m_Files.Get(i), node);
    if (ok && node->m_Items.Count() > kMaxLearnedItems) {
        // Zero bytes are the weakest evidence: they go first, until fewer than 20 items remain.
        for (u32 i = 0; i < node->m_Items.Count() && node->m_Items.Count() >= kMaxLearnedItems;) {
            if (node->m_Items.Get(i).m_Value == 0)
                node->m_Items.Remove(i);
            else
                ++i;
        }
        // Items stay in offset order, so when the zeros run out first the cut keeps the 20 lowest
        // offsets.
        while (node->m_Items.Count() > kMaxLearnedItems)
            node->m_Items.Remove(node->m_Items.Count() - 1);
    }
    // Fewer than 5 items are too weak to identify a type, so the node is freed.
    if (!ok || node->m_Items.Count() < kMinLearnedItems) {
        FreeFeature(node);
        return nullptr;
    }
    return node;
}

// Adds an item at each offset where both samples agree, in increasing offset order, after any
// items the node already has. False when no byte agrees.
bool KXMakeFeature::GetFileFeatureHead(IBFile* a, IBFile* b, BFileFeature* feature) {
    u8 first[kLearnBytes], second[kLearnBytes];
    if (!feature || !ReadLearnBytes(a, first) || !ReadLearnBytes(b, second))
        return false;
    for (u32 i = 0; i < kLearnBytes; ++i) {
        if (first[i] == second[i]) {
            BFeatureItem item;
            item.m_Kind = BFeatureItem::kHead;
            item.m_Offset = i;
            item.m_Value = first[i];
            feature->m_Items.Add(item);
        }
    }
    return feature->m_Items.Count() != 0;
}

bool KXMakeFeature::GetFileFeatureHead(IBFile* file, BFileFeature* feature) {
    u8 bytes[kLearnBytes];
    if (!feature || !ReadLearnBytes(file, bytes))
        return false;
    // Walking backwards lets removals not skip items; items whose offset lies beyond the 512 bytes
    // compared are removed too.
    for (u32 i = feature->m_Items.Count(); i-- > 0;) {
        const BFeatureItem& item = feature->m_Items.Get(i);
        if (item.m_Offset >= kLearnBytes || bytes[item.m_Offset] != item.m_Value)
            feature->m_Items.Remove(i);
    }
    return feature->m_Items.Count() != 0;
}
