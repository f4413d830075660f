// Checkpoint streams of catalogues made by real scans of real images: a saved tree loads over a freshly
// opened device of the same image with every record, run and byte as before, and saves again
// byte for byte.
#include "../core/kx_scan_state_test_support.h"
#include "fixtures.h"
#include "kx_carving_test_support.h"
#include "kx_device.h"
#include "kx_file.h"
#include "kx_recovery.h"
#include "kx_scan_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace scan_state_test;

// Counts in m_Files every callback whose kind is CALLBACK_FILE. It never asks the scan to stop or
// pause and filters nothing out, so the scan runs to its end.
class ScanHost final : public BICallback {
public:
    void Callback(IBDevice*, BCallbackType kind, void*) override { m_Files += kind == CALLBACK_FILE; }
    bool IsStop() override { return false; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }
    u64 m_Files = 0;
};

// Opens the image file as an image-kind device. If opening fails, it releases the instance and
// returns an empty pointer, which callers catch with ASSERT_TRUE.
DevicePtr OpenImage(const std::string& path) {
    BFile file(BString(path.c_str()));
    KXDevice* d = KXDevice::GetInstance(BDT_IMAGE);
    if (!d->Open(&file)) {
        d->Release();
        return nullptr;
    }
    return DevicePtr(d);
}

// One parameter row: the fixture image, the scan type to run on it, and the name gtest prints for
// the instantiation.
struct ScanCase {
    const char* image;
    BScanType scan;
    const char* name;
};

class ScanStateRealScan : public ::testing::TestWithParam<ScanCase> {};

// The order matters: scan the source, save the tree both through the scan object and straight from
// the device, then open the same image afresh, check the stream matches it, load, and compare.
TEST_P(ScanStateRealScan, ScannedTreeRoundTripsThroughTheCheckpointStream) {
    const ScanCase c = GetParam();
    KORVEL_REQUIRE_FIXTURE(c.image);
    KORVEL_REQUIRE_FULL_CONTENT(c.image);
    carving::DataFolder::Get().UseFeatures();  // the signature scan reads the engine's feature files
    const std::string path = korvel::test::fixturePath(c.image);
    korvel::test::SourceGuard guard(path);

    DevicePtr source = OpenImage(path);
    ASSERT_TRUE(source);
    ScanHost host;
    IBScan* scan = KXRecovery::CreateScanObject(source.get(), &host, c.scan, BFS_UNKNOWN);
    ASSERT_NE(scan, nullptr);
    EXPECT_TRUE(scan->Scan());
    // The scan object saves through its device (IBScan::Save -> IBDevice::Save -> the checkpoint).
    korvel::test::MemoryFile viaScan(std::vector<u8>{}, true, u"scan.state");
    EXPECT_TRUE(scan->Save(&viaScan)) << Err();
    KXRecovery::DeleteScanObject(scan);
    // At least one file callback is required, so the round trip below carries real records.
    ASSERT_GT(host.m_Files, 0u);

    const std::vector<u8> first = SaveBytes(source.get());
    ASSERT_FALSE(first.empty());
    // The save through the scan object must give the same bytes as the direct save from the
    // device.
    EXPECT_EQ(viaScan.Bytes(), first);

    DevicePtr fresh = OpenImage(path);
    ASSERT_TRUE(fresh);
    korvel::test::MemoryFile stream(first, false, u"scan.state");
    stream.Open(ACCESS_READ, BDT_UNKNOWN);
    ASSERT_TRUE(KXScanState::MatchesSource(&stream, fresh.get())) << Err();
    // MatchesSource reads from the stream, so it is rewound before Load reads it from the start.
    stream.Seek(0);
    DevicePtr loaded(KXScanState::Load(&stream, fresh.get()));
    ASSERT_TRUE(loaded) << Err();

    const std::vector<std::string> before = Describe(source.get());
    const std::vector<std::string> after = Describe(loaded.get());
    EXPECT_EQ(before, after);
    // Lines holding " sha=" count as files, and those holding " sha=!" as unreadable. The test
    // needs at least one file and at least one that is not unreadable.
    size_t files = 0, unreadable = 0;
    for (const std::string& line : after) {
        files += line.find(" sha=") != std::string::npos;
        unreadable += line.find(" sha=!") != std::string::npos;
    }
    EXPECT_GT(files, 0u);
    EXPECT_LT(unreadable, files);
    // Saving the loaded tree must reproduce the first stream byte for byte.
    EXPECT_EQ(SaveBytes(loaded.get()), first);
}

// Seven cases: four deleted-file scans, two full scans and one rebuild. The lambda names each
// instantiation after its case.
INSTANTIATE_TEST_SUITE_P(
    Scans, ScanStateRealScan,
    ::testing::Values(ScanCase{"ntfs512.img", BST_DELETED, "ntfs_deleted"},
                      ScanCase{"ntfs_special.img", BST_DELETED, "ntfs_special_deleted"},
                      ScanCase{"fat32.img", BST_DELETED, "fat32_deleted"},
                      ScanCase{"exfat.img", BST_DELETED, "exfat_deleted"},
                      ScanCase{"carving_fat.img", BST_FULL, "fat_rebuild_and_signature"},
                      ScanCase{"ntfs_reformatted.img", BST_FULL, "ntfs_rebuild_and_signature"},
                      ScanCase{"fat32_reformat.img", BST_REBUILD, "fat32_rebuild"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
