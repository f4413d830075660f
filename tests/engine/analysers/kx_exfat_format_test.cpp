// The exFAT volume rebuild of the sweep: lost volumes come back from their boot sector (a disk whose
// partition table is gone), from their up-case table and root folder (a volume whose boot region is
// wiped), or over a new format, with names, folders and exact contents; compared with the manifests
// of the planted files.
#include "fat_test_support.h"
#include "fixtures.h"
#include "kx_deep.h"
#include "kx_exfat_dir.h"
#include "kx_exfat_format.h"
#include "kx_recovery.h"
#include "kx_scanner_registry.h"
#include "kx_volume_recognition.h"
#include "sweep_pretest_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace korvel::test;
using namespace korvel::test::fat;

struct Rebuilt {
    DevicePtr device;
    std::vector<KXDevice*> volumes;             // exFAT children
    std::multimap<std::string, Found> byPath;   // paths below each child's root
    std::multimap<std::string, Found> byName;
    bool ok = false;
};

// The sweep the engine service runs for a formatted or lost volume (rebuild only), on an image opened
// as the service opens images.
std::unique_ptr<Rebuilt> Rebuild(const std::string& image)
{
    auto out = std::make_unique<Rebuilt>();
    out->device = OpenImage(fixturePath(image), BDT_VOLUME_IMAGE);
    if (!out->device)
        return out;
    Host host;
    IBScan* scan = KXRecovery::CreateScanObject(out->device.get(), &host, BST_REBUILD, BFS_UNKNOWN);
    if (!scan)
        return out;
    out->ok = scan->Scan();
    scan->Release();
    for (KXDevice* child : Children(out->device.get())) {
        if (child->GetFileSystemType() != BFS_EXFAT)
            continue;
        out->volumes.push_back(child);
        for (const Found& f : Walk(child->GetFileManager())) {
            out->byPath.emplace(f.path, f);
            out->byName.emplace(f.name, f);
        }
    }
    return out;
}

std::set<std::string> Fragmented(const Manifest& m)
{
    std::set<std::string> out;
    std::stringstream list(m.fact("fragmented"));
    for (std::string p; std::getline(list, p, ';');)
        out.insert(p);
    return out;
}

bool SameContent(const Found& f, const ManifestEntry& e)
{
    bool ok = false;
    const std::string bytes = ReadAll(f.record->m_Manager, f.record, ok);
    return ok && e.size && bytes.size() == *e.size && sha256Bytes(bytes.data(), bytes.size()) == e.sha256;
}

// Live files of the planted tree that come back at their own path with their exact bytes.
void ExpectPathsAndContents(const std::string& image, double share)
{
    KORVEL_REQUIRE_FIXTURE(image);
    SourceGuard guard(fixturePath(image));
    auto result = Rebuild(image);
    ASSERT_TRUE(result->device);
    ASSERT_TRUE(result->ok);
    ASSERT_EQ(result->volumes.size(), 1u) << "one lost volume, found once";
    const Manifest manifest = readManifest(fixturePath(image));
    ASSERT_TRUE(manifest.valid) << manifest.error;
    int planted = 0, back = 0;
    for (const ManifestEntry& e : manifest.entries) {
        if (e.directory || e.deleted || !e.size || *e.size == 0)
            continue;
        ++planted;
        const auto range = result->byPath.equal_range(e.path);
        bool found = false;
        for (auto it = range.first; it != range.second && !found; ++it)
            found = SameContent(it->second, e);
        back += found;
        if (!found)
            ADD_FAILURE() << "not back (may be within the allowed share): " << e.path;
    }
    ASSERT_GT(planted, 10);
    EXPECT_GE(back, planted * share) << back << " of " << planted;
}

class ExFatRebuildWiped : public ::testing::TestWithParam<const char*> {};

TEST_P(ExFatRebuildWiped, BootRegionWipedFilesComeBackWithPathsAndContents)
{
    const std::string image = GetParam();
    KORVEL_REQUIRE_FIXTURE(image);
    // Only the fragmented live file may be missing; any other miss fails (ADD_FAILURE above).
    const Manifest manifest = readManifest(fixturePath(image));
    const auto fragmented = Fragmented(manifest);
    auto result = Rebuild(image);
    ASSERT_TRUE(result->ok);
    ASSERT_EQ(result->volumes.size(), 1u);
    KXDevice* volume = result->volumes[0];
    EXPECT_EQ(volume->GetClusterSize(), manifest.factNumber("cluster_size"));
    EXPECT_EQ(volume->GetFirstClusterOffset(), 0u) << "the child starts where cluster 0 lies";
    int planted = 0, back = 0;
    for (const ManifestEntry& e : manifest.entries) {
        if (e.directory || e.deleted || !e.size || *e.size == 0)
            continue;
        ++planted;
        const auto range = result->byPath.equal_range(e.path);
        bool found = false;
        for (auto it = range.first; it != range.second && !found; ++it)
            found = SameContent(it->second, e);
        back += found;
        if (!found)
            EXPECT_TRUE(fragmented.count(e.path)) << "not back: " << e.path;
    }
    ASSERT_GT(planted, 10);
    EXPECT_GE(back * 10, planted * 9) << back << " of " << planted;
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, ExFatRebuildWiped, ::testing::Values("exfat4k_wiped.img", "exfat32k_wiped.img"));

TEST(ExFatRebuild, LostPartitionIsFoundFromItsBootSector)
{
    ExpectPathsAndContents("exfat_disk_notable.img", 1.0);
    if (!haveFixture("exfat_disk_notable.img"))
        return;
    auto result = Rebuild("exfat_disk_notable.img");
    ASSERT_EQ(result->volumes.size(), 1u);
    EXPECT_EQ(result->volumes[0]->GetStart(), 2048u * 512) << "the partition's own start";
}

class ExFatRebuildReformatted : public ::testing::TestWithParam<const char*> {};

TEST_P(ExFatRebuildReformatted, ContiguousFilesInSubfoldersComeBackWithNamesAndContents)
{
    const std::string image = GetParam();
    KORVEL_REQUIRE_FIXTURE(image);
    const Manifest manifest = readManifest(fixturePath(image));
    const auto fragmented = Fragmented(manifest);
    auto result = Rebuild(image);
    ASSERT_TRUE(result->ok);
    ASSERT_EQ(result->volumes.size(), 1u) << "the new format is the scanned volume itself";
    int planted = 0, back = 0;
    std::map<std::string, std::set<BFileInfor*>> parents;  // original folder -> parent records found
    for (const ManifestEntry& e : manifest.entries) {
        const auto slash = e.path.rfind('/');
        if (e.directory || e.deleted || !e.size || *e.size == 0 || slash == std::string::npos || fragmented.count(e.path))
            continue;
        ++planted;
        const auto range = result->byName.equal_range(e.path.substr(slash + 1));
        for (auto it = range.first; it != range.second; ++it) {
            if (SameContent(it->second, e)) {
                ++back;
                parents[e.path.substr(0, slash)].insert(it->second.record->m_Parent);
                break;
            }
        }
    }
    ASSERT_GT(planted, 10);
    EXPECT_GE(back * 10, planted * 9) << back << " of " << planted;
    // Files of one folder stay together under one parent.
    for (const auto& [folder, found] : parents)
        EXPECT_EQ(found.size(), 1u) << folder;
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, ExFatRebuildReformatted,
                         ::testing::Values("exfat4k_reformat.img", "exfat32k_reformat.img"));

// A volume formatted again with another layout (another heap alignment, or another cluster size as
// well): the old files come back through the old geometry, with their folders and exact bytes, and
// no file is listed with bytes read through the wrong geometry. The old geometry comes from the old
// up-case table and root directory where they survive, else from the old folders' links.
struct Relayout {
    const char* image;
    bool rootSurvives;  // else the re-format cleared the old root directory: files there are gone,
                        // and the old top-level folders come back as lost folders
    bool tableSurvives;  // the old allocation table lies where the new format wrote nothing
};

class ExFatRebuildRelayout : public ::testing::TestWithParam<Relayout> {};

TEST_P(ExFatRebuildRelayout, OldFilesComeBackThroughTheOldGeometryAndNoneWithWrongBytes)
{
    const std::string image = GetParam().image;
    const bool rootSurvives = GetParam().rootSurvives;
    KORVEL_REQUIRE_FIXTURE(image);
    const Manifest manifest = readManifest(fixturePath(image));
    ASSERT_TRUE(manifest.valid) << manifest.error;
    // A file stored in pieces cannot be read without the old allocation table, which the new format
    // replaced, and files deleted before the re-format may have had their clusters reused (the
    // fixture reuses some); live files stored in one piece are held to their bytes.
    const auto fragmented = Fragmented(manifest);
    auto result = Rebuild(image);
    ASSERT_TRUE(result->ok);
    ASSERT_GE(result->volumes.size(), 2u) << "the current format and the old one";

    std::map<std::string, const ManifestEntry*> byName;
    int planted = 0, back = 0;
    std::vector<std::string> missing;
    for (const ManifestEntry& e : manifest.entries) {
        if (e.directory || e.deleted || !e.size || *e.size == 0 || fragmented.count(e.path))
            continue;
        const std::string name = e.path.substr(e.path.rfind('/') + 1);
        byName[name] = &e;
        if (!rootSurvives && name == e.path)
            continue;
        ++planted;
        const auto range = result->byName.equal_range(name);
        bool found = false;
        // Without the old root, the old top-level folders' names are gone too: what lies below them
        // comes back inside lost folders.
        const std::string tail = rootSurvives ? e.path : "/" + e.path.substr(e.path.find('/') + 1);
        for (auto it = range.first; it != range.second && !found; ++it) {
            const std::string& path = it->second.path;
            const bool placed = rootSurvives ? path == e.path
                                             : path.size() > tail.size() &&
                                                   path.compare(path.size() - tail.size(), std::string::npos, tail) == 0;
            found = placed && SameContent(it->second, e);
        }
        back += found;
        if (!found)
            missing.push_back(e.path);
    }
    ASSERT_GT(planted, 10);
    EXPECT_GE(back * 10, planted * 9) << back << " of " << planted << " back at their paths";
    for (const std::string& path : missing)
        std::cout << "not back: " << path << "\n";
    // Every listed file that bears a planted name holds that file's bytes.
    for (const auto& [name, f] : result->byName) {
        const auto planted = byName.find(name);
        if (planted == byName.end() || !BFileInfor::IsFile(f.record))
            continue;
        EXPECT_TRUE(SameContent(f, *planted->second)) << f.path << " is listed with other bytes";
    }
    // A file stored in pieces comes back with its exact bytes or not at all: reading it through the
    // new format's allocation table, or as if it were in one piece, would give other files' bytes.
    // Where the old table survived, the live one comes back whole through it.
    for (const ManifestEntry& e : manifest.entries) {
        if (!fragmented.count(e.path) || e.deleted || !e.size)
            continue;
        const auto range = result->byName.equal_range(e.path.substr(e.path.rfind('/') + 1));
        bool whole = false;
        for (auto it = range.first; it != range.second; ++it) {
            bool readable = false;
            ReadAll(it->second.record->m_Manager, it->second.record, readable);
            const bool same = readable && SameContent(it->second, e);
            EXPECT_TRUE(!readable || same) << it->second.path << " is listed with other bytes";
            whole = whole || same;
        }
        if (GetParam().tableSurvives)
            EXPECT_TRUE(whole) << e.path << " is not back through the old allocation table";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ExFatRebuildRelayout,
                         ::testing::Values(Relayout{"exfat4k_relayout.img", true, true},
                                           Relayout{"exfat32k_relayout.img", true, true},
                                           Relayout{"exfat4k_b4k_default.img", false, false}),
                         [](const auto& info) { return std::string(info.param.image).substr(0, std::string(info.param.image).find('.')); });

// A sweep stopped at its end, before the runs found where two geometries overlap were placed: the
// runs that a folder link or a root leads to in exactly one geometry are kept, with their exact bytes;
// nothing is placed by inference from a sweep that did not finish.
TEST(ExFatRebuild, AStoppedSweepKeepsTheOldFilesItCanPlaceSafely)
{
    const std::string image = "exfat4k_relayout.img";
    KORVEL_REQUIRE_FIXTURE(image);
    const std::string path = fixturePath(image);
    SourceGuard guard(path);
    const Manifest manifest = readManifest(path);
    ASSERT_TRUE(manifest.valid) << manifest.error;
    DevicePtr device = OpenImage(path, BDT_VOLUME_IMAGE);
    ASSERT_TRUE(device);
    Host host;
    KXIAnalyze* parser = KXCreateExFatFormatParser(device.get(), &host);
    ASSERT_NE(parser, nullptr);
    const u32 sectors = 8192;
    for (u64 at = 0; at < device->GetSize(); at += u64(sectors) * 512) {
        KXAnalyzeBuffer buffer(512, sectors);
        const u64 length = std::min<u64>(buffer.GetBufferLen(), device->GetSize() - at);
        std::memset(buffer.GetBuffer(0), 0, buffer.GetBufferLen());
        ASSERT_TRUE(device->Read(at, buffer.GetBuffer(0), u32(length), true));
        parser->Analyze(at, &buffer);
    }
    host.m_StopAfter = 0;  // every later poll answers "stop"
    parser->AnalyzeFinish(false);
    parser->Release();

    std::map<std::string, const ManifestEntry*> byName;
    for (const ManifestEntry& e : manifest.entries)
        if (!e.directory && !e.deleted && e.size && *e.size)
            byName[e.path.substr(e.path.rfind('/') + 1)] = &e;
    u32 back = 0, old = 0;
    for (KXDevice* child : Children(device.get())) {
        if (child->GetFileSystemType() != BFS_EXFAT)
            continue;
        for (const Found& f : Walk(child->GetFileManager())) {
            const auto planted = byName.find(f.name);
            if (planted == byName.end() || !BFileInfor::IsFile(f.record))
                continue;
            bool readable = false;
            ReadAll(f.record->m_Manager, f.record, readable);
            const bool same = readable && SameContent(f, *planted->second);
            EXPECT_TRUE(!readable || same) << f.path << " is listed with other bytes";
            back += same && f.path == planted->second->path;
            old += child->GetClusterSize() != device->GetClusterSize() ||
                   child->GetStart() + child->GetFirstClusterOffset() != device->GetFirstClusterOffset();
        }
    }
    std::cout << back << " of " << byName.size() << " back at their paths after the stop\n";
    EXPECT_GT(old, 0u) << "files of the old geometry are kept";
    EXPECT_GE(back * 2, byName.size()) << back << " of " << byName.size();
}

TEST(ExFatRebuild, AVolumeScannedDirectlyMakesOneChildAndMarksEverythingDeleted)
{
    KORVEL_REQUIRE_FIXTURE("exfat4k_tree.img");
    auto result = Rebuild("exfat4k_tree.img");
    ASSERT_TRUE(result->ok);
    EXPECT_EQ(result->device->GetFileSystemType(), BFS_EXFAT);
    ASSERT_EQ(result->volumes.size(), 1u);
    EXPECT_EQ(result->volumes[0]->GetStart(), 0u);
    EXPECT_EQ(result->volumes[0]->GetSize(), result->device->GetSize());
    ASSERT_FALSE(result->byPath.empty());
    for (const auto& [path, f] : result->byPath)
        if (f.record->m_ID != u64(-2))
            EXPECT_EQ(f.record->m_Attributes & 0x20u, 0x20u) << path;
    EXPECT_TRUE(result->byPath.count("Projects/Alpha/Specs/spec one.txt")) << "top-level folders hang under the root";
}

// The cluster size behind an up-case table and the root folder after it: the largest power of two
// for which the root follows the table, the bitmap precedes it, and the clusters the bitmap counts
// fit on the device.
TEST(ExFatRebuildGeometry, UpcaseInferenceTable)
{
    auto root = [](u32 bitmapCluster, u64 bitmapLength, u32 upcaseCluster, u64 upcaseLength) {
        std::vector<u8> b(96, 0);
        b[0] = 0x83;
        b[32] = 0x81;
        b[64] = 0x82;
        for (int i = 0; i < 4; ++i) {
            b[52 + i] = u8(bitmapCluster >> (8 * i));
            b[84 + i] = u8(upcaseCluster >> (8 * i));
        }
        for (int i = 0; i < 8; ++i) {
            b[56 + i] = u8(bitmapLength >> (8 * i));
            b[88 + i] = u8(upcaseLength >> (8 * i));
        }
        return b;
    };
    const u64 mib = 1 << 20;
    struct Row {
        const char* what;
        u64 upcaseOffset, distance;
        std::vector<u8> root;
        u64 deviceSize;
        bool ok;
        u32 cluster;
        u64 start;
        u32 rootCluster;
    } rows[] = {
        // 8 MiB volume, heap at 2 MiB, 4 KiB clusters: 1,536 clusters (192 bitmap bytes), the up-case
        // table in two clusters. 8 KiB clusters would fit the same distance but not the device.
        {"4 KiB clusters", 2 * mib + 3 * 4096, 8192, root(2, 192, 3, 5836), 8 * mib, true, 4096, 2 * mib, 5},
        {"8 KiB clusters", 2 * mib + 3 * 8192, 8192, root(2, 255, 3, 5836), 20 * mib, true, 8192, 2 * mib, 4},
        {"32 KiB clusters", 2 * mib + 3 * 32768, 32768, root(2, 60, 3, 5836), 20 * mib, true, 32768, 2 * mib, 4},
        {"root too far for any cluster size", 2 * mib, 3 * 4096, root(2, 255, 3, 5836), 8 * mib, false, 0, 0, 0},
        {"bitmap of zero bytes", 2 * mib, 8192, root(2, 0, 3, 5836), 8 * mib, false, 0, 0, 0},
        {"up-case table before cluster 2", 2 * mib, 8192, root(2, 255, 1, 5836), 8 * mib, false, 0, 0, 0},
        {"volume would start before the device", 4096, 8192, root(2, 255, 3, 5836), 8 * mib, false, 0, 0, 0},
        {"bitmap counts more clusters than the device holds", 2 * mib + 3 * 4096, 8192, root(2, 4000, 3, 5836), 8 * mib,
         false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BVolumeBrief brief;
        ASSERT_EQ(KXExfatFormat::InferFromUpcase(row.upcaseOffset, row.distance, row.root.data(), 96, 512,
                                                 row.deviceSize, brief),
                  row.ok);
        if (!row.ok)
            continue;
        EXPECT_EQ(brief.m_ClusterSize, row.cluster);
        EXPECT_EQ(brief.m_Start, row.start);
        EXPECT_EQ(brief.m_RootCluster, row.rootCluster);
        EXPECT_EQ(brief.m_FirstClusterOffset, 0u);
        EXPECT_LE(brief.m_End, row.deviceSize);
        EXPECT_EQ(brief.m_FileSystemType, u32(BFS_EXFAT));
    }
    // The signature is the standard table's first 512 bytes.
    const u8* sig = KXExfatFormat::UpcaseSignature();
    EXPECT_EQ(sig[0x61 * 2], 0x41);
    EXPECT_EQ(sig[0xF7 * 2], 0xF7);
    EXPECT_EQ(sig[0xFF * 2], 0x78);
    EXPECT_EQ(sig[0xFF * 2 + 1], 0x01);
}

// The sweep passes over a sector only when its pre-test refuses it, so each pre-test must pass every
// sector its full check accepts (and still refuse most sectors, or it saves nothing).
TEST(ExFatRebuild, SectorPretestsPassEverySectorTheFullChecksAccept)
{
    using pretest::Check;
    auto boot = [](const u8* b, u32 n) {
        KXProbeResult r;
        return KXCheckExFatBoot(b, n, r) != KXBootCheck::NotThis;
    };
    auto upcase = [](const u8* b, u32 n) {
        return n >= 512 && std::memcmp(b, KXExfatFormat::UpcaseSignature(), 512) == 0;
    };
    struct Case {
        const char* name;
        Check full;
        Check fast;
    } cases[] = {
        {"boot sector", boot, [](const u8* b, u32 n) { return KXMayBeExFatBoot(b, n); }},
        {"volume start", [=](const u8* b, u32 n) { return boot(b, n) || upcase(b, n); },
         [](const u8* b, u32 n) { return KXExfatFormat::MayStartVolume(b, n); }},
        {"entry set start", [](const u8* b, u32 n) { return KXExFatDir::IsEntrySetStart(b, n); },
         [](const u8* b, u32 n) { return KXExFatDir::MayBeEntrySetStart(b, n); }},
    };
    OptionalFixtures optional;
    const bool haveImages = optional.Have("exfat.img");
    std::vector<pretest::Pair> pairs;
    for (const Case& c : cases)
        pairs.push_back({c.full, c.fast});
    const std::vector<pretest::Outcome> outcomes = pretest::Comparer(pairs).RunAll();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const pretest::Outcome& out = outcomes[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(out.violations, 0u) << "first refused sector the full check accepts: " << out.firstViolation;
        EXPECT_GT(out.fullAccepted, 0u);
        if (haveImages)
            EXPECT_GT(out.realAccepted, 0u);
        // Random bytes, blank and file data are what a sweep mostly meets: those the pre-test refuses.
        EXPECT_GT(out.realRejected, out.realVisited / 2) << out.realRejected << " of " << out.realVisited;
    }
    // The pre-test's up-case prefix is the table's own first bytes.
    const u8* table = KXExfatFormat::UpcaseSignature();
    EXPECT_EQ(std::memcmp(KXExfatFormat::kUpcaseHead, table, sizeof KXExfatFormat::kUpcaseHead), 0);
    KORVEL_SKIP_IF_PARTIAL(optional);
}

}  // namespace
