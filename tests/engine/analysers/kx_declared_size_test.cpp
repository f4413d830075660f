// Sizes declared by damaged metadata are claims, not facts: one flipped bit in the volume length of a
// boot sector once made a 4 MiB image a 4.5 PB device that a sweep never finished. Each row damages one
// size field of a real image (a high bit set, as a single flipped bit does) and runs every scan type
// on it next to the clean image: the device stays within the image, the scan ends, no read reaches
// past the image's end, the progress total stays within the image, and where the rest of the metadata
// is intact the damaged image lists what the clean one lists.
#include "damaged_image_support.h"
#include "fixtures.h"
#include "kx_carving_test_support.h"
#include "partition_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using namespace korvel::test;
using namespace korvel::test::damaged;

u64 GetLe(const std::vector<u8>& b, size_t at, int width)
{
    u64 v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | b.at(at + i);
    return v;
}

void PutLe(std::vector<u8>& b, size_t at, int width, u64 v)
{
    for (int i = 0; i < width; ++i)
        b.at(at + i) = u8(v >> (8 * i));
}

// Sets one bit of a little-endian field (a single flipped bit that makes the size enormous).
void SetBitLe(std::vector<u8>& b, size_t at, int width, int bit)
{
    PutLe(b, at, width, GetLe(b, at, width) | (u64(1) << bit));
}

// The scans of the clean images, made once per image and scan type.
const Outcome& Clean(const std::string& image, BScanType type)
{
    static std::map<std::pair<std::string, int>, Outcome> cache;
    auto key = std::make_pair(image, int(type));
    auto it = cache.find(key);
    if (it == cache.end()) {
        const ImageBytes bytes = LoadImage(fixturePath(image));
        it = cache.emplace(key, RunScan(bytes, type, 600)).first;
    }
    return it->second;
}

struct Row {
    const char* name;
    const char* image;
    std::function<void(std::vector<u8>&)> damage;
    bool listsAsClean;  // the rest of the metadata is intact, so the listing must not change
};

// Byte offsets of the fields, from the on-disk formats.
constexpr size_t kExFatVolumeLength = 72;   // u64, sectors
constexpr size_t kExFatClusterCount = 92;   // u32
constexpr size_t kNtfsTotalSectors = 40;    // u64
constexpr size_t kFatTotalSectors16 = 19;   // u16
constexpr size_t kFatTotalSectors32 = 32;   // u32
constexpr size_t kHfspTotalBlocks = 1024 + 44;  // u32, big-endian, in the volume header at 1,024
constexpr size_t kMbrFirstEntry = 446;      // 16-byte entries: start LBA at +8, sector count at +12

const Row kRows[] = {
    // The case that was seen: a volume length of 8,192 sectors became 8,796,093,030,400.
    {"exFAT volume length", "exfat.img", [](auto& b) { SetBitLe(b, kExFatVolumeLength, 8, 43); }, true},
    {"exFAT cluster count", "exfat.img", [](auto& b) { SetBitLe(b, kExFatClusterCount, 4, 31); }, true},
    {"exFAT volume length and cluster count", "exfat4k_tree.img",
     [](auto& b) {
         SetBitLe(b, kExFatVolumeLength, 8, 40);
         SetBitLe(b, kExFatClusterCount, 4, 30);
     },
     true},
    {"NTFS total sectors", "ntfs4k.img", [](auto& b) { SetBitLe(b, kNtfsTotalSectors, 8, 43); }, true},
    // The highest bit whose size in bytes still fits 64 bits (beyond, the boot sector is refused).
    {"NTFS total sectors, 512-byte clusters", "ntfs512.img", [](auto& b) { SetBitLe(b, kNtfsTotalSectors, 8, 54); },
     true},
    {"FAT32 total sectors", "fat32.img", [](auto& b) { SetBitLe(b, kFatTotalSectors32, 4, 31); }, true},
    {"FAT16 total sectors moved to the 32-bit field", "fat16.img",
     [](auto& b) {
         PutLe(b, kFatTotalSectors16, 2, 0);
         PutLe(b, kFatTotalSectors32, 4, 0xF0000000u);
     },
     true},
    {"HFS+ block count", "hfsplus.img", [](auto& b) { b.at(kHfspTotalBlocks) |= 0x80; }, true},
    // The first partition's entry claims nearly 2 TiB and the FAT16 volume in it 1 TiB: the engine
    // finds the volume by its boot sector, and the child it makes ends at the disk's end. The volume
    // now seems to cover the logical partition behind it, so its listing may gain, never lose.
    {"oversized partition entry and volume", "mbr_disk.img",
     [](auto& b) {
         const u64 start = GetLe(b, kMbrFirstEntry + 8, 4) * 512;
         PutLe(b, kMbrFirstEntry + 12, 4, 0xFFFFFF00u);
         PutLe(b, start + kFatTotalSectors16, 2, 0);
         PutLe(b, start + kFatTotalSectors32, 4, 0x80000000u);
     },
     false},
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

class DeclaredSizeTest : public ::testing::TestWithParam<Row> {};

TEST_P(DeclaredSizeTest, EveryScanStaysWithinTheImageAndListsWhatTheCleanImageLists)
{
    const Row& row = GetParam();
    KORVEL_REQUIRE_FIXTURE(row.image);
    carving::DataFolder::Get().UseFeatures();
    const ImageBytes bytes = LoadImage(fixturePath(row.image));
    ASSERT_TRUE(bytes);
    row.damage(*bytes);
    const u64 sectors = bytes->size() / 512;
    Watchdog watchdog;

    for (BScanType type : kScanTypes) {
        const Outcome& clean = Clean(row.image, type);
        ASSERT_TRUE(clean.opened);
        ASSERT_FALSE(clean.overran);
        const std::string label = std::string(row.name) + " on " + row.image + ", scan type " + std::to_string(type);
        SCOPED_TRACE(label);
        // A hang guard, not a speed check: far beyond the clean scan's time.
        const double limit = 30 * clean.seconds + 10;
        watchdog.Arm(label, 3 * limit + 30);
        const Outcome damaged = RunScan(bytes, type, limit);
        watchdog.Disarm();

        ASSERT_TRUE(damaged.opened);
        EXPECT_EQ(damaged.fileSystem, clean.fileSystem) << "recognised as before";
        EXPECT_LE(damaged.deviceSize, bytes->size()) << "the device ends where the image ends";
        EXPECT_EQ(damaged.made, clean.made);
        EXPECT_FALSE(damaged.overran) << "still running after " << limit << " s (clean: " << clean.seconds << " s)";
        EXPECT_EQ(damaged.reads.pastEnd, 0u) << "first read past the end: " << damaged.reads.firstLength
                                             << " bytes at " << damaged.reads.firstOffset;
        EXPECT_LE(damaged.maxProgressTotal, sectors) << "progress counts more than the image holds";
        EXPECT_LE(damaged.maxProgressDone, damaged.maxProgressTotal);
        if (row.listsAsClean) {
            EXPECT_EQ(damaged.listing, clean.listing);
        } else {
            for (const std::string& entry : clean.listing)
                EXPECT_GE(damaged.listing.count(entry), clean.listing.count(entry)) << entry;
        }
    }

    if (std::string(row.image) == "mbr_disk.img") {
        // The partition catalogue reads the same table: the entry ends at the disk's end.
        const auto table = platform::readPartitionTable(std::span<const uint8_t>(*bytes), 512);
        ASSERT_TRUE(table);
        ASSERT_FALSE(table->entries.empty());
        const platform::PartitionEntry& first = table->entries.front();
        EXPECT_EQ(first.number, 1);
        EXPECT_EQ(first.startBytes + first.lengthBytes, bytes->size());
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, DeclaredSizeTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
