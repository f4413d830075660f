// The FAT volume rebuild: geometry inference from folder samples, and sweeps of damaged images (a
// re-formatted volume, lost partitions, a volume whose boot sectors and FATs are zeroed) checked
// against what was planted before the damage.
#include "fat_test_support.h"
#include "fixtures.h"
#include "kx_fat32.h"
#include "kx_fat32_format.h"
#include "kx_recovery.h"
#include "kx_scanner_registry.h"
#include "sha256.h"
#include "sweep_pretest_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace korvel::test;
using namespace korvel::test::fat;

TEST(KXFat32FormatTest, InferGeometryNeedsSixAgreeingSamples)
{
    auto samples = [](std::vector<u32> clusters, u64 base, u64 step) {
        std::vector<KXFat32Format::Sample> out;
        for (u32 c : clusters)
            out.push_back({0, c, base + u64(c) * step});
        return out;
    };
    u64 first = 0;
    u32 cluster = 0;
    std::vector<KXFat32Format::Sample> s = samples({10, 11, 13, 20, 21, 30}, 0x100000, 4096);
    ASSERT_TRUE(KXFat32Format::InferGeometry(s, first, cluster));
    EXPECT_EQ(first, 0x100000u);
    EXPECT_EQ(cluster, 4096u);
    EXPECT_TRUE(s.empty());

    s = samples({10, 11, 13, 20, 21}, 0x100000, 4096);
    EXPECT_FALSE(KXFat32Format::InferGeometry(s, first, cluster));
    EXPECT_EQ(s.size(), 5u) << "five samples are kept for the next try";

    struct Row {
        const char* what;
        std::vector<KXFat32Format::Sample> samples;
    };
    std::vector<Row> rows = {
        {"slope not a multiple of 512", samples({10, 11, 13, 20, 21, 30}, 0x100000, 1000)},
        {"repeated cluster", samples({10, 10, 13, 20, 21, 30}, 0x100000, 4096)},
    };
    std::vector<KXFat32Format::Sample> backwards = samples({21, 20, 13, 11, 10, 9}, 0x100000, 4096);
    for (u32 i = 0; i < backwards.size(); ++i)
        backwards[i].m_Offset = 0x100000 + u64(i) * 4096;  // later on disk, lower cluster numbers
    rows.push_back({"clusters running backwards", backwards});
    std::vector<KXFat32Format::Sample> mixed = samples({10, 11, 13, 20, 21, 30}, 0x100000, 4096);
    mixed[3].m_Offset += 512;  // one folder of another volume in between
    rows.push_back({"disagreeing sample", mixed});
    for (Row& row : rows) {
        EXPECT_FALSE(KXFat32Format::InferGeometry(row.samples, first, cluster)) << row.what;
        EXPECT_TRUE(row.samples.empty()) << row.what;
    }
}

KXDevice* RunRebuild(KXDevice* device, Host& host)
{
    IBScan* scan = KXRecovery::CreateScanObject(device, &host, BST_REBUILD, BFS_UNKNOWN);
    EXPECT_NE(scan, nullptr);
    if (scan) {
        EXPECT_TRUE(scan->Scan());
        KXRecovery::DeleteScanObject(scan);
    }
    return device;
}

struct Recovered {
    u32 planted = 0;
    u32 back = 0;
    std::vector<std::string> missing;
};

// Planted files below the root (manifest paths with a folder) that come back from any child volume
// with their name, the part of their folder path that a format leaves (everything below the first
// level, whose names were in the root folder) and their exact bytes.
Recovered CountRecovered(KXDevice* device, const Manifest& manifest, bool wholePath, const std::string& prefix = "")
{
    std::vector<std::pair<Found, BFileManager*>> found;
    for (KXDevice* child : Children(device))
        for (const Found& f : Walk(child->GetFileManager()))
            found.push_back({f, child->GetFileManager()});
    Recovered r;
    for (const ManifestEntry& m : manifest.entriesUnder(prefix)) {
        const size_t slash = m.path.rfind('/');
        if (m.directory || m.deleted || slash == std::string::npos || !m.size || *m.size == 0)
            continue;
        ++r.planted;
        const std::string name = m.path.substr(slash + 1);
        const size_t firstSlash = m.path.find('/');
        const std::string tail = wholePath ? m.path : m.path.substr(firstSlash + 1);
        bool ok = false;
        for (const auto& [f, catalogue] : found) {
            if (f.name != name || BFileInfor::IsDirectory(f.record))
                continue;
            if (f.path != tail && (f.path.size() <= tail.size() || f.path.compare(f.path.size() - tail.size(), tail.size(), tail) != 0 ||
                                   f.path[f.path.size() - tail.size() - 1] != '/'))
                continue;
            bool read = false;
            const std::string bytes = ReadAll(catalogue, f.record, read);
            Sha256 hash;
            hash.update(bytes.data(), bytes.size());
            if (read && hash.finishHex() == m.sha256) {
                ok = true;
                break;
            }
        }
        if (ok)
            ++r.back;
        else
            r.missing.push_back(m.path);
    }
    return r;
}

std::string Join(const std::vector<std::string>& v)
{
    std::string out;
    for (const std::string& s : v)
        out += s + "; ";
    return out;
}

TEST(KXFat32FormatTest, ReformattedVolumeGivesBackItsSubfolderFiles)
{
    KORVEL_REQUIRE_FIXTURE("fat32_reformat.img");
    const std::string path = fixturePath("fat32_reformat.img");
    SourceGuard guard(path);
    DevicePtr device = OpenImage(path);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->GetFileSystemType(), BFS_FAT32);  // the new, empty file system
    Host host;
    RunRebuild(device.get(), host);
    const std::vector<KXDevice*> children = Children(device.get());
    ASSERT_EQ(children.size(), 1u) << "a known volume makes only its own child";
    const Recovered r = CountRecovered(device.get(), readManifest(path), false);
    EXPECT_GT(r.planted, 40u);
    EXPECT_GE(r.back * 10, r.planted * 9) << r.back << " of " << r.planted << "; missing: " << Join(r.missing);
}

// A volume formatted again with another layout (another cluster size, or only another data start):
// the old files come back through the geometry their folders' "." entries establish, at their old
// paths and with their exact bytes; no file is listed with bytes the geometry does not support. A file
// stored in pieces comes back only through the old allocation table, where it survived.
struct Relayout {
    const char* image;
    bool tableSurvives;  // the old second allocation table lies where the new format wrote nothing
    bool rootSurvives;   // else the old top-level folders' names are gone: what lies below them comes
                         // back in lost folders
};

class KXFat32FormatRelayout : public ::testing::TestWithParam<Relayout> {};

TEST_P(KXFat32FormatRelayout, OldFilesComeBackThroughTheOldGeometryAndNoneWithOtherBytes)
{
    const std::string image = GetParam().image;
    KORVEL_REQUIRE_FIXTURE(image);
    const std::string path = fixturePath(image);
    SourceGuard guard(path);
    const Manifest manifest = readManifest(path);
    ASSERT_TRUE(manifest.valid) << manifest.error;
    DevicePtr device = OpenImage(path);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->GetFileSystemType(), BFS_FAT32);
    Host host;
    RunRebuild(device.get(), host);
    const std::vector<KXDevice*> children = Children(device.get());
    ASSERT_GE(children.size(), 2u) << "the current format and the old one";
    bool oldGeometry = false;
    for (KXDevice* c : children)
        oldGeometry = oldGeometry || (c->GetClusterSize() == manifest.factNumber("cluster_size") &&
                                         c->GetStart() + c->GetFirstClusterOffset() != device->GetFirstClusterOffset());
    EXPECT_TRUE(oldGeometry);

    // Every live file, the one in pieces included where the old table survived, at its old path.
    const Recovered r = CountRecovered(device.get(), manifest, GetParam().rootSurvives);
    EXPECT_GT(r.planted, 40u);
    EXPECT_GE(r.back * 10, r.planted * 9) << r.back << " of " << r.planted << "; missing: " << Join(r.missing);
    bool pieces = true;
    for (const std::string& m : r.missing)
        pieces = pieces && m != "Frag/Live Bits.bin";
    EXPECT_EQ(pieces, GetParam().tableSurvives) << "the file in pieces comes back only through the old table";

    // No listed file that bears a planted name (deleted ones included) holds other bytes: not a file
    // read through the new geometry, nor one in pieces read as one piece, nor a deleted file whose
    // clusters a later file took.
    std::map<std::string, std::vector<const ManifestEntry*>> byName;
    for (const ManifestEntry& e : manifest.entries)
        if (!e.directory && e.size && *e.size)
            byName[e.path.substr(e.path.rfind('/') + 1)].push_back(&e);
    u32 checked = 0;
    for (KXDevice* child : children) {
        for (const Found& f : Walk(child->GetFileManager())) {
            const auto planted = byName.find(f.name);
            if (planted == byName.end() || !BFileInfor::IsFile(f.record))
                continue;
            bool read = false;
            const std::string bytes = ReadAll(child->GetFileManager(), f.record, read);
            if (!read)
                continue;
            Sha256 hash;
            hash.update(bytes.data(), bytes.size());
            const std::string sum = hash.finishHex();
            bool same = false;
            for (const ManifestEntry* e : planted->second)
                same = same || sum == e->sha256;
            ++checked;
            EXPECT_TRUE(same) << f.path << " is listed with other bytes";
        }
    }
    EXPECT_GE(checked, r.back);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KXFat32FormatRelayout,
                         ::testing::Values(Relayout{"fat32_relayout_cluster.img", true, true},
                                           Relayout{"fat32_relayout_start.img", false, false}),
                         [](const auto& info) { return std::string(info.param.image).substr(0, std::string(info.param.image).find('.')); });

// A sweep stopped at its end, before the records were placed: the old files come back only through a
// chain of the old allocation table (the starts a stopped sweep did not reach cannot show a file lies
// in one piece), so where that table survived they come back, and nowhere with other bytes.
TEST(KXFat32FormatTest, AStoppedSweepOverAnotherLayoutKeepsOnlyWhatAnOldTableChains)
{
    struct Row {
        const char* image;
        double share;  // of the live files back at their paths
    } rows[] = {{"fat32_relayout_cluster.img", 0.9}, {"fat32_relayout_start.img", 0.0}};
    OptionalFixtures optional;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        if (!optional.Have(row.image))
            continue;
        const std::string path = fixturePath(row.image);
        SourceGuard guard(path);
        const Manifest manifest = readManifest(path);
        DevicePtr device = OpenImage(path);
        ASSERT_TRUE(device);
        Host host;
        KXIAnalyze* parser = KXCreateFatFormatParser(device.get(), &host);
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
        const Recovered r = CountRecovered(device.get(), manifest, true);
        std::cout << row.image << ": " << r.back << " of " << r.planted << " back at their paths after the stop\n";
        EXPECT_GE(double(r.back), row.share * r.planted) << r.back << " of " << r.planted;
        std::map<std::string, std::set<std::string>> sums;  // name -> the planted contents of that name
        for (const ManifestEntry& e : manifest.entries)
            if (!e.directory && e.size && *e.size)
                sums[e.path.substr(e.path.rfind('/') + 1)].insert(e.sha256);
        for (KXDevice* child : Children(device.get())) {
            for (const Found& f : Walk(child->GetFileManager())) {
                auto it = sums.find(f.name);
                bool read = false;
                const std::string bytes = it == sums.end() || !BFileInfor::IsFile(f.record)
                                              ? std::string()
                                              : ReadAll(child->GetFileManager(), f.record, read);
                if (read) {
                    EXPECT_TRUE(it->second.count(sha256Bytes(bytes.data(), bytes.size())))
                        << f.path << " is listed with other bytes";
                }
            }
        }
    }
    KORVEL_SKIP_IF_PARTIAL(optional);
}

TEST(KXFat32FormatTest, LostPartitionsAreFoundAtTheirTrueStartAndSize)
{
    KORVEL_REQUIRE_FIXTURE("lostpart_disk.img");
    const std::string path = fixturePath("lostpart_disk.img");
    const Manifest manifest = readManifest(path);
    DevicePtr device = OpenImage(path);
    ASSERT_TRUE(device);
    ASSERT_EQ(device->GetFileSystemType(), BFS_UNKNOWN);
    Host host;
    RunRebuild(device.get(), host);
    const std::vector<KXDevice*> children = Children(device.get());
    const std::vector<ManifestPartition> parts = manifest.partitions();
    ASSERT_EQ(parts.size(), 2u);
    for (const ManifestPartition& p : parts) {
        SCOPED_TRACE(p.number);
        const KXDevice* match = nullptr;
        for (KXDevice* c : children)
            if (c->GetStart() == p.startSector * 512)
                match = c;
        ASSERT_NE(match, nullptr);
        EXPECT_EQ(const_cast<KXDevice*>(match)->GetSize(), p.sectors * 512);
        EXPECT_EQ(const_cast<KXDevice*>(match)->GetFileSystemType(), p.fs == "FAT16" ? BFS_FAT16 : BFS_FAT32);
        // With the root folder intact, every live file keeps its whole path.
        const Recovered r = CountRecovered(device.get(), manifest, true, "p" + std::to_string(p.number) + "/");
        EXPECT_EQ(r.back, r.planted) << Join(r.missing);
    }
}

TEST(KXFat32FormatTest, VolumeWithoutBootSectorsIsInferredFromItsFolders)
{
    KORVEL_REQUIRE_FIXTURE("fat32_noboot.img");
    const std::string path = fixturePath("fat32_noboot.img");
    const Manifest manifest = readManifest(path);
    // Opened as a volume image: folder samples are taken on volumes only.
    DevicePtr device = OpenImage(path, BDT_VOLUME_IMAGE);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->IsVolume());
    Host host;
    RunRebuild(device.get(), host);
    const std::vector<KXDevice*> children = Children(device.get());
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->GetClusterSize(), 512u);
    // Cluster 0 lies two clusters before the data area.
    EXPECT_EQ(children[0]->GetStart(), manifest.factNumber("first_data_sector") * 512 - 2 * 512);
    const Recovered r = CountRecovered(device.get(), manifest, true);
    EXPECT_GE(r.back * 10, r.planted * 9) << r.back << " of " << r.planted << "; missing: " << Join(r.missing);
}

TEST(KXFat32FormatTest, StoppedSweepKeepsNothingPending)
{
    KORVEL_REQUIRE_FIXTURE("lostpart_disk.img");
    DevicePtr device = OpenImage(fixturePath("lostpart_disk.img"));
    ASSERT_TRUE(device);
    Host host;
    KXIAnalyze* parser = KXCreateFatFormatParser(device.get(), &host);
    ASSERT_NE(parser, nullptr);
    auto* fat = static_cast<KXFat32Format*>(parser);
    // 4 MiB from 1 MiB on (not a flush point): boot sector, FATs and root of partition 1.
    const u64 at = 1 << 20;
    KXAnalyzeBuffer buffer(512, 8192);
    ASSERT_TRUE(device->Read(at, buffer.GetBuffer(0), buffer.GetBufferLen(), true));
    fat->Analyze(at, &buffer);
    EXPECT_EQ(fat->ChildVolumes().size(), 1u);
    EXPECT_GT(fat->PendingCount(), 0u) << "records wait for the next flush";
    host.m_StopAfter = 0;
    buffer.ClearState();
    fat->Analyze(at, &buffer);
    EXPECT_EQ(fat->PendingCount(), 0u);
    EXPECT_TRUE(fat->ChildVolumes().empty());
    parser->AnalyzeFinish(false);
    parser->Release();
}

// The sweep passes over a sector only when its pre-test refuses it, so each pre-test must pass every
// sector its full check accepts (and still refuse most sectors, or it saves nothing).
TEST(KXFat32FormatTest, SectorPretestsPassEverySectorTheFullChecksAccept)
{
    using pretest::Check;
    auto dirItems = [](const u8* b, u32 n) {
        bool label = false;
        return KXFatDir::CheckDirItems(b, n, label);
    };
    auto fat32Boot = [](const u8* b, u32 n) {
        KXProbeResult r;
        return KXFatBootCheck::IsBoot(b, n, false) || KXCheckFat32Boot(b, n, r) != KXBootCheck::NotThis;
    };
    auto fat16Boot = [](const u8* b, u32 n) {
        KXProbeResult r;
        return KXFatBootCheck::IsBoot(b, n, true) || KXCheckFat16Boot(b, n, r) != KXBootCheck::NotThis;
    };
    auto anyBoot = [=](const u8* b, u32 n) { return fat32Boot(b, n) || fat16Boot(b, n); };
    struct Case {
        const char* name;
        Check full;
        Check fast;
        bool inFixtures;  // the fixture images hold sectors the full check accepts
        bool sound = true;  // false: a deliberately too strict pre-test, which the comparison must catch
    } cases[] = {
        {"folder entries", dirItems, [](const u8* b, u32 n) { return KXFatDir::MayBeDirItems(b, n); }, true},
        {"FAT32 boot sector", fat32Boot, [](const u8* b, u32 n) { return KXMayBeFatBoot(b, n); }, true},
        {"FAT16 boot sector", fat16Boot, [](const u8* b, u32 n) { return KXMayBeFatBoot(b, n); }, true},
        {"parser pre-test", [=](const u8* b, u32 n) { return dirItems(b, n) || anyBoot(b, n); },
         [](const u8* b, u32 n) { return KXFat32Format::MayBeSector(b, n); }, true},
        {"too strict: no space at the extension", dirItems,
         [](const u8* b, u32 n) { return KXFatDir::MayBeDirItems(b, n) && b[8] != ' '; }, true, false},
    };
    OptionalFixtures optional;
    const bool haveFat32 = optional.Have("fat32.img");
    const bool haveImages = optional.Have("fat16.img") && haveFat32;
    std::vector<pretest::Pair> pairs;
    for (const Case& c : cases)
        pairs.push_back({c.full, c.fast});
    const std::vector<pretest::Outcome> outcomes = pretest::Comparer(pairs).RunAll();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const pretest::Outcome& out = outcomes[i];
        SCOPED_TRACE(c.name);
        if (!c.sound) {
            EXPECT_GT(out.violations, 0u);
            continue;
        }
        EXPECT_EQ(out.violations, 0u) << "first refused sector the full check accepts: " << out.firstViolation;
        EXPECT_GT(out.fullAccepted, 0u);
        if (haveImages && c.inFixtures) {
            EXPECT_GT(out.realAccepted, 0u);
        }
        // Random bytes, blank and file data are what a sweep mostly meets: those the pre-test refuses.
        EXPECT_GT(out.realRejected, out.realVisited / 2) << out.realRejected << " of " << out.realVisited;
    }
    KORVEL_SKIP_IF_PARTIAL(optional);
}

}  // namespace
