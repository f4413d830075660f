// The NTFS rebuild parser: its allocation index, record placement, and rebuilds of a volume formatted
// over and of a disk whose partition table and boot sector are gone.
#include "kx_ntfs_format.h"

#include "kx_analyze.h"
#include "kx_ntfs_test_util.h"
#include "kx_recovery.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korvel::test;

namespace {

// A parser in sweep mode over a blank device (not NTFS), for the index and placement rules.
struct BlankParser {
    ntfs::Device dev;
    ntfs::Host host;
    KXNTFSFormat* parser = nullptr;
    explicit BlankParser(size_t bytes = 1 << 20) {
        ntfs::OpenBytes(std::vector<u8>(bytes, 0), dev);
        parser = new KXNTFSFormat(dev.device, &host);
    }
    ~BlankParser() { parser->Release(); }
};

constexpr u64 MiB = 1024 * 1024;

// The child volumes a rebuild sweep left under a device, by start.
std::vector<KXDevice*> Children(KXDevice* device) {
    std::vector<KXDevice*> out;
    for (IBDevice* c = device->GetChild(); c; c = c->GetBrother())
        if (c->GetShowName().ICmp(BString(u"Deep")) != 0)
            out.push_back(dynamic_cast<KXDevice*>(c));
    return out;
}

bool RunRebuild(KXDevice* device, ntfs::Host& host) {
    IBScan* scan = KXRecovery::CreateScanObject(device, &host, BST_REBUILD, BFS_UNKNOWN);
    if (!scan)
        return false;
    const bool ok = scan->Scan();
    KXRecovery::DeleteScanObject(scan);
    return ok;
}

// A quick format over a populated volume, with the same cluster size or another one: the old records
// name their clusters in the old cluster size, so a file is listed with bytes only through the cluster
// size the old folders' index blocks (or the old $MFT record) establish. No listed file bearing a
// planted path holds other bytes, and most come back, in a child of the old cluster size. Where nothing
// tells the old cluster size (small folders whose indexes stay in their records), only the files whose
// content lies in their records come back.
TEST(KXNTFSFormatTest, OldRecordsGetBytesOnlyThroughTheirOwnClusterSize) {
    struct Row {
        const char* image;
        double share;      // of the planted files that must come back intact
        u32 clusterSize;  // of the child they come back in: the old format's
    } rows[] = {{"ntfs_reformatted.img", 0.9, 4096},
                {"ntfs_relayout.img", 0.9, 1024},
                {"ntfs_relayout_small.img", 0.4, 4096}};  // the two files held in their records
    OptionalFixtures optional;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        if (!optional.Have(row.image))
            continue;
        const std::string image = fixturePath(row.image);
        const Manifest m = readManifest(image);
        SourceGuard guard(image);
        ntfs::Device dev;
        ASSERT_TRUE(ntfs::OpenImage(image, dev));
        ntfs::Host host;
        ASSERT_TRUE(RunRebuild(dev.device, host));
        std::map<std::string, const ManifestEntry*> planted;
        for (const ManifestEntry& e : m.entries)
            if (!e.directory)
                planted[e.path] = &e;
        std::set<std::string> back;
        u32 listed = 0;
        for (KXDevice* child : Children(dev.device)) {
            BFileManager* manager = child->GetFileManager();
            for (const auto& [path, record] : ntfs::ByPath(manager)) {
                auto it = planted.find(path);
                std::string content;
                if (it == planted.end() || !ntfs::ReadContent(manager, record, content))
                    continue;
                ++listed;
                const bool same = sha256Bytes(content.data(), content.size()) == it->second->sha256;
                EXPECT_TRUE(same) << path << " is listed with other bytes (cluster size " << child->GetClusterSize() << ")";
                if (same)
                    back.insert(path);
                EXPECT_EQ(child->GetClusterSize(), row.clusterSize) << path;
            }
        }
        std::cout << row.image << ": " << back.size() << " of " << planted.size() << " back intact, " << listed
                  << " listed readable\n";
        EXPECT_GE(double(back.size()), row.share * double(planted.size()));
    }
    KORVEL_SKIP_IF_PARTIAL(optional);
}

}  // namespace

TEST(KXNTFSFormatIndexTest, MergesAndAnswersRangeQueries) {
    BlankParser p;
    KXNTFSFormat& f = *p.parser;
    EXPECT_FALSE(f.IsKnownVolume());
    f.AddAllocatedRange(30, 40);
    f.AddAllocatedRange(10, 20);
    f.AddAllocatedRange(0, 10);
    f.AddAllocatedRange(50, 50);  // empty: dropped
    f.BuildAllocatedRangeIndex();
    ASSERT_EQ(f.AllocatedRanges().size(), 2u);
    EXPECT_EQ(f.AllocatedRanges()[0].m_End, 20u);
    EXPECT_EQ(f.AllocatedRanges()[1].m_Start, 30u);

    EXPECT_FALSE(f.IsRangeFullyAllocated(5, 0));
    EXPECT_TRUE(f.IsRangeFullyAllocated(2, 18));
    EXPECT_FALSE(f.IsRangeFullyAllocated(15, 20));  // crosses the gap 20..30
    EXPECT_FALSE(f.IsRangeFullyAllocated(~u64(0) - 1, 5));

    u64 cursor = 5, start = 0, end = 0;
    ASSERT_TRUE(f.GetNextUnallocatedRange(cursor, 100, start, end));  // moves past {0,20} first
    EXPECT_EQ(start, 20u);
    EXPECT_EQ(end, 30u);
    ASSERT_TRUE(f.GetNextUnallocatedRange(cursor, 100, start, end));
    EXPECT_EQ(start, 40u);
    EXPECT_EQ(end, 100u);
    EXPECT_FALSE(f.GetNextUnallocatedRange(cursor, 100, start, end));
}

TEST(KXNTFSFormatIndexTest, NoRangesGiveTheWholeSpanOnceAndSparseScanNeedsFewLargeGaps) {
    {
        BlankParser p;
        u64 cursor = 0, start = 0, end = 0;
        ASSERT_TRUE(p.parser->GetNextUnallocatedRange(cursor, 500, start, end));
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, 500u);
        EXPECT_FALSE(p.parser->GetNextUnallocatedRange(cursor, 500, start, end));
        EXPECT_FALSE(p.parser->ShouldUseSparseRawScan(4096 * MiB, 64 * MiB));
    }
    {
        // Three 100 MiB gaps on 4 GiB: sparse.
        BlankParser p;
        const u64 size = 4096 * MiB;
        p.parser->AddAllocatedRange(0, 1000 * MiB);
        p.parser->AddAllocatedRange(1100 * MiB, 2000 * MiB);
        p.parser->AddAllocatedRange(2100 * MiB, 3000 * MiB);
        p.parser->AddAllocatedRange(3100 * MiB, size);
        p.parser->BuildAllocatedRangeIndex();
        EXPECT_TRUE(p.parser->ShouldUseSparseRawScan(size, 64 * MiB));
        // A total gap of 1 GiB or more: no.
        BlankParser q;
        q.parser->AddAllocatedRange(0, 3072 * MiB);
        q.parser->BuildAllocatedRangeIndex();
        EXPECT_FALSE(q.parser->ShouldUseSparseRawScan(size, 64 * MiB));
    }
    {
        // 1025 gaps: no.
        BlankParser p;
        for (u64 i = 0; i < 1025; ++i)
            p.parser->AddAllocatedRange(i * 2 * MiB, i * 2 * MiB + MiB);
        p.parser->BuildAllocatedRangeIndex();
        EXPECT_FALSE(p.parser->ShouldUseSparseRawScan(2051 * MiB, MiB / 2));
    }
}

TEST(KXNTFSFormatIndexTest, MarksEverySectorATouchedByAnAllocatedByte) {
    BlankParser p;
    p.parser->AddAllocatedRange(4096 + 511, 4096 + 513);  // the last byte of sector 0, first of sector 1
    p.parser->AddAllocatedRange(4096 + 2048, 4096 + 2049);
    p.parser->BuildAllocatedRangeIndex();
    KXAnalyzeBuffer buffer(512, 8);
    p.parser->MarkAllocatedSectors(4096, &buffer);
    EXPECT_TRUE(buffer.IsScanedSecter(0));
    EXPECT_TRUE(buffer.IsScanedSecter(1));
    EXPECT_FALSE(buffer.IsScanedSecter(2));
    EXPECT_TRUE(buffer.IsScanedSecter(4));
    EXPECT_EQ(buffer.GetScanedSecterCount(), 3u);
}

TEST(KXNTFSFormatTest, SystemRecordsAreDroppedAndOthersWaitForAVolume) {
    BlankParser p;
    for (u64 id : {23u, 24u}) {
        BFileInfor* r = BFileInfor::MakeFileInfor();
        r->m_ID = id;
        p.parser->SaveFileInfor(r, 4096);
    }
    EXPECT_EQ(p.parser->PendingCount(), 1u);
    p.parser->Clear();
    EXPECT_EQ(p.parser->PendingCount(), 0u);
}

// A volume found by both its boot sector and its backup, on a disk: one child at the volume's start.
TEST(KXNTFSFormatTest, AVolumeOnADiskIsFoundOnceAtItsStart) {
    KORVEL_REQUIRE_FIXTURE("ntfs512.img");
    KORVEL_REQUIRE_FULL_CONTENT("ntfs512.img");
    std::vector<u8> volume = ntfs::ReadWholeFile(fixturePath("ntfs512.img"));
    ASSERT_GT(volume.size(), 1024u);
    std::vector<u8> disk(MiB + volume.size() + MiB, 0);
    std::memcpy(disk.data() + MiB, volume.data(), volume.size());
    ntfs::Device dev;
    ASSERT_TRUE(ntfs::OpenBytes(std::move(disk), dev));
    ntfs::Host host;
    ASSERT_TRUE(RunRebuild(dev.device, host));
    const std::vector<KXDevice*> children = Children(dev.device);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->GetStart(), MiB);
    EXPECT_EQ(children[0]->GetFileSystemType(), BFS_NTFS);
    const auto found = ntfs::ByPath(children[0]->GetFileManager());
    EXPECT_NE(found.find("Documents/Reports 2024/annual report final version.dat"), found.end());
}

TEST(KXNTFSFormatTest, ALostPartitionIsFoundAtItsTrueStartAndSize) {
    KORVEL_REQUIRE_FIXTURE("ntfs_lostpart.img");
    const std::string image = fixturePath("ntfs_lostpart.img");
    const Manifest m = readManifest(image);
    SourceGuard guard(image);
    ntfs::Device dev;
    ASSERT_TRUE(ntfs::OpenImage(image, dev));
    ntfs::Host host;
    ASSERT_TRUE(RunRebuild(dev.device, host));
    const std::vector<KXDevice*> children = Children(dev.device);
    ASSERT_EQ(children.size(), 1u);
    KXDevice* child = children[0];
    EXPECT_EQ(child->GetStart(), m.factNumber("volume_start_sector") * 512);
    EXPECT_EQ(child->GetSize(), m.factNumber("volume_sectors") * 512);
    const auto found = ntfs::ByPath(child->GetFileManager());
    for (const ManifestEntry& e : m.entriesUnder("p1/")) {
        auto it = found.find(e.path);
        ASSERT_NE(it, found.end()) << e.path;
        if (e.directory)
            continue;
        std::string content;
        ASSERT_TRUE(ntfs::ReadContent(child->GetFileManager(), it->second, content)) << e.path;
        EXPECT_EQ(sha256Bytes(content.data(), content.size()), e.sha256) << e.path;
    }
}

TEST(KXNTFSFormatTest, AQuickFormatLeavesMostFilesRecoverable) {
    KORVEL_REQUIRE_FIXTURE("ntfs_reformatted.img");
    const std::string image = fixturePath("ntfs_reformatted.img");
    const Manifest m = readManifest(image);
    SourceGuard guard(image);
    ntfs::Device dev;
    ASSERT_TRUE(ntfs::OpenImage(image, dev));
    ASSERT_EQ(dev.device->GetFileSystemType(), BFS_NTFS);
    ntfs::Host host;
    ASSERT_TRUE(RunRebuild(dev.device, host));
    std::map<std::string, BFileInfor*> found;
    BFileManager* manager = nullptr;
    for (KXDevice* child : Children(dev.device)) {
        found = ntfs::ByPath(child->GetFileManager());
        manager = child->GetFileManager();
        break;
    }
    ASSERT_NE(manager, nullptr);
    int planted = 0, back = 0;
    for (const ManifestEntry& e : m.entries) {
        if (e.directory)
            continue;
        ++planted;
        auto it = found.find(e.path);
        std::string content;
        if (it != found.end() && ntfs::ReadContent(manager, it->second, content) &&
            sha256Bytes(content.data(), content.size()) == e.sha256)
            ++back;
    }
    ASSERT_GT(planted, 0);
    EXPECT_GE(back * 10, planted * 9) << back << " of " << planted << " files came back intact";
}
