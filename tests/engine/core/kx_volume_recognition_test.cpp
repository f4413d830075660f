// Boot-sector and volume-header recognition: real boot sectors of images formatted here with the
// Debian tools (compared with fsstat, or dump.exfat where fsstat cannot read exFAT), hand-made HFS+
// headers, and synthetic boot sectors broken one field at a time.
#include "kx_volume_recognition.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using korvel::test::haveProgram;
using korvel::test::runCommand;
using korvel::test::shellQuote;

// A scratch folder removed with the test.
class ScratchDir {
public:
    ScratchDir()
    {
        // mkdtemp rewrites the six trailing X characters in place, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/kx_recognition_XXXXXX";
        // On failure mkdtemp returns null and m_Path stays empty. Path() being empty is the only
        // sign that no folder was made.
        const char* made = mkdtemp(pattern);
        if (made != nullptr)
            m_Path = made;
    }
    // Uses the error_code overload of remove_all, so a removal that fails is ignored instead of
    // throwing out of the destructor. An empty path is never passed to it.
    ~ScratchDir()
    {
        std::error_code ignored;
        if (!m_Path.empty())
            std::filesystem::remove_all(m_Path, ignored);
    }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

// Reads at most `count` bytes from the start of the file and shrinks the result to what was
// actually read (gcount). A file of 9728 bytes asked for 1 MiB gives 9728 bytes, and a file that
// cannot be opened gives an empty vector. Callers check the size when they need a full head.
std::vector<u8> ReadHead(const std::string& path, std::size_t count)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<u8> bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// A reader over bytes in memory: reads past the end fail, a read that reaches the end is short but
// fills only what exists (like a device reading the tail of an image).
KXProbeRead MemoryReader(const std::vector<u8>& bytes)
{
    // The lambda captures the vector by reference, so the vector must outlive every call of the
    // returned reader. Example: for an 8192-byte image, a 4096-byte read at offset 6144 copies
    // 2048 bytes, leaves the rest of the buffer untouched and still returns true.
    return [&bytes](u64 offset, u8* buffer, u32 length) {
        if (offset >= bytes.size())
            return false;
        const std::size_t count = std::min<std::size_t>(length, bytes.size() - offset);
        std::memcpy(buffer, bytes.data() + offset, count);
        return true;
    };
}

// The number after "key" (skipping blanks), or with rangeEnd the one after the " - " of "a - b".
std::optional<u64> NumberAfter(const std::string& text, const std::string& key, bool rangeEnd = false)
{
    // Only the first occurrence of the key in the text is used.
    std::size_t at = text.find(key);
    if (at == std::string::npos)
        return std::nullopt;
    at += key.size();
    // The " - " must lie on the same line as the key, otherwise a dash from a later line would be
    // taken. For "Total Range: 0 - 40959" the result is 40959.
    if (rangeEnd) {
        const std::size_t dash = text.find(" - ", at);
        if (dash == std::string::npos || text.find('\n', at) < dash)
            return std::nullopt;
        at = dash + 3;
    }
    // After the blanks a digit must follow, otherwise the result is nullopt. stoull then stops at
    // the first non-digit, so "512 (bytes)" gives 512.
    at = text.find_first_not_of(" \t", at);
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[at])))
        return std::nullopt;
    return std::stoull(text.substr(at));
}

// Geometry holds the cluster size in bytes, the byte offset where cluster 0 would lie, and the
// volume size in bytes. These are the same three values the test compares against KXProbeResult.
struct Geometry {
    u32 cluster = 0;
    u64 firstClusterOffset = 0;
    u64 size = 0;
};

// What The Sleuth Kit reads from a FAT volume: clusters are numbered from 2 at the cluster area.
std::optional<Geometry> FsstatFat(const std::string& text)
{
    // Sector size and cluster size are in bytes, and the cluster area is a sector number. Total
    // Range is the inclusive last sector.
    auto sector = NumberAfter(text, "Sector Size:");
    auto cluster = NumberAfter(text, "Cluster Size:");
    auto last = NumberAfter(text, "Total Range:", true);
    auto area = NumberAfter(text, "** Cluster Area:");
    if (!sector || !cluster || !last || !area)
        return std::nullopt;
    // Data starts at cluster 2, so cluster 0 lies two clusters before the area. Example: area
    // 1232, sector 512, cluster 4096 gives 630784 - 8192 = 622592. When the area starts less than
    // two clusters in, the u64 subtraction wraps, and the recogniser must produce the same wrapped
    // value. Size is (last + 1) × sector because the range is inclusive.
    return Geometry{static_cast<u32>(*cluster), *area * *sector - 2 * *cluster, (*last + 1) * *sector};
}

// NTFS clusters are counted from byte 0 of the volume, so the first-cluster offset is always 0.
// The size comes from the inclusive last sector of the Total Sector Range.
std::optional<Geometry> FsstatNtfs(const std::string& text)
{
    auto sector = NumberAfter(text, "Sector Size:");
    auto cluster = NumberAfter(text, "Cluster Size:");
    auto last = NumberAfter(text, "Total Sector Range:", true);
    if (!sector || !cluster || !last)
        return std::nullopt;
    return Geometry{static_cast<u32>(*cluster), 0, (*last + 1) * *sector};
}

// fsstat of The Sleuth Kit 4.11 does not finish on exFAT volumes, so exfatprogs' own dump is the oracle.
std::optional<Geometry> DumpExFat(const std::string& text)
{
    // Volume length and heap offset are sector counts. Shifting by the sector-size exponent turns
    // them into bytes, and the cluster size is already in bytes. Example: heap 4096 << 9 =
    // 2097152, minus 2 × 32768 gives 2031616.
    auto length = NumberAfter(text, "Volume Length(sectors):");
    auto heap = NumberAfter(text, "Cluster Heap Offset (sector offset):");
    auto bits = NumberAfter(text, "Sector Size Bits:");
    auto cluster = NumberAfter(text, "Cluster size:");
    if (!length || !heap || !bits || !cluster)
        return std::nullopt;
    return Geometry{static_cast<u32>(*cluster), (*heap << *bits) - 2 * *cluster, *length << *bits};
}

// Chooses which parser reads the tool's output. Fixed skips the tool and takes RealImage::fixed as
// the expected geometry.
enum class Oracle { FsstatFat, FsstatNtfs, DumpExFat, Fixed };

struct RealImage {
    const char* name;
    const char* size;     // for truncate
    // The first word of this string is also the program whose presence is checked before the test
    // runs.
    const char* format;   // tool and options; the image path is appended
    BFileSystemType fs;
    Oracle oracle;
    Geometry fixed;       // for Oracle::Fixed (a geometry the oracle cannot read)
};

// Each entry is formatted for real and compared with its oracle. The fixed NTFS geometry is one
// 512-byte sector short of the 256 MiB image, matching the NTFS samples whose total sector count
// is one below the image size.
const RealImage kRealImages[] = {
    {"fat16_under_32mib", "20M", "mkfs.fat -F 16", BFS_FAT16, Oracle::FsstatFat, {}},
    {"fat16_100mib", "100M", "mkfs.fat -F 16", BFS_FAT16, Oracle::FsstatFat, {}},
    // 64 KiB clusters without alignment: the data area starts less than two clusters in.
    {"fat16_cluster0_before_volume", "300M", "mkfs.fat -F 16 -s 128 -a", BFS_FAT16, Oracle::FsstatFat, {}},
    {"fat32_512b_clusters", "300M", "mkfs.fat -F 32 -s 1", BFS_FAT32, Oracle::FsstatFat, {}},
    {"fat32_4k_clusters", "300M", "mkfs.fat -F 32 -s 8", BFS_FAT32, Oracle::FsstatFat, {}},
    {"fat32_32k_clusters", "2100M", "mkfs.fat -F 32 -s 64", BFS_FAT32, Oracle::FsstatFat, {}},
    {"fat32_4096b_sectors", "400M", "mkfs.fat -F 32 -S 4096 -s 1", BFS_FAT32, Oracle::FsstatFat, {}},
    {"ntfs_512b_clusters", "64M", "mkntfs -F -Q -q -c 512", BFS_NTFS, Oracle::FsstatNtfs, {}},
    {"ntfs_4k_clusters", "64M", "mkntfs -F -Q -q -c 4096", BFS_NTFS, Oracle::FsstatNtfs, {}},
    {"ntfs_4096b_sectors", "64M", "mkntfs -F -Q -q -s 4096 -c 4096", BFS_NTFS, Oracle::FsstatNtfs, {}},
    // 128 KiB clusters are stored as a negative power of two; fsstat does not read them.
    {"ntfs_128k_clusters", "256M", "mkntfs -F -Q -q -c 131072", BFS_NTFS, Oracle::Fixed,
     {131072, 0, 256ull * 1024 * 1024 - 512}},
    {"exfat_4k_clusters", "64M", "mkfs.exfat -c 4K", BFS_EXFAT, Oracle::DumpExFat, {}},
    {"exfat_32k_clusters", "64M", "mkfs.exfat -c 32K", BFS_EXFAT, Oracle::DumpExFat, {}},
    {"exfat_cluster0_before_volume", "256M", "mkfs.exfat -c 2M -b 4K", BFS_EXFAT, Oracle::DumpExFat, {}},
};

// googletest uses this overload to print the parameter in failure messages, so only the case name
// is shown.
void PrintTo(const RealImage& image, std::ostream* os)
{
    *os << image.name;
}

// Takes the text before the first space. With no space, find returns npos and substr returns the
// whole string.
std::string ToolOf(const RealImage& image)
{
    const std::string format = image.format;
    return format.substr(0, format.find(' '));
}

class RealImageTest : public ::testing::TestWithParam<RealImage> {};

TEST_P(RealImageTest, RecognisedAsTheOracleReadsIt)
{
    const RealImage& image = GetParam();
    const std::string tool = ToolOf(image);
    // dump.exfat is needed only for the exFAT oracle. Every other oracle, Fixed included, checks
    // for fsstat.
    const char* oracleTool = image.oracle == Oracle::DumpExFat ? "dump.exfat" : "fsstat";
    // Skips instead of failing when a host lacks one of the tools.
    if (!haveProgram(tool) || !haveProgram("truncate") || !haveProgram(oracleTool))
        GTEST_SKIP() << tool << ", truncate or " << oracleTool << " is not installed";

    ScratchDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::string path = dir.Path() + "/" + image.name + ".img";
    int status = -1;
    // truncate makes a sparse file of the given size, and the formatter runs only if that succeeds
    // (&&). Output is discarded, so the shell's exit status is the only result.
    runCommand("truncate -s " + std::string(image.size) + " " + shellQuote(path) + " && " + image.format + " " +
                   shellQuote(path) + " >/dev/null 2>&1",
               &status);
    ASSERT_EQ(status, 0) << "formatting with " << image.format << " failed";

    std::optional<Geometry> expected;
    if (image.oracle == Oracle::Fixed) {
        expected = image.fixed;
    } else {
        const std::string command = image.oracle == Oracle::DumpExFat ? "dump.exfat " : "fsstat ";
        const std::string text = runCommand(command + shellQuote(path) + " 2>/dev/null", &status);
        ASSERT_EQ(status, 0) << command << "failed";
        // Each parser returns nullopt if a key it needs is missing from the output, which the next
        // assertion reports together with the text.
        expected = image.oracle == Oracle::FsstatFat    ? FsstatFat(text)
                   : image.oracle == Oracle::FsstatNtfs ? FsstatNtfs(text)
                                                        : DumpExFat(text);
        ASSERT_TRUE(expected.has_value()) << "unexpected oracle output:\n" << text;
    }

    // Only these first 8192 bytes are handed to the recogniser, so the whole geometry must come
    // from the volume's head.
    const std::vector<u8> head = ReadHead(path, 8192);
    ASSERT_EQ(head.size(), 8192u);

    // The geometry is the volume's own, whatever sector size the device reading it has.
    for (u32 sectorSize : {512u, 4096u}) {
        // Both device sector sizes must give identical geometry, because the recogniser reads the
        // volume's own sizes from its boot sector.
        SCOPED_TRACE("device sector size " + std::to_string(sectorSize));
        KXProbeResult result;
        BFileSystemType fs = BFS_UNKNOWN;
        // The MemoryReader here serves only the 8192-byte head, so any read at or past that offset
        // fails.
        ASSERT_TRUE(KXRecogniseVolume(MemoryReader(head), sectorSize, result, fs));
        EXPECT_EQ(fs, image.fs);
        EXPECT_EQ(result.m_ClusterSize, expected->cluster);
        EXPECT_EQ(result.m_FirstClusterOffset, expected->firstClusterOffset);
        EXPECT_EQ(result.m_Size, expected->size);
        // Cluster 2 is where the data area begins, even when cluster 0 lies before the volume.
        if (fs != BFS_NTFS) {
            // u64{} makes 2 × cluster a 64-bit product. With a wrapped first-cluster offset,
            // adding two clusters wraps back to the data start, which must still lie inside the
            // volume.
            EXPECT_LT(result.m_FirstClusterOffset + 2 * u64{result.m_ClusterSize}, result.m_Size);
        }
    }

    // No two probes of the table claim the same volume.
    int claims = 0;
    // Each probe parses the head from its own structure offset with the remaining length. This
    // assumes every offset in the table is below 8192.
    for (const KXVolumeProbe& probe : KXVolumeProbes()) {
        KXProbeResult ignored;
        const u8* at = head.data() + probe.m_StructureOffset;
        // Only Recognised counts as a claim. NotThis and Corrupt do not.
        if (probe.m_Parse(at, head.size() - probe.m_StructureOffset, ignored) == KXBootCheck::Recognised) {
            ++claims;
            EXPECT_EQ(probe.m_FileSystem, image.fs);
        }
    }
    EXPECT_EQ(claims, 1);
}

// The name generator turns each case name into the test name, so names must stay valid identifiers
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formatted, RealImageTest, ::testing::ValuesIn(kRealImages),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- HFS+ headers written with python3, as an HFS+ volume starts: header at byte 1024 ----

struct HfspCase {
    const char* name;
    const char* signature;
    // The text is passed through unicode_escape by the script, so the C++ text "\\0\\0\\0\\0"
    // arrives as backslash-zero and becomes four zero bytes.
    const char* lastMounted;
    u32 blockSize;
    u32 totalBlocks;
    bool recognised;
};

// Only the H+ and HX signatures with last-mounted values 10.0, HFSJ or FSK! are expected to be
// recognised. The other cases fail through one bad field each: mounter, signature, a block size
// that is not a power of two or is under 512, or a block count of zero.
const HfspCase kHfspCases[] = {
    {"hplus_10_0", "H+", "10.0", 4096, 1000000, true},
    {"hplus_journaled", "H+", "HFSJ", 4096, 1000, true},
    {"hplus_fsk", "H+", "FSK!", 512, 4096, true},
    {"hfsx_10_0", "HX", "10.0", 8192, 77, true},
    {"hfsx_journaled", "HX", "HFSJ", 4096, 1000, true},
    {"hplus_unknown_mounter", "H+", "H+Lx", 4096, 1000, false},
    {"hplus_zero_mounter", "H+", "\\0\\0\\0\\0", 4096, 1000, false},
    {"wrong_signature", "H-", "10.0", 4096, 1000, false},
    {"block_size_not_power_of_two", "H+", "10.0", 3000, 1000, false},
    {"block_size_below_512", "H+", "10.0", 256, 1000, false},
    {"no_blocks", "H+", "10.0", 4096, 0, false},
};

void PrintTo(const HfspCase& c, std::ostream* os)
{
    *os << c.name;
}

class HfspHeaderTest : public ::testing::TestWithParam<HfspCase> {};

TEST_P(HfspHeaderTest, ProbedAtByte1024ForEverySectorSize)
{
    const HfspCase& c = GetParam();
    if (!haveProgram("python3"))
        GTEST_SKIP() << "python3 is not installed";
    ScratchDir dir;
    const std::string path = dir.Path() + "/hfsp.img";
    // The script builds a 512-byte header with the signature at 0, big-endian version 4 at 2, the
    // last-mounted text at 8, and big-endian block size and block count at 40 and 44. It writes
    // 1024 zero bytes, then the header, then 8192 zero bytes, so the file is 9728 bytes with the
    // header at byte 1024.
    const std::string script =
        "import struct,sys\n"
        "p,sig,lmv,bs,tb=sys.argv[1:6]\n"
        "h=bytearray(512)\n"
        "h[0:2]=sig.encode('latin-1'); struct.pack_into('>H',h,2,4)\n"
        "h[8:12]=lmv.encode('latin-1').decode('unicode_escape').encode('latin-1')\n"
        "struct.pack_into('>II',h,40,int(bs),int(tb))\n"
        "open(p,'wb').write(bytes(1024)+h+bytes(8192))\n";
    int status = -1;
    runCommand("python3 -c " + shellQuote(script) + " " + shellQuote(path) + " " + shellQuote(c.signature) + " " +
                   shellQuote(c.lastMounted) + " " + std::to_string(c.blockSize) + " " +
                   std::to_string(c.totalBlocks),
               &status);
    ASSERT_EQ(status, 0);
    // The 1 MiB cap only bounds the read. The whole 9728-byte file comes back.
    const std::vector<u8> image = ReadHead(path, 1 << 20);

    // Byte 1024 is the start of sector 2 at 512-byte sectors and of sector 1 at 1024. At 2048 and
    // 4096 it lies inside sector 0, so the recogniser must find the header at an offset within
    // whichever sector holds it.
    for (u32 sectorSize : {512u, 1024u, 2048u, 4096u}) {
        SCOPED_TRACE("device sector size " + std::to_string(sectorSize));
        // Sentinel values (cluster size, first-cluster offset, size) let the failure branch prove
        // that nothing was written.
        KXProbeResult result{7, 7, 7};
        BFileSystemType fs = BFS_UNKNOWN;
        EXPECT_EQ(KXRecogniseVolume(MemoryReader(image), sectorSize, result, fs), c.recognised);
        if (c.recognised) {
            EXPECT_EQ(fs, BFS_HFSP);
            EXPECT_EQ(result.m_ClusterSize, c.blockSize);
            EXPECT_EQ(result.m_FirstClusterOffset, 0u);
            // The size comes from the header, not from the image. For example, 4096 × 1000000
            // needs 64 bits, which is why u64{} is used, and 8192 × 77 is larger than the
            // 9728-byte file.
            EXPECT_EQ(result.m_Size, u64{c.blockSize} * c.totalBlocks);
        } else {
            EXPECT_EQ(fs, BFS_UNKNOWN);
            EXPECT_EQ(result.m_ClusterSize, 7u) << "outputs written although not recognised";
            EXPECT_EQ(result.m_Size, 7u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, HfspHeaderTest, ::testing::ValuesIn(kHfspCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Synthetic boot sectors, broken one field at a time ----

using Sector = std::vector<u8>;

// Writes the low `width` bytes of value in little-endian order. Put(s, 11, 512, 2) stores 0x00,
// 0x02, and higher bytes of the value are dropped.
void Put(Sector& s, std::size_t offset, u64 value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        s[offset + i] = static_cast<u8>(value >> (8 * i));
}

// Copies the text without its terminator, so a shorter text overwrites only its own length. "ntfs"
// over "NTFS    " leaves "ntfs    ".
void PutText(Sector& s, std::size_t offset, const char* text)
{
    std::memcpy(s.data() + offset, text, std::strlen(text));
}

// Writes the 0x55 0xAA boot signature at bytes 510 and 511 of a copy and returns it.
Sector Signed(Sector s)
{
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// 64 MiB NTFS, 4 KiB clusters, as mkntfs writes it.
Sector Ntfs()
{
    // Bytes per sector at 11 (512) and sectors per cluster at 13 (8) give 4096-byte clusters. The
    // 8-byte total sector count at 40 is 131071, so the size is 131071 × 512. Offset 48 holds 4.
    Sector s(512);
    PutText(s, 3, "NTFS    ");
    Put(s, 11, 512, 2);
    Put(s, 13, 8, 1);
    Put(s, 40, 131071, 8);
    Put(s, 48, 4, 8);
    return Signed(s);
}

// 300 MiB FAT32, 4 KiB clusters: 32 reserved sectors, 2 FATs of 600 sectors.
Sector Fat32()
{
    // Offsets 14, 16, 32 and 36 hold 32 reserved sectors, 2 FATs, 614400 sectors (300 MiB) and 600
    // sectors per FAT. Offsets 44 and 50 hold 2 and 6, and the type text is at 82. Data starts at
    // 32 + 2 × 600 = 1232.
    Sector s(512);
    PutText(s, 3, "mkfs.fat");
    Put(s, 11, 512, 2);
    Put(s, 13, 8, 1);
    Put(s, 14, 32, 2);
    Put(s, 16, 2, 1);
    Put(s, 32, 614400, 4);
    Put(s, 36, 600, 4);
    Put(s, 44, 2, 4);
    Put(s, 50, 6, 2);
    PutText(s, 82, "FAT32   ");
    return Signed(s);
}

// 20 MiB FAT16 whose sector count fits the 16-bit field: 4 reserved, 2 FATs of 40, 512 root entries.
Sector Fat16()
{
    // Offset 17 holds 512 root entries (32 sectors) and offset 19 holds the 16-bit total of 40960
    // sectors (20 MiB). The 32-bit total at 32 stays zero, and the type text is at 54.
    Sector s(512);
    PutText(s, 3, "mkfs.fat");
    Put(s, 11, 512, 2);
    Put(s, 13, 4, 1);
    Put(s, 14, 4, 2);
    Put(s, 16, 2, 1);
    Put(s, 17, 512, 2);
    Put(s, 19, 40960, 2);
    Put(s, 22, 40, 2);
    PutText(s, 54, "FAT16   ");
    return Signed(s);
}

// 64 MiB exFAT, 32 KiB clusters, heap at sector 4096.
Sector ExFat()
{
    // The volume length is 131072 sectors at 72, the FAT at 2048 (64 sectors long), and the heap
    // at sector 4096. There are 1984 clusters, which is (131072 - 4096) / 64. Offsets 108 and 109
    // are shifts: 2^9 = 512-byte sectors and 2^6 sectors per cluster, giving 32768-byte clusters.
    Sector s(512);
    PutText(s, 3, "EXFAT   ");
    Put(s, 72, 131072, 8);
    Put(s, 80, 2048, 4);
    Put(s, 84, 64, 4);
    Put(s, 88, 4096, 4);
    Put(s, 92, 1984, 4);
    Put(s, 96, 4, 4);
    Put(s, 108, 9, 1);
    Put(s, 109, 6, 1);
    Put(s, 110, 1, 1);
    return Signed(s);
}

// make builds an unbroken sample, breakIt changes it, and parser is the one check run on it
// directly.
struct BrokenCase {
    const char* name;
    Sector (*make)();
    std::function<void(Sector&)> breakIt;
    KXBootParser parser;
    KXBootCheck expected;
};

const auto kUnchanged = [](Sector&) {};

// Some derivations behind the cases. ntfs_size_overflows takes ~0/256 sectors × 512, which passes
// 2^64. ntfs_cluster_over_2mib takes 4096 × 2^10 = 4 MiB. fat16_root_past_the_end takes 65535 × 32
// / 512 = 4096 root sectors, already beyond 4000. exfat_cluster_over_32mib takes 2^(9 + 17) = 64
// MiB. exfat_heap_past_the_end puts the heap at the volume length. The short cases drop byte 511,
// or with 300 bytes keep the FAT16 label but lose the signature.
std::vector<BrokenCase> BrokenCases()
{
    // The lower-case cases overwrite only part of the name field and are still expected to be
    // recognised.
    return {
        // The unbroken samples, so the table shows each break is what changes the outcome.
        {"ntfs_sample", Ntfs, kUnchanged, KXCheckNtfsBoot, KXBootCheck::Recognised},
        {"fat32_sample", Fat32, kUnchanged, KXCheckFat32Boot, KXBootCheck::Recognised},
        {"fat16_sample", Fat16, kUnchanged, KXCheckFat16Boot, KXBootCheck::Recognised},
        {"exfat_sample", ExFat, kUnchanged, KXCheckExFatBoot, KXBootCheck::Recognised},
        {"ntfs_lower_case_name", Ntfs, [](Sector& s) { PutText(s, 3, "ntfs"); }, KXCheckNtfsBoot,
         KXBootCheck::Recognised},
        {"fat32_lower_case_name", Fat32, [](Sector& s) { PutText(s, 82, "fat32"); }, KXCheckFat32Boot,
         KXBootCheck::Recognised},

        // Not this file system: signature or name missing, or too few bytes.
        {"ntfs_no_55aa", Ntfs, [](Sector& s) { s[510] = 0; }, KXCheckNtfsBoot, KXBootCheck::NotThis},
        {"ntfs_name", Ntfs, [](Sector& s) { PutText(s, 3, "NTFX"); }, KXCheckNtfsBoot, KXBootCheck::NotThis},
        {"ntfs_short", Ntfs, [](Sector& s) { s.resize(511); }, KXCheckNtfsBoot, KXBootCheck::NotThis},
        {"fat32_no_55aa", Fat32, [](Sector& s) { s[511] = 0x55; }, KXCheckFat32Boot, KXBootCheck::NotThis},
        {"fat32_name", Fat32, [](Sector& s) { PutText(s, 82, "FAT12"); }, KXCheckFat32Boot, KXBootCheck::NotThis},
        {"fat16_name", Fat16, [](Sector& s) { PutText(s, 54, "FAT12"); }, KXCheckFat16Boot, KXBootCheck::NotThis},
        {"fat16_short", Fat16, [](Sector& s) { s.resize(300); }, KXCheckFat16Boot, KXBootCheck::NotThis},
        {"exfat_name", ExFat, [](Sector& s) { PutText(s, 3, "EXFAX"); }, KXCheckExFatBoot, KXBootCheck::NotThis},
        {"exfat_no_55aa", ExFat, [](Sector& s) { s[510] = 0xAA; }, KXCheckExFatBoot, KXBootCheck::NotThis},

        // Corrupt: the signature is there but the geometry is impossible.
        {"ntfs_bytes_per_sector_0", Ntfs, [](Sector& s) { Put(s, 11, 0, 2); }, KXCheckNtfsBoot, KXBootCheck::Corrupt},
        {"ntfs_bytes_per_sector_3", Ntfs, [](Sector& s) { Put(s, 11, 3, 2); }, KXCheckNtfsBoot, KXBootCheck::Corrupt},
        {"ntfs_bytes_per_sector_256", Ntfs, [](Sector& s) { Put(s, 11, 256, 2); }, KXCheckNtfsBoot,
         KXBootCheck::Corrupt},
        {"ntfs_bytes_per_sector_8192", Ntfs, [](Sector& s) { Put(s, 11, 8192, 2); }, KXCheckNtfsBoot,
         KXBootCheck::Corrupt},
        {"ntfs_bytes_per_sector_ffff", Ntfs, [](Sector& s) { Put(s, 11, 0xFFFF, 2); }, KXCheckNtfsBoot,
         KXBootCheck::Corrupt},
        {"ntfs_sectors_per_cluster_0", Ntfs, [](Sector& s) { s[13] = 0; }, KXCheckNtfsBoot, KXBootCheck::Corrupt},
        {"ntfs_sectors_per_cluster_3", Ntfs, [](Sector& s) { s[13] = 3; }, KXCheckNtfsBoot, KXBootCheck::Corrupt},
        {"ntfs_sectors_per_cluster_0x81", Ntfs, [](Sector& s) { s[13] = 0x81; }, KXCheckNtfsBoot,
         KXBootCheck::Corrupt},
        {"ntfs_cluster_over_2mib", Ntfs, [](Sector& s) { Put(s, 11, 4096, 2); s[13] = 0xF6; }, KXCheckNtfsBoot,
         KXBootCheck::Corrupt},
        {"ntfs_total_sectors_0", Ntfs, [](Sector& s) { Put(s, 40, 0, 8); }, KXCheckNtfsBoot, KXBootCheck::Corrupt},
        {"ntfs_size_overflows", Ntfs, [](Sector& s) { Put(s, 40, ~u64{0} / 256, 8); }, KXCheckNtfsBoot,
         KXBootCheck::Corrupt},

        {"fat32_bytes_per_sector_0", Fat32, [](Sector& s) { Put(s, 11, 0, 2); }, KXCheckFat32Boot, KXBootCheck::Corrupt},
        {"fat32_bytes_per_sector_3", Fat32, [](Sector& s) { Put(s, 11, 3, 2); }, KXCheckFat32Boot, KXBootCheck::Corrupt},
        {"fat32_bytes_per_sector_ffff", Fat32, [](Sector& s) { Put(s, 11, 0xFFFF, 2); }, KXCheckFat32Boot,
         KXBootCheck::Corrupt},
        {"fat32_sectors_per_cluster_0", Fat32, [](Sector& s) { s[13] = 0; }, KXCheckFat32Boot, KXBootCheck::Corrupt},
        {"fat32_sectors_per_cluster_3", Fat32, [](Sector& s) { s[13] = 3; }, KXCheckFat32Boot, KXBootCheck::Corrupt},
        {"fat32_sectors_per_cluster_255", Fat32, [](Sector& s) { s[13] = 255; }, KXCheckFat32Boot,
         KXBootCheck::Corrupt},
        {"fat32_reserved_0", Fat32, [](Sector& s) { Put(s, 14, 0, 2); }, KXCheckFat32Boot, KXBootCheck::Corrupt},
        {"fat32_no_fats", Fat32, [](Sector& s) { s[16] = 0; }, KXCheckFat32Boot, KXBootCheck::Corrupt},
        {"fat32_fat_size_0", Fat32, [](Sector& s) { Put(s, 36, 0, 4); }, KXCheckFat32Boot, KXBootCheck::Corrupt},
        {"fat32_total_sectors_0", Fat32, [](Sector& s) { Put(s, 32, 0, 4); }, KXCheckFat32Boot, KXBootCheck::Corrupt},
        {"fat32_huge_fats_past_the_end", Fat32,
         [](Sector& s) { s[16] = 255; Put(s, 36, 0xFFFFFFFF, 4); }, KXCheckFat32Boot, KXBootCheck::Corrupt},

        {"fat16_total_sectors_both_0", Fat16, [](Sector& s) { Put(s, 19, 0, 2); }, KXCheckFat16Boot,
         KXBootCheck::Corrupt},
        {"fat16_fat_size_0", Fat16, [](Sector& s) { Put(s, 22, 0, 2); }, KXCheckFat16Boot, KXBootCheck::Corrupt},
        {"fat16_root_past_the_end", Fat16, [](Sector& s) { Put(s, 17, 0xFFFF, 2); Put(s, 19, 4000, 2); },
         KXCheckFat16Boot, KXBootCheck::Corrupt},
        {"fat16_sectors_per_cluster_0", Fat16, [](Sector& s) { s[13] = 0; }, KXCheckFat16Boot, KXBootCheck::Corrupt},

        {"exfat_sector_shift_8", ExFat, [](Sector& s) { s[108] = 8; }, KXCheckExFatBoot, KXBootCheck::Corrupt},
        {"exfat_sector_shift_13", ExFat, [](Sector& s) { s[108] = 13; }, KXCheckExFatBoot, KXBootCheck::Corrupt},
        {"exfat_cluster_over_32mib", ExFat, [](Sector& s) { s[109] = 17; }, KXCheckExFatBoot, KXBootCheck::Corrupt},
        {"exfat_cluster_shift_255", ExFat, [](Sector& s) { s[109] = 255; }, KXCheckExFatBoot, KXBootCheck::Corrupt},
        {"exfat_volume_length_0", ExFat, [](Sector& s) { Put(s, 72, 0, 8); }, KXCheckExFatBoot, KXBootCheck::Corrupt},
        {"exfat_size_overflows", ExFat, [](Sector& s) { Put(s, 72, ~u64{0}, 8); }, KXCheckExFatBoot,
         KXBootCheck::Corrupt},
        {"exfat_heap_0", ExFat, [](Sector& s) { Put(s, 88, 0, 4); }, KXCheckExFatBoot, KXBootCheck::Corrupt},
        {"exfat_heap_past_the_end", ExFat, [](Sector& s) { Put(s, 88, 131072, 4); }, KXCheckExFatBoot,
         KXBootCheck::Corrupt},
    };
}

// For every case the outcome must match. Failed checks must leave the sentinels untouched. Among
// the probes at structure offset 0, exactly one claims a recognised sector and none claims a
// broken one.
TEST(BootSectorChecks, EachBrokenFieldGivesItsOutcomeAndNoOtherProbeClaimsIt)
{
    for (const BrokenCase& c : BrokenCases()) {
        SCOPED_TRACE(c.name);
        Sector sector = c.make();
        c.breakIt(sector);
        // Sentinels, in field order: cluster size 1, first-cluster offset 2, size 3.
        KXProbeResult result{1, 2, 3};
        EXPECT_EQ(c.parser(sector.data(), sector.size(), result), c.expected);
        if (c.expected != KXBootCheck::Recognised) {
            EXPECT_EQ(result.m_ClusterSize, 1u) << "outputs written although not recognised";
            EXPECT_EQ(result.m_FirstClusterOffset, 2u);
            EXPECT_EQ(result.m_Size, 3u);
        }
        // Probes with a non-zero structure offset are skipped because the sector is not laid out
        // for them.
        int claims = 0;
        for (const KXVolumeProbe& probe : KXVolumeProbes())
            if (probe.m_StructureOffset == 0 &&
                probe.m_Parse(sector.data(), sector.size(), result) == KXBootCheck::Recognised)
                ++claims;
        EXPECT_EQ(claims, c.expected == KXBootCheck::Recognised ? 1 : 0);
    }
}

TEST(BootSectorChecks, GeometryOfTheSyntheticSamples)
{
    struct Expect {
        const char* name;
        Sector (*make)();
        KXBootParser parser;
        u32 cluster;
        u64 firstClusterOffset;
        u64 size;
    };
    // Worked values: FAT32 gives 630784 - 8192 = 622592. FAT16 gives 59392 - 4096 = 55296, with
    // 40960 × 512 = 20 MiB. exFAT gives 2097152 - 65536 = 2031616, with 131072 × 512 = 64 MiB.
    const Expect cases[] = {
        {"ntfs", Ntfs, KXCheckNtfsBoot, 4096, 0, 131071ull * 512},
        // Data at sector 32 + 2 x 600 = 1232; cluster 2 lies there.
        {"fat32", Fat32, KXCheckFat32Boot, 4096, 1232ull * 512 - 8192, 614400ull * 512},
        // Data at 4 + 2 x 40 + 512 x 32 / 512 = 116: the 16-bit total count gives 20 MiB, not 0.
        {"fat16", Fat16, KXCheckFat16Boot, 2048, 116ull * 512 - 4096, 20ull << 20},
        {"exfat", ExFat, KXCheckExFatBoot, 32768, 4096ull * 512 - 65536, 64ull << 20},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.name);
        const Sector sector = c.make();
        KXProbeResult result;
        ASSERT_EQ(c.parser(sector.data(), sector.size(), result), KXBootCheck::Recognised);
        EXPECT_EQ(result.m_ClusterSize, c.cluster);
        EXPECT_EQ(result.m_FirstClusterOffset, c.firstClusterOffset);
        EXPECT_EQ(result.m_Size, c.size);
    }
}

TEST(BootSectorChecks, NtfsLargeClustersAreANegativePowerOfTwo)
{
    struct Case {
        u16 bytesPerSector;
        u8 stored;
        u32 cluster;
    };
    // Stored values up to 0x80 are taken as a sector count, so 0x80 × 512 = 65536. Larger values
    // are a negative exponent of the sector count: 0xF8 is -8, so 256 sectors × 512 = 131072, and
    // 0xF9 is -7, so 128 × 4096 = 524288.
    for (const Case& c : {Case{512, 0x80, 65536}, Case{512, 0xF8, 131072}, Case{512, 0xF4, 2u << 20},
                          Case{4096, 0xF9, 524288}, Case{4096, 0x01, 4096}}) {
        Sector sector = Ntfs();
        Put(sector, 11, c.bytesPerSector, 2);
        sector[13] = c.stored;
        KXProbeResult result;
        ASSERT_EQ(KXCheckNtfsBoot(sector.data(), sector.size(), result), KXBootCheck::Recognised)
            << int(c.stored);
        EXPECT_EQ(result.m_ClusterSize, c.cluster) << int(c.stored);
    }
}

TEST(VolumeRecognition, TableOrderDecidesAndSectorSizesAreChecked)
{
    const KXVolumeProbe* probes = KXVolumeProbes().data();
    // The order below is checked as a whole, so adding or moving a probe must update this list.
    ASSERT_EQ(KXVolumeProbes().size(), 5u);
    const BFileSystemType order[] = {BFS_NTFS, BFS_FAT32, BFS_EXFAT, BFS_HFSP, BFS_FAT16};
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(probes[i].m_FileSystem, order[i]);

    // A sector that two checks would accept goes to the first in table order.
    Sector both = Fat32();
    // Only four bytes of the OEM name change, to "NTFS.fat". Bytes per sector at 11 and sectors
    // per cluster at 13 are shared by both layouts.
    PutText(both, 3, "NTFS");
    // The 8-byte NTFS count covers bytes 40..47 of the FAT32 layout. As asserted below, the FAT32
    // check still accepts the sector.
    Put(both, 40, 614400, 8);
    std::vector<u8> image(both.begin(), both.end());
    // Padding gives reads at offsets past the first sector bytes to return, instead of failing on
    // a 512-byte image.
    image.resize(8192);
    KXProbeResult result;
    BFileSystemType fs = BFS_UNKNOWN;
    ASSERT_TRUE(KXRecogniseVolume(MemoryReader(image), 512, result, fs));
    EXPECT_EQ(fs, BFS_NTFS);
    // Asking one file system runs only its own check.
    ASSERT_TRUE(KXProbeVolume(MemoryReader(image), 512, BFS_FAT32, result));
    EXPECT_EQ(result.m_FirstClusterOffset, 1232ull * 512 - 8192);
    EXPECT_FALSE(KXProbeVolume(MemoryReader(image), 512, BFS_EXFAT, result));

    // A sector size outside 512..4096 or not a power of two is refused before any read.
    for (u32 bad : {0u, 3u, 256u, 1000u, 8192u}) {
        bool read = false;
        // The spy returns true from the assignment, so it would look like a successful read if it
        // were ever called.
        const KXProbeRead spy = [&read](u64, u8*, u32) { return read = true; };
        EXPECT_FALSE(KXRecogniseVolume(spy, bad, result, fs)) << bad;
        EXPECT_FALSE(read) << bad;
    }
}

TEST(VolumeRecognition, FailedOrShortReadsRecogniseNothing)
{
    // Sentinels and an fs of BFS_FAT16 show whether a failed recognition writes any output.
    KXProbeResult result{1, 2, 3};
    BFileSystemType fs = BFS_FAT16;
    const KXProbeRead failing = [](u64, u8*, u32) { return false; };
    EXPECT_FALSE(KXRecogniseVolume(failing, 512, result, fs));

    // A read that reports success but delivers only the first bytes of a boot sector must not be
    // completed by whatever the buffer held before.
    const Sector sector = Ntfs();
    // The reader reports success on every read but fills only the first 100 bytes of the read at
    // offset 0. The rest of the boot sector, its signature included, never reaches the buffer.
    const KXProbeRead shortRead = [&sector](u64 offset, u8* buffer, u32) {
        if (offset == 0)
            std::memcpy(buffer, sector.data(), 100);
        return true;
    };
    EXPECT_FALSE(KXRecogniseVolume(shortRead, 512, result, fs));
    EXPECT_EQ(fs, BFS_FAT16);
    EXPECT_EQ(result.m_ClusterSize, 1u);

    // An image shorter than one sector.
    std::vector<u8> tiny(sector.begin(), sector.begin() + 200);
    // A 200-byte image: the read at offset 0 copies 200 bytes and reports success, while reads at
    // any later offset fail.
    EXPECT_FALSE(KXRecogniseVolume(MemoryReader(tiny), 512, result, fs));
}

}  // namespace
