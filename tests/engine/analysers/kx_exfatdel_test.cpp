// The exFAT deleted-file scan on real volumes, compared with The Sleuth Kit: every deleted file and
// folder fls lists comes back with its name, folder, size and icat's bytes; damaged folder structures
// (a FAT chain that never ends, a deleted folder that points back at its parent) end the walk.
#include "fat_test_support.h"
#include "fixtures.h"
#include "kx_exfatdel.h"
#include "kx_scanner_registry.h"
#include "tsk.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using namespace korvel::test;
using namespace korvel::test::fat;

struct ScanResult {
    DevicePtr device;
    std::map<std::string, Found> byPath;
    Host host;
    bool ok = false;
};

std::unique_ptr<ScanResult> RunDeletedScan(const std::string& image)
{
    auto out = std::make_unique<ScanResult>();
    out->device = OpenImage(fixturePath(image));
    if (!out->device)
        return out;
    IBScan* scan = KXCreateExFatDelScan(out->device.get(), &out->host);
    if (!scan)
        return out;
    out->ok = scan->Scan();
    scan->Release();
    for (const Found& f : Walk(out->device->GetFileManager()))
        out->byPath.emplace(f.path, f);
    return out;
}

class ExFatDeletedScanTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExFatDeletedScanTest, FindsEveryDeletedEntryThatTheSleuthKitListsWithItsBytes)
{
    const std::string image = GetParam();
    KORVEL_REQUIRE_FIXTURE(image);
    if (!tsk::available())
        GTEST_SKIP() << "The Sleuth Kit (fls, icat) is not installed";
    SourceGuard guard(fixturePath(image));
    auto scan = RunDeletedScan(image);
    ASSERT_TRUE(scan->device);
    ASSERT_TRUE(scan->ok);
    EXPECT_EQ(scan->device->GetFileSystemType(), BFS_EXFAT);
    BFileManager* catalogue = scan->device->GetFileManager();

    bool flsOk = false;
    const auto entries = tsk::parseFls(tsk::fls(fixturePath(image), 0, &flsOk));
    ASSERT_TRUE(flsOk);
    int deleted = 0;
    for (const tsk::FlsEntry& e : entries) {
        if (!e.deleted || e.special)
            continue;
        ++deleted;
        SCOPED_TRACE(e.path);
        auto it = scan->byPath.find(e.path);
        ASSERT_NE(it, scan->byPath.end()) << "not found under its folder";
        BFileInfor* record = it->second.record;
        EXPECT_TRUE(BFileInfor::IsDelete(record));
        EXPECT_EQ(BFileInfor::IsDirectory(record), e.directory);
        if (e.directory)
            continue;
        bool icatOk = false;
        const std::string expected = tsk::icat(fixturePath(image), 0, e.inode(), &icatOk);
        ASSERT_TRUE(icatOk);
        EXPECT_EQ(record->m_Size, expected.size());
        bool readOk = false;
        const std::string bytes = ReadAll(catalogue, record, readOk);
        EXPECT_TRUE(readOk);
        EXPECT_TRUE(bytes == expected) << "bytes differ from icat's";
    }
    EXPECT_GT(deleted, 5);
}

INSTANTIATE_TEST_SUITE_P(Volumes, ExFatDeletedScanTest,
                         ::testing::Values("exfat.img", "exfat4k_tree.img", "exfat32k_tree.img"));

TEST(ExFatDeletedScanContent, LiveFilesOfLiveFoldersStayOutAndFoldersComeIn)
{
    KORVEL_REQUIRE_FIXTURE("exfat4k_tree.img");
    auto scan = RunDeletedScan("exfat4k_tree.img");
    ASSERT_TRUE(scan->ok);
    const Manifest manifest = readManifest(fixturePath("exfat4k_tree.img"));
    ASSERT_TRUE(manifest.valid) << manifest.error;
    for (const ManifestEntry& e : manifest.entries) {
        SCOPED_TRACE(e.path);
        const bool present = scan->byPath.count(e.path) != 0;
        if (e.directory)
            EXPECT_TRUE(present) << "every folder, live or deleted, is listed";
        else if (!e.deleted)
            EXPECT_FALSE(present) << "a live file of a live folder is not a result";
    }
    // Everything inside a deleted folder is marked deleted, folders and files alike.
    for (const auto& [path, found] : scan->byPath)
        if (path.rfind("Old Stuff/", 0) == 0)
            EXPECT_EQ(found.record->m_Attributes & 0x20u, 0x20u) << path;
    // The final progress report says done = total.
    EXPECT_EQ(scan->host.m_Last.m_Done, scan->host.m_Last.m_Total);
    EXPECT_GT(scan->host.m_Last.m_Total, 0u);
}

TEST(ExFatDeletedScanContent, CyclicChainAndSelfReferencingFolderEndTheWalk)
{
    KORVEL_REQUIRE_FIXTURE("exfat_hostile.img");
    // The root folder has no end entry and its FAT entry points at itself; the deleted folder
    // "Old Stuff/Inner" starts at its parent's first cluster. Both must end (this test would hang or
    // run out of memory otherwise), and what lies elsewhere is still found.
    auto scan = RunDeletedScan("exfat_hostile.img");
    ASSERT_TRUE(scan->ok);
    EXPECT_TRUE(scan->byPath.count("Old Stuff/letter.txt"));
    EXPECT_TRUE(scan->byPath.count("Projects/Alpha/alpha removed.dat"));
    EXPECT_TRUE(scan->byPath.count("gone at root.bin"));
    EXPECT_LT(scan->byPath.size(), 200u) << "entries were read again and again";
}

TEST(ExFatDeletedScanContent, AStoppedScanKeepsWhatItFoundAndReportsTheEnd)
{
    KORVEL_REQUIRE_FIXTURE("exfat4k_tree.img");
    const auto whole = RunDeletedScan("exfat4k_tree.img");
    ASSERT_TRUE(whole->ok);
    DevicePtr device = OpenImage(fixturePath("exfat4k_tree.img"));
    ASSERT_TRUE(device);
    Host host;
    host.m_StopAfter = 8;
    IBScan* scan = KXCreateExFatDelScan(device.get(), &host);
    ASSERT_TRUE(scan);
    EXPECT_TRUE(scan->Scan());
    scan->Release();
    EXPECT_EQ(host.m_Last.m_Done, host.m_Last.m_Total);

    // It stopped early: some of what the whole scan finds is missing, and what it kept is found as the
    // whole scan finds it, in its own folder (records still waiting for their folder are dropped).
    const std::vector<Found> kept = Walk(device->GetFileManager());
    EXPECT_GT(kept.size(), 0u) << "what was found before the stop is kept";
    EXPECT_LT(kept.size(), whole->byPath.size()) << "the scan did not stop early";
    for (const Found& f : kept) {
        SCOPED_TRACE(f.path);
        const auto it = whole->byPath.find(f.path);
        ASSERT_NE(it, whole->byPath.end()) << "kept a record the whole scan does not have";
        EXPECT_EQ(f.record->m_Size, it->second.record->m_Size);
        EXPECT_EQ(f.record->m_Attributes, it->second.record->m_Attributes);
        EXPECT_EQ(f.path.rfind("NoParentFolder/", 0), std::string::npos);
    }
}

TEST(ExFatDeletedScanContent, ANonExFatVolumeIsRefusedBeforeAnythingIsAdded)
{
    KORVEL_REQUIRE_FIXTURE("fat32.img");
    DevicePtr device = OpenImage(fixturePath("fat32.img"));
    ASSERT_TRUE(device);
    Host host;
    IBScan* scan = KXCreateExFatDelScan(device.get(), &host);
    ASSERT_TRUE(scan);
    EXPECT_FALSE(scan->Scan());
    scan->Release();
    EXPECT_EQ(host.m_Files, 0u);
}

}  // namespace
