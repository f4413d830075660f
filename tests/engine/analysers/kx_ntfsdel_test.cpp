// The NTFS deleted-file scan on real volumes, compared with The Sleuth Kit's view of the same image.
#include "kx_ntfsdel.h"

#include "kx_ntfs_test_util.h"
#include "kx_recovery.h"
#include "kx_scanner_registry.h"
#include "tsk.h"

#include <gtest/gtest.h>

using namespace korvel::test;

namespace {

struct Scanned {
    ntfs::Device dev;
    ntfs::Host host;
    std::map<std::string, BFileInfor*> byPath;
    bool ok = false;
};

// Any failed ASSERT returns from this helper early and leaves s.ok false, so callers must check
// s.ok. byPath is read after the scan object is deleted: the device's catalogue keeps the scan's
// results.
void RunDeletedScan(const std::string& image, Scanned& s) {
    ASSERT_TRUE(ntfs::OpenImage(image, s.dev));
    ASSERT_EQ(s.dev.device->GetFileSystemType(), BFS_NTFS);
    // The device was just checked to be NTFS. The last argument is BFS_UNKNOWN, so the scanner
    // made here depends on the device alone.
    IBScan* scan = KXRecovery::CreateScanObject(s.dev.device, &s.host, BST_DELETED, BFS_UNKNOWN);
    ASSERT_NE(scan, nullptr);
    s.ok = scan->Scan();
    KXRecovery::DeleteScanObject(scan);
    s.byPath = ntfs::ByPath(s.dev.device->GetFileManager());
}

}  // namespace

class KXNTFSDelImageTest : public ::testing::TestWithParam<const char*> {};

// Every deleted file and folder fls lists is found with its path and size, and reads back as icat
// gives it; live folders are listed, live files are not.
TEST_P(KXNTFSDelImageTest, FindsWhatTheSleuthKitListsAsDeleted) {
    const std::string name = GetParam();
    KORVEL_REQUIRE_FIXTURE(name);
    KORVEL_REQUIRE_FULL_CONTENT(name);
    if (!tsk::available())
        GTEST_SKIP() << "The Sleuth Kit (fls, icat) is not installed";
    const std::string image = fixturePath(name);
    SourceGuard guard(image);
    Scanned s;
    RunDeletedScan(image, s);
    ASSERT_TRUE(s.ok);
    BFileManager* manager = s.dev.device->GetFileManager();

    bool flsOk = false;
    // fls runs at offset 0 and lists the image whole. Only flsOk tells a failed run apart from an
    // empty listing.
    const auto entries = tsk::parseFls(tsk::fls(image, 0, &flsOk));
    ASSERT_TRUE(flsOk);
    int deleted = 0;
    for (const tsk::FlsEntry& e : entries) {
        // rfind(prefix, 0) == 0 is a prefix test, so everything under $OrphanFiles is skipped
        // along with its folder.
        if (e.special || e.reallocated || e.path.find(':') != std::string::npos ||
            e.path.rfind("$OrphanFiles", 0) == 0)
            continue;  // system files, reused records and named streams are not separate results
        auto found = s.byPath.find(e.path);
        if (!e.deleted) {
            if (e.directory)
                EXPECT_NE(found, s.byPath.end()) << "live folder " << e.path;
            else
                EXPECT_EQ(found, s.byPath.end()) << "live file listed " << e.path;
            continue;
        }
        bool ok = false;
        // icat reads the entry's inode. ok is only asserted for files, because folders leave the
        // loop before that check.
        const std::string bytes = tsk::icat(image, 0, e.inode(), &ok);
        if (!e.directory && bytes.empty())
            continue;  // an empty file has nothing to recover and is not kept
        // Only entries that are actually compared are counted. EXPECT_GT below fails on an image
        // that gave nothing to check.
        ++deleted;
        ASSERT_NE(found, s.byPath.end()) << "deleted " << e.path;
        BFileInfor* record = found->second;
        EXPECT_TRUE(BFileInfor::IsDelete(record)) << e.path;
        if (e.directory) {
            EXPECT_TRUE(BFileInfor::IsDirectory(record)) << e.path;
            continue;
        }
        ASSERT_TRUE(ok) << e.path;
        EXPECT_EQ(record->m_Size, bytes.size()) << e.path;
        std::string content;
        // ReadContent reads whole clusters but appends only up to m_Size. The hash comparison
        // therefore covers the exact file length.
        ASSERT_TRUE(ntfs::ReadContent(manager, record, content)) << e.path;
        EXPECT_EQ(sha256Bytes(content.data(), content.size()), sha256Bytes(bytes.data(), bytes.size())) << e.path;
    }
    EXPECT_GT(deleted, 0);
    // The scan ends with a {total, total} progress event.
    ASSERT_FALSE(s.host.progress.empty());
    EXPECT_EQ(s.host.progress.back().m_Done, s.host.progress.back().m_Total);
}

INSTANTIATE_TEST_SUITE_P(Volumes, KXNTFSDelImageTest,
                         ::testing::Values("ntfs512.img", "ntfs4k.img", "ntfs_special.img"));

// With stopAfter 3, IsStop first answers true on its fourth call. The scan still reports success,
// ends on done == total, and leaves no parked files behind.
TEST(KXNTFSDelTest, AStoppedScanStillEndsWithItsTotalAndKeepsNothingHalfPlaced) {
    KORVEL_REQUIRE_FIXTURE("ntfs_special.img");
    Scanned s;
    s.host.stopAfter = 3;
    RunDeletedScan(fixturePath("ntfs_special.img"), s);
    EXPECT_TRUE(s.ok);
    ASSERT_FALSE(s.host.progress.empty());
    EXPECT_EQ(s.host.progress.back().m_Done, s.host.progress.back().m_Total);
    EXPECT_EQ(s.dev.device->GetFileManager()->m_ParkedFiles.Count(), 0u);
}

TEST(KXNTFSDelTest, RefusesAVolumeThatIsNotNtfsAndChunksFollowTheClusterSize) {
    // With 4096-byte clusters a chunk spans 4096 clusters, which is 16 MiB. A 64 MiB cluster gives
    // one cluster per chunk, and a cluster size of 0 gives 0.
    EXPECT_EQ(KXNTFSDel::ChunkClusters(4096), 4096u);
    EXPECT_EQ(KXNTFSDel::ChunkClusters(64u << 20), 1u);
    EXPECT_EQ(KXNTFSDel::ChunkClusters(0), 0u);

    ntfs::Device dev;
    // 1 MiB of zeros opens as an image device but holds no NTFS. The scanner is made directly,
    // bypassing the factory.
    ASSERT_TRUE(ntfs::OpenBytes(std::vector<u8>(1 << 20, 0), dev));
    ntfs::Host host;
    IBScan* scan = KXCreateNtfsDelScan(dev.device, &host);
    ASSERT_NE(scan, nullptr);
    EXPECT_FALSE(scan->Scan());
    // The object was made directly, so it is released itself rather than through DeleteScanObject.
    // An empty progress list shows the refusal came before any work.
    scan->Release();
    EXPECT_TRUE(host.progress.empty());
}
