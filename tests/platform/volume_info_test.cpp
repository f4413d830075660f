/*
 * Tests volume metadata helpers on images made by the mkfs tools and on ordinary inputs:
 * superblock probing of the first 4 KiB, decoding of udev \xNN escapes, and space, drive-type and
 * label queries on plain paths. Each superblock case reuses one image path, deleting and
 * recreating it so every mkfs run starts from a fresh file.
 */
#include "volume_info.h"

#include <gtest/gtest.h>

#include <fstream>

#include "loop_device.h"

namespace {

using korvel::test::runCommand;
using korvel::test::TempDir;

// Reads at most n bytes from the start of a file and shrinks the buffer to what was read, so a
// short or missing file gives a shorter or empty vector instead of trailing zeros.
std::vector<uint8_t> head(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b(n);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
    b.resize(static_cast<size_t>(in.gcount()));
    return b;
}

TEST(VolumeInfo, SuperblockLabelsOfImagesMadeByMkfs) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> mkfs;  // the image path is appended
        const char* size;
        const char* type;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"FAT12 with a label with a space", {"mkfs.fat", "-n", "MY DISK"}, "2M", "vfat", "MY DISK"},
        {"FAT32 without a label", {"mkfs.fat", "-F", "32"}, "40M", "vfat", ""},
        {"ext4 with a label", {"mkfs.ext4", "-q", "-L", "data vol"}, "8M", "ext4", "data vol"},
        {"ext2 without a label", {"mkfs.ext2", "-q"}, "4M", "ext2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string img = dir.file("v.img");
        // Removing the previous image keeps an older superblock from surviving into the next case,
        // since truncate alone keeps existing bytes.
        std::remove(img.c_str());
        ASSERT_EQ(runCommand({"truncate", "-s", c.size, img}), 0);
        auto argv = c.mkfs;
        argv.push_back(img);
        ASSERT_EQ(runCommand(argv), 0) << "mkfs failed";
        // Only the first 4096 bytes are passed, so the probe must find both FAT and ext
        // superblocks within that span.
        const auto p = platform::probeSuperblock(head(img, 4096));
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->fsType, c.type);
        EXPECT_EQ(p->label, c.label);
    }
    const std::vector<uint8_t> zeros(4096);
    // An all-zero buffer and a 10-byte one are both expected to give no result.
    EXPECT_FALSE(platform::probeSuperblock(zeros).has_value());
    EXPECT_FALSE(platform::probeSuperblock(std::span<const uint8_t>(zeros.data(), 10)).has_value());
}

TEST(VolumeInfo, UdevEscapesAreDecoded) {
    EXPECT_EQ(platform::decodeUdevEscapes("My\\x20Disk"), "My Disk");
    EXPECT_EQ(platform::decodeUdevEscapes("a\\x2fb\\xc3\\xa9"), "a/b\xc3\xa9");
    // An escape with fewer than two hex digits, or with non-hex digits, is kept as written.
    EXPECT_EQ(platform::decodeUdevEscapes("trail\\x2"), "trail\\x2");
    EXPECT_EQ(platform::decodeUdevEscapes("\\xzz"), "\\xzz");
}

TEST(VolumeInfo, SpaceOfPathsAndUnknownForMissingOnes) {
    TempDir dir;
    const auto s = platform::spaceOf(dir.path());
    ASSERT_TRUE(s.known);
    EXPECT_GT(s.total, 0u);
    EXPECT_LE(s.free, s.total);
    EXPECT_LE(s.available, s.free);
    EXPECT_FALSE(platform::spaceOf(dir.file("no/such/dir")).known);
    // /proc is expected to count as virtual, and a plain directory has no volume label.
    EXPECT_EQ(platform::driveTypeOf("/proc/self"), platform::DriveType::Virtual);
    EXPECT_EQ(platform::volumeLabelOf(dir.path()), std::nullopt) << "not a device";
}

}  // namespace
