/*
 * Tests BFileManager, the catalogue each KXDevice keeps of file and folder records. AddFile
 * filters a record and attaches it under its parent by id; if the parent is unknown, it parks the
 * record. ProcessNoParentFolder later attaches parked records or moves them under
 * "NoParentFolder". AddFileFast attaches in one step, without parking. A Recorder host sees each
 * file at the moment it is placed, plus progress events. Other tests cover paths, times, same-id
 * modes, selection lists held in KXSelectFile's shared static state, resume merge keyed by
 * ResumeKey, and large inputs. A last test checks KXRecordIndex against std::unordered_map.
 */
#include "kx_file_manager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <unordered_map>
#include <string>
#include <vector>

#include "kx_device.h"
#include "kx_image_trailer.h"
#include "kx_select_file.h"
#include "kx_time.h"
#include "memory_file.h"

namespace {

using korvel::test::MemoryFile;

// The id the root carries until SetRootID, as the empty-catalogue test shows.
constexpr u64 kNone = ~u64(0);
// Id of "NoParentFolder", also written as the parent id of records moved under it.
constexpr u64 kOrphans = ~u64(0) - 1;

// A volume-image device over bytes, with the geometry and show name set by an image trailer.
KXDevice* MakeDevice(const char16_t* showName, u32 cluster = 512, u32 fs = BFS_UNKNOWN, u64 size = 64 * 1024)
{
    // Builds a volume image of zeros with a trailer that fixes the geometry and the show name,
    // which becomes the root folder's name. EXPECT_TRUE is used because gtest's ASSERT macros only
    // work in functions returning void.
    std::vector<u8> bytes(size, 0);
    BImgFileFlag t;
    t.m_Magic = kImgTrailerMagic;
    t.m_Type = BDT_VOLUME_IMAGE;
    t.m_Size = size;
    t.m_SectorSize = 512;
    t.m_ClusterSize = cluster;
    t.m_FileSystemType = fs;
    u8 trailer[kImgTrailerSize];
    KXBuildImgTrailer(t, u"memory.img", showName, trailer);
    bytes.insert(bytes.end(), trailer, trailer + kImgTrailerSize);
    MemoryFile file(std::move(bytes));
    KXDevice* device = KXDevice::GetInstance(BDT_IMAGE);
    EXPECT_TRUE(device->Open(&file));
    return device;
}

// Releases the device when the holder goes out of scope. fm() reaches the catalogue that belongs
// to it.
struct DeviceHolder {
    KXDevice* device;
    explicit DeviceHolder(KXDevice* d) : device(d) {}
    ~DeviceHolder() { device->Release(); }
    BFileManager& fm() { return *device->GetFileManager(); }
};

// Host callback that records what the catalogue reports.
class Recorder : public BICallback {
public:
    // Keeps every CALLBACK_FILE record and a copy of each CALLBACK_PROGRESS event, in arrival
    // order.
    void Callback(IBDevice*, BCallbackType kind, void* argument) override
    {
        if (kind == CALLBACK_FILE)
            files.push_back(static_cast<BFileInfor*>(argument));
        else if (kind == CALLBACK_PROGRESS) {
            const auto* p = static_cast<BScanProgress*>(argument);
            progress.push_back({p->m_Done, p->m_Total, p->m_Phase});
        }
    }
    bool IsStop() override { return false; }
    // Returning true rejects the record. With reject unset, the empty std::function is false and
    // nothing is rejected.
    bool Filter(void* fileId) override { return reject && reject(static_cast<BFileInfor*>(fileId)); }
    bool IsPause() override { return false; }

    std::vector<BFileInfor*> files;
    std::vector<BScanProgress> progress;
    std::function<bool(BFileInfor*)> reject;
};

// A directory record with only a name, id and parent id set.
BFileInfor* Folder(const char16_t* name, u64 id, u64 parent)
{
    BFileInfor* r = BFileInfor::MakeFileInfor();
    r->m_Name = BString(name);
    r->m_ID = id;
    r->m_ParentID = parent;
    r->m_Attributes = BFA_DIRECTORY;
    return r;
}

// By default a 100-byte file stored in one run of 1 cluster starting at cluster 10. This gives it
// the size and runs that the filter requires.
BFileInfor* File(const char16_t* name, u64 id, u64 parent, u64 size = 100, u64 firstCluster = 10, u64 clusters = 1)
{
    BFileInfor* r = BFileInfor::MakeFileInfor();
    r->m_Name = BString(name);
    r->m_ID = id;
    r->m_ParentID = parent;
    r->m_Attributes = BFA_FILE;
    r->m_Size = size;
    r->m_RunList = KXRunList::MakeNormalRun(firstCluster, clusters);
    return r;
}

std::u16string Str(const BString& s) { return std::u16string(s.Buffer(), s.Length()); }

// Names in sibling order, following m_Child and then each m_Brother.
std::vector<std::u16string> ChildNames(BFileInfor* parent)
{
    std::vector<std::u16string> names;
    for (BFileInfor* c = parent->m_Child; c; c = c->m_Brother)
        names.push_back(Str(c->m_Name));
    return names;
}

BFileInfor* ChildNamed(BFileInfor* parent, const std::u16string& name)
{
    for (BFileInfor* c = parent->m_Child; c; c = c->m_Brother)
        if (Str(c->m_Name) == name)
            return c;
    return nullptr;
}

class CatalogueTest : public ::testing::Test {
protected:
    // KXSelectFile's lists are static, so they are cleared around every test. Root id 5 makes
    // records with parent 5 attach directly to the root.
    void SetUp() override
    {
        KXSelectFile::ClearSelectFileID();
        fm().SetCallback(&host);
        fm().SetRootID(5);
    }
    void TearDown() override { KXSelectFile::ClearSelectFileID(); }
    BFileManager& fm() { return holder.fm(); }
    BFileInfor* root() { return fm().m_Root; }

    // A volume whose root is named "C:", the prefix seen in the full paths below.
    DeviceHolder holder{MakeDevice(u"C:")};
    Recorder host;
};

// An empty catalogue has a root named after the show name, with id kNone and a single child
// "NoParentFolder" whose id is kOrphans. It counts 3 records, the base every later count here adds
// to. SetRootID renames the root's id and the parent id of "NoParentFolder" together.
TEST(CatalogueEmpty, YieldsRootWithNoParentFolder)
{
    DeviceHolder d(MakeDevice(u"Vol"));
    void* id = nullptr;
    ASSERT_TRUE(d.fm().GetRoot(id));
    auto* root = static_cast<BFileInfor*>(id);
    EXPECT_EQ(Str(root->m_Name), u"Vol");
    EXPECT_EQ(root->m_ID, kNone);
    EXPECT_TRUE(BFileInfor::IsDirectory(root));
    ASSERT_NE(root->m_Child, nullptr);
    EXPECT_EQ(Str(root->m_Child->m_Name), u"NoParentFolder");
    EXPECT_EQ(root->m_Child->m_ID, kOrphans);
    EXPECT_EQ(root->m_Child->m_Brother, nullptr);
    EXPECT_EQ(d.fm().GetRecordCount(), 3u);
    d.fm().SetRootID(7);
    EXPECT_EQ(root->m_ID, 7u);
    EXPECT_EQ(root->m_Child->m_ParentID, 7u);
}

// Each case adds one record and says whether it is kept and under which name. A leading dot is
// removed, except that dot names of size 4096, ".", a 4096-byte "..", empty names and names over
// 1024 UTF-16 units are dropped. Also dropped: folders with a size, reused folder ids (in the tree
// or parked), empty or runless files, files larger than the device, host rejections, and ids equal
// to their parent id.
TEST_F(CatalogueTest, FilterRules)
{
    fm().AddFile(Folder(u"Existing", 40, 5), ADD_NO_SAME_CHECK);
    fm().AddFile(Folder(u"Parked", 41, 999), ADD_NO_SAME_CHECK);  // parent unknown: parked
    host.reject = [](BFileInfor* r) { return Str(r->m_Name) == u"host-says-no.txt"; };
    const u64 deviceSize = holder.device->GetSize();

    struct Case {
        const char* what;
        std::function<BFileInfor*()> make;
        const char16_t* keptAs;  // null: dropped
    };
    const std::u16string name1024(1024, u'n'), name1025(1025, u'n');
    const std::vector<Case> cases = {
        {"dot name loses its dot", [] { return File(u".hidden", 100, 5, 10); }, u"hidden"},
        {"dot name of size 4096", [] { return File(u".sized", 101, 5, 4096); }, nullptr},
        {"single dot", [] { return File(u".", 102, 5); }, nullptr},
        {"dot-dot folder of size 4096", [] { auto* f = Folder(u"..", 103, 5); f->m_Size = 4096; return f; }, nullptr},
        {"empty name", [] { return File(u"", 104, 5); }, nullptr},
        {"1024 units kept", [&] { return File(name1024.c_str(), 105, 5); }, name1024.c_str()},
        {"1025 units dropped", [&] { return File(name1025.c_str(), 106, 5); }, nullptr},
        {"folder with a size", [] { auto* f = Folder(u"sized dir", 107, 5); f->m_Size = 1; return f; }, nullptr},
        {"folder id already in the tree", [] { return Folder(u"again", 40, 5); }, nullptr},
        {"folder id of a parked folder", [] { return Folder(u"again parked", 41, 5); }, nullptr},
        {"file of size 0", [] { return File(u"zero.bin", 108, 5, 0); }, nullptr},
        {"file without runs", [] { auto* f = File(u"noruns.bin", 109, 5); KXRunList::FreeAllNode(f->m_RunList); f->m_RunList = nullptr; return f; }, nullptr},
        {"file of the device's size", [&] { return File(u"whole.bin", 110, 5, deviceSize); }, u"whole.bin"},
        {"file larger than the device", [&] { return File(u"huge.bin", 111, 5, deviceSize + 1); }, nullptr},
        {"host filter", [] { return File(u"host-says-no.txt", 112, 5); }, nullptr},
        {"id equal to parent id", [] { return File(u"self.bin", 113, 113); }, nullptr},
        {"folder id equal to parent id", [] { return Folder(u"selfdir", 114, 114); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BFileInfor* r = c.make();
        const u64 id = r->m_ID;
        const bool isFile = BFileInfor::IsFile(r);
        const size_t reported = host.files.size();
        // Snapshot of the parked total, so each case shows it neither parked nor unparked
        // anything.
        const u32 parked = fm().m_ParkedFiles.m_Count + fm().m_ParkedFolders.m_Count;
        fm().AddFile(r, ADD_NO_SAME_CHECK);
        EXPECT_EQ(fm().m_ParkedFiles.m_Count + fm().m_ParkedFolders.m_Count, parked);
        if (c.keptAs) {
            BFileInfor* kept = ChildNamed(root(), c.keptAs);
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(kept->m_ID, id);
            EXPECT_EQ(host.files.size(), reported + (isFile ? 1 : 0));
        } else {
            EXPECT_EQ(host.files.size(), reported);
            // Ids 40 and 41 already exist, so finding them would not show the rejected record was
            // kept.
            if (id != 40 && id != 41) {
                EXPECT_EQ(fm().Find(root(), id), nullptr);
            }
        }
    }
    fm().ClearNoParentList();
}

// The size limit follows the device: on 20 GiB, 16 GiB (0x400000000) and 16 GiB + 1 are kept,
// while one byte past 20 GiB is not. AddFileFast applies the same limit, so 19 GiB is kept and 21
// GiB dropped. The root id is set here because this device is not the fixture's.
TEST(CatalogueSize, FileOver16GiBIsKeptOnALargerDevice)
{
    // A sparse 20 GiB image file: costs no disk space, gives a device larger than 16 GiB.
    const std::filesystem::path path = std::filesystem::temp_directory_path() / ("korvel_large_" + std::to_string(getpid()) + ".img");
    {
        std::ofstream out(path, std::ios::binary);
        ASSERT_TRUE(out.good());
    }
    std::filesystem::resize_file(path, 20ull << 30);
    {
        BFile file(BString(path.u16string().c_str()));
        DeviceHolder d(KXDevice::GetInstance(BDT_VOLUME_IMAGE));
        ASSERT_TRUE(d.device->Open(&file));
        ASSERT_EQ(d.device->GetSize(), 20ull << 30);
        d.fm().SetRootID(5);
        d.fm().AddFile(File(u"exactly16.vhd", 10, 5, 0x400000000ull), ADD_NO_SAME_CHECK);
        d.fm().AddFile(File(u"over16.vhd", 11, 5, 0x400000001ull), ADD_NO_SAME_CHECK);
        d.fm().AddFile(File(u"over20.vhd", 12, 5, (20ull << 30) + 1), ADD_NO_SAME_CHECK);
        d.fm().AddFileFast(File(u"fast19.vhd", 13, 5, 19ull << 30));
        d.fm().AddFileFast(File(u"fast21.vhd", 14, 5, 21ull << 30));
        EXPECT_NE(d.fm().Find(d.fm().m_Root, 10), nullptr);
        EXPECT_NE(d.fm().Find(d.fm().m_Root, 11), nullptr);
        EXPECT_EQ(d.fm().Find(d.fm().m_Root, 12), nullptr);
        EXPECT_NE(ChildNamed(d.fm().m_Root, u"fast19.vhd"), nullptr);
        EXPECT_EQ(ChildNamed(d.fm().m_Root, u"fast21.vhd"), nullptr);
    }
    std::filesystem::remove(path);
}

TEST_F(CatalogueTest, FoldersFirstNewestFirstFilesInArrivalOrder)
{
    fm().AddFile(File(u"f1", 10, 5), ADD_NO_SAME_CHECK);
    fm().AddFile(Folder(u"A", 20, 5), ADD_NO_SAME_CHECK);
    fm().AddFile(File(u"f2", 11, 5), ADD_NO_SAME_CHECK);
    fm().AddFile(Folder(u"B", 21, 5), ADD_NO_SAME_CHECK);
    fm().AddFile(File(u"f3", 12, 5), ADD_NO_SAME_CHECK);
    // Folders are put at the front, so the newest folder comes first, ahead of "NoParentFolder".
    // Files are appended behind all folders, in the order they were added.
    EXPECT_EQ(ChildNames(root()), (std::vector<std::u16string>{u"B", u"A", u"NoParentFolder", u"f1", u"f2", u"f3"}));
    // Files reported in arrival order, folders never.
    ASSERT_EQ(host.files.size(), 3u);
    EXPECT_EQ(Str(host.files[2]->m_Name), u"f3");
    // Base 3 plus the five records added.
    EXPECT_EQ(fm().GetRecordCount(), 3u + 5u);
}

TEST_F(CatalogueTest, ParkingAndPlacement)
{
    // early.txt, lost.txt, "Child", "Later" and "under file.txt" all park. Adding "Parent"
    // afterwards does not unpark early.txt, so 3 files and 2 folders stay parked until
    // ProcessNoParentFolder.
    fm().AddFile(File(u"early.txt", 30, 20), ADD_NO_SAME_CHECK);   // parent 20 comes later
    fm().AddFile(File(u"lost.txt", 31, 777), ADD_NO_SAME_CHECK);   // parent never comes
    fm().AddFile(Folder(u"Child", 22, 23), ADD_NO_SAME_CHECK);     // parent is parked after it
    fm().AddFile(Folder(u"Later", 23, 888), ADD_NO_SAME_CHECK);    // parent never comes
    fm().AddFile(File(u"under file.txt", 32, 33), ADD_NO_SAME_CHECK);
    EXPECT_TRUE(host.files.empty());
    fm().AddFile(Folder(u"Parent", 20, 5), ADD_NO_SAME_CHECK);
    fm().AddFile(File(u"a file as parent", 33, 5), ADD_NO_SAME_CHECK);
    EXPECT_EQ(fm().m_ParkedFiles.m_Count, 3u);
    EXPECT_EQ(fm().m_ParkedFolders.m_Count, 2u);
    // Drops the report for "a file as parent", which attached to the root, so only placements made
    // by ProcessNoParentFolder remain.
    host.files.clear();

    fm().ProcessNoParentFolder();
    EXPECT_EQ(fm().m_ParkedFiles.m_Count + fm().m_ParkedFolders.m_Count, 0u);
    BFileInfor* parent = ChildNamed(root(), u"Parent");
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(ChildNames(parent), std::vector<std::u16string>{u"early.txt"});
    BFileInfor* orphans = fm().GetNoParentFolder();
    // A record whose parent is missing, only parked, or a file goes straight under
    // "NoParentFolder". Here even "Child", whose parent "Later" was parked, ends up there beside
    // it.
    EXPECT_EQ(ChildNames(orphans), (std::vector<std::u16string>{u"Later", u"Child", u"lost.txt", u"under file.txt"}));
    // Each placed file reported exactly once, at placement.
    ASSERT_EQ(host.files.size(), 3u);
    EXPECT_EQ(Str(host.files[0]->m_Name), u"early.txt");
    EXPECT_EQ(Str(host.files[1]->m_Name), u"lost.txt");
    EXPECT_EQ(Str(host.files[2]->m_Name), u"under file.txt");
    EXPECT_EQ(host.files[2]->m_ParentID, kOrphans);
    // Progress runs from 0 to the 5 records that were parked, ending in the attach phase.
    ASSERT_GE(host.progress.size(), 2u);
    EXPECT_EQ(host.progress.front().m_Done, 0u);
    EXPECT_EQ(host.progress.front().m_Total, 5u);
    EXPECT_EQ(host.progress.back().m_Done, 5u);
    EXPECT_EQ(host.progress.back().m_Phase, u32(PHASE_ATTACH));
    EXPECT_EQ(Str(fm().GetFullFileName(orphans->m_Child->m_Brother)), u"C:/NoParentFolder/Child");
}

// Freeing the parked records reports one discard-phase event over the 2 of them. The folder id 21
// no longer counts as taken, so a later folder with that id is kept.
TEST_F(CatalogueTest, ClearNoParentListFreesParkedRecords)
{
    fm().AddFile(File(u"p.txt", 30, 20), ADD_NO_SAME_CHECK);
    fm().AddFile(Folder(u"pd", 21, 999), ADD_NO_SAME_CHECK);
    fm().ClearNoParentList();
    EXPECT_EQ(fm().m_ParkedFiles.m_Count + fm().m_ParkedFolders.m_Count, 0u);
    ASSERT_FALSE(host.progress.empty());
    EXPECT_EQ(host.progress.back().m_Phase, u32(PHASE_DISCARD));
    EXPECT_EQ(host.progress.back().m_Total, 2u);
    // The parked folder's id is free again.
    fm().AddFile(Folder(u"pd", 21, 5), ADD_NO_SAME_CHECK);
    EXPECT_NE(ChildNamed(root(), u"pd"), nullptr);
    EXPECT_TRUE(host.files.empty());
}

// For each root name, checks the recovery path, short name, full name with '/' and show path with
// '\' up to the folder. In these cases "C:" loses its colon in the recovery path, while ":odd"
// keeps it, and a ':' in a file name is never altered. A null record gives empty paths.
TEST(CataloguePaths, ShowAndRecoveryPaths)
{
    struct Case {
        const char16_t* rootName;
        const char16_t* recovery;
    };
    for (const Case& c : {Case{u"C:", u"C/Docs/Sub/"}, Case{u":odd", u":odd/Docs/Sub/"}, Case{u"Vol", u"Vol/Docs/Sub/"}}) {
        DeviceHolder d(MakeDevice(c.rootName));
        d.fm().SetRootID(5);
        d.fm().AddFile(Folder(u"Docs", 6, 5), ADD_NO_SAME_CHECK);
        d.fm().AddFile(Folder(u"Sub", 7, 6), ADD_NO_SAME_CHECK);
        d.fm().AddFile(File(u"a:b.txt", 8, 7), ADD_NO_SAME_CHECK);
        BFileInfor* file = d.fm().Find(d.fm().m_Root, 8);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(Str(d.fm().GetRecoveryPath(file, true)), c.recovery);
        EXPECT_EQ(Str(d.fm().GetShortFileName(file)), u"a:b.txt");
        EXPECT_EQ(Str(d.fm().GetFullFileName(file)), std::u16string(c.rootName) + u"/Docs/Sub/a:b.txt");
        EXPECT_EQ(Str(d.fm().GetShowPath(file, false)), std::u16string(c.rootName) + u"\\Docs\\Sub\\");
    }
    DeviceHolder d(MakeDevice(u"C:"));
    EXPECT_TRUE(d.fm().GetFullFileName(nullptr).IsEmpty());
    EXPECT_TRUE(d.fm().GetRecoveryPath(nullptr, true).IsEmpty());
}

// Without a creation time, the create string is empty and the modify string is KXTime's text for
// m_ModifyTime. With neither time set, GetFileTime returns false.
TEST_F(CatalogueTest, FileTimes)
{
    BFileInfor* f = File(u"t.txt", 10, 5);
    f->m_ModifyTime = 1615118400;  // 2021-03-07 12:00 UTC
    fm().AddFile(f, ADD_NO_SAME_CHECK);
    BString create, modify;
    ASSERT_TRUE(fm().GetFileTime(f, create, modify));
    EXPECT_TRUE(create.IsEmpty());
    EXPECT_EQ(Str(modify), Str(KXTime::GetTimeString(1615118400)));
    BFileInfor* g = File(u"u.txt", 11, 5);
    fm().AddFile(g, ADD_NO_SAME_CHECK);
    EXPECT_FALSE(fm().GetFileTime(g, create, modify));
}

// With an id already in use, ADD_KEEP_SAME_ID discards the newcomer and ADD_REPLACE_SAME_ID
// rewrites the existing record's name, size and runs in place. Mode 0 instead matches by size,
// first cluster and case-insensitive name, so a record with new id 99 only renames the old one.
// Only the first AddFile reaches the host.
TEST_F(CatalogueTest, SameIdModesAndSameFileCheck)
{
    fm().AddFile(File(u"one.txt", 10, 5, 100, 50), ADD_NO_SAME_CHECK);
    fm().AddFile(File(u"kept?.txt", 10, 5, 300, 60), ADD_KEEP_SAME_ID);
    EXPECT_EQ(ChildNamed(root(), u"kept?.txt"), nullptr);
    fm().AddFile(File(u"replaced.txt", 10, 5, 300, 60), ADD_REPLACE_SAME_ID);
    BFileInfor* r = fm().Find(root(), 10);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Str(r->m_Name), u"replaced.txt");
    EXPECT_EQ(r->m_Size, 300u);
    u64 first = 0, count = 0;
    ASSERT_TRUE(r->m_RunList->GetNormal(first, count));
    EXPECT_EQ(first, 60u);
    // Same-file check: same size, first cluster and name ignoring case -> only the name changes.
    fm().AddFile(File(u"REPLACED.TXT", 99, 5, 300, 60), static_cast<KXAddFileMode>(0));
    EXPECT_EQ(Str(r->m_Name), u"REPLACED.TXT");
    EXPECT_EQ(fm().Find(root(), 99), nullptr);
    EXPECT_EQ(host.files.size(), 1u);
}

TEST_F(CatalogueTest, AddFileFast)
{
    // Reserves space before the fast inserts.
    fm().ReserveFastNodes(100000);
    fm().AddFileFast(Folder(u"D", 20, 5));
    fm().AddFileFast(File(u"in D", 30, 20));
    fm().AddFileFast(File(u"no parent", 31, 777));
    fm().AddFileFast(File(u"under a file", 32, 30));
    // The fast path drops a second folder with id 20 and the empty name, as AddFile would. A
    // missing parent or a file parent sends the record straight under "NoParentFolder" instead of
    // parking it.
    fm().AddFileFast(Folder(u"D again", 20, 5));
    fm().AddFileFast(File(u"", 33, 5));
    BFileInfor* d = ChildNamed(root(), u"D");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ChildNames(d), std::vector<std::u16string>{u"in D"});
    EXPECT_EQ(ChildNames(fm().GetNoParentFolder()), (std::vector<std::u16string>{u"no parent", u"under a file"}));
    EXPECT_EQ(ChildNamed(fm().GetNoParentFolder(), u"under a file")->m_ParentID, kOrphans);
    // Unlike AddFile, the fast path leaves "D" behind "NoParentFolder" rather than putting it
    // first.
    EXPECT_EQ(ChildNames(root()), (std::vector<std::u16string>{u"NoParentFolder", u"D"}));
    EXPECT_EQ(host.files.size(), 3u);
    EXPECT_EQ(fm().m_ParkedFiles.m_Count, 0u);
}

// Checking a record lists it in KXSelectFile with the newest first, and keeps a running total of
// file sizes: 100 + 200 = 300, then 200 once "a" is unchecked. TREE_PARTIAL leaves a file
// unchanged but adds a folder to m_FolderIDList. ClearFile must empty all three lists, because it
// frees the records they point to.
TEST_F(CatalogueTest, SelectionListsAreNewestFirstAndForgetFreedRecords)
{
    BFileInfor* a = File(u"a", 10, 5, 100);
    BFileInfor* b = File(u"b", 11, 5, 200);
    BFileInfor* d = Folder(u"d", 12, 5);
    fm().AddFile(a, ADD_NO_SAME_CHECK);
    fm().AddFile(b, ADD_NO_SAME_CHECK);
    fm().AddFile(d, ADD_NO_SAME_CHECK);
    fm().SetUITreeNodeState(a, TREE_CHECKED);
    fm().SetUITreeNodeState(b, TREE_CHECKED);
    fm().SetUITreeNodeState(b, TREE_PARTIAL);  // a file in state 1: no change
    fm().SetUITreeNodeState(d, TREE_PARTIAL);
    EXPECT_EQ(KXSelectFile::GetSelectFileCount(), 2u);
    EXPECT_EQ(KXSelectFile::GetSelectFileID(0), b);
    EXPECT_EQ(KXSelectFile::GetSelectFileID(1), a);
    EXPECT_EQ(KXSelectFile::GetSelectFileID(2), nullptr);
    EXPECT_EQ(KXSelectFile::GetAllSelectFileSize(), 300u);
    EXPECT_EQ(KXSelectFile::m_FolderIDList.m_Count, 1u);
    fm().SetUITreeNodeState(a, TREE_UNCHECKED);
    EXPECT_EQ(KXSelectFile::GetAllSelectFileSize(), 200u);
    // Clearing the catalogue must not leave freed records listed (AddressSanitizer would see it).
    fm().ClearFile();
    EXPECT_EQ(KXSelectFile::GetSelectFileCount(), 0u);
    EXPECT_EQ(KXSelectFile::GetAllSelectFileSize(), 0u);
    EXPECT_EQ(KXSelectFile::m_FolderIDList.m_Count, 0u);
}

// ClearFile turns resume merge off, leaves only "NoParentFolder" and forgets every id. After
// setting the root id again, the same records rebuild the same tree.
TEST_F(CatalogueTest, ClearFileStartsAfresh)
{
    fm().AddFile(Folder(u"D", 20, 5), ADD_NO_SAME_CHECK);
    fm().AddFile(File(u"f", 30, 20), ADD_NO_SAME_CHECK);
    fm().EnableResumeMerge();
    fm().ClearFile();
    EXPECT_EQ(fm().m_ResumeMerge, 0);
    EXPECT_EQ(ChildNames(root()), std::vector<std::u16string>{u"NoParentFolder"});
    EXPECT_EQ(fm().Find(root(), 20), nullptr);
    fm().SetRootID(5);
    fm().AddFile(Folder(u"D", 20, 5), ADD_NO_SAME_CHECK);
    fm().AddFile(File(u"f", 30, 20), ADD_NO_SAME_CHECK);
    EXPECT_EQ(ChildNames(ChildNamed(root(), u"D")), std::vector<std::u16string>{u"f"});
}

// Calling SetRootID again after records exist keeps folder 20 findable for the child, and still
// rejects a second folder with that id.
TEST_F(CatalogueTest, SetRootIdOverAPopulatedCatalogueKeepsFindingFolders)
{
    fm().AddFile(Folder(u"D", 20, 5), ADD_NO_SAME_CHECK);
    fm().SetRootID(5);
    fm().AddFile(File(u"f", 30, 20), ADD_NO_SAME_CHECK);
    EXPECT_EQ(ChildNames(ChildNamed(root(), u"D")), std::vector<std::u16string>{u"f"});
    fm().AddFile(Folder(u"D twice", 20, 5), ADD_NO_SAME_CHECK);
    EXPECT_EQ(ChildNamed(root(), u"D twice"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Resume merge

TEST_F(CatalogueTest, ResumeMergeUpdatesKnownFilesInPlace)
{
    // With resume merge on, a record whose key matches an existing one, parked or attached,
    // updates that record's size, time and runs in place. The old pointer is reported to the host
    // again. No record is added, so the sibling lists and parked count do not change.
    fm().AddFile(Folder(u"D", 20, 5), ADD_NO_SAME_CHECK);
    fm().AddFile(File(u"f.txt", 30, 20, 100, 50), ADD_NO_SAME_CHECK);
    fm().AddFile(File(u"parked.txt", 31, 444, 100, 70), ADD_NO_SAME_CHECK);
    BFileInfor* old = fm().Find(root(), 30);
    BFileInfor* parked = fm().m_ParkedFiles.Get(0);
    fm().EnableResumeMerge();
    host.files.clear();

    BFileInfor* again = File(u"f.txt", 30, 20, 999, 80);
    again->m_ModifyTime = 1234;
    fm().AddFile(again, ADD_NO_SAME_CHECK);
    EXPECT_EQ(old->m_Size, 999u);
    EXPECT_EQ(old->m_ModifyTime, 1234u);
    u64 first = 0, count = 0;
    ASSERT_TRUE(old->m_RunList->GetNormal(first, count));
    EXPECT_EQ(first, 80u);
    ASSERT_EQ(host.files.size(), 1u);
    EXPECT_EQ(host.files[0], old);
    EXPECT_EQ(ChildNames(ChildNamed(root(), u"D")), std::vector<std::u16string>{u"f.txt"});

    // Same key through the bulk path, and a parked record found again.
    fm().AddFileFast(File(u"f.txt", 30, 20, 555, 81));
    EXPECT_EQ(old->m_Size, 555u);
    fm().AddFile(File(u"parked.txt", 31, 444, 777, 71), ADD_NO_SAME_CHECK);
    EXPECT_EQ(parked->m_Size, 777u);
    EXPECT_EQ(fm().m_ParkedFiles.m_Count, 1u);

    // Different parent or name: a new record.
    fm().AddFile(File(u"f.txt", 32, 20, 5, 90), ADD_NO_SAME_CHECK);
    EXPECT_EQ(ChildNames(ChildNamed(root(), u"D")), (std::vector<std::u16string>{u"f.txt", u"f.txt"}));
    // A folder found again is dropped by the filter, never merged.
    fm().AddFile(Folder(u"D", 20, 5), ADD_NO_SAME_CHECK);
    EXPECT_EQ(ChildNames(root()), (std::vector<std::u16string>{u"D", u"NoParentFolder"}));
    // Places the parked "parked.txt" before the fixture tears down.
    fm().ProcessNoParentFolder();
}

// On this device the key is the first cluster plus the lower-cased extension, for example
// "4096:.jpg". So "77.JPG" merges into "1002.jpg", updating its size but keeping its name, while
// ".png" makes a new record. A name with no dot uses the whole name, lower-cased. On the "Vol"
// device the key is id, parent id and name, with case kept; 18446744073709551615 is kNone written
// in decimal.
TEST(CatalogueResume, DeepKeysOnFirstClusterAndExtension)
{
    DeviceHolder d(MakeDevice(u"Deep"));
    Recorder host;
    BFileManager& fm = d.fm();
    fm.SetCallback(&host);
    fm.SetRootID(1000);
    fm.AddFile(Folder(u"JPG", 1001, 1000), ADD_NO_SAME_CHECK);
    fm.AddFile(File(u"1002.jpg", 1002, 1001, 5000, 4096, 10), ADD_NO_SAME_CHECK);
    BFileInfor* old = fm.Find(fm.m_Root, 1002);
    EXPECT_EQ(fm.ResumeKey(old), u"4096:.jpg");
    // Enabling merge through the device reaches its catalogue.
    d.device->EnableResumeMerge();
    fm.AddFile(File(u"77.JPG", 77, 1001, 6000, 4096, 12), ADD_NO_SAME_CHECK);
    EXPECT_EQ(Str(old->m_Name), u"1002.jpg");
    EXPECT_EQ(old->m_Size, 6000u);
    fm.AddFile(File(u"78.png", 78, 1001, 6000, 4096, 12), ADD_NO_SAME_CHECK);
    EXPECT_EQ(ChildNames(old->m_Parent), (std::vector<std::u16string>{u"1002.jpg", u"78.png"}));

    BFileInfor* noDot = File(u"README", 1, 2, 10, 5);
    EXPECT_EQ(fm.ResumeKey(noDot), u"5:readme");  // no dot: the whole name, lower-cased
    BFileInfor::FreeFileInfor(noDot);
    DeviceHolder plain(MakeDevice(u"Vol"));
    BFileInfor* r = File(u"a.TXT", 3, kNone, 10, 5);
    EXPECT_EQ(plain.fm().ResumeKey(r), u"3:18446744073709551615:a.TXT");
    BFileInfor::FreeFileInfor(r);
}

// Under merge, "child.txt" attaches below the parked folder "pd". After ClearNoParentList frees
// "pd" and "pf.txt", records naming id 21 or matching the old "pf.txt" key must park as new
// records, giving 2 parked, and later land under "NoParentFolder".
TEST_F(CatalogueTest, FreedParkedRecordsLeaveNoIndexEntries)
{
    // Resume merge indexes parked records; discarding them must remove them from every index.
    fm().AddFile(Folder(u"pd", 21, 999), ADD_NO_SAME_CHECK);
    fm().AddFile(File(u"pf.txt", 30, 998), ADD_NO_SAME_CHECK);
    fm().EnableResumeMerge();
    fm().AddFile(File(u"child.txt", 31, 21), ADD_NO_SAME_CHECK);  // attaches under the parked folder
    fm().ClearNoParentList();
    fm().AddFile(File(u"later.txt", 32, 21), ADD_NO_SAME_CHECK);  // must not reach freed memory
    fm().AddFile(File(u"pf.txt", 30, 998), ADD_NO_SAME_CHECK);    // must not merge into freed memory
    EXPECT_EQ(fm().m_ParkedFiles.m_Count, 2u);
    fm().ProcessNoParentFolder();
    EXPECT_EQ(ChildNames(fm().GetNoParentFolder()), (std::vector<std::u16string>{u"later.txt", u"pf.txt"}));
}

// A and B each name the other as parent and so both park. After processing, the walk up from
// either must reach the root within 10 steps, which a cycle could not.
TEST_F(CatalogueTest, ParkedFoldersUnderResumeMergeNeverFormACycle)
{
    // A and B name each other as parent; merge indexes both while parked.
    fm().AddFile(Folder(u"A", 21, 22), ADD_NO_SAME_CHECK);
    fm().AddFile(Folder(u"B", 22, 21), ADD_NO_SAME_CHECK);
    fm().EnableResumeMerge();
    fm().AddFile(Folder(u"C", 23, 21), ADD_NO_SAME_CHECK);  // hangs under parked A
    fm().ProcessNoParentFolder();
    BFileInfor* a = fm().Find(root(), 21);
    BFileInfor* b = fm().Find(root(), 22);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both reachable from the root.
    for (BFileInfor* r : {a, b}) {
        int depth = 0;
        const BFileInfor* p = r;
        while (p && p != root() && depth < 10) {
            p = p->m_Parent;
            ++depth;
        }
        EXPECT_EQ(p, root());
    }
}

// ---------------------------------------------------------------------------------------------
// Scale

TEST_F(CatalogueTest, DeepChainsAreWalkedWithoutRecursion)
{
    // 100,000 nested folders, each the parent of the next, with a file at the bottom. The full
    // name is "C:", plus "/d" per level, plus "/bottom.txt": 2 + 200,000 + 11 units. After merge
    // is enabled, the key index holds just the one file. Find also succeeds when started from the
    // top folder.
    constexpr u64 kDepth = 100000;
    for (u64 i = 0; i < kDepth; ++i)
        fm().AddFile(Folder(u"d", 100 + i, i == 0 ? 5 : 99 + i), ADD_NO_SAME_CHECK);
    fm().AddFile(File(u"bottom.txt", 1, 99 + kDepth), ADD_NO_SAME_CHECK);
    BFileInfor* bottom = fm().Find(root(), 1);
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(fm().GetFullFileName(bottom).Length(), 2 + kDepth * 2 + 11);
    fm().EnableResumeMerge();
    EXPECT_EQ(fm().m_ResumeKeys.size(), 1u);
    void* id = fm().m_Root->m_Child->m_Child;
    EXPECT_EQ(fm().Find(static_cast<BFileInfor*>(id), 1), bottom);

    // The same chain arriving bottom-up: everything parks, then lands under "NoParentFolder".
    DeviceHolder other(MakeDevice(u"X"));
    other.fm().SetRootID(5);
    // Inserted bottom-up, every folder parks until the top one is added at the root. Processing
    // then leaves 3 + kDepth records.
    for (u64 i = kDepth; i-- > 1;)
        other.fm().AddFile(Folder(u"d", 100 + i, 99 + i), ADD_NO_SAME_CHECK);
    other.fm().AddFile(Folder(u"d", 100, 5), ADD_NO_SAME_CHECK);
    other.fm().ProcessNoParentFolder();
    EXPECT_EQ(other.fm().GetRecordCount(), 3 + kDepth);
    fm().ClearFile();
}

// 200,000 files and 20,000 folders under one folder. Every file is reported once, and the count is
// 3 + 1 + 200,000 + 20,000. The size bounds cap per-record memory at this scale.
TEST_F(CatalogueTest, ManySiblingsAndRecordSize)
{
    constexpr u64 kCount = 200000;
    fm().AddFile(Folder(u"big", 20, 5), ADD_NO_SAME_CHECK);
    for (u64 i = 0; i < kCount; ++i)
        fm().AddFile(File(u"f", 1000 + i, 20), ADD_NO_SAME_CHECK);
    for (u64 i = 0; i < kCount / 10; ++i)
        fm().AddFile(Folder(u"sub", 10000000 + i, 20), ADD_NO_SAME_CHECK);
    EXPECT_EQ(host.files.size(), kCount);
    EXPECT_EQ(fm().GetRecordCount(), 3 + 1 + kCount + kCount / 10);
    EXPECT_LE(sizeof(BFileInfor), 136u);
    EXPECT_LE(sizeof(KXRunList), 24u);
}

// Random inserts, erases and finds are checked against std::unordered_map after every step. Odd
// steps use keys 0–4095 and even steps multiples of 4096, so the two kinds of keys interleave.
// Insert must return false for a key already present, like emplace. The final Erase passes a value
// different from the stored one, and the entry must stay.
TEST(RecordIndex, AgreesWithAReferenceMapUnderInsertsAndErases)
{
    // Clustered keys make long probe chains, so erasing must keep every chain intact.
    std::mt19937_64 rng(3);
    KXRecordIndex index;
    std::unordered_map<u64, BFileInfor*> reference;
    std::vector<BFileInfor> values(64);
    for (int step = 0; step < 200000; ++step) {
        const u64 key = (rng() % 4096) * ((step & 1) ? 1 : 4096);
        BFileInfor* value = &values[rng() % values.size()];
        switch (rng() % 3) {
        case 0:
            EXPECT_EQ(index.Insert(key, value), reference.emplace(key, value).second);
            break;
        case 1:
            index.Erase(key);
            reference.erase(key);
            break;
        default:
            ASSERT_EQ(index.Find(key), reference.count(key) ? reference[key] : nullptr) << step;
        }
        ASSERT_EQ(index.Count(), reference.size());
    }
    for (const auto& [key, value] : reference)
        ASSERT_EQ(index.Find(key), value);
    index.Erase(reference.begin()->first, &values[0] == reference.begin()->second ? &values[1] : &values[0]);
    EXPECT_EQ(index.Count(), reference.size());  // onlyIf mismatch: kept
}

}  // namespace
