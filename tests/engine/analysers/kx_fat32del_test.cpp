// The FAT32 deleted-file scan on real images, compared with The Sleuth Kit: every deleted entry fls
// lists is found with its long name, folder and size, and reads back as icat gives it. Also the walk's
// ends (looping and cross-linked chains, a folder pointing at its ancestor, other end markers) and the
// FAT16 quick scan, which sweeps the volume.
#include "fat_test_support.h"
#include "fixtures.h"
#include "kx_fat32del.h"
#include "kx_recovery.h"
#include "kx_scanner_registry.h"
#include "tsk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace korvel::test;
using namespace korvel::test::fat;

struct ScanResult {
    std::vector<Found> found;
    BFileManager* catalogue = nullptr;
};

ScanResult RunDeletedScan(KXDevice* device, Host& host)
{
    IBScan* scan = KXCreateFat32DelScan(device, &host);
    EXPECT_NE(scan, nullptr);
    if (!scan)
        return {};
    EXPECT_TRUE(scan->Scan());
    scan->Release();
    return {Walk(device->GetFileManager()), device->GetFileManager()};
}

// Every deleted fls entry has a record with a matching path, kind, deleted mark, size and bytes.
void CompareWithTsk(const std::string& image, const std::vector<Found>& found, BFileManager* catalogue, u64 sectorOffset = 0)
{
    const std::string path = fixturePath(image);
    bool ok = false;
    const std::vector<tsk::FlsEntry> fls = tsk::parseFls(tsk::fls(path, sectorOffset, &ok));
    ASSERT_TRUE(ok);
    u32 checked = 0;
    for (const tsk::FlsEntry& e : fls) {
        if (!e.deleted || e.special)
            continue;
        SCOPED_TRACE(e.path);
        const Found* match = nullptr;
        for (const Found& f : found)
            if (tsk::pathMatches(e.path, f.path, true) && BFileInfor::IsDirectory(f.record) == e.directory) {
                match = &f;
                break;
            }
        ASSERT_NE(match, nullptr) << "not found";
        EXPECT_TRUE(BFileInfor::IsDelete(match->record));
        ++checked;
        if (e.directory)
            continue;
        const std::string expected = tsk::icat(path, sectorOffset, e.inode(), &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(match->record->m_Size, expected.size());
        bool read = false;
        const std::string bytes = ReadAll(catalogue, match->record, read);
        EXPECT_TRUE(read);
        EXPECT_TRUE(bytes == expected) << "content differs from icat";
    }
    EXPECT_GT(checked, 0u);
}

TEST(KXFat32DelTest, FindsEveryDeletedEntryTheSleuthKitLists)
{
    if (!tsk::available())
        GTEST_SKIP() << "The Sleuth Kit is not installed";
    for (const char* image : {"fat32.img", "fat32_edges.img"}) {
        SCOPED_TRACE(image);
        if (!haveFixture(image)) {
            ADD_FAILURE() << missingFixtureMessage(image);
            continue;
        }
        SourceGuard guard(fixturePath(image));
        DevicePtr device = OpenImage(fixturePath(image));
        ASSERT_TRUE(device);
        ASSERT_EQ(device->GetFileSystemType(), BFS_FAT32);
        Host host;
        ScanResult result = RunDeletedScan(device.get(), host);
        CompareWithTsk(image, result.found, result.catalogue);

        // Live files never come out; live folders do, so deleted files keep their place.
        const Manifest manifest = readManifest(fixturePath(image));
        for (const Found& f : result.found) {
            const ManifestEntry* m = manifest.find(f.path);
            if (m && !m->directory)
                EXPECT_TRUE(m->deleted) << f.path << " is live";
        }
        EXPECT_GT(host.m_Progress, 0u);
        EXPECT_EQ(host.m_Last.m_Done, host.m_Last.m_Total);
    }
}

TEST(KXFat32DelTest, LongNamesAcrossClusterBoundariesAndDeletedFoldersComeOutWhole)
{
    KORVEL_REQUIRE_FIXTURE("fat32_edges.img");
    KORVEL_REQUIRE_FIXTURE("fat32.img");
    DevicePtr device = OpenImage(fixturePath("fat32_edges.img"));
    ASSERT_TRUE(device);
    Host host;
    ScanResult result = RunDeletedScan(device.get(), host);
    std::map<std::string, const Found*> byPath;
    for (const Found& f : result.found)
        byPath[f.path] = &f;
    // The manifest names every planted straddling file; each deleted one whose entries survived is here
    // under its full long name (36 names of 2 to 5 entries in 512-byte clusters: several cross).
    u32 straddling = 0;
    for (const ManifestEntry& m : readManifest(fixturePath("fat32_edges.img")).entries)
        if (m.deleted && m.path.rfind("Straddle/", 0) == 0) {
            ++straddling;
            EXPECT_TRUE(byPath.count(m.path)) << m.path;
        }
    EXPECT_EQ(straddling, 24u);

    DevicePtr standard = OpenImage(fixturePath("fat32.img"));
    ASSERT_TRUE(standard);
    Host host2;
    ScanResult tree = RunDeletedScan(standard.get(), host2);
    std::map<std::string, BFileInfor*> paths;
    for (const Found& f : tree.found)
        paths[f.path] = f.record;
    // Everything in a deleted folder comes out deleted, its subfolder included.
    for (const char* p : {"DeletedFolder", "DeletedFolder/Sub Folder", "DeletedFolder/Sub Folder/deep file.bin",
                          "DeletedFolder/inner one.txt", "DeletedFolder/DNNER2.TXT"}) {
        ASSERT_TRUE(paths.count(p)) << p;
        EXPECT_TRUE(BFileInfor::IsDelete(paths[p])) << p;
    }
    EXPECT_TRUE(paths.count("Documents/Reports 2024/Deleted Report.dat"));
    EXPECT_FALSE(paths.count("Documents/MixedCase.Txt")) << "live file";
}

TEST(KXFat32DelTest, BrokenChainsEndTheWalk)
{
    KORVEL_REQUIRE_FIXTURE("fat32_loop.img");
    DevicePtr device = OpenImage(fixturePath("fat32_loop.img"));
    ASSERT_TRUE(device);
    Host host;
    ScanResult result = RunDeletedScan(device.get(), host);  // returns: the loops end
    std::map<std::string, BFileInfor*> paths;
    for (const Found& f : result.found)
        paths[f.path] = f.record;
    // /Loop's chain returns to its first cluster and /EocF8 ends with 0x0FFFFFF8: both are read
    // once, whole.
    const Manifest manifest = readManifest(fixturePath("fat32_loop.img"));
    u32 expected = 0;
    for (const ManifestEntry& m : manifest.entries) {
        if (!m.deleted || m.directory)
            continue;
        if (m.path.rfind("Loop/", 0) == 0 || m.path.rfind("EocF8/", 0) == 0 || m.path == "Cycle/cycle gone.txt") {
            ++expected;
            EXPECT_TRUE(paths.count(m.path)) << m.path;
        }
    }
    EXPECT_EQ(expected, 31u);
    // /Cycle/Inner points back at /Cycle: read once, so nothing appears twice under Inner.
    for (const auto& [p, r] : paths)
        EXPECT_EQ(p.find("Cycle/Inner/cycle gone.txt"), std::string::npos) << p;
    // Every folder cluster was read once at most: the progress never passes the total.
    EXPECT_LE(host.m_Last.m_Done, host.m_Last.m_Total);
}

TEST(KXFat32DelTest, StopEndsTheWalkAndDiscardsParkedRecords)
{
    KORVEL_REQUIRE_FIXTURE("fat32.img");
    DevicePtr device = OpenImage(fixturePath("fat32.img"));
    ASSERT_TRUE(device);
    Host host;
    host.m_StopAfter = 3;
    ScanResult result = RunDeletedScan(device.get(), host);
    EXPECT_EQ(host.m_Last.m_Done, host.m_Last.m_Total) << "the final progress report is still sent";

    // It stopped early, and what it kept is what the whole scan finds at the same place; records still
    // waiting for their folder were dropped, not filed under "NoParentFolder".
    DevicePtr again = OpenImage(fixturePath("fat32.img"));
    ASSERT_TRUE(again);
    Host wholeHost;
    const ScanResult whole = RunDeletedScan(again.get(), wholeHost);
    std::map<std::string, const BFileInfor*> byPath;
    for (const Found& f : whole.found)
        byPath.emplace(f.path, f.record);
    EXPECT_LT(result.found.size(), whole.found.size()) << "the scan did not stop early";
    for (const Found& f : result.found) {
        SCOPED_TRACE(f.path);
        const auto it = byPath.find(f.path);
        ASSERT_NE(it, byPath.end()) << "kept a record the whole scan does not have";
        EXPECT_EQ(f.record->m_Size, it->second->m_Size);
        EXPECT_EQ(f.record->m_Attributes, it->second->m_Attributes);
        EXPECT_EQ(f.path.rfind("NoParentFolder/", 0), std::string::npos);
    }
}

TEST(KXFat32DelTest, RefusesWhatIsNotFat32)
{
    KORVEL_REQUIRE_FIXTURE("fat16.img");
    DevicePtr device = OpenImage(fixturePath("fat16.img"));
    ASSERT_TRUE(device);
    Host host;
    IBScan* scan = KXCreateFat32DelScan(device.get(), &host);
    ASSERT_NE(scan, nullptr);
    EXPECT_FALSE(scan->Scan());
    scan->Release();
}

// FAT16 volumes get their quick scan from the sweep: the volume is found at its true size (under
// 32 MiB the total lives in the 16-bit field) and every deleted entry fls lists is there.
TEST(KXFat32DelTest, Fat16QuickScanFindsTheDeletedEntriesOfASmallVolume)
{
    KORVEL_REQUIRE_FIXTURE("fat16.img");
    if (!tsk::available())
        GTEST_SKIP() << "The Sleuth Kit is not installed";
    DevicePtr device = OpenImage(fixturePath("fat16.img"));
    ASSERT_TRUE(device);
    ASSERT_EQ(device->GetFileSystemType(), BFS_FAT16);
    Host host;
    IBScan* scan = KXRecovery::CreateScanObject(device.get(), &host, BST_DELETED, BFS_FAT16);
    ASSERT_NE(scan, nullptr);
    EXPECT_TRUE(scan->Scan());
    KXRecovery::DeleteScanObject(scan);
    const std::vector<KXDevice*> children = Children(device.get());
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->GetSize(), 16ull << 20);
    EXPECT_EQ(children[0]->GetFileSystemType(), BFS_FAT16);
    CompareWithTsk("fat16.img", Walk(children[0]->GetFileManager()), children[0]->GetFileManager());
}

// Short names that mtools writes in lower case keep that case in byte 12 of the entry, so the first
// entries of a folder ("..", then "harbour.jpg") or of a root (label, "PREV", then "notes.txt") differ
// there. The sweeps of a FAT16 volume (quick scan and rebuild) still read those folders: every entry fls
// lists, live or deleted, comes back under its folder with its name as written and icat's bytes.
TEST(KXFat32DelTest, Fat16SweepsKeepLowerCaseShortNamesAndTheirFolders)
{
    KORVEL_REQUIRE_FIXTURE("fat16_short_names.img");
    if (!tsk::available())
        GTEST_SKIP() << "The Sleuth Kit is not installed";
    const std::string path = fixturePath("fat16_short_names.img");
    bool ok = false;
    const std::vector<tsk::FlsEntry> fls = tsk::parseFls(tsk::fls(path, 0, &ok));
    ASSERT_TRUE(ok);
    for (BScanType kind : {BST_DELETED, BST_REBUILD}) {
        SCOPED_TRACE(kind == BST_DELETED ? "quick scan" : "rebuild");
        DevicePtr device = OpenImage(path);
        ASSERT_TRUE(device);
        ASSERT_EQ(device->GetFileSystemType(), BFS_FAT16);
        Host host;
        IBScan* scan = KXRecovery::CreateScanObject(device.get(), &host, kind, BFS_FAT16);
        ASSERT_NE(scan, nullptr);
        EXPECT_TRUE(scan->Scan());
        KXRecovery::DeleteScanObject(scan);
        const std::vector<KXDevice*> children = Children(device.get());
        ASSERT_EQ(children.size(), 1u);
        BFileManager* catalogue = children[0]->GetFileManager();
        const std::vector<Found> found = Walk(catalogue);
        u32 files = 0;
        for (const tsk::FlsEntry& e : fls) {
            if (e.special)
                continue;
            SCOPED_TRACE(e.path);
            const Found* match = nullptr;
            for (const Found& f : found)
                if (tsk::pathMatches(e.path, f.path, e.deleted) && BFileInfor::IsDirectory(f.record) == e.directory) {
                    match = &f;
                    break;
                }
            ASSERT_NE(match, nullptr) << "not found";
            if (e.deleted)
                EXPECT_TRUE(BFileInfor::IsDelete(match->record));
            if (e.directory)
                continue;
            ++files;
            const std::string expected = tsk::icat(path, 0, e.inode(), &ok);
            ASSERT_TRUE(ok);
            EXPECT_EQ(match->record->m_Size, expected.size());
            bool read = false;
            EXPECT_TRUE(ReadAll(catalogue, match->record, read) == expected) << "content differs from icat";
            EXPECT_TRUE(read);
        }
        EXPECT_EQ(files, 9u);
    }
}

// Broken boot-sector fields of a real volume: the scan refuses or ends cleanly, never reads wild.
TEST(KXFat32DelTest, HostileBootSectorFieldsNeverEscapeTheVolume)
{
    KORVEL_REQUIRE_FIXTURE("fat32.img");
    struct Row {
        const char* what;
        u32 offset;
        std::vector<u8> bytes;
        bool scans;
    };
    const Row rows[] = {
        {"root cluster past the end", 44, {0xFF, 0xFF, 0xFF, 0x0F}, true},
        {"root cluster 0", 44, {0, 0, 0, 0}, true},
        {"reserved sectors past the end", 14, {0xFF, 0xFF}, true},
        {"no sectors per cluster", 13, {0}, false},
        {"total sectors 0", 32, {0, 0, 0, 0}, false},
    };
    const std::string copy = (std::filesystem::temp_directory_path() / "kx_fat32del_hostile.img").string();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::copy_file(fixturePath("fat32.img"), copy, std::filesystem::copy_options::overwrite_existing);
        {
            std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(row.offset);
            f.write(reinterpret_cast<const char*>(row.bytes.data()), std::streamsize(row.bytes.size()));
        }
        DevicePtr device = OpenImage(copy, BDT_VOLUME_IMAGE);
        ASSERT_TRUE(device);
        Host host;
        IBScan* scan = KXCreateFat32DelScan(device.get(), &host);
        ASSERT_NE(scan, nullptr);
        EXPECT_EQ(scan->Scan(), row.scans);
        scan->Release();
        if (row.scans)
            EXPECT_EQ(host.m_Last.m_Done, host.m_Last.m_Total);
    }
    std::filesystem::remove(copy);
}

}  // namespace
