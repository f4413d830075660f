/*
 * Checks platform::RawFile against files in a scratch folder made for each test and, when run as
 * root, against loop devices. Reads at any offset fill the caller's buffer up to end of file and
 * zero the rest. Sectors marked with setFaultSectors come back as zeros and are counted both per
 * open file and in a process-wide total. Opening for write is refused for device nodes and for any
 * path that names a file protected as a source, until that source is closed. TearDown clears the
 * fault marks, since they outlive a single RawFile.
 */
#include "raw_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A scratch folder per test, removed afterwards.
class RawFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/korvel_rawfile_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_Dir = tmpl;
    }
    void TearDown() override {
        // Fault sectors are cleared before the folder goes, so marks for these paths cannot affect
        // a later test.
        platform::clearFaultSectors();
        std::error_code ec;
        fs::remove_all(m_Dir, ec);
    }
    std::string makeFile(const std::string& name, const std::vector<unsigned char>& bytes) {
        const std::string path = m_Dir + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    static std::vector<unsigned char> pattern(std::size_t n) {
        std::vector<unsigned char> v(n);
        // The i / 512 term adds the sector index, so a byte differs from the byte at the same
        // place in the next sector (512 * 7 is a multiple of 256). A sector read from the wrong
        // offset is therefore caught.
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 7 + i / 512) & 0xFF);
        return v;
    }
    std::string m_Dir;
};

TEST_F(RawFileTest, PositionedReadsAreCompleteAndStopAtEnd) {
    const auto bytes = pattern(10000);
    const std::string path = makeFile("a.bin", bytes);
    platform::RawFile f;
    ASSERT_TRUE(f.open(path, platform::RawFile::Mode::Read));
    std::uint64_t size = 0;
    ASSERT_TRUE(f.size(size));
    EXPECT_EQ(size, 10000u);
    std::uint32_t ss = 0;
    // A regular file reports a sector size of 512.
    EXPECT_TRUE(f.sectorSize(ss));
    EXPECT_EQ(ss, 512u);

    struct Case {
        std::uint64_t offset;
        std::size_t length;
        std::size_t expect;
    };
    // Reading 4096 bytes at 9000 gives only the last 1000 bytes; reads at or past the end (10000,
    // 20000) give 0 bytes and still succeed.
    const Case cases[] = {{0, 10000, 10000}, {1234, 4000, 4000}, {9000, 4096, 1000}, {10000, 16, 0}, {20000, 16, 0}};
    for (const Case& c : cases) {
        std::vector<unsigned char> buf(c.length, 0xCC);  // stale bytes that must not survive
        // got starts at 99 to show that readAt overwrites it even when it returns 0 bytes.
        std::size_t got = 99;
        ASSERT_TRUE(f.readAt(c.offset, buf.data(), buf.size(), got)) << c.offset;
        EXPECT_EQ(got, c.expect) << c.offset;
        for (std::size_t i = 0; i < c.length; ++i) {
            const unsigned char want = i < got ? bytes[c.offset + i] : 0;
            ASSERT_EQ(buf[i], want) << "offset " << c.offset << " byte " << i;
        }
    }
}

TEST_F(RawFileTest, UnreadableSectorsCostOnlyThemselves) {
    const auto bytes = pattern(64 * 512);
    const std::string path = makeFile("bad.bin", bytes);
    // Marks sectors 3, 4 and 40 of the 512-byte sector grid as unreadable.
    ASSERT_TRUE(platform::setFaultSectors(path, 512, {3, 4, 40}));
    platform::RawFile f;
    ASSERT_TRUE(f.open(path, platform::RawFile::Mode::Read));
    // The total is process-wide and already includes earlier reads, so only the difference is
    // checked.
    const std::uint64_t before = platform::unreadableSectorTotal();

    // An unaligned read that spans bad sectors 3 and 4 but not 40.
    std::vector<unsigned char> buf(20 * 512 - 100, 0xCC);
    // The buffer is 20 * 512 - 100 bytes, so the read runs from offset 100 to byte 10240, the end
    // of sector 19, and covers sectors 3 and 4.
    std::size_t got = 0;
    ASSERT_TRUE(f.readAt(100, buf.data(), buf.size(), got));
    EXPECT_EQ(got, buf.size());
    for (std::size_t i = 0; i < buf.size(); ++i) {
        const std::uint64_t abs = 100 + i;
        const bool bad = abs / 512 == 3 || abs / 512 == 4;
        ASSERT_EQ(buf[i], bad ? 0 : bytes[abs]) << "byte " << abs;
    }
    EXPECT_EQ(f.unreadableSectors(), 2u);
    EXPECT_EQ(platform::unreadableSectorTotal() - before, 2u);

    // A whole-file read loses exactly the three bad sectors.
    std::vector<unsigned char> all(bytes.size());
    ASSERT_TRUE(f.readAt(0, all.data(), all.size(), got));
    EXPECT_EQ(got, all.size());
    std::size_t zeroSectors = 0;
    for (std::size_t s = 0; s < 64; ++s) {
        const bool bad = s == 3 || s == 4 || s == 40;
        const bool same = std::equal(all.begin() + s * 512, all.begin() + (s + 1) * 512, bytes.begin() + s * 512);
        EXPECT_EQ(same, !bad) << "sector " << s;
        if (bad) zeroSectors += std::all_of(all.begin() + s * 512, all.begin() + (s + 1) * 512, [](unsigned char b) { return b == 0; });
    }
    EXPECT_EQ(zeroSectors, 3u);
    // The per-file count adds up across reads: 2 from the first read and 3 from this one.
    EXPECT_EQ(f.unreadableSectors(), 5u);
}

TEST_F(RawFileTest, WriteModeIsRefusedForDevicesAndProtectedSources) {
    // Character device nodes are refused for writing (the same rule as block devices).
    platform::RawFile dev;
    // A failed open leaves the object closed.
    EXPECT_FALSE(dev.open("/dev/null", platform::RawFile::Mode::ReadWrite));
    EXPECT_FALSE(dev.isOpen());

    const std::string path = makeFile("src.img", pattern(4096));
    platform::RawFile source;
    ASSERT_TRUE(source.open(path, platform::RawFile::Mode::Read));
    ASSERT_TRUE(source.protectAsSource());
    platform::RawFile writer;
    EXPECT_FALSE(writer.open(path, platform::RawFile::Mode::ReadWrite));
    // removeFile also refuses to delete a protected source.
    EXPECT_FALSE(platform::removeFile(path));
    // A hard link is the same file and stays protected.
    const std::string link = m_Dir + "/link.img";
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    // Protection follows the file itself, so a second name for it is refused too.
    EXPECT_FALSE(writer.open(link, platform::RawFile::Mode::ReadWrite));
    source.close();
    // Closing the source lifts the protection.
    EXPECT_TRUE(writer.open(path, platform::RawFile::Mode::ReadWrite));
}

TEST_F(RawFileTest, WriteModeCreatesWithoutTruncating) {
    const std::string path = m_Dir + "/new.bin";
    platform::RawFile f;
    ASSERT_TRUE(f.open(path, platform::RawFile::Mode::ReadWrite));
    std::size_t n = 0;
    // Writing at 100 into a new file leaves a hole before the data, so the file is 103 bytes.
    ASSERT_TRUE(f.writeAt(100, "abc", 3, n));
    EXPECT_EQ(n, 3u);
    f.close();
    ASSERT_TRUE(f.open(path, platform::RawFile::Mode::ReadWrite));
    std::uint64_t size = 0;
    ASSERT_TRUE(f.size(size));
    // Reopening in ReadWrite kept the 103 bytes, so the open does not truncate.
    EXPECT_EQ(size, 103u);
    ASSERT_TRUE(f.resize(8192));
    ASSERT_TRUE(f.size(size));
    EXPECT_EQ(size, 8192u);
    f.close();

    platform::RawFile ro;
    ASSERT_TRUE(ro.open(path, platform::RawFile::Mode::Read));
    // In Read mode, both writeAt and resize fail.
    EXPECT_FALSE(ro.writeAt(0, "x", 1, n));
    EXPECT_FALSE(ro.resize(1));
}

TEST_F(RawFileTest, MissingFileAndClosedFileFail) {
    platform::RawFile f;
    EXPECT_FALSE(f.open(m_Dir + "/missing", platform::RawFile::Mode::Read));
    // lastError holds a non-zero error code after a failed open.
    EXPECT_NE(f.lastError(), 0);
    unsigned char buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::size_t got = 5;
    // readAt on an object that is not open fails, sets got to 0 and zeroes the whole buffer.
    EXPECT_FALSE(f.readAt(0, buf, sizeof buf, got));
    EXPECT_EQ(got, 0u);
    for (unsigned char b : buf) EXPECT_EQ(b, 0);
    std::uint64_t size = 1;
    EXPECT_FALSE(f.size(size));
    EXPECT_FALSE(platform::pathExists(m_Dir + "/missing"));
}

// Block devices need root and a loop device.
class RawFileLoopTest : public RawFileTest {
protected:
    void SetUp() override {
        RawFileTest::SetUp();
        // A skip in SetUp skips the test body, but TearDown still runs with m_Loop empty.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
    }
    void TearDown() override {
        // Detaches any device left attached when a test stops partway through.
        if (!m_Loop.empty()) std::system(("losetup -d " + m_Loop + " 2>/dev/null").c_str());
        RawFileTest::TearDown();
    }
    bool attach(const std::string& image, unsigned sectorSize) {
        // losetup -f --show attaches the image to the first free loop device and prints that
        // device's path, which is read back with its trailing newline removed.
        const std::string cmd = "losetup -f --show --sector-size " + std::to_string(sectorSize) + " " + image;
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return false;
        char line[256] = {};
        const bool ok = std::fgets(line, sizeof line, p) != nullptr;
        const int rc = ::pclose(p);
        if (!ok || rc != 0) return false;
        m_Loop = line;
        while (!m_Loop.empty() && (m_Loop.back() == '\n' || m_Loop.back() == ' ')) m_Loop.pop_back();
        return !m_Loop.empty();
    }
    std::string m_Loop;
};

TEST_F(RawFileLoopTest, BlockDeviceSizeSectorSizeAndReadOnly) {
    for (unsigned sectorSize : {512u, 4096u}) {
        const auto bytes = pattern(4 << 20);
        const std::string path = makeFile("loop" + std::to_string(sectorSize) + ".img", bytes);
        // GTEST_SKIP returns from the test body, so a missing losetup ends the test at its first
        // sector size.
        if (!attach(path, sectorSize)) GTEST_SKIP() << "losetup unavailable";
        platform::RawFile f;
        ASSERT_TRUE(f.open(m_Loop, platform::RawFile::Mode::Read));
        EXPECT_TRUE(f.isBlockDevice());
        std::uint64_t size = 0;
        ASSERT_TRUE(f.size(size));
        EXPECT_EQ(size, bytes.size());
        std::uint32_t ss = 0;
        ASSERT_TRUE(f.sectorSize(ss));
        EXPECT_EQ(ss, sectorSize);
        std::vector<unsigned char> buf(8192, 0xCC);
        std::size_t got = 0;
        // The read starts 4096 bytes before the end of the device, so only 4096 of the 8192 bytes
        // are returned and the rest are zeroed.
        ASSERT_TRUE(f.readAt(size - 4096, buf.data(), buf.size(), got));
        EXPECT_EQ(got, 4096u);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 4096, bytes.end() - 4096));
        EXPECT_TRUE(std::all_of(buf.begin() + 4096, buf.end(), [](unsigned char b) { return b == 0; }));

        platform::RawFile w;
        // Writing to a block device is refused even for root, and removeFile refuses the device
        // path as well.
        EXPECT_FALSE(w.open(m_Loop, platform::RawFile::Mode::ReadWrite));
        EXPECT_FALSE(platform::removeFile(m_Loop));
        f.close();
        // The device is detached and m_Loop cleared in each pass, so the next sector size gets a
        // fresh device and TearDown does not detach it again.
        std::system(("losetup -d " + m_Loop).c_str());
        m_Loop.clear();
    }
}

}  // namespace
