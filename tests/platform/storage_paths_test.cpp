/*
 * Checks the platform storage-path helpers against real inputs: byte-limited UTF-8 truncation of
 * names, device-path and canonical-path resolution through symlinks, and, on loop devices built
 * from a temporary disk image, mount lookup, free space, labels, drive type and the disk numbers
 * that hold a path. The loop-device tests run only where LoopDevice::available() is true and skip
 * otherwise. Each parameterised case partitions a 48 MiB image, formats partition 1 with the
 * case's mkfs command and mounts it before any query. A tmpfs test checks that memory-backed files
 * report no disks and that read-only mounts are seen even for paths not yet created.
 */
#include "storage_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "disk_registry.h"
#include "loop_device.h"
#include "mount_table.h"
#include "volume_info.h"

namespace {

namespace fs = std::filesystem;
using korvel::test::LoopDevice;
using korvel::test::runCommand;
using korvel::test::ScopedMount;
using korvel::test::TempDir;

// Each case gives a byte limit and the longest prefix that ends on a character boundary; for
// example han+han is 6 bytes, so a limit of 5 or 4 keeps only the first 3-byte character rather
// than part of the second.
TEST(StoragePaths, Utf8CutsNeverSplitACharacter) {
    const std::string e = "\xc3\xa9";          // é, 2 bytes
    const std::string han = "\xe4\xb8\xad";    // 中, 3 bytes
    const std::string emoji = "\xf0\x9f\x98\x80";  // 4 bytes
    struct Case {
        std::string text;
        size_t max;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"a" + e, 2, "a"},
        {"a" + e, 3, "a" + e},
        {han + han, 5, han},
        {han + han, 4, han},
        {"ab" + emoji, 5, "ab"},
        {"ab" + emoji, 6, "ab" + emoji},
        {emoji, 0, ""},
        {"ab\x80\x80\x80\x80x", 4, "ab\x80\x80"},  // not UTF-8: a plain byte cut
    };
    for (const auto& c : cases) EXPECT_EQ(platform::truncateUtf8(c.text, c.max), c.want) << c.text << " @" << c.max;

    // A 300-byte name of 3-byte characters forces appendWithinLimit to shorten the base so the
    // suffix still fits under kMaxNameBytes.
    std::string name;
    for (int i = 0; i < 100; ++i) name += han;  // 300 bytes
    const std::string cut = platform::appendWithinLimit(name, " (12)");
    EXPECT_LE(cut.size(), platform::kMaxNameBytes);
    EXPECT_EQ(cut.substr(cut.size() - 5), " (12)");
    // The base left before the 5-byte suffix must be a whole number of 3-byte characters; any
    // remainder would mean a character was split.
    EXPECT_EQ((cut.size() - 5) % 3, 0u) << "whole characters only";
    // When the name already fits, the suffix is appended unchanged.
    EXPECT_EQ(platform::appendWithinLimit("short", " (2)"), "short (2)");
}

TEST(StoragePaths, DevicePathsAndCanonicalPaths) {
    TempDir dir;
    const std::string file = dir.file("plain.txt");
    std::ofstream(file) << "x";
    // The link into /dev is expected to count as a device path, and the directory link lets
    // canonicalPath be checked through an indirection.
    fs::create_symlink("/dev/null", dir.file("null-link"));
    fs::create_symlink(dir.path(), dir.file("dir-link"));
    struct Case {
        std::string path;
        bool device;
    };
    // The expectations show isDevicePath judging by a /dev location: a missing /dev entry still
    // counts and a link into /dev counts, while /devices/x, the root, the empty string and a file
    // reached through a directory link do not.
    const std::vector<Case> cases = {
        {"/dev/null", true},          {"/dev/does-not-exist", true}, {dir.file("null-link"), true},
        {file, false},                {"/devices/x", false},         {"/", false},
        {"", false},                  {dir.file("dir-link/plain.txt"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::isDevicePath(c.path), c.device) << c.path;

    // Expected results are built from the canonical form of the temp directory so they match
    // whatever canonicalPath resolves its link to.
    const std::string real = fs::canonical(dir.path()).string();
    EXPECT_EQ(platform::canonicalPath(dir.file("dir-link/plain.txt")), real + "/plain.txt");
    // Components that do not exist yet are still normalised: new/.. collapses away and later/x.bin
    // is kept as written.
    EXPECT_EQ(platform::canonicalPath(dir.file("dir-link/new/../later/x.bin")), real + "/later/x.bin");
    EXPECT_EQ(platform::canonicalPath(""), "");
    EXPECT_TRUE(platform::pathsEqual(dir.file("dir-link/plain.txt"), file));
    EXPECT_FALSE(platform::pathsEqual(dir.file("PLAIN.txt"), file)) << "case matters on Linux";
    // A path that does not exist yet is expected to be reported as not read-only rather than as an
    // error.
    EXPECT_FALSE(platform::isReadOnlyMount(dir.file("not/yet/there")));
}

// ---- mounted volumes on loop devices (root) -------------------------------------------------------

class MountedLoop : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp stops the test body, so no image, loop device or mount is attempted
        // where loop devices are unavailable.
        if (!LoopDevice::available()) GTEST_SKIP() << "needs root and /dev/loop-control for loop devices";
        ASSERT_FALSE(dir.path().empty());
    }
    TempDir dir;
};

// One file system to build on a loop partition, with the label the mkfs command is expected to
// write.
struct MountCase {
    const char* fsType;     // kernel file-system type to mount with
    const char* mbrType;    // sfdisk partition type
    std::vector<std::string> mkfs;  // the partition path is appended
    const char* label;
};

// Lets gtest print a parameter by its file-system type.
void PrintTo(const MountCase& c, std::ostream* os) { *os << c.fsType; }

// Matches a /proc/filesystems line that ends in a tab followed by exactly fsType, so entries such
// as "nodev\ttmpfs" match and a longer name merely ending in fsType does not; the size check keeps
// the tab index in range.
bool kernelHas(const std::string& fsType) {
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line))
        if (line.size() > fsType.size() && line.compare(line.size() - fsType.size(), fsType.size(), fsType) == 0 &&
            line[line.size() - fsType.size() - 1] == '\t')
            return true;
    // A missing or unreadable /proc/filesystems gives false, which makes the caller skip.
    return false;
}

class MountedVolume : public MountedLoop, public ::testing::WithParamInterface<MountCase> {};

TEST_P(MountedVolume, FileMapsToLoopDiskAndTheDisksOfItsBackingFile) {
    const MountCase& c = GetParam();
    if (!kernelHas(c.fsType)) GTEST_SKIP() << "this kernel cannot mount " << c.fsType;
    const std::string image = dir.file("disk.img");
    ASSERT_EQ(runCommand({"truncate", "-s", "48M", image}), 0);
    const std::string script = dir.file("t.sfdisk");
    // One DOS partition from sector 2048 with 65536 sectors, that is 32 MiB of 512-byte sectors
    // inside the 48 MiB image; the space bounds below rely on this size.
    std::ofstream(script) << "label: dos\nstart=2048, size=65536, type=" << c.mbrType << "\n";
    // The image and script paths are passed as $0 and $1 so the shell does no word splitting on
    // them.
    ASSERT_EQ(runCommand({"sh", "-c", "sfdisk -q \"$0\" < \"$1\" >/dev/null 2>&1", image, script}), 0);
    LoopDevice loop(image, true);
    ASSERT_TRUE(loop.ok());
    const std::string part = loop.partitionPath(1);
    ASSERT_TRUE(fs::exists(part)) << part << " did not appear";
    auto mkfs = c.mkfs;
    mkfs.push_back(part);
    ASSERT_EQ(runCommand(mkfs), 0);
    const std::string mnt = dir.file("mnt");
    fs::create_directory(mnt);
    ScopedMount mount(part, mnt, c.fsType);
    ASSERT_TRUE(mount.ok()) << "mount failed";
    const std::string file = mnt + "/found.bin";
    std::ofstream(file) << "recovered";

    // The partition is expected to report the canonical mount point and its type, while the whole
    // loop disk, which is not itself mounted, yields nothing.
    const auto m = platform::mountOf(part);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->mountPoint, fs::canonical(mnt).string());
    EXPECT_EQ(m->fsType, c.fsType);
    EXPECT_FALSE(platform::isSystemVolume(*m));
    EXPECT_FALSE(platform::mountOf(loop.path()).has_value()) << "the whole loop disk is not mounted";

    const auto space = platform::spaceOf(file);
    ASSERT_TRUE(space.known);
    // The total must lie above 24 MiB and at most the 32 MiB partition, since file-system metadata
    // takes some of the space.
    EXPECT_GT(space.total, 24u * 1024 * 1024);
    EXPECT_LE(space.total, 32u * 1024 * 1024);
    EXPECT_LE(space.available, space.free);
    EXPECT_EQ(platform::volumeLabelOf(part), c.label);
    EXPECT_EQ(platform::fileSystemTypeOf(part), c.fsType);
    EXPECT_EQ(platform::driveTypeOf(file), platform::DriveType::Virtual);

    const auto loopNumber = platform::diskNumberOf(loop.path());
    ASSERT_TRUE(loopNumber.has_value());
    const auto backingDisks = platform::disksHoldingPath(image);
    ASSERT_TRUE(backingDisks.has_value()) << "the image lies on a block-backed file system here";
    // The expected set is the disks holding the image file plus the loop disk itself, sorted, so
    // disksHoldingPath must chain through the loop device to the host's disks and return sorted
    // numbers.
    std::vector<int> want = *backingDisks;
    want.push_back(*loopNumber);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(platform::disksHoldingPath(file), want);
    // A path not yet created on the mount is expected to give the same set as the existing file,
    // as are the partition and the loop disk themselves.
    EXPECT_EQ(platform::disksHoldingPath(mnt + "/not/yet/created.bin"), want);
    EXPECT_EQ(platform::disksHoldingPath(part), want) << "a partition device names its disk";
    EXPECT_EQ(platform::disksHoldingPath(loop.path()), want);

    // The root mount is the counter-case for isSystemVolume.
    const auto root = platform::mountContaining("/");
    ASSERT_TRUE(root.has_value());
    EXPECT_TRUE(platform::isSystemVolume(*root));
}

// The name generator uses fsType, so the instantiated tests are named vfat and ext4.
INSTANTIATE_TEST_SUITE_P(
    FileSystems, MountedVolume,
    ::testing::Values(MountCase{"vfat", "c", {"mkfs.fat", "-F", "32", "-n", "KORVEL TST"}, "KORVEL TST"},
                      MountCase{"ext4", "83", {"mkfs.ext4", "-q", "-L", "korvel tst"}, "korvel tst"}),
    [](const auto& info) { return std::string(info.param.fsType); });

TEST_F(MountedLoop, TmpfsIsUnknownAndReadOnlyMountsAreSeen) {
    const std::string mnt = dir.file("tmp");
    fs::create_directory(mnt);
    {
        ScopedMount tmpfs("tmpfs", mnt, "tmpfs", "size=1m");
        ASSERT_TRUE(tmpfs.ok());
        std::ofstream(mnt + "/f") << "x";
        // tmpfs has no block device, so no disk list at all is expected rather than an empty one.
        EXPECT_EQ(platform::disksHoldingPath(mnt + "/f"), std::nullopt);
        EXPECT_EQ(platform::driveTypeOf(mnt + "/f"), platform::DriveType::Virtual);
        EXPECT_FALSE(platform::isReadOnlyMount(mnt + "/f"));
    }
    ScopedMount ro("tmpfs", mnt, "tmpfs", "size=1m,ro");
    ASSERT_TRUE(ro.ok());
    EXPECT_TRUE(platform::isReadOnlyMount(mnt));
    // A missing path under the read-only mount is still reported as read-only.
    EXPECT_TRUE(platform::isReadOnlyMount(mnt + "/not/there"));
}

}  // namespace
