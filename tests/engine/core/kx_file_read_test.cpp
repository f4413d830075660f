/*
 * Tests `BFileManager::ReadFile` against volume images held in memory, covering plain runs, holes,
 * bounds checks, resident data, LZNT1-compressed units, an image larger than 4 GiB, and a real
 * NTFS volume made by ntfs-3g whose contents are checked against The Sleuth Kit. Each test builds
 * image bytes, and `MakeDevice` appends an image trailer so `KXDevice` can open them. `Record`
 * describes the file as a chain of runs, and `ReadHarness` reads a window through the device's
 * file manager. The expected bytes come from `Expected` and `Slice`, or from the known content
 * written into the image. The harness owns the device and every record passed to `Add`, and frees
 * them when it goes out of scope.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kx_device.h"
#include "kx_file_manager.h"
#include "kx_image_trailer.h"
#include "kx_lznt1.h"
#include "memory_file.h"
#include "tsk.h"

namespace {

using Bytes = std::vector<u8>;
using korvel::test::MemoryFile;

// A stretch of `count` clusters starting at device cluster `first`; a `first` of 0 stands for a
// hole in `Expected` (when asked) and in `RunsFromIstat`.
struct DataRun {
    u64 first;
    u64 count;
};

// A volume-image device over bytes; geometry from an image trailer.
KXDevice* MakeDevice(const Bytes& content, u32 cluster, u32 fs)
{
    // The content is copied and the trailer appended after it, so the device sees the volume
    // followed by its trailer; `m_Size` records only the content length.
    Bytes bytes = content;
    BImgFileFlag t;
    t.m_Magic = kImgTrailerMagic;
    t.m_Type = BDT_VOLUME_IMAGE;
    t.m_Size = content.size();
    t.m_SectorSize = 512;
    t.m_ClusterSize = cluster;
    t.m_FileSystemType = fs;
    u8 trailer[kImgTrailerSize];
    KXBuildImgTrailer(t, u"memory.img", u"Vol", trailer);
    bytes.insert(bytes.end(), trailer, trailer + kImgTrailerSize);
    MemoryFile file(std::move(bytes));
    KXDevice* device = KXDevice::GetInstance(BDT_IMAGE);
    EXPECT_TRUE(device->Open(&file));
    // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(device->GetClusterSize(), cluster);
    return device;
}

// Device bytes in which every cluster is recognisably its own.
Bytes Patterned(size_t clusters, u32 cluster)
{
    Bytes b(clusters * cluster);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = u8((i / cluster) * 37 + (i % cluster) * 7 + (i % cluster) / 251 + 1);
    return b;
}

// Builds a record named f.bin whose run list keeps the order of `runs`; the caller owns it and
// must free it, which the harness's `Add` arranges.
BFileInfor* Record(const std::vector<DataRun>& runs, u64 size, u32 attributes = BFA_FILE)
{
    BFileInfor* r = BFileInfor::MakeFileInfor();
    r->m_Name = BString(u"f.bin");
    r->m_Size = size;
    r->m_Attributes = attributes;
    // Points at the link to fill next, so each run is appended in place without walking the list.
    KXRunList** tail = &r->m_RunList;
    for (const DataRun& run : runs) {
        *tail = KXRunList::MakeNormalRun(run.first, run.count);
        tail = &(*tail)->m_Next;
    }
    return r;
}

// Expected bytes of a file over runs; hole runs (first cluster 0 when holes) read as zeros.
Bytes Expected(const Bytes& device, u32 cluster, const std::vector<DataRun>& runs, bool holes)
{
    Bytes out;
    for (const DataRun& run : runs) {
        // With `holes`, {0,2} yields 2*cluster zeros; without it the same run yields device
        // clusters 0 and 1.
        if (holes && run.first == 0)
            out.insert(out.end(), run.count * cluster, 0);
        else
            out.insert(out.end(), device.begin() + run.first * cluster, device.begin() + (run.first + run.count) * cluster);
    }
    return out;
}

// Ties one device and its records together for a test so that cleanup runs even when an ASSERT
// returns early.
struct ReadHarness {
    KXDevice* device;
    BFileManager* fm;
    std::vector<BFileInfor*> records;
    // `device` is declared before `fm`, so it is initialised first; `fm` is taken from it.
    ReadHarness(const Bytes& bytes, u32 cluster, u32 fs) : device(MakeDevice(bytes, cluster, fs)), fm(device->GetFileManager()) {}
    ~ReadHarness()
    {
        // Records are freed before the device they were read through is released.
        for (BFileInfor* r : records)
            BFileInfor::FreeFileInfor(r);
        device->Release();
    }
    BFileInfor* Add(BFileInfor* r)
    {
        records.push_back(r);
        return r;
    }
    // Reads into a buffer prefilled with 0xEE; nullopt-like: empty vector with ok false.
    bool Read(BFileInfor* r, u64 offset, u32 length, Bytes& out)
    {
        // The 0xEE fill makes any byte that ReadFile leaves unwritten visible, so an expectation
        // of zeros proves that zeros were written.
        out.assign(length, 0xEE);
        return fm->ReadFile(r, offset, out.data(), length);
    }
};

// No bounds check: `from + n` must not exceed `b.size()`.
Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

TEST(ReadFilePlain, RunsHolesAndBounds)
{
    // 64 clusters of 512 bytes, so valid device clusters are 0 to 63 and the run {64,2} starts
    // just past the end.
    constexpr u32 C = 512;
    const Bytes disk = Patterned(64, C);
    struct Case {
        const char* what;
        u32 fs;
        u32 attributes;
        std::vector<DataRun> runs;
        u64 offset;
        u32 length;
        bool ok;
        bool holes;  // how the expectation treats first cluster 0
    };
    const std::vector<Case> cases = {
        {"contiguous whole", BFS_FAT32, BFA_FILE, {{10, 4}}, 0, 4 * C, true, false},
        {"contiguous middle", BFS_FAT32, BFA_FILE, {{10, 4}}, C, 2 * C, true, false},
        {"across fragments", BFS_FAT32, BFA_FILE, {{10, 2}, {3, 3}, {20, 1}}, C, 3 * C, true, false},
        {"into the next run from its first cluster", BFS_FAT32, BFA_FILE, {{10, 2}, {3, 3}}, 2 * C, 2 * C, true, false},
        {"ntfs sparse run reads zeros", BFS_NTFS, BFA_FILE, {{10, 1}, {0, 2}, {12, 1}}, 0, 4 * C, true, true},
        {"sparse flag reads zeros anywhere", BFS_FAT32, BFA_FILE | BFA_SPARSE, {{0, 2}, {12, 1}}, 0, 3 * C, true, true},
        {"cluster 0 is data off ntfs", BFS_FAT32, BFA_FILE, {{0, 2}, {12, 1}}, 0, 3 * C, true, false},
        {"unaligned offset", BFS_FAT32, BFA_FILE, {{10, 4}}, 100, C, false, false},
        {"unaligned length", BFS_FAT32, BFA_FILE, {{10, 4}}, 0, C + 1, false, false},
        {"run past the device end", BFS_FAT32, BFA_FILE, {{64, 2}}, 0, C, false, false},
        {"run whose offset overflows", BFS_FAT32, BFA_FILE, {{u64(1) << 62, 2}}, 0, C, false, false},
        {"run whose length overflows", BFS_FAT32, BFA_FILE, {{1, u64(1) << 60}}, 0, C, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh device per case, because the filesystem type differs between cases.
        ReadHarness h(disk, C, c.fs);
        BFileInfor* r = h.Add(Record(c.runs, 1, c.attributes));
        Bytes out;
        ASSERT_EQ(h.Read(r, c.offset, c.length, out), c.ok);
        if (c.ok) {
            // The whole file's expected bytes are built from its runs, then cut to the requested
            // window.
            EXPECT_EQ(out, Slice(Expected(disk, C, c.runs, c.holes), c.offset, c.length));
        }
    }
}

TEST(ReadFilePlain, PastTheRunsReadsZerosNeverStaleBytes)
{
    constexpr u32 C = 4096;
    const Bytes disk = Patterned(32, C);
    ReadHarness h(disk, C, BFS_NTFS);
    BFileInfor* r = h.Add(Record({{3, 2}}, 2 * C));
    Bytes out;
    // Run {3,2} covers file clusters 0..1; a read from cluster 1 for three clusters gets device
    // cluster 4, then two clusters past the runs.
    ASSERT_TRUE(h.Read(r, C, 3 * C, out));
    EXPECT_EQ(Slice(out, 0, C), Slice(disk, 4 * C, C));
    EXPECT_EQ(Slice(out, C, 2 * C), Bytes(2 * C, 0));
    ASSERT_TRUE(h.Read(r, 8 * C, C, out));
    EXPECT_EQ(out, Bytes(C, 0));
    // Compressed records too.
    BFileInfor* z = h.Add(Record({{3, 16}}, 16 * C, BFA_FILE | BFA_COMPRESSED));
    ASSERT_TRUE(h.Read(z, 15 * C, 3 * C, out));
    EXPECT_EQ(Slice(out, 0, C), Slice(disk, 18 * C, C));
    EXPECT_EQ(Slice(out, C, 2 * C), Bytes(2 * C, 0));
}

TEST(ReadFileResident, ReturnsTheRequestedWindow)
{
    ReadHarness h(Patterned(8, 512), 512, BFS_NTFS);
    Bytes data(40);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = u8('a' + i % 26);
    // The resident run replaces the run list that `Record` set up from an empty vector.
    BFileInfor* r = h.Add(Record({}, data.size()));
    r->m_RunList = KXRunList::MakeResidentRun(data.data(), u16(data.size()));
    Bytes out;
    ASSERT_TRUE(h.Read(r, 0, 512, out));
    EXPECT_EQ(Slice(out, 0, 40), data);
    EXPECT_EQ(Slice(out, 40, 472), Bytes(472, 0));
    // Resident reads of 16 and 20 bytes succeed, although a non-resident length that is not a
    // whole sector is refused in `RunsHolesAndBounds`.
    ASSERT_TRUE(h.Read(r, 10, 16, out));
    EXPECT_EQ(out, Slice(data, 10, 16));
    ASSERT_TRUE(h.Read(r, 0, 20, out));
    EXPECT_EQ(out, Slice(data, 0, 20));
    ASSERT_TRUE(h.Read(r, 512, 512, out));
    EXPECT_EQ(out, Bytes(512, 0));
    // A small file in a compressed folder stays resident and uncompressed.
    r->m_Attributes |= BFA_COMPRESSED;
    ASSERT_TRUE(h.Read(r, 0, 512, out));
    EXPECT_EQ(Slice(out, 0, 40), data);
    // A payload whose length field exceeds its bytes is refused.
    BFileInfor* bad = h.Add(Record({}, 10));
    // Only 4 data bytes are allocated, but the first two are overwritten with a length of 500.
    bad->m_RunList = KXRunList::MakeRunList(RUN_RESIDENT, 4);
    const u16 claimed = 500;
    std::memcpy(bad->m_RunList->m_Data, &claimed, 2);
    EXPECT_FALSE(h.Read(bad, 0, 512, out));
}

// ---------------------------------------------------------------------------------------------
// Compressed files

// LZNT1 stream of one compression unit (any length up to 16 clusters).
Bytes CompressUnit(const Bytes& unit)
{
    // Each 4096-byte slice is compressed on its own and the chunks are concatenated; the 4098-byte
    // buffer leaves room for the 2-byte chunk header. The last slice may be shorter, e.g. 2660
    // bytes for the final unit.
    Bytes out;
    for (size_t at = 0; at < unit.size(); at += 4096) {
        u8 chunk[4098];
        const u32 n = ntfs_compress_block(unit.data() + at, u32(std::min<size_t>(4096, unit.size() - at)), chunk, sizeof chunk);
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

Bytes Text(size_t n, int seed)
{
    std::string s;
    // The repeated phrase makes the text compress well, and `seed*100000+i` keeps different seeds'
    // texts apart.
    for (int i = 0; s.size() < n; ++i)
        s += "record " + std::to_string(seed * 100000 + i) + " of the compressed sample, repeated text\n";
    return Bytes(s.begin(), s.begin() + n);
}

Bytes Random(size_t n, unsigned seed)
{
    // A fixed seed keeps the incompressible bytes the same on every run.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (u8& x : b)
        x = u8(rng());
    return b;
}

TEST(ReadFileCompressed, UnitsStoredCompressedRawSparseMergedAndFragmented)
{
    constexpr u32 C = 512;
    // One compression unit is 16 clusters, 8192 bytes here; `disk` starts all zero, so untouched
    // clusters read as zeros.
    constexpr u32 U = 16 * C;
    Bytes disk(512 * C, 0);
    Bytes content;
    std::vector<DataRun> runs;
    u64 next = 20;  // next free cluster on the "disk"
    auto place = [&](const Bytes& stored) {
        // Stored bytes round up to whole clusters, e.g. 1300 bytes take 3 clusters.
        const u64 clusters = (stored.size() + C - 1) / C;
        std::copy(stored.begin(), stored.end(), disk.begin() + next * C);
        const u64 first = next;
        next += clusters;
        return DataRun{first, clusters};
    };
    // Unit 0: compressed text, then the hole of its empty tail.
    {
        const Bytes u = Text(U, 0);
        const DataRun r = place(CompressUnit(u));
        // The unit must need fewer than 16 clusters so that a hole follows; without one, the unit
        // would be read as raw.
        ASSERT_LT(r.count, 16u);
        runs.push_back(r);
        runs.push_back({0, 16 - r.count});
        content.insert(content.end(), u.begin(), u.end());
    }
    // Unit 1: incompressible, stored raw (no hole), directly followed by...
    // Unit 2: all hole (zeros).
    {
        const Bytes u = Random(U, 1);
        runs.push_back(place(u));
        content.insert(content.end(), u.begin(), u.end());
        runs.push_back({0, 16});
        content.insert(content.end(), U, 0);
    }
    // Unit 3: compressed text whose stored clusters are split over two runs.
    {
        const Bytes u = Text(U, 3);
        const Bytes stored = CompressUnit(u);
        const u64 clusters = (stored.size() + C - 1) / C;
        ASSERT_GE(clusters, 2u);
        const u64 half = clusters / 2;
        // Gaps of 5 and then 7 clusters keep the two fragments apart, so the reader has to follow
        // both runs to rebuild the stored stream.
        next += 5;  // leave a gap between the fragments
        const DataRun a = place(Bytes(stored.begin(), stored.begin() + half * C));
        next += 7;
        const DataRun b = place(Bytes(stored.begin() + half * C, stored.end()));
        runs.push_back(a);
        runs.push_back(b);
        runs.push_back({0, 16 - clusters});
        content.insert(content.end(), u.begin(), u.end());
    }
    // Units 4 and 5: a raw unit whose clusters run straight on into unit 5's compressed clusters, so
    // one run covers both (as NTFS merges them), then unit 5's hole.
    {
        const Bytes raw = Random(U, 4);
        const Bytes u5 = Text(U, 5);
        Bytes stored = raw;
        const Bytes packed = CompressUnit(u5);
        stored.insert(stored.end(), packed.begin(), packed.end());
        const DataRun r = place(stored);
        // The clusters past unit 4's 16 raw ones hold unit 5's compressed data; e.g. a 19-cluster
        // run leaves a tail of 3 and a hole of 13.
        const u64 tail = r.count - 16;
        runs.push_back(r);
        runs.push_back({0, 16 - tail});
        content.insert(content.end(), raw.begin(), raw.end());
        content.insert(content.end(), u5.begin(), u5.end());
    }
    // Unit 6: the file's last, partly used unit: compressed text, its hole running on.
    const u64 lastBytes = 5 * C + 100;
    {
        Bytes u = Text(lastBytes, 6);
        const Bytes stored = CompressUnit(u);
        const DataRun r = place(stored);
        runs.push_back(r);
        runs.push_back({0, 16 - r.count});
        // The expected content pads the last unit with zeros to a full unit, so `content` is 7
        // units (112 clusters), while the file size stays at 6 units plus `lastBytes`.
        u.resize(U, 0);
        content.insert(content.end(), u.begin(), u.end());
    }
    const u64 size = 6 * u64(U) + lastBytes;

    ReadHarness h(disk, C, BFS_NTFS);
    BFileInfor* file = h.Add(Record(runs, size, BFA_FILE | BFA_COMPRESSED));
    Bytes out;
    ASSERT_TRUE(h.Read(file, 0, u32(content.size()), out));
    EXPECT_TRUE(out == content);
    // Cluster by cluster, and reads that straddle units.
    for (u64 c = 0; c < content.size() / C; ++c) {
        ASSERT_TRUE(h.Read(file, c * C, C, out)) << "cluster " << c;
        ASSERT_TRUE(out == Slice(content, c * C, C)) << "cluster " << c;
    }
    // Clusters 15..17 cross from unit 0 into unit 1; the next read, clusters 60..99, crosses units
    // 3 to 6.
    ASSERT_TRUE(h.Read(file, 15 * C, 3 * C, out));
    EXPECT_TRUE(out == Slice(content, 15 * C, 3 * C));
    ASSERT_TRUE(h.Read(file, 60 * C, 40 * C, out));
    EXPECT_TRUE(out == Slice(content, 60 * C, 40 * C));
    // Past the runs: zeros.
    ASSERT_TRUE(h.Read(file, content.size(), 2 * C, out));
    EXPECT_EQ(out, Bytes(2 * C, 0));
}

TEST(ReadFileCompressed, HostileRunsStayBounded)
{
    constexpr u32 C = 512;
    Bytes disk = Patterned(64, C);
    ReadHarness h(disk, C, BFS_NTFS);
    Bytes out;
    // A stored run claiming 2^40 clusters: only the unit asked for is read.
    BFileInfor* huge = h.Add(Record({{5, u64(1) << 40}, {0, 3}}, 1, BFA_FILE | BFA_COMPRESSED));
    ASSERT_TRUE(h.Read(huge, 0, C, out));
    EXPECT_EQ(out, Slice(disk, 5 * C, C));
    // Clusters past the device within a unit: the read fails instead of inventing data.
    EXPECT_FALSE(h.Read(huge, 1000 * u64(C), C, out));
    // A run length whose byte size overflows.
    BFileInfor* overflow = h.Add(Record({{5, u64(1) << 60}, {0, 3}}, 1, BFA_FILE | BFA_COMPRESSED));
    EXPECT_FALSE(h.Read(overflow, 0, C, out));
    // Stored clusters that are not LZNT1: the unit does not decompress.
    Bytes junk = disk;
    junk[5 * C] = 0x10;
    junk[5 * C + 1] = 0xB0;  // a compressed chunk header, length 19
    junk[5 * C + 2] = 0x01;  // first token a back-reference
    ReadHarness j(junk, C, BFS_NTFS);
    // Two stored clusters plus a 14-cluster hole make this a compressed unit, so its bytes have to
    // decompress.
    BFileInfor* bad = j.Add(Record({{5, 2}, {0, 14}}, 1, BFA_FILE | BFA_COMPRESSED));
    EXPECT_FALSE(j.Read(bad, 0, C, out));
    // Unaligned requests.
    EXPECT_FALSE(h.Read(huge, 10, C, out));
}

// ---------------------------------------------------------------------------------------------
// Large files

TEST(ReadFileLarge, ContiguousFileOver4GiBIsReadableAtEveryAlignedOffset)
{
    // The process id in the name keeps concurrent test processes from sharing the image.
    const std::filesystem::path path = std::filesystem::temp_directory_path() / ("korvel_5g_" + std::to_string(getpid()) + ".img");
    const u64 size = 5ull << 30;
    // The marks sit just below, at and above 4 GiB, where an offset cut to 32 bits would read the
    // wrong place.
    const std::vector<u64> marks = {0, (4ull << 30) - 512, 4ull << 30, (4ull << 30) + 512 * 12345, size - 512};
    {
        std::ofstream out(path, std::ios::binary);
        ASSERT_TRUE(out.good());
    }
    // Extends the file to 5 GiB of zeros without writing them, so only the marks are written.
    std::filesystem::resize_file(path, size);
    {
        std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
        for (u64 m : marks) {
            io.seekp(std::streamoff(m));
            const std::string text = "mark@" + std::to_string(m);
            io.write(text.data(), std::streamsize(text.size()));
        }
    }
    {
        BFile file(BString(path.u16string().c_str()));
        // Opened as a plain volume image straight from the file, with no trailer appended.
        KXDevice* device = KXDevice::GetInstance(BDT_VOLUME_IMAGE);
        ASSERT_TRUE(device->Open(&file));
        ASSERT_EQ(device->GetClusterSize(), 512u);
        BFileManager* fm = device->GetFileManager();
        // One run from cluster 0 over the whole image, so a file offset equals its device offset.
        BFileInfor* r = Record({{0, size / 512}}, size);
        Bytes out(1024);
        for (u64 m : marks) {
            // A 1024-byte read at the last sector would run past the end, so it starts one sector
            // earlier and the mark lands at `out[512]`.
            const u64 at = m == size - 512 ? m - 512 : m;
            ASSERT_TRUE(fm->ReadFile(r, at, out.data(), 1024)) << m;
            const std::string text = "mark@" + std::to_string(m);
            EXPECT_EQ(std::string(out.begin() + (m - at), out.begin() + (m - at) + text.size()), text) << m;
        }
        BFileInfor::FreeFileInfor(r);
        device->Release();
    }
    std::filesystem::remove(path);
}

// ---------------------------------------------------------------------------------------------
// Real NTFS compression (ntfs-3g), checked against The Sleuth Kit

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Runs from istat's cluster list of the $DATA attribute: 0 is a hole.
std::vector<DataRun> RunsFromIstat(const std::string& text)
{
    std::vector<DataRun> runs;
    const size_t at = text.find("Type: $DATA");
    if (at == std::string::npos || text.find('\n', at) == std::string::npos)
        return runs;
    std::istringstream lines(text.substr(text.find('\n', at) + 1));
    std::string line;
    while (std::getline(lines, line) && !line.empty()) {
        std::istringstream words(line);
        u64 cluster = 0;
        while (words >> cluster) {
            const bool hole = cluster == 0;
            if (!runs.empty() && ((hole && runs.back().first == 0) ||
                                  (!hole && runs.back().first && runs.back().first + runs.back().count == cluster)))
                ++runs.back().count;
            else
                runs.push_back({cluster, 1});
        }
    }
    return runs;
}

TEST(ReadFileCompressed, RealNtfsVolumeMadeByNtfs3g)
{
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs root and /dev/fuse to mount an NTFS image with ntfs-3g";
    if (!Shell("command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null") || !korvel::test::tsk::available())
        GTEST_SKIP() << "needs mkntfs, ntfs-3g and The Sleuth Kit";
    char pattern[] = "/tmp/korvel_ntfs_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern, image = dir + "/c.img", mnt = dir + "/mnt";
    std::filesystem::create_directory(mnt);
    // An 8 MiB image with 512-byte clusters and sectors, so ntfs-3g's compression units are 16 x
    // 512 bytes, matching `U`.
    ASSERT_TRUE(Shell("truncate -s 8M " + image + " && mkntfs -F -Q -q -c 512 -s 512 " + image + " >/dev/null 2>&1"));
    ASSERT_TRUE(Shell("ntfs-3g -o compression " + image + " " + mnt));

    // Units of 16 x 512 bytes: compressible, incompressible, zero, incompressible followed by
    // compressible (their clusters meet in one run), and a short compressible tail.
    const u32 U = 16 * 512;
    Bytes data;
    auto add = [&](const Bytes& b) { data.insert(data.end(), b.begin(), b.end()); };
    add(Text(U, 1));
    add(Random(U, 2));
    add(Bytes(U, 0));
    add(Random(U, 3));
    add(Text(U, 4));
    add(Text(3000, 5));
    bool written = false;
    {
        const std::string folder = mnt + "/packed";
        std::filesystem::create_directory(folder);
        // 0x800 is the NTFS compressed attribute, written big-endian as this xattr expects; it is
        // set on the folder so that files created in it are compressed.
        const u32 compressed = 0x00000800;
        const u8 value[4] = {u8(compressed >> 24), u8(compressed >> 16), u8(compressed >> 8), u8(compressed)};
        if (setxattr(folder.c_str(), "system.ntfs_attrib_be", value, 4, 0) == 0) {
            std::ofstream out(folder + "/mixed.bin", std::ios::binary);
            out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
            written = out.good();
        }
    }
    // ntfs-3g writes the volume out when it lets go; under load the mount may still be busy for a moment.
    bool unmounted = false;
    // Up to 20 tries 100 ms apart; a last `umount` then runs with its error output shown.
    for (int attempt = 0; attempt < 20 && !unmounted; ++attempt) {
        unmounted = Shell("umount " + mnt + " 2>/dev/null");
        if (!unmounted)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(unmounted || Shell("umount " + mnt)) << "the ntfs-3g mount stays busy";
    // Checked only after unmounting, so a failure does not leave the mount in place.
    ASSERT_TRUE(written) << "could not write a compressed file through ntfs-3g";

    const std::string listing = korvel::test::tsk::fls(image, 0);
    const size_t name = listing.find("mixed.bin");
    ASSERT_NE(name, std::string::npos) << listing;
    // Takes the text between the colon before the name and the last space before that colon, e.g.
    // "64-128-2" from "r/r 64-128-2:\tmixed.bin".
    const size_t addrStart = listing.rfind(' ', listing.rfind(':', name)) + 1;
    const std::string address = listing.substr(addrStart, listing.rfind(':', name) - addrStart);
    const std::string stat = korvel::test::tsk::istat(image, 0, address);
    ASSERT_NE(stat.find("Compressed"), std::string::npos) << stat;
    const std::vector<DataRun> runs = RunsFromIstat(stat);
    ASSERT_FALSE(runs.empty()) << stat;
    // The layout this test is about: a raw unit whose run carries on into a compressed unit's clusters.
    bool merged = false;
    // One unit holds at most 16 clusters, so a data run longer than that must carry on into the
    // next unit.
    for (const DataRun& r : runs)
        merged = merged || (r.first != 0 && r.count > 16);
    EXPECT_TRUE(merged) << stat;
    // The Sleuth Kit's output has to match the written data first, which shows the volume was read
    // correctly before this code is compared with it.
    const std::string oracle = korvel::test::tsk::icat(image, 0, address);
    ASSERT_EQ(oracle, std::string(data.begin(), data.end()));

    std::ifstream in(image, std::ios::binary);
    // The whole image is loaded and wrapped like the synthetic disks, with a trailer appended by
    // `MakeDevice`.
    const Bytes disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ReadHarness h(disk, 512, BFS_NTFS);
    BFileInfor* file = h.Add(Record(runs, data.size(), BFA_FILE | BFA_COMPRESSED));
    // Rounds up to whole sectors: 43960 bytes of data make a span of 86 sectors, 44032 bytes.
    const u32 span = u32((data.size() + 511) / 512 * 512);
    Bytes out;
    ASSERT_TRUE(h.Read(file, 0, span, out));
    EXPECT_TRUE(Slice(out, 0, data.size()) == data);
    for (u64 c = 0; c < span / 512; c += 3) {
        ASSERT_TRUE(h.Read(file, c * 512, 512, out)) << c;
        // The last cluster is compared only up to the end of the data.
        const size_t n = std::min<size_t>(512, data.size() - c * 512);
        ASSERT_TRUE(Slice(out, 0, n) == Slice(data, c * 512, n)) << c;
    }
    // Reached only if every ASSERT passed; an earlier failure leaves the directory behind.
    std::filesystem::remove_all(dir);
}

}  // namespace
