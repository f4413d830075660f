/*
 * Exercises BFile against real files in a temporary directory, checking its results with
 * std::filesystem and with further BFile objects opened on the same path. The tests cover
 * positioned reads and writes, growth and resizing, read-only and protected paths, sectors that
 * fail to read, line reading across byte order marks, name and extension splitting, size and mount
 * queries, remote mode, and loop-device volumes. Tests share no state except the platform
 * fault-sector setting, which the fault test clears when it ends. The loop-device test runs only
 * when loop devices are usable, and otherwise skips.
 */
#include "kx_file.h"

#include "fixtures.h"
#include "loop_device.h"
#include "mount_table.h"
#include "raw_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using korvel::test::SourceGuard;
using korvel::test::TempDir;

// Converts through ToStr so that assertions can compare against narrow string literals; the
// char16_t overload goes through BString first.
std::string Utf8(BString s) { return std::string(s.ToStr()); }
std::string Utf8(const char16_t* s) { return Utf8(BString(s)); }

// Opens in binary mode with truncation, so the exact bytes land on disk, including byte order
// marks, NUL bytes and CR/LF pairs, and any earlier content at the same path is replaced.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A plain Write with no Open creates the file (see the next test), so this checks that null
// buffers and zero lengths are turned away before any implicit open: nothing is opened and no file
// appears.
TEST(BFileIo, EmptyArgumentsDoNotOpen) {
    TempDir dir;
    BFile file(BString(dir.file("never").c_str()));
    char buf[4];
    EXPECT_EQ(file.Read(nullptr, 4), 0u);
    EXPECT_EQ(file.Read(buf, 0, 0), 0u);
    EXPECT_EQ(file.Write(nullptr, 4), 0u);
    EXPECT_EQ(file.Write(buf, 0, 0), 0u);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(dir.file("never")));
}

TEST(BFileIo, WritesCreateGrowAndRespectReadOnly) {
    TempDir dir;
    const std::string path = dir.file("w.bin");
    {
        BFile file(BString(path.c_str()));
        EXPECT_EQ(file.Write("abcd", 4), 4u);
        // Writing 2 bytes at offset 100 leaves a gap after the first 4 bytes; the size becomes 100
        // + 2 = 102, and Tell sits just after the last write.
        EXPECT_EQ(file.Write("XY", 2, 100), 2u);
        EXPECT_EQ(file.Size(), 102u);
        EXPECT_EQ(file.Tell(), 102u);
        EXPECT_TRUE(file.Close());
    }
    // After Close the size on disk must match what Size reported, so the gap is really allocated
    // in the file.
    EXPECT_EQ(std::filesystem::file_size(path), 102u);
    {
        BFile reader(BString(path.c_str()));
        ASSERT_TRUE(reader.Open(ACCESS_READ, BDT_UNKNOWN));
        EXPECT_EQ(reader.Write("zz", 2, 0), 0u);  // opened read-only
        EXPECT_FALSE(reader.Resize(10));
        char buf[8] = {};
        EXPECT_EQ(reader.Read(buf, 4, 0), 4u);
        EXPECT_EQ(std::string(buf, 4), "abcd");
        // Reads are complete up to the end; past the end nothing is read.
        EXPECT_EQ(reader.Read(buf, 8, 98), 4u);
        EXPECT_EQ(reader.Read(buf, 8, 102), 0u);
        // A position that cannot be reached is a failure, not a read somewhere else.
        EXPECT_EQ(reader.Read(buf, 4, ~u64(0) - 1), 0u);
        EXPECT_EQ(reader.Read(buf, 4, u64(1) << 63), 0u);
        // Read without an offset uses the position set by Seek and moves it forward; here Tell
        // goes from 0 to 2.
        reader.Seek(0);
        EXPECT_EQ(reader.Read(buf, 2), 2u);
        EXPECT_EQ(reader.Tell(), 2u);
        EXPECT_FALSE(reader.AtEnd());
        reader.Seek(102);
        EXPECT_TRUE(reader.AtEnd());
    }
    // A new object that was never explicitly opened can still shrink the file from 102 to 10
    // bytes, and Delete removes it so IsExist agrees.
    BFile resizer(BString(path.c_str()));
    EXPECT_TRUE(resizer.Resize(10));
    EXPECT_EQ(resizer.Size(), 10u);
    EXPECT_TRUE(resizer.Delete());
    EXPECT_FALSE(BFile::IsExist(BString(path.c_str())));
}

TEST(BFileIo, SourcesAndDevicesAreNeverOpenedForWriting) {
    TempDir dir;
    const std::string path = dir.file("source.img");
    WriteBytes(path, std::string(8192, 'S'));
    // The guard stays in scope while both BFile objects below use the same path.
    SourceGuard guard(path);
    BFile source(BString(path.c_str()));
    ASSERT_TRUE(source.Open(ACCESS_READ, BDT_IMAGE));  // opened for a device: protected
    // A second object on the same path, never opened as a device, is still refused Write, Resize
    // and Delete, so the protection follows the path and not the object that opened it.
    BFile other(BString(path.c_str()));
    EXPECT_EQ(other.Write("x", 1, 0), 0u);
    EXPECT_FALSE(other.Resize(0));
    EXPECT_FALSE(other.Delete());
    EXPECT_TRUE(std::filesystem::exists(path));

    // A device node: a read-write open fails, writes return 0 and Delete is refused, and the node
    // is checked to still exist afterwards.
    BFile null(BString("/dev/null"));
    EXPECT_FALSE(null.Open(ACCESS_READ_WRITE, BDT_UNKNOWN));
    EXPECT_EQ(null.Write("x", 1), 0u);
    EXPECT_FALSE(null.Delete());
    EXPECT_TRUE(std::filesystem::exists("/dev/null"));
}

TEST(BFileIo, UnreadableSectorsAreZeroedAndCounted) {
    TempDir dir;
    const std::string path = dir.file("bad.bin");
    std::string bytes(16 * 512, 'A');
    WriteBytes(path, bytes);
    // Marks sector 5 of 512-byte sectors as failing, which is bytes 2560 to 3071 of the 8192-byte
    // file.
    ASSERT_TRUE(platform::setFaultSectors(path, 512, {5}));
    BFile file(BString(path.c_str()));
    std::string buf(16 * 512, '?');
    // One read over all 16 sectors still reports the full 8192 bytes; the failing sector is filled
    // with zeros instead of ending the read.
    EXPECT_EQ(file.Read(buf.data(), static_cast<u32>(buf.size()), 0), buf.size());
    EXPECT_EQ(buf.substr(0, 5 * 512), bytes.substr(0, 5 * 512));
    EXPECT_EQ(buf.substr(5 * 512, 512), std::string(512, '\0'));
    EXPECT_EQ(buf.substr(6 * 512), bytes.substr(6 * 512));
    EXPECT_EQ(file.UnreadableSectors(), 1u);
    // Clears the injected fault so that later tests read this platform normally.
    platform::clearFaultSectors();
}

TEST(BFileLines, ByteOrderMarksAndLineBreaks) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Builds UTF-16LE text by hand: the FF FE mark, then each ASCII byte followed by a zero byte.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("one\r\n\r\ntwo")) {
        utf16 += c;
        utf16 += '\0';
    }
    // Each input has an empty line between "one" and "two", and the last one also ends with CRLF;
    // the expected reads are the same for all three, so empty lines are skipped and a trailing
    // break adds no line.
    const Case cases[] = {
        {"UTF-16LE", utf16},
        {"UTF-8 with BOM", "\xEF\xBB\xBFone\r\n\r\ntwo"},
        {"UTF-8 without BOM", "one\n\ntwo\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same path is reused on every pass; WriteBytes truncates, so each case sees only its
        // own bytes.
        const std::string path = dir.file("lines.txt");
        WriteBytes(path, c.bytes);
        BFile file(BString(path.c_str()));
        EXPECT_FALSE(file.AtEnd());
        EXPECT_EQ(Utf8(file.ReadLine()), "one");
        EXPECT_EQ(Utf8(file.ReadLine()), "two");
        // After the last line AtEnd is true and ReadLine keeps returning empty strings until
        // SetLine(0) rewinds to the first line.
        EXPECT_TRUE(file.AtEnd());
        EXPECT_EQ(Utf8(file.ReadLine()), "");
        EXPECT_EQ(Utf8(file.ReadLine()), "");
        EXPECT_TRUE(file.SetLine(0));
        EXPECT_EQ(Utf8(file.ReadLine()), "one");
    }
    // Non-ASCII text survives UTF-8 decoding.
    const std::string path = dir.file("zh.txt");
    // The second line is compared with the very bytes written, so UTF-8 decoding followed by ToStr
    // gives back the original bytes.
    WriteBytes(path, "EXNAME=jpg\n\xE5\x9B\xBE\xE7\x89\x87\n");
    BFile zh(BString(path.c_str()));
    EXPECT_EQ(Utf8(zh.ReadLine()), "EXNAME=jpg");
    EXPECT_EQ(Utf8(zh.ReadLine()), "\xE5\x9B\xBE\xE7\x89\x87");

    const std::string empty = dir.file("empty.txt");
    WriteBytes(empty, "");
    BFile none(BString(empty.c_str()));
    // An empty file loads no lines, and ReadLine on it gives an empty string.
    EXPECT_FALSE(none.LoadLines());
    EXPECT_EQ(Utf8(none.ReadLine()), "");
}

TEST(BFileNames, NamesExtensionsAndDevicePaths) {
    struct Case {
        const char* path;
        const char* name;
        const char* showName;
        const char* exName;
    };
    // Name is the last path component, ShowName drops only the last extension, and ExName runs
    // from the last dot including it; a leading-dot name counts as its own extension, while a
    // trailing slash or a device path keeps the whole path as the name.
    const Case cases[] = {
        {"/data/disk.img.bak", "disk.img.bak", "disk.img", ".bak"},
        {"/data/.hidden", ".hidden", ".hidden", ".hidden"},
        {"plain", "plain", "plain", ""},
        {"/data/dir/", "/data/dir/", "/data/dir/", ""},
        {"/dev/null", "/dev/null", "/dev/null", ""},  // device names are whole device paths
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        BFile file(BString(c.path));
        EXPECT_EQ(Utf8(file.Name()), c.name);
        EXPECT_EQ(Utf8(file.ShowName()), c.showName);
        EXPECT_EQ(Utf8(file.ExName()), c.exName);
        EXPECT_EQ(Utf8(file.Path()), c.path);
        // CreateObj gives a new, unopened object for the same path; the test gives it back with
        // Release.
        IBFile* clone = file.CreateObj();
        EXPECT_EQ(Utf8(clone->Name()), c.name);
        EXPECT_FALSE(clone->IsOpen());
        clone->Release();
    }
    EXPECT_TRUE(BFile(BString("/dev/null")).IsDevicePath());
    EXPECT_FALSE(BFile(BString("/tmp/x.img")).IsDevicePath());
}

TEST(BFileSizes, OrdinaryFilesAndMissingPaths) {
    TempDir dir;
    const std::string path = dir.file("f.bin");
    WriteBytes(path, std::string(3000, 'x'));
    BFile file(BString(path.c_str()));
    // For an ordinary 3000-byte file the sector size is 512 and the device size is the file
    // length.
    EXPECT_EQ(file.GetDeviceSectorSize(), 512u);
    EXPECT_EQ(file.GetDeviceSize(), 3000u);
    EXPECT_FALSE(file.IsFilterDevice());
    // The root path is the mount point of the file system holding the file.
    const auto mount = platform::mountContaining(path);
    ASSERT_TRUE(mount.has_value());
    EXPECT_EQ(Utf8(file.GetRootPath()), mount->mountPoint);

    // For a missing relative path the root is empty and Size is 0, while the sector size still
    // falls back to 512 and IsFilterDevice is true.
    BFile missing(BString("relative/missing.img"));
    EXPECT_EQ(Utf8(missing.GetRootPath()), "");
    EXPECT_FALSE(missing.IsMobileDevice());
    EXPECT_TRUE(missing.IsFilterDevice());
    EXPECT_EQ(missing.Size(), 0u);
    EXPECT_EQ(missing.GetDeviceSectorSize(), 512u);
    EXPECT_EQ(Utf8(BFile::GetVolumeShowName(BString("relative/missing.img"), BDT_VOLUME)), "UnKnow");

    // Remote mode is not connected: a remote file behaves as one that cannot be opened.
    BFile remote(BString(path.c_str()), true);
    EXPECT_FALSE(remote.Open(ACCESS_READ, BDT_NET_DISK));
    char buf[4];
    EXPECT_EQ(remote.Read(buf, 4, 0), 0u);
    EXPECT_EQ(remote.Write("x", 1), 0u);
    EXPECT_EQ(remote.Size(), 0u);
}

TEST(BFileLoop, MountedVolumeLabelRootAndSize) {
    if (!korvel::test::LoopDevice::available()) GTEST_SKIP() << "needs root and loop devices";
    TempDir dir;
    const std::string mnt = dir.file("mnt");
    std::filesystem::create_directory(mnt);
    // vfat where the kernel mounts it, else ext2: either way a labelled block volume.
    for (const char* type : {"vfat", "ext2"}) {
        SCOPED_TRACE(type);
        // vfat is made with mkfs.fat and ext2 with mkfs.ext2; when the tool is missing, that type
        // is skipped.
        const std::string tool = std::string("mkfs.") + (std::string(type) == "vfat" ? "fat" : "ext2");
        if (!korvel::test::haveProgram(tool)) continue;
        const std::string image = dir.file(std::string(type) + ".img");
        // 16M is 16 << 20 = 16777216 bytes, the size that the device queries below must report.
        ASSERT_EQ(korvel::test::runCommand({"truncate", "-s", "16M", image}), 0);
        // Both formats give the volume the label KXLABEL; "-F 16" selects FAT16.
        const std::vector<std::string> mkfs = std::string(type) == "vfat"
                                                  ? std::vector<std::string>{tool, "-F", "16", "-n", "KXLABEL", image}
                                                  : std::vector<std::string>{tool, "-q", "-L", "KXLABEL", image};
        ASSERT_EQ(korvel::test::runCommand(mkfs), 0);
        korvel::test::LoopDevice loop(image);
        ASSERT_TRUE(loop.ok());
        {
            // While the device is not mounted, its device size and its volume size both equal the
            // whole image.
            BFile device(BString(loop.path().c_str()));
            EXPECT_EQ(device.GetDeviceSize(), 16u << 20);
            EXPECT_EQ(Utf8(device.GetRootPath()), "");  // not mounted
            EXPECT_EQ(device.GetVolumeSize(), 16u << 20);
        }
        // The mount is read-only; if it fails, the loop moves on to the next file system type.
        korvel::test::ScopedMount mount(loop.path(), mnt, type, "ro");
        if (!mount.ok()) continue;
        BFile device(BString(loop.path().c_str()));
        EXPECT_EQ(Utf8(device.GetRootPath()), mnt);
        EXPECT_EQ(Utf8(BFile::GetVolumeShowName(BString(loop.path().c_str()), BDT_VOLUME)), "KXLABEL");
        // Once mounted, the volume size comes from the file system, so it is only bounded: greater
        // than 0 and at most the 16 MiB image.
        const u64 volumeSize = device.GetVolumeSize();
        EXPECT_GT(volumeSize, 0u);
        EXPECT_LE(volumeSize, 16u << 20);
        // One type that mounts is enough; if neither mounts, the test skips below.
        return;
    }
    GTEST_SKIP() << "neither vfat nor ext2 can be mounted here";
}

}  // namespace
