// Long reads (the sweep's 64 MiB buffers) of a file the page cache holds are copied by two threads;
// these cases check that such reads return exactly what a plain sequential read returns, also at the
// end of the file and with unreadable sectors (which keep the read on one thread).
#include "raw_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;

class RawFileLongReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvel_rawfile_long_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_Dir = tmpl;
        // Just written, so the page cache holds it: the two-thread path is taken where it applies.
        m_Bytes.resize(40 * kMiB + 1234);
        for (std::size_t i = 0; i < m_Bytes.size(); ++i)
            m_Bytes[i] = static_cast<unsigned char>((i * 131 + i / 4096) & 0xFF);
        m_Path = m_Dir + "/long.img";
        std::ofstream out(m_Path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(m_Bytes.data()), static_cast<std::streamsize>(m_Bytes.size()));
    }
    void TearDown() override {
        platform::clearFaultSectors();
        std::error_code ec;
        fs::remove_all(m_Dir, ec);
    }

    std::string m_Dir;
    std::string m_Path;
    std::vector<unsigned char> m_Bytes;
};

TEST_F(RawFileLongReadTest, LongReadsMatchTheFileUpToItsEndAndZeroFillBeyond) {
    struct Case {
        std::uint64_t offset;
        std::size_t length;
    };
    const Case cases[] = {
        {0, 16 * kMiB},              // shortest read that is split
        {0, 32 * kMiB},              // wholly inside the file
        {3 * kMiB + 5, 33 * kMiB},   // unaligned start and length
        {0, 64 * kMiB},              // the file ends inside the second half of the request
        {30 * kMiB, 64 * kMiB},      // the file ends inside the first half of the request
        {40 * kMiB + 1000, 16 * kMiB},  // a few bytes, then the end
    };
    platform::RawFile file;
    ASSERT_TRUE(file.open(m_Path, platform::RawFile::Mode::Read));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
        std::vector<unsigned char> buf(c.length, 0xCC);
        std::size_t got = 0;
        EXPECT_TRUE(file.readAt(c.offset, buf.data(), buf.size(), got));
        const std::size_t expected = static_cast<std::size_t>(
            std::min<std::uint64_t>(c.length, m_Bytes.size() > c.offset ? m_Bytes.size() - c.offset : 0));
        ASSERT_EQ(got, expected);
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got),
                               m_Bytes.begin() + static_cast<std::ptrdiff_t>(c.offset)));
        EXPECT_TRUE(std::all_of(buf.begin() + static_cast<std::ptrdiff_t>(got), buf.end(),
                                [](unsigned char b) { return b == 0; }));
    }
    EXPECT_EQ(file.unreadableSectors(), 0u);
}

TEST_F(RawFileLongReadTest, UnreadableSectorsInEitherHalfAreZeroedAndCounted) {
    // One bad sector in the first half of a 32 MiB read and two in the second half.
    const std::set<std::uint64_t> bad{100, (20 * kMiB) / 512, (30 * kMiB) / 512 + 7};
    ASSERT_TRUE(platform::setFaultSectors(m_Path, 512, bad));
    platform::RawFile file;
    ASSERT_TRUE(file.open(m_Path, platform::RawFile::Mode::Read));
    std::vector<unsigned char> buf(32 * kMiB, 0xCC);
    std::size_t got = 0;
    EXPECT_TRUE(file.readAt(0, buf.data(), buf.size(), got));
    ASSERT_EQ(got, buf.size());
    EXPECT_EQ(file.unreadableSectors(), bad.size());
    for (std::size_t s = 0; s < buf.size() / 512; ++s) {
        const bool isBad = bad.count(s) != 0;
        const auto first = buf.begin() + static_cast<std::ptrdiff_t>(s * 512);
        const bool same = std::equal(first, first + 512, m_Bytes.begin() + static_cast<std::ptrdiff_t>(s * 512));
        const bool zero = std::all_of(first, first + 512, [](unsigned char b) { return b == 0; });
        ASSERT_TRUE(isBad ? zero : same) << "sector " << s;
    }
}

}  // namespace
