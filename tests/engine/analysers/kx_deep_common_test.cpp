// The signature parser and the feature-table carver, over small images made here: carver order and
// folders, bucket priority, where pending files end, MAX and device-end bounds, restart offsets, stops.
#include "kx_analyze_file.h"
#include "kx_deep_common.h"
#include "kx_deep_size.h"

#include "kx_carving_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace carving;

std::string Node(const char* ext, u32 max, const std::vector<std::pair<u32, u8>>& heads, u32 min = 1024) {
    std::string s = std::string("[NODE]\r\nEXNAME=") + ext + "\r\nMIN=" + std::to_string(min) +
                    "\r\nMAX=" + std::to_string(max) + "\r\n";
    char line[64];
    for (auto [o, b] : heads) {
        std::snprintf(line, sizeof line, "HEAD={%u,%x}\r\n", o, b);
        s += line;
    }
    return s + "[NODE_END]\r\n";
}

std::vector<u8> Head(std::initializer_list<u8> bytes) { return std::vector<u8>(bytes); }

class SignatureTest : public ::testing::Test {
protected:
    void SetUp() override { DataFolder::Get(); }
};

TEST_F(SignatureTest, CarversFoldersAndSizeTable) {
    DataFolder::Get().UseFeatures();
    EXPECT_TRUE(CDeepFileSize::IsNeedScan(BString(u"JPG")));
    EXPECT_FALSE(CDeepFileSize::IsNeedScan(BString(u"png")));
    u32 min = 0, max = 0;
    EXPECT_TRUE(CDeepFileSize::GetFileTypeSize(BString(u"DOC"), min, max));
    EXPECT_EQ(min, 4096u);
    EXPECT_EQ(max, 2880108u);

    Image image(Filler(1 << 20));
    Host host;
    KXDeep::m_FileIndex = 0;
    auto* parser = static_cast<fz_CAnalyzeFile*>(KXCreateSignatureParser(image.Device(), &host));
    ASSERT_NE(parser, nullptr);
    // bmp, jpg, xls, doc in feature-file order, the two upper-case JPG nodes, then the feature table.
    EXPECT_EQ(parser->GetCarverCount(), 7u);
    std::vector<std::string> folders;
    void* root = nullptr;
    ASSERT_TRUE(image.Device()->GetFileManager()->GetRoot(root));
    for (BFileInfor* c = static_cast<BFileInfor*>(root)->m_Child; c; c = c->m_Brother)
        if (c->m_ID != BFileManager::kNoParentFolderID)
            folders.insert(folders.begin(), BString(c->m_Name).ToStr());  // folders list newest first
    EXPECT_EQ(folders, (std::vector<std::string>{"bmp", "jpg", "xls", "doc", "JPG", "JPG", "COMMON"}));
    parser->Release();

    BList<BString> onlyJpg;
    onlyJpg.Add(BString(u"JPG"));
    KXRecovery::SetScanFileType(&onlyJpg);
    Image other(Filler(1 << 20));
    parser = static_cast<fz_CAnalyzeFile*>(KXCreateSignatureParser(other.Device(), &host));
    EXPECT_EQ(parser->GetCarverCount(), 2u);
    parser->Release();
    BList<BString> png;
    png.Add(BString(u"png"));
    KXRecovery::SetScanFileType(&png);
    Image third(Filler(1 << 20));
    parser = static_cast<fz_CAnalyzeFile*>(KXCreateSignatureParser(third.Device(), &host));
    EXPECT_EQ(parser->GetCarverCount(), 1u);
    parser->Release();
}

TEST_F(SignatureTest, BucketsAndListOrderDecideWhichNodeClaimsASector) {
    // "two" sits in a two-byte bucket, "one" in a one-byte bucket, "far" among the nodes without a byte
    // at offset 0, "past" has a byte beyond the sector and never matches. The user file's "usr" wins
    // over the equal "dup" of the built-in file.
    const std::string feature = Node("one", 100000, {{0, 0xAA}, {5, 0x01}}) + Node("two", 100000, {{0, 0xAA}, {1, 0xBB}}) +
                                Node("far", 100000, {{2, 0xCC}, {3, 0xDD}}) + Node("past", 100000, {{0, 0xEE}, {512, 1}}) +
                                Node("dup", 100000, {{0, 0x11}, {1, 0x22}});
    DataFolder::Get().UseFeatures(feature, Node("dup", 5000, {{0, 0x11}, {1, 0x22}}));
    std::vector<u8> bytes = Filler(1 << 20);
    Put(bytes, 10 * 512, Head({0xAA, 0xBB, 0, 0, 0, 0x01}));  // matches "one" and "two"
    Put(bytes, 40 * 512, Head({0xAA, 0x00, 0, 0, 0, 0x01}));  // "one" only
    Put(bytes, 80 * 512, Head({0x00, 0x00, 0xCC, 0xDD}));
    Put(bytes, 120 * 512, Head({0xEE}));
    Put(bytes, 160 * 512, Head({0x11, 0x22}));
    Image image(bytes);
    Host host;
    image.Scan(host);
    const auto results = image.Results();
    std::map<u64, std::string> bySector;
    for (const Carved& c : results)
        bySector[c.firstSector] = c.ext() + "/" + c.folder;
    EXPECT_EQ(bySector, (std::map<u64, std::string>{{10, "two/two"}, {40, "one/one"}, {80, "far/far"}, {160, "dup/dup"}}));
    EXPECT_EQ(At(results, 160)->size, 2500u);  // the user node (MAX 5000) won
    for (const Carved& c : results)
        EXPECT_EQ(c.name, std::to_string(c.id) + "." + c.ext());
}

TEST_F(SignatureTest, WherePendingFilesEnd) {
    const u32 max = 300000;
    DataFolder::Get().UseFeatures(Node("aaa", max, {{0, 0xA1}, {1, 0xA2}, {2, 0xA3}, {3, 0xA4}}) +
                                  Node("bbb", max, {{0, 0xB1}, {1, 0xB2}, {2, 0xB3}, {3, 0xB4}}));
    const auto a = Head({0xA1, 0xA2, 0xA3, 0xA4});
    const auto b = Head({0xB1, 0xB2, 0xB3, 0xB4});
    {
        std::vector<u8> bytes = Filler(4 << 20);
        const u64 s0 = 100, s1 = s0 + 200, s2 = s1 + 1;
        Put(bytes, s0 * 512, a);  // ended by s1, 102,400 bytes later (more than MIN)
        Put(bytes, s1 * 512, a);  // 512 bytes before s2: stays pending, ends at s2 when the sweep ends
        Put(bytes, s2 * 512, b);  // nothing after it: MAX / 2
        Image image(bytes);
        Host host;
        image.Scan(host, 1 << 20);
        const auto results = image.Results();
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(At(results, s0)->size, 102400u);
        EXPECT_EQ(At(results, s1)->size, 512u);
        EXPECT_EQ(At(results, s2)->size, max / 2);
    }
    {
        std::vector<u8> bytes = Filler(4 << 20);
        const u64 s0 = 10, s1 = s0 + 5 * max / 512 + 7, last = (4 << 20) / 512 - 100;
        Put(bytes, s0 * 512, a);   // next head 5 x MAX away: MAX bytes
        Put(bytes, s1 * 512, b);   // closed by the last head, beyond 2 x MAX: MAX bytes
        Put(bytes, last * 512, a); // MAX / 2 would pass the device end: bounded to it
        Image image(bytes);
        Host host;
        image.Scan(host, 1 << 20);
        const auto results = image.Results();
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(At(results, s0)->size, u64(max));
        EXPECT_EQ(At(results, s1)->size, u64(max));
        EXPECT_EQ(At(results, last)->size, 100u * 512);
    }
}

// A head of a few fixed bytes (an audio frame sync, say) turns up inside other files' data by chance:
// it ends pending files of its own type only, so a file never ends early at one that lies inside it.
TEST_F(SignatureTest, WeakHeadsEndOnlyPendingFilesOfTheirOwnType) {
    const u32 max = 4000000;
    DataFolder::Get().UseFeatures(Node("vid", max, {{4, 'f'}, {5, 't'}, {6, 'y'}, {7, 'p'}}) +
                                  Node("snd", max, {{0, 0xFF}, {1, 0xFD}}) + Node("pic", max, {{0, 0x89}, {1, 'P'}, {2, 'N'}, {3, 'G'}}));
    const auto vid = Head({0, 0, 0, 0x20, 'f', 't', 'y', 'p'});
    const auto snd = Head({0xFF, 0xFD});
    const auto pic = Head({0x89, 'P', 'N', 'G'});
    struct Case {
        const char* what;
        std::vector<std::pair<u64, std::vector<u8>>> heads;  // sector, bytes
        std::map<u64, u64> sizes;                            // first sector -> carved size
    };
    const std::vector<Case> cases = {
        {"weak heads inside a file of another type do not end it; the next strong head does",
         {{100, vid}, {300, snd}, {2000, snd}, {5000, pic}},
         {{100, (5000 - 100) * 512}, {300, (2000 - 300) * 512}, {2000, (5000 - 2000) * 512}, {5000, max / 2}}},
        {"a weak head after the last strong head: the file runs to the sweep's end rule",
         {{100, vid}, {9000, snd}},
         {{100, max / 2}, {9000, max / 2}}},
        {"a strong head ends a weak file",
         {{100, snd}, {400, pic}},
         {{100, 300 * 512}, {400, max / 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (u32 buffer : {1u << 20, 64u << 10}) {  // heads in one buffer, and heads in later buffers
            SCOPED_TRACE(buffer);
            std::vector<u8> bytes = Filler(16u << 20);
            for (const auto& [sector, head] : c.heads)
                Put(bytes, sector * 512, head);
            Image image(bytes);
            Host host;
            image.Scan(host, buffer);
            std::map<u64, u64> sizes;
            for (const Carved& r : image.Results())
                sizes[r.firstSector] = r.size;
            EXPECT_EQ(sizes, c.sizes);
        }
    }
}

TEST_F(SignatureTest, NearestLaterHeadEndsAPendingFile) {
    // One buffer holds A at 0, another A at 200 and a B at 50. The feature carver reports heads in
    // sector order, but with a typed carver earlier in the list the nearer head can come later in the
    // list; either way the file at 0 ends at the nearest head beyond MIN.
    DataFolder::Get().UseFeatures(Node("aaa", 10000000, {{0, 0xA1}, {1, 0xA2}, {2, 0xA3}}));
    std::vector<u8> bytes = Filler(1 << 20);
    Put(bytes, 0, Head({0xA1, 0xA2, 0xA3}));
    Put(bytes, 200 * 512, Head({0xA1, 0xA2, 0xA3}));
    std::vector<u8> jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
    Put(bytes, 50 * 512, jfif);
    BList<BString> types;
    types.Add(BString(u"JPG"));
    types.Add(BString(u"aaa"));
    KXRecovery::SetScanFileType(&types);
    Image image(bytes);
    Host host;
    image.Scan(host);
    const auto results = image.Results();
    ASSERT_NE(At(results, 0), nullptr);
    EXPECT_EQ(At(results, 0)->size, 50u * 512);
}

TEST_F(SignatureTest, TwentyOnePendingHeadsFlushTheOlderOnes) {
    DataFolder::Get().UseFeatures(Node("aaa", 1000000, {{0, 0xA1}, {1, 0xA2}}, 100000));
    Image image(Filler(1 << 20));
    Host host;
    auto* carver = new BDeepCommon(image.Device());
    KXAnalyzeBuffer buffer(512, 64);
    std::memset(buffer.GetBuffer(0), 0x5A, 512 * 64);
    for (u32 i = 0; i < 21; ++i) {
        buffer.GetBuffer(i)[0] = 0xA1;
        buffer.GetBuffer(i)[1] = 0xA2;
    }
    image.Device()->GetFileManager()->SetCallback(&host);
    BList<BCommonFileHead> found;
    {
        Image empty(Filler(4096));  // every sweep starts with an empty head record
        Host quiet;
        empty.Scan(quiet);
    }
    carver->AnalyzeHead(0, &buffer, found);
    EXPECT_EQ(found.Count(), 21u);
    EXPECT_EQ(carver->PendingCount(), 1u);  // the 20 older ones ended at the next head each
    EXPECT_EQ(carver->SafeRestartOffset(1u << 30), 20u * 512);
    carver->Clear();
    EXPECT_EQ(carver->SafeRestartOffset(777), 777u);
    carver->Release();
}

TEST_F(SignatureTest, RestartOffsetIsTheEarliestPendingHead) {
    DataFolder::Get().UseFeatures(Node("aaa", 100000000, {{0, 0xA1}, {1, 0xA2}}));
    std::vector<u8> bytes = Filler(12 << 20);
    Put(bytes, 5120000, Head({0xA1, 0xA2}));
    Image image(bytes);
    Host host;
    host.m_StopAt = 60;  // the sweep polls once per buffer, the parser once per carver: ~30 buffers
    const u64 restart = image.Scan(host, 256 << 10);
    EXPECT_EQ(restart, 5120000u / (256 << 10) * (256 << 10));
    EXPECT_TRUE(image.Results().empty());  // a stopped sweep makes no files from pending heads
}

}  // namespace
