// The engine entry points: the scan factory table over devices of every file system, the file-type
// selection and its feature-file default, and the file-id to catalogue mapping.
#include "kx_recovery.h"

#include "kx_deep.h"
#include "kx_device.h"
#include "kx_file.h"
#include "kx_file_manager.h"
#include "kx_image_trailer.h"
#include "loop_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using korvel::test::TempDir;

// Runs the body with the working directory set to dir, as the application runs with its data folder.
class WorkingDirectory {
public:
    // The old directory is saved before the change, and the destructor restores it even when an
    // ASSERT leaves the test early. Declared after its TempDir, it is destroyed first, so the
    // folder is left before it is removed.
    explicit WorkingDirectory(const fs::path& dir) : m_Old(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDirectory() { fs::current_path(m_Old); }

private:
    fs::path m_Old;
};

// A volume image whose trailer names its file system, opened as an engine device.
KXDevice* OpenVolume(const TempDir& dir, u32 fsType) {
    // The file system is part of the name, so each table row writes its own image in the shared
    // TempDir.
    const std::string path = dir.file("volume" + std::to_string(fsType) + ".img");
    const u64 size = 64 * 1024;
    {
        std::ofstream out(path, std::ios::binary);
        std::string zeros(size, '\0');
        out.write(zeros.data(), std::streamsize(size));
        // The image is 64 KiB of zeros followed by the trailer. The device takes its sector size,
        // cluster size and file system from the trailer, not from the zeros.
        BImgFileFlag flag;
        flag.m_Magic = kImgTrailerMagic;
        flag.m_Type = BDT_VOLUME_IMAGE;
        flag.m_Size = size;
        flag.m_SectorSize = 512;
        flag.m_ClusterSize = 4096;
        flag.m_FileSystemType = fsType;
        u8 bytes[kImgTrailerSize];
        KXBuildImgTrailer(flag, u"src", u"volume", bytes);
        out.write(reinterpret_cast<const char*>(bytes), kImgTrailerSize);
    }
    BFile file{BString(path.c_str())};
    KXDevice* device = KXDevice::GetInstance(BDT_IMAGE);
    // A failed open releases the device and returns null, which callers catch with ASSERT_NE.
    if (!device->Open(&file)) {
        device->Release();
        return nullptr;
    }
    return device;
}

// NullHost never stops or pauses, filters nothing and ignores every event.
class NullHost final : public BICallback {
public:
    void Callback(IBDevice*, BCallbackType, void*) override {}
    bool IsStop() override { return false; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }
};

// This copies each BString out through Get and ToStr, so gtest can compare and print the whole
// list.
std::vector<std::string> Strings(const BList<BString>& list) {
    std::vector<std::string> out;
    for (u32 i = 0; i < list.Count(); ++i) {
        BString s = list.Get(i);
        out.emplace_back(s.ToStr());
    }
    return out;
}

// What the factory should make: nothing, a quick scanner (a scan object that is not a sweep), or a sweep
// with these parser kinds.
struct Expect {
    // kinds is only read for Sweep. It lists the parser kinds in the order the sweep stores them.
    enum What { None, Quick, Sweep } what;
    std::vector<u32> kinds;
};

TEST(KXRecoveryFactoryTest, ScanObjectFollowsTheFileSystemAndScanKind) {
    const Expect none{Expect::None, {}};
    const Expect quick{Expect::Quick, {}};
    auto sweep = [](std::vector<u32> k) { return Expect{Expect::Sweep, std::move(k)}; };
    struct Row {
        u32 fs;
        Expect deleted, full, rebuild, raw;
    };
    // Each row gives one file system's expectation for the deleted, full, rebuild and raw scans,
    // in that order. Parser kinds are compared in the order listed, so {2, 1} and {1, 2} differ.
    const Row table[] = {
        {BFS_NTFS, quick, sweep({2, 1}), sweep({2}), sweep({1})},
        {BFS_FAT32, quick, sweep({3, 1}), sweep({3}), sweep({1})},
        {BFS_FAT16, sweep({3}), sweep({3, 1}), sweep({3}), sweep({1})},
        {BFS_EXFAT, quick, sweep({5, 1}), sweep({5}), sweep({1})},
        {BFS_HFSP, none, sweep({2, 5, 3, 1}), none, sweep({1})},
        {BFS_UNKNOWN, none, sweep({2, 5, 3, 1}), sweep({2, 5, 3}), sweep({1})},
    };
    TempDir dir;
    fs::create_directories(fs::path(dir.path()) / "Data");
    // One usable node is enough for the factory to make the scans that carve; without it the
    // sweeps here would not be made.
    std::ofstream(fs::path(dir.path()) / "Data/Feature.txt") << "[NODE]\nEXNAME=txt\nHEAD={0,41}\n[NODE_END]\n";
    WorkingDirectory cwd(dir.path());
    NullHost host;
    for (const Row& row : table) {
        KXDevice* device = OpenVolume(dir, row.fs);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(u32(device->GetFileSystemType()), row.fs);
        const std::pair<BScanType, const Expect*> kinds[] = {
            {BST_DELETED, &row.deleted}, {BST_FULL, &row.full}, {BST_REBUILD, &row.rebuild}, {BST_RAW, &row.raw}};
        for (auto [kind, expect] : kinds) {
            SCOPED_TRACE(testing::Message() << "fs " << row.fs << " kind " << kind);
            // The file-system argument is not consulted: pass a wrong one.
            IBScan* scan = KXRecovery::CreateScanObject(device, &host, kind, BFS_HFSP);
            // The cast yields null both for a quick scanner and for a null scan. Quick therefore
            // also checks the scan is non-null, and Sweep checks only the cast.
            auto* deep = dynamic_cast<KXDeep*>(scan);
            switch (expect->what) {
            case Expect::None:
                EXPECT_EQ(scan, nullptr);
                break;
            case Expect::Quick:  // the file system's own scanner, never a sweep
                EXPECT_NE(scan, nullptr);
                EXPECT_EQ(deep, nullptr);
                break;
            case Expect::Sweep: {
                ASSERT_NE(deep, nullptr);
                std::vector<u32> kindsMade;
                // Slots holding PARSER_NONE are dropped, so gaps alone would go unseen. The next
                // check puts the terminator right after the expected kinds: for NTFS full, slots 0
                // and 1 hold 2 and 1, and slot 2 holds PARSER_NONE.
                for (u32 k : deep->m_ParserType)
                    if (k != PARSER_NONE)
                        kindsMade.push_back(k);
                EXPECT_EQ(kindsMade, expect->kinds);
                EXPECT_EQ(deep->m_ParserType[expect->kinds.size()], u32(PARSER_NONE));
                break;
            }
            }
            // This also runs when scan is null; the factory tests call DeleteScanObject(nullptr)
            // on its own as well.
            KXRecovery::DeleteScanObject(scan);
        }
        device->Release();
    }
}

// Without a feature file that yields a node, a scan that carves would find nothing and look
// successful: the factory makes none. Scans that do not carve are made as before.
TEST(KXRecoveryFactoryTest, ScansThatCarveNeedTheFeatureFile) {
    struct Case {
        const char* what;
        const char* text;  // null: no Data/Feature.txt at all
        bool loads;
    };
    // Neither node in "only dropped nodes" counts: the first has SCAN=NO and the second never
    // ends. So the file exists but yields no node.
    const Case cases[] = {
        {"no feature file", nullptr, false},
        {"an empty feature file", "", false},
        {"only dropped nodes", "[NODE]\nEXNAME=a\nSCAN=NO\n[NODE_END]\n[NODE]\nEXNAME=b\n", false},
        {"one node", "[NODE]\nEXNAME=txt\nHEAD={0,41}\n[NODE_END]\n", true},
    };
    NullHost host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(fs::path(dir.path()) / "Data");
        if (c.text)
            std::ofstream(fs::path(dir.path()) / "Data/Feature.txt") << c.text;
        WorkingDirectory cwd(dir.path());
        EXPECT_EQ(KXRecovery::CanLoadFeatures(), c.loads);
        // The factory table makes an object for every FAT16 scan kind when features load. Any
        // object missing here is therefore down to the feature check.
        KXDevice* device = OpenVolume(dir, BFS_FAT16);
        ASSERT_NE(device, nullptr);
        for (BScanType kind : {BST_DELETED, BST_FULL, BST_REBUILD, BST_RAW}) {
            IBScan* scan = KXRecovery::CreateScanObject(device, &host, kind, BFS_UNKNOWN);
            // An object is expected when the features load or when the kind does not carve.
            EXPECT_EQ(scan != nullptr, c.loads || !KXRecovery::ScanCarves(kind)) << "kind " << kind;
            KXRecovery::DeleteScanObject(scan);
        }
        device->Release();
    }
}

TEST(KXRecoveryFactoryTest, RefusesUnknownKindsAndMissingArguments) {
    TempDir dir;
    NullHost host;
    KXDevice* device = OpenVolume(dir, BFS_NTFS);
    ASSERT_NE(device, nullptr);
    // 0, 5 and the all-ones value are not among the four scan kinds used above, and the factory
    // gives null for each of them.
    for (u32 kind : {0u, 5u, 0xFFFFFFFFu})
        EXPECT_EQ(KXRecovery::CreateScanObject(device, &host, BScanType(kind), BFS_NTFS), nullptr) << kind;
    // A null device or a null host is each refused on its own, even for a raw scan.
    EXPECT_EQ(KXRecovery::CreateScanObject(nullptr, &host, BST_RAW, BFS_NTFS), nullptr);
    EXPECT_EQ(KXRecovery::CreateScanObject(device, nullptr, BST_RAW, BFS_NTFS), nullptr);
    // A null object passed to DeleteScanObject is accepted.
    KXRecovery::DeleteScanObject(nullptr);
    device->Release();
}

// An HFS+ rebuild makes no scan, but the sweep it makes and drops still resets the result counter,
// unless the device is being resumed.
TEST(KXRecoveryFactoryTest, HfspRebuildResetsTheResultCounterOutsideResume) {
    TempDir dir;
    NullHost host;
    KXDevice* device = OpenVolume(dir, BFS_HFSP);
    ASSERT_NE(device, nullptr);
    // m_FileIndex is a static counter shared by every sweep. Setting 42 shows whether a call reset
    // it.
    KXDeep::m_FileIndex = 42;
    EXPECT_EQ(KXRecovery::CreateScanObject(device, &host, BST_DELETED, BFS_UNKNOWN), nullptr);
    EXPECT_EQ(KXDeep::m_FileIndex, 42u);  // no sweep made for a quick scan
    EXPECT_EQ(KXRecovery::CreateScanObject(device, &host, BST_REBUILD, BFS_UNKNOWN), nullptr);
    // The table gives no scan for an HFS+ rebuild, yet the counter goes from 42 to 0. That shows a
    // sweep was still made and dropped.
    EXPECT_EQ(KXDeep::m_FileIndex, 0u);

    KXDeep::m_FileIndex = 42;
    // After EnableResumeMerge the same call leaves 42 in place.
    device->EnableResumeMerge();
    EXPECT_EQ(KXRecovery::CreateScanObject(device, &host, BST_REBUILD, BFS_UNKNOWN), nullptr);
    EXPECT_EQ(KXDeep::m_FileIndex, 42u);
    device->Release();
}

TEST(KXRecoveryFactoryTest, FileIdMapsToItsCatalogue) {
    TempDir dir;
    KXDevice* device = OpenVolume(dir, BFS_UNKNOWN);
    ASSERT_NE(device, nullptr);
    BFileManager* catalogue = device->GetFileManager();
    // The record is built by hand under the root, with ID 100, size 10 and a run of one cluster,
    // then added without the duplicate check.
    BFileInfor* record = BFileInfor::MakeFileInfor();
    record->m_Name = BString(u"a.txt");
    record->m_ID = 100;
    record->m_ParentID = catalogue->GetRootID();
    record->m_Size = 10;
    record->m_Attributes = BFA_FILE;
    record->m_RunList = KXRunList::MakeNormalRun(1, 1);
    catalogue->AddFile(record, ADD_NO_SAME_CHECK);

    // out starts non-null, so both outcomes are visible: success writes the catalogue and a null
    // record writes null.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_TRUE(KXRecovery::GetFileManagerFromFileID(record, &out));
    EXPECT_EQ(out, static_cast<void*>(catalogue));
    EXPECT_FALSE(KXRecovery::GetFileManagerFromFileID(nullptr, &out));
    EXPECT_EQ(out, nullptr);
    device->Release();
}

// Feature file with the quirks the reader must honour: blanks inside keys, case, a SCAN=NO node, a
// node without EXNAME, short lines, text outside nodes and a node that never ends.
const char kFeatureText[] =
    "junk before any node\r\n"
    "[NODE]\r\nEXNAME=jpg\r\nMIN=100\r\nHEAD={0,ff}\r\n[NODE_END]\r\n\r\n"
    "[ NODE ]\nEXNAME = Doc\nabc\n[NODE_END]\n"
    "[NODE]\nEXNAME=tmp\nSCAN=NO\n[NODE_END]\n"
    "[node]\nexname=PDF\nexname=Pdf2\n[node_end]\n"
    "[NODE]\nMIN=1\n[NODE_END]\n"
    "[NODE]\nEXNAME=zip\n";
// The expected types, traced through kFeatureText: "jpg"; then "Doc" from a node whose brackets
// and "=" have blanks around them. The SCAN=NO node ("tmp") is dropped. The lowercase node yields
// "Pdf2", its second EXNAME. The MIN-only node gives an empty name, and the unterminated "zip"
// node is dropped.
const std::vector<std::string> kFeatureTypes = {"jpg", "Doc", "Pdf2", ""};

// Binary mode keeps the CRLF line ends and BOM bytes exactly as given.
void WriteFeatureFile(const fs::path& dataDir, const std::string& bytes) {
    fs::create_directories(dataDir);
    std::ofstream out(dataDir / "Feature.txt", std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// The result starts with the FF FE little-endian BOM and then each ASCII byte followed by a zero
// byte, so "ab" becomes FF FE 61 00 62 00.
std::string Utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

TEST(KXRecoveryTypesTest, EmptySelectionMeansEveryTypeOfTheFeatureFile) {
    for (bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "UTF-16LE" : "UTF-8");
        TempDir dir;
        // The UTF-8 variant is prefixed with the EF BB BF BOM, so both encodings are read with a
        // BOM.
        WriteFeatureFile(fs::path(dir.path()) / "Data", utf16 ? Utf16le(kFeatureText) : std::string("\xEF\xBB\xBF") + kFeatureText);
        WorkingDirectory cwd(dir.path());

        BList<BString> none;
        // An empty selection means every type the feature file names.
        EXPECT_TRUE(KXRecovery::SetScanFileType(&none));
        BList<BString> out;
        // "kept" is already in the list, and the result shows GetFeatureExName appends after it
        // rather than clearing.
        out.Add(BString(u"kept"));
        EXPECT_TRUE(KXRecovery::GetFeatureExName(&out));
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), kFeatureTypes.begin(), kFeatureTypes.end());
        EXPECT_EQ(Strings(out), expected);
        EXPECT_EQ(Strings(GetExNameList()), kFeatureTypes);

        BList<BString> app;
        GetAppExNameList(app);
        EXPECT_EQ(Strings(app), kFeatureTypes);
        KXRecovery::SetScanFileType(&none);
    }
}

TEST(KXRecoveryTypesTest, SetSelectionReplacesItAndAMissingFileGivesNothing) {
    TempDir dir;
    WorkingDirectory cwd(dir.path());  // no Data/Feature.txt here

    BList<BString> chosen;
    chosen.Add(BString(u"xls"));
    chosen.Add(BString(u"JPG"));
    // With no feature file present, the chosen names come back exactly as given, in order and in
    // their own case ("JPG").
    EXPECT_TRUE(KXRecovery::SetScanFileType(&chosen));
    BList<BString> out;
    EXPECT_TRUE(KXRecovery::GetFeatureExName(&out));
    EXPECT_EQ(Strings(out), (std::vector<std::string>{"xls", "JPG"}));

    BList<BString> none;
    // Clearing the selection with no feature file still returns true, but the list stays empty.
    KXRecovery::SetScanFileType(&none);
    BList<BString> empty;
    EXPECT_TRUE(KXRecovery::GetFeatureExName(&empty));
    EXPECT_EQ(empty.Count(), 0u);
}

TEST(KXRecoveryFilesTest, FileObjectsAreMadeClosedAndFreed) {
    TempDir dir;
    const std::string path = dir.file("x.bin");
    std::ofstream(path) << "abc";
    // The object is made but not opened, and Size still reports the 3 bytes of "abc".
    IBFile* file = KXRecovery::CreateFileObjWin(BString(path.c_str()));
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->IsOpen());
    EXPECT_EQ(file->Size(), 3u);
    KXRecovery::DeleteFileObj(file);
    // DeleteFileObj accepts a null object.
    KXRecovery::DeleteFileObj(nullptr);
}

}  // namespace
