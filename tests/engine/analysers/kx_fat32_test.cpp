// FAT directory entries and boot sectors at byte level: entry checks, names, long-name runs, start
// cluster repair, the FAT32 chain step, and the strict boot-sector checks on real images.
#include "fat_test_support.h"
#include "fixtures.h"
#include "kx_fat16.h"
#include "kx_fat32.h"
#include "kx_fat_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace korvel::test::fat;
namespace fs = std::filesystem;

constexpr u16 kDate = (40 << 9) | (5 << 5) | 17;  // 2020-05-17
constexpr u16 kTime = (12 << 11) | (30 << 5) | 5;  // 12:30:10

using Entry = std::vector<u8>;

void Put16(Entry& e, u32 at, u16 v)
{
    e[at] = u8(v);
    e[at + 1] = u8(v >> 8);
}
void Put32(Entry& e, u32 at, u32 v)
{
    Put16(e, at, u16(v));
    Put16(e, at + 2, u16(v >> 16));
}

// A short entry: name11 is the 8.3 field as stored (11 bytes, space padded).
Entry Short(const char* name11, u8 attr, u32 cluster, u32 size)
{
    Entry e(32, 0);
    std::memcpy(e.data(), name11, 11);
    e[11] = attr;
    Put16(e, 14, kTime);
    Put16(e, 16, kDate);
    Put16(e, 18, kDate);
    Put16(e, 20, u16(cluster >> 16));
    Put16(e, 22, kTime);
    Put16(e, 24, kDate);
    Put16(e, 26, u16(cluster));
    Put32(e, 28, size);
    return e;
}

// A long-name entry holding up to 13 units of text (ASCII here), terminated and padded as stored.
Entry Long(u8 ordinal, const std::string& part, u8 checksum)
{
    static const u32 at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    Entry e(32, 0);
    e[0] = ordinal;
    e[11] = 0x0F;
    e[13] = checksum;
    for (u32 i = 0; i < 13; ++i) {
        const u16 unit = i < part.size() ? u8(part[i]) : (i == part.size() ? 0x0000 : 0xFFFF);
        Put16(e, at[i], unit);
    }
    return e;
}

std::vector<u8> Join(const std::vector<Entry>& entries)
{
    std::vector<u8> out;
    for (const Entry& e : entries)
        out.insert(out.end(), e.begin(), e.end());
    return out;
}

// A sparse scratch image opened as a disk-image device (cluster size 512, cluster 0 at offset 0).
class ScratchImage {
public:
    explicit ScratchImage(u64 size)
    {
        char name[] = "/tmp/kx_fat32_test_XXXXXX";
        const int fd = mkstemp(name);
        close(fd);
        m_Path = name;
        fs::resize_file(m_Path, size);
    }
    ~ScratchImage() { fs::remove(m_Path); }
    void Write(u64 offset, const std::vector<u8>& bytes)
    {
        std::fstream f(m_Path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(offset));
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    DevicePtr Open() { return OpenImage(m_Path); }

private:
    std::string m_Path;
};

std::string Name(const BString& s) { return Utf8(s); }

TEST(KXFat32EntryTest, ShortEntryChecksRejectOneBrokenFieldAtATime)
{
    struct Row {
        const char* what;
        void (*edit)(Entry&);
        bool ok;
    };
    const Row rows[] = {
        {"valid file", [](Entry&) {}, true},
        {"attribute 0x40", [](Entry& e) { e[11] = 0x40; }, false},
        {"extension with '_'", [](Entry& e) { e[9] = '_'; }, false},
        {"lower-case extension", [](Entry& e) { e[8] = 't'; }, true},
        {"creation month 0", [](Entry& e) { Put16(e, 16, (40 << 9) | 17); }, false},
        {"access day 0", [](Entry& e) { Put16(e, 18, (40 << 9) | (5 << 5)); }, false},
        {"write month 0", [](Entry& e) { Put16(e, 24, (40 << 9) | 3); }, false},
        {"write hour 24", [](Entry& e) { Put16(e, 22, 24 << 11); }, false},
        {"creation minute 60", [](Entry& e) { Put16(e, 14, 60 << 5); }, false},
        {"write seconds/2 = 30", [](Entry& e) { Put16(e, 22, 30); }, false},
        {"23:59:58", [](Entry& e) { Put16(e, 22, (23 << 11) | (59 << 5) | 29); }, true},
        {"directory with extension", [](Entry& e) { e[11] = 0x10; }, false},
    };
    for (const Row& row : rows) {
        Entry e = Short("FILE    TXT", 0x20, 5, 10);
        row.edit(e);
        EXPECT_EQ(KXFatDir::CheckShortItem(e.data()), row.ok) << row.what;
    }
    EXPECT_TRUE(KXFatDir::CheckShortItem(Short("FOLDER     ", 0x10, 5, 0).data()));
}

TEST(KXFat32EntryTest, ShortAndLongNames)
{
    struct Row {
        const char* stored;
        u8 attr;
        bool deleted;
        const char* name;
        u8 caseBits = 0;  // byte 12: 0x08 name, 0x10 extension in lower case
    };
    const Row rows[] = {
        {"README     ", 0x20, false, "README."},
        {"HARBOUR JPG", 0x20, false, "harbour.jpg", 0x18},
        {"DATA    BIN", 0x20, false, "DATA.bin", 0x10},
        {"DATA2   BIN", 0x20, false, "data2.BIN", 0x08},
        {"xONE    JPG", 0x20, true, "done.jpg", 0x18},
        {"PHOTOS     ", 0x10, false, "photos", 0x08},
        {"xEADME  TXT", 0x20, true, "DEADME.TXT"},
        {"FOLDER     ", 0x10, false, "FOLDER"},
        {"DIR     EXT", 0x10, false, "DIREXT"},
        {"           ", 0x20, false, ""},
        {"A       B  ", 0x20, false, "A.B"},
    };
    for (const Row& row : rows) {
        Entry e = Short(row.stored, row.attr, 3, 1);
        if (row.deleted)
            e[0] = 0xE5;
        e[12] = row.caseBits;
        const Entry before = e;
        EXPECT_EQ(Name(KXFatDir::GetsShortItemFileName(e.data())), row.name) << row.stored;
        EXPECT_EQ(e, before) << "the entry bytes stay as they were";
    }
    EXPECT_EQ(Name(KXFatDir::GetLongItemStr(Long(1, "abcdefghijklm", 0).data())), "abcdefghijklm");
    EXPECT_EQ(Name(KXFatDir::GetLongItemStr(Long(1, "abc", 0).data())), "abc");
    Entry padded = Long(1, "abcd", 0);
    Put16(padded, 9, 0xFFFF);  // unit 5 (the NUL) replaced by padding: ends there too
    EXPECT_EQ(Name(KXFatDir::GetLongItemStr(padded.data())), "abcd");
}

TEST(KXFat32EntryTest, DirectoryStartChecks)
{
    const Entry dot = Short(".          ", 0x10, 7, 0);
    const Entry dotdot = Short("..         ", 0x10, 3, 0);
    const Entry file = Short("FILE    TXT", 0x20, 9, 100);
    std::vector<u8> run = Join({dot, dotdot, file});
    run.resize(512, 0);
    u32 parent = 0, own = 0;
    ASSERT_TRUE(KXFatDir::CheckDirBegin(run.data(), u32(run.size()), parent, own));
    EXPECT_EQ(own, 7u);
    EXPECT_EQ(parent, 3u);
    EXPECT_FALSE(KXFatDir::CheckDirBegin(run.data(), 511, parent, own));
    bool label = false;
    EXPECT_TRUE(KXFatDir::CheckDirItems(run.data(), 512, label));
    EXPECT_FALSE(label);
    // A lower-case short name after ".." differs from it in byte 12 only by the case bits; any other
    // difference there still ends the run.
    for (const auto& [bits, ok] : {std::pair<u8, bool>{0x18, true}, {0x08, true}, {0x10, true}, {0x01, false},
                                   {0x80, false}, {0x38, false}}) {
        std::vector<u8> lower = run;
        lower[2 * 32 + 12] = bits;
        EXPECT_EQ(KXFatDir::CheckDirItems(lower.data(), 512, label), ok) << int(bits);
        EXPECT_EQ(KXFatDir::MayBeDirItems(lower.data(), 512), ok) << int(bits);
    }

    // A volume label entry opens a root folder; a stray byte in its reserved area does not.
    Entry volume = Short("KORVEL     ", 0x08, 0, 0);
    Put16(volume, 14, 0);
    Put16(volume, 16, 0);
    Put16(volume, 18, 0);
    Put16(volume, 20, 0);
    Put16(volume, 26, 0);
    Put32(volume, 28, 0);
    std::vector<u8> root = Join({volume, file, file});
    EXPECT_TRUE(KXFatDir::CheckDirItems(root.data(), u32(root.size()), label));
    EXPECT_TRUE(label);
    root[12] = 1;
    label = false;
    EXPECT_FALSE(KXFatDir::CheckDirItems(root.data(), u32(root.size()), label));

    // A short entry after its long name is accepted when the checksum agrees.
    const Entry named = Short("LONGNA~1TXT", 0x20, 9, 100);
    const u8 sum = KXFatDir::ShortNameChecksum(named.data());
    std::vector<u8> good = Join({Long(0x41, "long name.txt", sum), named, file, file});
    EXPECT_TRUE(KXFatDir::CheckDirItems(good.data(), u32(good.size()), label));
    std::vector<u8> bad = Join({Long(0x41, "long name.txt", u8(sum + 1)), named, file, file});
    EXPECT_FALSE(KXFatDir::CheckDirItems(bad.data(), u32(bad.size()), label));
    EXPECT_FALSE(KXFatDir::CheckDirItems(good.data(), 64, label));
}

// Runs AnalyzeDirItem to the end and returns the records' names ("!" marks a -1 result).
std::vector<std::string> Records(IBDevice* device, const std::vector<u8>& bytes, bool all, CRepairHighPart* repair,
                                 std::vector<BFileInfor*>* keep = nullptr)
{
    std::vector<std::string> names;
    u32 position = 0;
    while (position < bytes.size()) {
        u32 consumed = 0;
        BFileInfor* record = nullptr;
        const int r = KXFatDir::AnalyzeDirItem(device, bytes.data() + position, u32(bytes.size() - position),
                                               consumed, &record, all, repair);
        if (r == KXFatDir::kNotDirectory)
            names.push_back("!");
        if (r != KXFatDir::kRecord)
            break;
        names.push_back(Utf8(record->m_Name));
        if (keep)
            keep->push_back(record);
        else
            BFileInfor::FreeFileInfor(record);
        position += consumed;
    }
    return names;
}

TEST(KXFat32EntryTest, AnalyzeDirItemMakesRecordsFromEntryRuns)
{
    ScratchImage image(64 << 20);
    DevicePtr device = image.Open();
    ASSERT_TRUE(device);

    const Entry liveFile = Short("LIVE    TXT", 0x20, 10, 100);
    Entry deletedFile = Short("xONE    TXT", 0x20, 11, 1500);
    deletedFile[0] = 0xE5;
    Entry emptyDeleted = Short("xMPTY   TXT", 0x20, 0, 0);
    emptyDeleted[0] = 0xE5;
    const Entry liveDir = Short("SUB        ", 0x10, 12, 0);
    const std::vector<u8> run = Join({Short(".          ", 0x10, 9, 0), Short("..         ", 0x10, 0, 0), liveFile,
                                      deletedFile, emptyDeleted, liveDir});

    EXPECT_EQ(Records(device.get(), run, false, nullptr), (std::vector<std::string>{"DONE.TXT", "SUB"}));
    std::vector<BFileInfor*> all;
    EXPECT_EQ(Records(device.get(), run, true, nullptr, &all),
              (std::vector<std::string>{"LIVE.TXT", "DONE.TXT", "SUB"}));
    ASSERT_EQ(all.size(), 3u);
    for (BFileInfor* r : all)
        EXPECT_TRUE(BFileInfor::IsDelete(r)) << "every entry of a deleted folder comes out deleted";
    u64 first = 0, count = 0;
    ASSERT_TRUE(all[1]->m_RunList && all[1]->m_RunList->GetNormal(first, count));
    EXPECT_EQ(first, 11u);
    EXPECT_EQ(count, 3u);  // 1500 bytes in 512-byte clusters
    EXPECT_EQ(all[1]->m_Size, 1500u);
    EXPECT_EQ(all[1]->m_ID, 11u);
    EXPECT_NE(all[1]->m_ModifyTime, 0u);
    EXPECT_EQ(all[2]->m_RunList, nullptr);
    for (BFileInfor* r : all)
        BFileInfor::FreeFileInfor(r);

    // Four rejected short entries in a row end the run; three do not.
    const Entry junk(32, 0x01);
    EXPECT_EQ(Records(device.get(), Join({junk, junk, junk, deletedFile}), false, nullptr),
              (std::vector<std::string>{"DONE.TXT"}));
    EXPECT_EQ(Records(device.get(), Join({junk, junk, junk, junk, deletedFile}), false, nullptr),
              (std::vector<std::string>{"!"}));
    // A start cluster past the device end is rejected like any broken entry.
    Entry far = deletedFile;
    Put16(far, 20, 0x7000);
    EXPECT_EQ(Records(device.get(), Join({junk, junk, junk, far}), false, nullptr), (std::vector<std::string>{"!"}));
}

TEST(KXFat32EntryTest, LongNamesJoinNearestFirstAndTheLongestLegalRunIsKept)
{
    ScratchImage image(1 << 20);
    DevicePtr device = image.Open();
    ASSERT_TRUE(device);
    Entry file = Short("xONGNA~1TXT", 0x20, 5, 10);
    file[0] = 0xE5;
    // "Hello world, this is long.txt" over three parts, stored last part first.
    const std::vector<u8> named =
        Join({Long(0x43, "txt", 0), Long(0x02, "this is long.", 0), Long(0x01, "Hello world, ", 0), file});
    EXPECT_EQ(Records(device.get(), named, false, nullptr),
              (std::vector<std::string>{"Hello world, this is long.txt"}));

    // 255 characters need 20 long-name entries: that run is legal; 21 are not a name.
    for (u32 parts : {19u, 20u, 21u}) {
        std::vector<Entry> entries;
        for (u32 i = parts; i > 0; --i)
            entries.push_back(Long(u8(i), "abcdefghijklm", 0));
        entries.push_back(file);
        const std::vector<std::string> names = Records(device.get(), Join(entries), false, nullptr);
        ASSERT_EQ(names.size(), 1u);
        if (parts <= 20)
            EXPECT_EQ(names[0].size(), parts * 13) << parts;
        else
            EXPECT_EQ(names[0], "!") << parts;
    }
}

TEST(KXFat32EntryTest, RepairHighPartTakesTheHighHalfOfRecentEntries)
{
    ScratchImage image(256 << 20);
    // A folder at cluster 0x20040 whose first entry names its own low half (a "." entry).
    std::vector<u8> dot = Short(".          ", 0x10, 0x20040, 0);
    dot.resize(512, 0);
    image.Write(u64(0x20040) * 512, dot);
    DevicePtr device = image.Open();
    ASSERT_TRUE(device);

    CRepairHighPart repair(device.get());
    u32 cluster = 0x123;
    repair.RepairFile(cluster, 100);
    EXPECT_EQ(cluster, 0x123u) << "nothing seen yet";

    // A live folder with high half 5 is seen in the same run before the deleted file.
    Entry deleted = Short("xILE    TXT", 0x20, 0x123, 100);
    deleted[0] = 0xE5;
    std::vector<BFileInfor*> kept;
    Records(device.get(), Join({Short("LIVE       ", 0x10, 0x50010, 0), deleted}), false, &repair, &kept);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1]->m_ID, 5u * 65536 + 0x123);
    for (BFileInfor* r : kept)
        BFileInfor::FreeFileInfor(r);

    // A deleted folder whose guessed high half is wrong is found among the next candidates.
    CRepairHighPart dirs(device.get());
    u32 folder = 0x0040;
    dirs.RepairDir(folder);
    EXPECT_EQ(folder, 0x20040u);
}

TEST(KXFat32ChainTest, EveryEndOfChainMarkerEndsTheChain)
{
    struct Row {
        u32 value;
        bool more;
    };
    const Row rows[] = {
        {5, true},          {0x0FFFFFF6, true},  {0x10000005, true}, {0x0FFFFFFF, false}, {0x0FFFFFF8, false},
        {0x0FFFFFFB, false}, {0x0FFFFFF7, false}, {0, false},         {1, false},          {0xFFFFFFFF, false},
    };
    ScratchImage image(8192);
    std::vector<u8> fat(4 * 16, 0);
    for (u32 i = 0; i < std::size(rows); ++i)
        for (u32 b = 0; b < 4; ++b)
            fat[4 * i + b] = u8(rows[i].value >> (8 * b));
    image.Write(1024 + 4 * 100, fat);  // the FAT starts at 1024; entries of clusters 100..
    DevicePtr device = image.Open();
    ASSERT_TRUE(device);
    for (u32 i = 0; i < std::size(rows); ++i) {
        u32 next = 77;
        EXPECT_EQ(KXFatDir::GetNextCluster(device.get(), 1024, 100 + i, next), rows[i].more) << std::hex << rows[i].value;
        EXPECT_EQ(next, rows[i].more ? rows[i].value : 0u);
    }
    u32 next = 0;
    EXPECT_FALSE(KXFatDir::GetNextCluster(device.get(), 1024, 0x40000000, next)) << "FAT entry past the device";
}

// Boot sectors of the fixture images, checked where they lie and as displaced copies.
TEST(KXFat32BootTest, StrictChecksOnRealBootSectors)
{
    KORVEL_REQUIRE_FIXTURE("fat32.img");
    KORVEL_REQUIRE_FIXTURE("fat16.img");
    KORVEL_REQUIRE_FIXTURE("lostpart_disk.img");
    struct Row {
        const char* image;
        u64 offset;     // of the sector checked
        bool fat16;
        u64 start;      // expected volume start
        u64 size;
    };
    const Row rows[] = {
        {"fat32.img", 0, false, 0, 40ull << 20},
        {"fat32.img", 6 * 512, false, 0, 40ull << 20},  // the backup copy points back at the volume start
        {"fat16.img", 0, true, 0, 16ull << 20},         // under 32 MiB: the 16-bit total counts
        {"lostpart_disk.img", 2048 * 512, false, 2048 * 512, 73728ull * 512},
        {"lostpart_disk.img", 77824 * 512, true, 77824 * 512, 16384ull * 512},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.image) + " @" + std::to_string(row.offset));
        DevicePtr device = OpenImage(korvel::test::fixturePath(row.image));
        ASSERT_TRUE(device);
        std::vector<u8> sector(512);
        ASSERT_TRUE(device->Read(row.offset, sector.data(), 512, true));
        BVolumeBrief brief;
        const bool ok = row.fat16 ? KXFAT16::StrictAnalyzeDbr(device.get(), row.offset, sector.data(), 512, brief)
                                  : KXFAT32::StrictAnalyzeDbr(device.get(), row.offset, sector.data(), 512, brief);
        ASSERT_TRUE(ok);
        EXPECT_EQ(brief.m_Start, row.start);
        EXPECT_EQ(brief.m_Size, row.size);
        EXPECT_EQ(brief.m_End, row.start + row.size);
        EXPECT_EQ(brief.m_FileSystemType, u32(row.fat16 ? BFS_FAT16 : BFS_FAT32));
        // The other type's check refuses it; a zero cluster size or a short sector is refused.
        EXPECT_FALSE(row.fat16 ? KXFAT32::StrictAnalyzeDbr(device.get(), row.offset, sector.data(), 512, brief)
                               : KXFAT16::StrictAnalyzeDbr(device.get(), row.offset, sector.data(), 512, brief));
        // (A primary FAT32 sector takes its geometry from its backup copy, so only the others.)
        if (row.fat16 || row.offset != row.start) {
            std::vector<u8> broken = sector;
            broken[13] = 0;
            EXPECT_FALSE(KXFAT32::StrictAnalyzeDbr(device.get(), row.offset, broken.data(), 512, brief));
            EXPECT_FALSE(KXFAT16::StrictAnalyzeDbr(device.get(), row.offset, broken.data(), 512, brief));
        }
        EXPECT_FALSE(KXFAT32::StrictAnalyzeDbr(device.get(), row.offset, sector.data(), 256, brief));
    }

    // A FAT32 boot sector copied where no volume's FATs follow is neither primary nor backup.
    DevicePtr device = OpenImage(korvel::test::fixturePath("fat32.img"));
    std::vector<u8> sector(512);
    ASSERT_TRUE(device->Read(0, sector.data(), 512, true));
    BVolumeBrief brief;
    EXPECT_FALSE(KXFAT32::StrictAnalyzeDbr(device.get(), 20 << 20, sector.data(), 512, brief));
}

}  // namespace
