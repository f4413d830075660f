// Volumes formatted again (same layout, another cluster size, another heap or data start, old metadata
// cleared or not; exFAT, FAT32 and NTFS): whatever the rebuild lists under a planted file's name holds
// that file's bytes, or is not listed. A listed file with another file's bytes is a file the user
// trusts and keeps that is not what it claims.
#include "fat_test_support.h"
#include "fixtures.h"
#include "kx_carving_test_support.h"
#include "kx_extension_heads.h"
#include "kx_recovery.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>

namespace {

using namespace korvel::test;
using namespace korvel::test::fat;

struct Listed {
    u32 files = 0;     // listed under a planted name and readable
    u32 own = 0;       // of those, with the bytes of a planted file of that name
    std::set<std::string> back;  // planted paths some listed file holds the bytes of
    std::vector<std::string> wrong;
    std::vector<std::string> reused;  // deleted before the re-format, their clusters written again since
};

// Rebuilds the image (opened as `kind`) as the engine service does and compares every listed file
// that bears a planted name with the planted files of that name.
Listed RebuildAndCompare(const std::string& image, BDeviceType kind)
{
    Listed out;
    // The rebuild reads the feature file from the working folder, as the application installs it.
    carving::DataFolder::Get().UseFeatures();
    const std::string path = fixturePath(image);
    SourceGuard guard(path);
    const Manifest manifest = readManifest(path);
    EXPECT_TRUE(manifest.valid) << manifest.error;
    std::multimap<std::string, const ManifestEntry*> planted;
    for (const ManifestEntry& e : manifest.entries)
        if (!e.directory && e.size)
            planted.emplace(e.path.substr(e.path.rfind('/') + 1), &e);
    DevicePtr device = OpenImage(path, kind);
    EXPECT_TRUE(device);
    if (!device)
        return out;
    Host host;
    IBScan* scan = KXRecovery::CreateScanObject(device.get(), &host, BST_REBUILD, BFS_UNKNOWN);
    EXPECT_TRUE(scan);
    if (!scan)
        return out;
    EXPECT_TRUE(scan->Scan());
    scan->Release();
    for (KXDevice* child : Children(device.get())) {
        for (const Found& f : Walk(child->GetFileManager())) {
            if (!BFileInfor::IsFile(f.record))
                continue;
            const auto range = planted.equal_range(f.name);
            if (range.first == range.second)
                continue;
            bool readable = false;
            const std::string bytes = ReadAll(f.record->m_Manager, f.record, readable);
            if (!readable)
                continue;
            ++out.files;
            const std::string sha = sha256Bytes(bytes.data(), bytes.size());
            bool own = false;
            for (auto it = range.first; it != range.second; ++it)
                if (*it->second->size == bytes.size() && it->second->sha256 == sha) {
                    own = true;
                    out.back.insert(it->second->path);
                }
            out.own += own;
            // The fixtures' "Frag" folders reuse the clusters of the even-numbered small files they
            // delete, before the re-format: those clusters hold another file's bytes on the old volume
            // too, which no layout can change.
            bool reused = true;
            for (auto it = range.first; it != range.second; ++it)
                reused = reused && it->second->deleted && it->second->path.rfind("Frag/small", 0) == 0;
            if (!own)
                (reused ? out.reused : out.wrong).push_back(f.path + " (" + std::to_string(bytes.size()) + " bytes)");
        }
    }
    return out;
}

TEST(ReformattedVolumes, EveryListedOldFileHoldsItsOwnBytesOrIsNotListed)
{
    struct Row {
        const char* image;
        BDeviceType kind;
        double share;  // of the planted files (live and deleted) that must come back with their bytes
    } rows[] = {
        {"exfat4k_reformat.img", BDT_VOLUME_IMAGE, 0.5},
        {"exfat32k_reformat.img", BDT_VOLUME_IMAGE, 0.5},
        {"exfat4k_relayout.img", BDT_VOLUME_IMAGE, 0.5},
        {"exfat32k_relayout.img", BDT_VOLUME_IMAGE, 0.5},
        {"exfat4k_b4k_default.img", BDT_VOLUME_IMAGE, 0.3},  // the old root's own files are gone
        {"exfat_shifted.img", BDT_VOLUME_IMAGE, 0.9},
        {"exfat_shifted_headless.img", BDT_VOLUME_IMAGE, 0.0},  // nothing tells where the old heap lay
        {"exfat_shifted_disk.img", BDT_IMAGE, 0.9},  // the same volumes in a partition, the disk swept whole
        {"exfat_shifted_headless_disk.img", BDT_IMAGE, 0.0},
        {"exfat_shifted_nobitmap_disk.img", BDT_IMAGE, 0.9},  // its heads alone tell old runs from new
        {"fat32_reformat.img", BDT_IMAGE, 0.5},
        {"fat32_relayout_cluster.img", BDT_IMAGE, 0.5},
        {"fat32_relayout_start.img", BDT_IMAGE, 0.0},
        {"ntfs_reformatted.img", BDT_IMAGE, 0.5},
        {"ntfs_relayout.img", BDT_IMAGE, 0.5},
        {"ntfs_relayout_small.img", BDT_IMAGE, 0.0},
    };
    OptionalFixtures optional;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.image);
        if (!optional.Have(row.image))
            continue;
        const Listed listed = RebuildAndCompare(row.image, row.kind);
        const Manifest manifest = readManifest(fixturePath(row.image));
        u32 planted = 0;
        for (const ManifestEntry& e : manifest.entries)
            planted += !e.directory && e.size && *e.size > 0;
        std::cout << row.image << ": " << listed.back.size() << " of " << planted << " planted files back with their bytes, "
                  << listed.files << " listed under planted names, " << listed.wrong.size() << " with other bytes, "
                  << listed.reused.size() << " deleted with their clusters reused before the re-format\n";
        for (const std::string& w : listed.wrong)
            ADD_FAILURE() << w << " is listed with another file's bytes";
        EXPECT_GE(double(listed.back.size()), row.share * planted) << listed.back.size() << " of " << planted;
    }
    KORVEL_SKIP_IF_PARTIAL(optional);
}

// An exFAT volume of another tool's layout (heap at sector 232) formatted again with the defaults
// (heap at 4096, 483 whole clusters on): old root, up-case table and bitmap are gone and no folder
// links the old placement to anything. The old files' heads place the old heap; what has no head
// comes back with its folder; with no heads at all nothing is listed. The same holds where the volume
// is a partition found while sweeping a whole disk.
void ExpectShiftedHeapPlacedByHeads(const std::string& typedImage, const std::string& headlessImage, BDeviceType kind)
{
    const Listed typed = RebuildAndCompare(typedImage, kind);
    const Manifest manifest = readManifest(fixturePath(typedImage));
    u32 planted = 0;
    std::vector<std::string> missing;
    for (const ManifestEntry& e : manifest.entries) {
        if (e.directory || !e.size)
            continue;
        ++planted;
        if (!typed.back.count(e.path))
            missing.push_back(e.path);
    }
    for (const std::string& m : missing)
        std::cout << "not back: " << m << "\n";
    EXPECT_TRUE(typed.wrong.empty());
    EXPECT_GE(typed.back.size() * 10, planted * 9) << typed.back.size() << " of " << planted;

    const Listed headless = RebuildAndCompare(headlessImage, kind);
    EXPECT_EQ(headless.files, 0u) << "files placed with nothing to tell their bytes";
    EXPECT_TRUE(headless.wrong.empty());
}

TEST(ReformattedVolumes, ShiftedExfatHeapIsPlacedByTheOldFilesHeads)
{
    KORVEL_REQUIRE_FIXTURE("exfat_shifted.img");
    KORVEL_REQUIRE_FIXTURE("exfat_shifted_headless.img");
    ExpectShiftedHeapPlacedByHeads("exfat_shifted.img", "exfat_shifted_headless.img", BDT_VOLUME_IMAGE);
}

TEST(ReformattedVolumes, ShiftedExfatHeapInAPartitionOfAWholeDiskIsPlacedByTheOldFilesHeads)
{
    KORVEL_REQUIRE_FIXTURE("exfat_shifted_disk.img");
    KORVEL_REQUIRE_FIXTURE("exfat_shifted_headless_disk.img");
    ExpectShiftedHeapPlacedByHeads("exfat_shifted_disk.img", "exfat_shifted_headless_disk.img", BDT_IMAGE);
}

// The same volume before the re-format: its own layout gives every file back (the vote never stands
// in for a boot sector).
TEST(ReformattedVolumes, ShiftedExfatLayoutBeforeTheReformatGivesEveryFileBack)
{
    KORVEL_REQUIRE_FIXTURE("exfat_shifted_old.img");
    const Listed listed = RebuildAndCompare("exfat_shifted_old.img", BDT_VOLUME_IMAGE);
    const Manifest manifest = readManifest(fixturePath("exfat_shifted_old.img"));
    u32 planted = 0;
    for (const ManifestEntry& e : manifest.entries)
        planted += !e.directory && e.size && *e.size > 0;
    EXPECT_TRUE(listed.wrong.empty());
    EXPECT_EQ(listed.back.size(), planted);
}

// The head an extension names is what all the feature file's nodes of that extension agree on, so a
// file of any of the type's variants matches, and bytes of another type (or too few bytes) do not.
TEST(ExtensionHeads, AHeadIsWhatEveryNodeOfTheExtensionAgreesOn)
{
    KXMakeFeature features;
    const std::string path = sourceDir() + "/resources/config/Feature.txt";
    ASSERT_TRUE(features.LoadText(BString(path.c_str())));
    KXExtensionHeads heads;
    heads.Add(*features.GetFeatureList());
    ASSERT_FALSE(heads.Empty());
    using M = KXExtensionHeads::Match;
    const std::string jfif("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11), exif("\xff\xd8\xff\xe1\x00\x18" "Exif\x00\x00", 12);
    const std::string ftyp("\x00\x00\x00\x20""ftypiso5", 12), zip("PK\x03\x04\x14\x00\x06\x00", 8);
    struct Row {
        const char16_t* name;
        std::string bytes;
        M expected;
    } rows[] = {
        {u"photo.jpg", jfif, M::Agrees},           // JFIF, though the "jpg" node names Exif
        {u"PHOTO.JPG", exif, M::Agrees},           // case of the extension ignored
        {u"photo.jpg", zip, M::Contradicts},
        {u"photo.jpg", std::string("\xff\xd8", 2), M::Contradicts},  // too short to hold the head
        {u"clip.mp4", ftyp, M::Agrees},            // a brand no node names: "ftyp" is what they share
        {u"clip.mp4", jfif, M::Contradicts},
        {u"letter.docx", zip, M::Agrees},
        {u"report.pdf", "%PDF-1.4\n", M::Agrees},
        {u"report.pdf", "%!PS-Adobe", M::Contradicts},
        {u"notes.txt", "anything", M::NoHead},
        {u"noextension", jfif, M::NoHead},
        {u"trailingdot.", jfif, M::NoHead},
        {u".jpg", jfif, M::NoHead},  // a name that is only an extension has none
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "row " << (&row - rows));
        EXPECT_EQ(heads.Check(row.name, reinterpret_cast<const u8*>(row.bytes.data()), u32(row.bytes.size())),
                  row.expected);
    }
    EXPECT_GE(heads.Reach(), 8u);
    EXPECT_LE(heads.Reach(), KXExtensionHeads::kMaxOffset);
}

}  // namespace
