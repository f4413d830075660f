/*
 * Checks the mount table reader in two ways: first parseMountInfo on text in the mountinfo line
 * format, then mountContaining on the mounts of the running machine. Octal escapes in paths (\040,
 * \011, \134) are decoded, and the optional fields before the "-" separator are skipped. A mount
 * counts as read-only when either its own options or the super options carry ro. Lines with no
 * separator, a non-numeric major:minor or nothing after the separator are dropped, so the eight
 * input lines give five entries.
 */
#include "mount_table.h"

#include <gtest/gtest.h>

namespace {

TEST(MountTable, ParsesEscapesOptionalFieldsAndReadOnlyFlags) {
    const std::string text =
        "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
        "40 28 8:17 / /media/My\\040Disk\\011tab rw,nosuid master:3 propagate_from:2 - vfat /dev/sdb1 rw\n"
        "41 28 8:18 /sub /mnt/bind ro,relatime - ext4 /dev/sdb2 rw\n"
        "42 28 8:19 / /mnt/superro rw - ext4 /dev/sdb3 ro,errors=remount-ro\n"
        "43 28 0:55 / /mnt/back\\134slash rw - fuseblk /dev/sdc1 rw,user_id=0\n"
        "garbage line without separator\n"
        "44 28 x:y / /bad rw - ext4 /dev/x rw\n"
        "45 28 0:56 / /mnt/cut rw -\n";
    const auto t = platform::parseMountInfo(text);
    ASSERT_EQ(t.size(), 5u);
    struct Want {
        const char *mount, *source, *type;
        bool ro;
        uint32_t major, minor;
    };
    const Want want[] = {
        {"/", "/dev/vda", "ext4", false, 254, 0},
        {"/media/My Disk\ttab", "/dev/sdb1", "vfat", false, 8, 17},
        {"/mnt/bind", "/dev/sdb2", "ext4", true, 8, 18},
        {"/mnt/superro", "/dev/sdb3", "ext4", true, 8, 19},
        {"/mnt/back\\slash", "/dev/sdc1", "fuseblk", false, 0, 55},
    };
    for (size_t i = 0; i < t.size(); ++i) {
        SCOPED_TRACE(want[i].mount);
        EXPECT_EQ(t[i].mountPoint, want[i].mount);
        EXPECT_EQ(t[i].source, want[i].source);
        EXPECT_EQ(t[i].fsType, want[i].type);
        EXPECT_EQ(t[i].readOnly, want[i].ro);
        EXPECT_EQ(platform::deviceMajor(t[i].device), want[i].major);
        EXPECT_EQ(platform::deviceMinor(t[i].device), want[i].minor);
    }
    // Root is the path inside the mounted file system, "/sub" for the bind mount, and is separate
    // from the mount point.
    EXPECT_EQ(t[2].root, "/sub");
    // Only the entry mounted at "/" is the system volume here; a removable vfat mount is not.
    EXPECT_TRUE(platform::isSystemVolume(t[0]));
    EXPECT_FALSE(platform::isSystemVolume(t[1]));
}

TEST(MountTable, RootOfThisMachineIsTheSystemVolume) {
    const auto root = platform::mountContaining("/");
    ASSERT_TRUE(root.has_value());
    EXPECT_TRUE(platform::isSystemVolume(*root));
    // A path below /proc resolves to the proc mount, which is never the system volume even though
    // it sits under "/".
    const auto proc = platform::mountContaining("/proc/self");
    ASSERT_TRUE(proc.has_value());
    EXPECT_EQ(proc->fsType, "proc");
    EXPECT_FALSE(platform::isSystemVolume(*proc));
}

}  // namespace
