// The feature file: text parsing rules, save/load round trips (text and binary), lookups, the learner,
// and the built-in tables (checked against real files of each type made by Debian's tools).
#include "kx_feature.h"

#include "fixtures.h"
#include "kx_carving_test_support.h"
#include "memory_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using carving::fs::path;

// Plain snapshot of one BFileFeature, so that whole feature lists can be compared with == and
// printed by gtest; items keep the list's order as (kind, offset, byte value) triples.
struct Node {
    std::string ext;
    u32 min, max;
    std::vector<std::tuple<i32, u32, u8>> items;  // kind, offset, byte
    bool operator==(const Node&) const = default;
};

// Copies the learner's feature list into Nodes. A null list from GetFeatureList gives an empty
// vector, so "no list" and "empty list" compare the same way.
std::vector<Node> Nodes(KXMakeFeature& f) {
    std::vector<Node> out;
    BList<BFileFeature*>* list = f.GetFeatureList();
    for (u32 i = 0; list && i < list->Count(); ++i) {
        BFileFeature* n = list->Get(i);
        Node node{BString(n->m_ExName).ToStr(), n->m_Min, n->m_Max, {}};
        for (u32 k = 0; k < n->m_Items.Count(); ++k)
            node.items.emplace_back(n->m_Items.Get(k).m_Kind, n->m_Items.Get(k).m_Offset, n->m_Items.Get(k).m_Value);
        out.push_back(node);
    }
    return out;
}

// Builds UTF-16LE text with an FF FE byte order mark by following each char with a zero byte. It
// is only right for ASCII input: "ab" becomes FF FE 61 00 62 00.
std::string Utf16(const std::string& ascii) {
    std::string out("\xFF\xFE", 2);
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Each test gets its own fresh directory from mkdtemp. TearDown removes it with all its contents,
// using the error_code overload so a failed removal does not throw.
class FeatureFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (carving::fs::temp_directory_path() / "kx_feature_XXXXXX").string();
        m_Dir = mkdtemp(tmpl.data());
    }
    void TearDown() override {
        std::error_code ec;
        carving::fs::remove_all(m_Dir, ec);
    }
    // KXMakeFeature takes BString paths, so file names in the temp directory are converted here.
    BString Path(const char* name) { return BString((m_Dir / name).string().c_str()); }
    path m_Dir;
};

// Shorthands for the two item kinds, used in expected Node tables.
constexpr i32 H = BFeatureItem::kHead;
constexpr i32 T = BFeatureItem::kTail;

TEST_F(FeatureFileTest, TextRules) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<Node> nodes;
    };
    // Each case gives the raw text and the nodes it must yield; LoadText is expected to return
    // true exactly when at least one node survives.
    const std::vector<Case> cases = {
        {"lower case and blanks read like the compact form",
         "[node]\r\nexname = jpg\r\n min = 10 \r\nMax=20\r\nhead = { 1 , D8 }\r\n[node_end]\r\n",
         {{"jpg", 10, 20, {{H, 1, 0xD8}}}}},
        {"low 8 bits of a byte value; a value without braces gives {0,0}",
         "[NODE]\nEXNAME=a\nHEAD={0,1ff}\nHEAD=12345\nTAIL={7,0x2a}\n[NODE_END]\n",
         {{"a", 0, 0, {{H, 0, 0xFF}, {H, 0, 0}, {T, 7, 0x2A}}}}},
        {"a MIN with nothing after = is too short and ignored; MIN without digits is 0",
         "[NODE]\nEXNAME=b\nMAX=5\nMIN=\nMIN=7\nMIN=xyz\n[NODE_END]\n", {{"b", 0, 5, {}}}},
        {"later EXNAME and MAX override; a sign and overflow as an unsigned conversion",
         "[NODE]\nEXNAME=c\nEXNAME=d\nMAX=-1\nMIN=99999999999\n[NODE_END]\n", {{"d", 0xFFFFFFFFu, 0xFFFFFFFFu, {}}}},
        {"SCAN=NO anywhere in a node drops it; outside a node it does nothing",
         "scan = no\n[NODE]\nEXNAME=e\n[NODE_END]\n[NODE]\nEXNAME=f\n s c a n = N o \nHEAD={0,1}\n[NODE_END]\n",
         {{"e", 0, 0, {}}}},
        {"a last node without [NODE_END] is dropped", "[NODE]\nEXNAME=g\n[NODE_END]\n[NODE]\nEXNAME=h\n",
         {{"g", 0, 0, {}}}},
        {"lines outside nodes, unknown keys and a second [NODE] are ignored",
         "junk line\nEXNAME=zz\n[NODE]\nCOLOR=red\n[NODE]\nEXNAME=i\n[NODE_END]\nHEAD={1,2}\n", {{"i", 0, 0, {}}}},
        {"tabs stay in values", "[NODE]\nEXNAME=\tj\n[NODE_END]\n", {{"\tj", 0, 0, {}}}},
        {"a value whose comma comes first reads as {0,0}", "[NODE]\nEXNAME=k\nHEAD=,{12}3\n[NODE_END]\n",
         {{"k", 0, 0, {{H, 0, 0}}}}},
    };
    for (const Case& c : cases) {
        // Every case is read three ways: raw bytes, with a UTF-8 byte order mark in front, and as
        // UTF-16LE with its mark. The parser must give the same nodes in all three.
        for (int encoding = 0; encoding < 3; ++encoding) {
            SCOPED_TRACE(std::string(c.what) + " / encoding " + std::to_string(encoding));
            const std::string bytes = encoding == 0 ? c.text : encoding == 1 ? "\xEF\xBB\xBF" + c.text : Utf16(c.text);
            carving::WriteFile(m_Dir / "f.txt", bytes);
            // A fresh object for each run, because LoadText appends to the list it already holds.
            KXMakeFeature f;
            EXPECT_EQ(f.LoadText(Path("f.txt")), !c.nodes.empty());
            EXPECT_EQ(Nodes(f), c.nodes);
        }
    }
}

// A missing or zero-length file returns false whatever the list holds. Any other file returns
// whether the list holds nodes after reading, so a file whose only node is dropped fails first and
// succeeds once a.txt is loaded.
TEST_F(FeatureFileTest, LoadAppendsAndMissingOrEmptyFilesKeepTheList) {
    carving::WriteFile(m_Dir / "a.txt", "[NODE]\nEXNAME=jpg\nMIN=1\nMAX=2\n[NODE_END]\n");
    carving::WriteFile(m_Dir / "dropped.txt", "[NODE]\nEXNAME=x\nSCAN=NO\n[NODE_END]\n");
    carving::WriteFile(m_Dir / "empty.txt", "");
    carving::WriteFile(m_Dir / "blank.txt", "\r\n\r\n  \r\n");
    KXMakeFeature f;
    EXPECT_FALSE(f.LoadText(Path("missing.txt")));
    EXPECT_EQ(f.GetFeatureList(), nullptr);
    EXPECT_FALSE(f.LoadText(Path("dropped.txt")));
    EXPECT_TRUE(f.LoadText(Path("a.txt")));
    EXPECT_FALSE(f.LoadText(Path("missing.txt")));
    EXPECT_FALSE(f.LoadText(Path("empty.txt")));
    EXPECT_TRUE(f.LoadText(Path("blank.txt")));  // nothing read, earlier nodes still there
    EXPECT_TRUE(f.LoadText(Path("dropped.txt")));
    EXPECT_TRUE(f.LoadText(Path("a.txt")));
    // a.txt loaded twice leaves two identical jpg nodes: loading appends duplicates rather than
    // merging them.
    EXPECT_EQ(Nodes(f).size(), 2u);
}

TEST_F(FeatureFileTest, LookupsAndTypeSelection) {
    carving::WriteFile(m_Dir / "f.txt", "[NODE]\nEXNAME=jpg\nMIN=1\nMAX=2\n[NODE_END]\n[NODE]\nEXNAME=JPG\nMIN=3\nMAX=4\n"
                                        "[NODE_END]\n[NODE]\nEXNAME=png\nMAX=9\n[NODE_END]\n");
    KXMakeFeature f;
    ASSERT_TRUE(f.LoadText(Path("f.txt")));
    u32 min = 77, max = 77;
    // Lookup ignores case and the first node in file order wins, so "Jpg" gets jpg's 1 and 2, not
    // JPG's 3 and 4.
    EXPECT_TRUE(f.GetFileTypeSize(BString(u"Jpg"), min, max));
    EXPECT_EQ(min, 1u);
    EXPECT_EQ(max, 2u);
    min = max = 77;
    // On a miss the outputs keep their old values (77).
    EXPECT_FALSE(f.GetFileTypeSize(BString(u"gif"), min, max));
    EXPECT_EQ(min, 77u);
    // A null type list keeps every node.
    f.SetFileType(nullptr);
    EXPECT_EQ(Nodes(f).size(), 3u);
    BList<BString> types;
    types.Add(BString(u"PNG"));
    // Filtering keeps nodes whose extension matches a listed type, ignoring case: "PNG" keeps only
    // "png".
    f.SetFileType(&types);
    ASSERT_EQ(Nodes(f).size(), 1u);
    EXPECT_EQ(Nodes(f)[0].ext, "png");
    BList<BString> none;
    // An empty type list leaves no list at all, and both savers then report failure.
    f.SetFileType(&none);
    EXPECT_EQ(f.GetFeatureList(), nullptr);
    EXPECT_FALSE(f.SaveText(Path("out.txt")));
    EXPECT_FALSE(f.Save(Path("out.bin")));
}

TEST_F(FeatureFileTest, SaveTextAndBinaryRoundTrips) {
    // The input covers MAX at the u32 limit, a TAIL offset above 255, items not grouped by kind,
    // and a non-ASCII UTF-8 name.
    carving::WriteFile(m_Dir / "f.txt", "[NODE]\nEXNAME=Mp3\nMIN=1024\nMAX=4294967295\nHEAD={0,49}\nTAIL={300,0}\n"
                                        "HEAD={2,33}\n[NODE_END]\n[NODE]\nEXNAME=\xE4\xB8\xAD\n[NODE_END]\n");
    KXMakeFeature f;
    ASSERT_TRUE(f.LoadText(Path("f.txt")));
    const std::vector<Node> original = Nodes(f);
    ASSERT_EQ(original.size(), 2u);
    ASSERT_TRUE(f.SaveText(Path("saved.txt")));
    const std::string saved = carving::ReadFile(m_Dir / "saved.txt");
    ASSERT_GE(saved.size(), 2u);
    // SaveText writes UTF-16LE with its byte order mark.
    EXPECT_EQ(saved.substr(0, 2), "\xFF\xFE");
    // The pattern's mark is cut off so it can be found in the body. Items are written in stored
    // order, one per CRLF line.
    EXPECT_NE(saved.find(Utf16("HEAD={0,49}\r\nTAIL={300,0}\r\n").substr(2)), std::string::npos);
    KXMakeFeature again;
    ASSERT_TRUE(again.LoadText(Path("saved.txt")));
    // Reloading the saved text gives identical nodes, including the non-ASCII name.
    EXPECT_EQ(Nodes(again), original);
    // Saving replaces the old content.
    carving::WriteFile(m_Dir / "saved.txt", std::string(100000, 'x'));
    ASSERT_TRUE(f.SaveText(Path("saved.txt")));
    // Saving over a 100000-byte file gives exactly the earlier bytes, so the old file is truncated
    // and not overwritten in place.
    EXPECT_EQ(carving::ReadFile(m_Dir / "saved.txt"), saved);

    ASSERT_TRUE(f.Save(Path("saved.bin")));
    KXMakeFeature binary;
    ASSERT_NE(binary.Load(Path("saved.bin")), nullptr);
    EXPECT_EQ(Nodes(binary), original);
    // A truncated binary file keeps the complete records before the cut.
    const std::string bin = carving::ReadFile(m_Dir / "saved.bin");
    // The last five bytes fall inside the final record, so only the first node survives; Load
    // still succeeds.
    carving::WriteFile(m_Dir / "cut.bin", bin.substr(0, bin.size() - 5));
    KXMakeFeature cut;
    ASSERT_NE(cut.Load(Path("cut.bin")), nullptr);
    EXPECT_EQ(Nodes(cut), std::vector<Node>{original[0]});
    EXPECT_EQ(KXMakeFeature().Load(Path("missing.bin")), nullptr);
}

// Samples are grouped by extension, ignoring case. Only groups with at least two samples, all at
// least 512 bytes long, that share head bytes become nodes.
TEST(FeatureLearnerTest, LearnsHeadBytesSharedBySamples) {
    // Each MemoryFile is heap-made and released at the end of the test through Release.
    auto file = [](std::vector<u8> bytes, const char16_t* name) {
        return new korvel::test::MemoryFile(std::move(bytes), false, name);
    };
    std::vector<u8> nonzero(600, 0x41);
    std::vector<u8> other(600, 0x42);
    std::vector<u8> mixed(512, 0x41);
    for (u32 i = 0; i < 512; i += 2)
        mixed[i] = 0;  // 256 shared zero bytes and 256 shared 0x41 bytes with itself
    // One byte short of 512, which drops the whole sh group.
    std::vector<u8> shortFile(511, 0x41);
    std::vector<IBFile*> files = {file(nonzero, u"a.abc"), file(nonzero, u"b.ABC"), file(other, u"c.xyz"),
                                  file(nonzero, u"d.xyz"), file(shortFile, u"e.sh"), file(nonzero, u"f.sh"),
                                  file(mixed, u"g.mix"), file(mixed, u"h.mix"), file(nonzero, u"lonely.one")};
    BList<IBFile*> list;
    for (IBFile* f : files)
        list.Add(f);
    KXMakeFeature learner;
    // The file list must be set before Make runs.
    learner.SetFileList(&list);
    // Make's result is also what GetFeatureList returns, which Nodes reads below.
    BList<BFileFeature*>* made = learner.Make();
    ASSERT_NE(made, nullptr);
    const std::vector<Node> nodes = Nodes(learner);
    ASSERT_EQ(nodes.size(), 2u);  // xyz: nothing shared; sh: a short sample; one: a single sample
    EXPECT_EQ(nodes[0].ext, "abc");
    // Both abc samples are 600 bytes; the learned node gets min 1024 and max 1200.
    EXPECT_EQ(nodes[0].min, 1024u);
    EXPECT_EQ(nodes[0].max, 1200u);
    // All 512 head bytes match, but only 20 items are kept: offsets 0 to 19 in order.
    ASSERT_EQ(nodes[0].items.size(), 20u);
    for (u32 i = 0; i < 20; ++i)
        EXPECT_EQ(nodes[0].items[i], std::make_tuple(H, i, u8(0x41)));
    // Zero bytes go first: what stays is all non-zero.
    EXPECT_EQ(nodes[1].ext, "mix");
    ASSERT_EQ(nodes[1].items.size(), 20u);
    for (const auto& item : nodes[1].items)
        EXPECT_EQ(std::get<2>(item), 0x41);

    const std::string out = (carving::fs::temp_directory_path() / "kx_learned_feature.txt").string();
    // The static helper learns from the same list and writes a text file; reading it back gives
    // the same two nodes.
    EXPECT_TRUE(KXRecovery::MakeFeature(&list, BString(out.c_str())));
    KXMakeFeature reread;
    EXPECT_TRUE(reread.LoadText(BString(out.c_str())));
    EXPECT_EQ(Nodes(reread).size(), 2u);
    // The file lies outside any fixture directory, so it is removed by hand.
    std::remove(out.c_str());
    for (IBFile* f : files)
        f->Release();
}

// The built-in table must hold exactly these 53 nodes in this order, duplicates and upper-case
// names included. Every node has min 1024 and 1 to 20 head items, at strictly increasing offsets
// within the first 512 bytes.
TEST(BuiltInFeatureTest, TablesHoldTheirNodes) {
    const path config = carving::SourceDir() / "resources/config";
    KXMakeFeature f;
    ASSERT_TRUE(f.LoadText(BString((config / "Feature.txt").string().c_str())));
    const std::vector<Node> nodes = Nodes(f);
    const std::vector<std::string> order = {
        "max", "rar", "bmp", "cpt", "eps", "gif", "jpf", "jpg", "pcx", "pxr", "png", "psb", "psd",
        "pdf", "3gp", "avi", "flv", "kux", "mov", "mp4", "mp4", "mp4", "mpg", "rmvb", "swf", "vob", "wmv", "aac",
        "amr", "flac", "m4a", "m4r", "mmf", "mp2", "mp3", "ogg", "wav", "wv", "wma", "iff", "tga",
        "tif", "vsd", "xls", "xlsx", "ppt", "pptx", "doc", "docx", "JPG", "JPG", "MOV", "MOV"};
    ASSERT_EQ(nodes.size(), order.size());
    // These track the extremes of max across all nodes and are checked after the loop.
    u32 smallestMax = 0xFFFFFFFFu, largestMax = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(order[i]);
        EXPECT_EQ(nodes[i].ext, order[i]);
        EXPECT_EQ(nodes[i].min, 1024u);
        smallestMax = std::min(smallestMax, nodes[i].max);
        largestMax = std::max(largestMax, nodes[i].max);
        ASSERT_FALSE(nodes[i].items.empty());
        EXPECT_LE(nodes[i].items.size(), 20u);
        u32 last = 0;
        for (size_t k = 0; k < nodes[i].items.size(); ++k) {
            const auto& [kind, offset, value] = nodes[i].items[k];
            EXPECT_EQ(kind, H);
            EXPECT_LE(offset, 511u);
            if (k)
                EXPECT_GT(offset, last);
            last = offset;
        }
    }
    EXPECT_EQ(smallestMax, 29262u);
    EXPECT_EQ(largestMax, 4294967295u);
    // PDF: only the fixed "%PDF-" header; PNG: the signature and the IHDR chunk that must follow it
    // (length 13, type "IHDR"), whatever the colour type and bit depth.
    const Node pdf{"pdf", 1024, 22191464, {{H, 0, 0x25}, {H, 1, 0x50}, {H, 2, 0x44}, {H, 3, 0x46}, {H, 4, 0x2D}}};
    // Index 13 of the order list is pdf, and index 10 is png.
    EXPECT_EQ(nodes[13], pdf);
    const Node png{"png", 1024, 3716790, {{H, 0, 0x89}, {H, 1, 0x50}, {H, 2, 0x4E}, {H, 3, 0x47}, {H, 4, 0x0D},
                                          {H, 5, 0x0A}, {H, 6, 0x1A}, {H, 7, 0x0A}, {H, 8, 0}, {H, 9, 0},
                                          {H, 10, 0}, {H, 11, 0x0D}, {H, 12, 0x49}, {H, 13, 0x48}, {H, 14, 0x44},
                                          {H, 15, 0x52}}};
    EXPECT_EQ(nodes[10], png);

    // The deep table holds size limits only: four nodes with no items, and doc and xls have a 4096
    // minimum.
    KXMakeFeature deep;
    ASSERT_TRUE(deep.LoadText(BString((config / "DeepConfig.txt").string().c_str())));
    const std::vector<Node> sizes = {{"jpg", 0, 1891994, {}}, {"bmp", 0, 2880108, {}},
                                     {"doc", 4096, 2880108, {}}, {"xls", 4096, 2880108, {}}};
    EXPECT_EQ(Nodes(deep), sizes);
}

// Every real sample is claimed, among the nodes in file order, by a node of its own type: the node's
// extension is the sample's own (ignoring case). Where a container's first 512 bytes cannot tell its
// type, any node of that container family may claim it (the typed carvers tell Word and Excel apart):
// compound files (doc, xls, ppt and the other compound-file types), ZIP packages (the Office Open
// types), ASF (wma, wmv), MPEG-4 audio (m4a, m4r) and the JPEG 2000 signature box (jp2, jpf).
TEST(BuiltInFeatureTest, RealSamplesMatchTheirNodes) {
    const std::string dir = korvel::test::fixturePath("carving-samples");
    // The test is skipped when the sample directory is absent.
    if (dir.empty() || !carving::fs::is_directory(dir))
        KORVEL_ABSENT_FIXTURE("carving-samples");
    KXMakeFeature f;
    ASSERT_TRUE(f.LoadText(BString((carving::SourceDir() / "resources/config/Feature.txt").string().c_str())));
    const std::vector<std::set<std::string>> families = {
        {"doc", "xls", "ppt", "max", "vsd"}, {"docx", "xlsx", "pptx"}, {"wma", "wmv"}, {"m4a", "m4r"}, {"jp2", "jpf"}};
    auto lower = [](std::string s) {
        for (char& c : s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    auto sameType = [&](const std::string& node, const std::string& ext) {
        if (node == ext)
            return true;
        for (const auto& family : families)
            if (family.count(node) && family.count(ext))
                return true;
        return false;
    };
    BList<BFileFeature*>* nodes = f.GetFeatureList();
    u32 checked = 0;
    for (const auto& entry : carving::fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Hidden entries are skipped; real samples never start with a dot.
        if (name[0] == '.')
            continue;
        SCOPED_TRACE(name);
        // Only the first 512 bytes are matched, the range every built-in item lies in.
        const std::string bytes = carving::ReadFile(entry.path()).substr(0, 512);
        std::string first;
        // Nodes are tried in file order and the first one whose every item matches claims the
        // sample. An item past the sample's end fails the match.
        for (u32 i = 0; i < nodes->Count() && first.empty(); ++i) {
            BFileFeature* n = nodes->Get(i);
            bool all = true;
            for (u32 k = 0; k < n->m_Items.Count() && all; ++k) {
                const BFeatureItem& item = n->m_Items.Get(k);
                all = item.m_Offset < bytes.size() && u8(bytes[item.m_Offset]) == item.m_Value;
            }
            if (all)
                first = lower(BString(n->m_ExName).ToStr());
        }
        // The extension is the text after the last dot. A name with no dot gives npos + 1 = 0, the
        // whole name.
        const std::string ext = lower(name.substr(name.rfind('.') + 1));
        // An empty first means no node claimed the sample, which fails unless the extension is
        // also empty.
        EXPECT_TRUE(sameType(first, ext)) << "claimed by \"" << first << "\"";
        ++checked;
    }
    // At least 30 samples are required, so a nearly empty directory cannot pass.
    EXPECT_GE(checked, 30u);
}

}  // namespace
