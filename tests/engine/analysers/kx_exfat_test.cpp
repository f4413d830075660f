// exFAT structures from bytes: the directory entry-set walk (tables of hand-built entry runs), the
// entry predicates, the record built from a set, and the boot-sector confirmation on real volumes.
#include "fat_test_support.h"
#include "fixtures.h"
#include "kx_exfat.h"
#include "kx_exfat_dir.h"
#include "kx_run_list.h"
#include "kx_time.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace korvel::test;
using namespace korvel::test::fat;
using Bytes = std::vector<u8>;

// Stores v little-endian, low byte first, as exFAT fields are laid out; there is no bounds check,
// so the caller must size b to cover at + 2 (Put32 and Put64 likewise need at + 4 and at + 8).
void Put16(Bytes& b, size_t at, u16 v) { b[at] = u8(v); b[at + 1] = u8(v >> 8); }
void Put32(Bytes& b, size_t at, u32 v) { for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (8 * i)); }
void Put64(Bytes& b, size_t at, u64 v) { for (int i = 0; i < 8; ++i) b[at + i] = u8(v >> (8 * i)); }

// The test tables fill this positionally, in member order: name, deleted, directory, flags,
// length, cluster, created, modified. Reordering the members silently changes every row.
struct SetSpec {
    std::u16string name;
    bool deleted = false;
    bool directory = false;
    u8 flags = 0x03;  // AllocationPossible | NoFatChain
    u64 length = 0;
    u32 cluster = 0;
    u32 created = 0;
    u32 modified = 0;
};

// A file entry set: file entry, stream extension and ceil(name / 15) name entries.
Bytes MakeSet(const SetSpec& s)
{
    // Rounds up to whole 15-unit name entries: 16 units give (16 + 14) / 15 = 2 entries, while an
    // empty name gives 0.
    const size_t names = (s.name.size() + 14) / 15;
    Bytes b(32 * (2 + names), 0);
    // 0x85 is the exFAT file entry type; 0x05 is the same type with the in-use bit 0x80 cleared,
    // which is how a deleted set looks.
    b[0] = s.deleted ? 0x05 : 0x85;
    // The secondary count covers the stream extension plus every name entry, so a one-entry name
    // gives 2.
    b[1] = u8(1 + names);
    // Sets the attribute word at offset 4, using the FAT directory bit 0x10 for folders and the
    // archive bit 0x20 for files.
    Put16(b, 4, s.directory ? 0x10 : 0x20);
    Put32(b, 8, s.created);
    Put32(b, 12, s.modified);
    // The stream extension, 0xC0, is the second 32-byte entry; 0x40 is its deleted form.
    b[32] = s.deleted ? 0x40 : 0xC0;
    b[33] = s.flags;
    // The name length is a single byte, which is why the longest name used in these tests is 255
    // units.
    b[35] = u8(s.name.size());
    // The valid data length (stream offset 8) and the data length (stream offset 24) are both set
    // to length, so the two never disagree in these sets.
    Put64(b, 32 + 8, s.length);
    Put32(b, 32 + 20, s.cluster);
    Put64(b, 32 + 24, s.length);
    for (size_t k = 0; k < names; ++k) {
        // Each name entry carries up to 15 UTF-16 units from its byte 2; a last entry that is only
        // partly used keeps zeros after the name.
        b[64 + 32 * k] = s.deleted ? 0x41 : 0xC1;
        for (size_t u = 0; u < 15 && k * 15 + u < s.name.size(); ++u)
            Put16(b, 64 + 32 * k + 2 + 2 * u, s.name[k * 15 + u]);
    }
    return b;
}

// A lone 32-byte entry holding only a type byte. Type 0x00 marks the end of a folder.
Bytes Entry(u8 type) { Bytes b(32, 0); b[0] = type; return b; }

// Concatenates the entry runs in order, so offsets in the rows follow from the part sizes.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(KXExFatEntryTest, EntrySetWalkTable)
{
    // Each of these names fits in one name entry, so every set here is 96 bytes: file, stream and
    // one name entry.
    const Bytes live = MakeSet({u"live.txt", false, false, 0x03, 100, 40});
    const Bytes gone = MakeSet({u"gone.txt", true, false, 0x03, 5000, 41});
    const Bytes liveDir = MakeSet({u"Folder", false, true, 0x03, 4096, 42});
    const Bytes end = Entry(0x00);
    struct Row {
        const char* what;
        Bytes bytes;
        bool allDeleted;
        int result;
        u32 consumed;      // checked for kRecord and kNeedMore
        const char16_t* name;
    };
    // For kRecord, consumed is the offset of the set's last name entry. A set at 0 gives 64; after
    // a skipped 96-byte live set it gives 96 + 64. For kNeedMore, consumed is where the carried
    // bytes begin.
    const Row rows[] = {
        {"nothing", {}, false, KXExFatDir::kEnd, 0, nullptr},
        {"end entry", end, false, KXExFatDir::kEnd, 0, nullptr},
        {"deleted file", Join({gone, end}), false, KXExFatDir::kRecord, 64, u"gone.txt"},
        {"live folder is a result", Join({liveDir, end}), false, KXExFatDir::kRecord, 64, u"Folder"},
        {"live file skipped, then the deleted one", Join({live, gone, end}), false, KXExFatDir::kRecord, 96 + 64, u"gone.txt"},
        {"live file skipped, then the end", Join({live, end}), false, KXExFatDir::kEnd, 0, nullptr},
        {"live file is a result when all are deleted", Join({live, end}), true, KXExFatDir::kRecord, 64, u"live.txt"},
        {"root entries are stepped over", Join({Entry(0x83), Entry(0x81), Entry(0x82), gone, end}), false,
         KXExFatDir::kRecord, 96 + 64, u"gone.txt"},
        {"a volume without a label (0x03) and a GUID entry", Join({Entry(0x03), Entry(0x81), Entry(0x82), Entry(0xA0), gone, end}),
         false, KXExFatDir::kRecord, 128 + 64, u"gone.txt"},
        {"set ending at the end of the bytes waits for more", gone, false, KXExFatDir::kNeedMore, 0, nullptr},
        {"cut set after live entries: carry starts at the set", Join({live, Bytes(gone.begin(), gone.begin() + 64)}), false,
         KXExFatDir::kNeedMore, 96, nullptr},
        {"walked over to the end", Join({live, Entry(0x81)}), false, KXExFatDir::kNeedMore, 128, nullptr},
        {"file entry without its stream ends the folder", Join({Entry(0x85), Entry(0xC1), Entry(0xC1), end}), false,
         KXExFatDir::kEnd, 0, nullptr},
        {"unknown entry type ends the folder", Join({Entry(0x7F), gone}), false, KXExFatDir::kEnd, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The seed is a value no row expects, so a call that leaves consumed untouched fails every
        // kRecord or kNeedMore row.
        u32 consumed = 12345;
        KXExFatDir::EntrySet set;
        // An empty row passes a null pointer with length 0, which must yield kEnd.
        const int result = KXExFatDir::ParseEntrySet(row.bytes.empty() ? nullptr : row.bytes.data(),
                                                     u32(row.bytes.size()), row.allDeleted, consumed, set);
        EXPECT_EQ(result, row.result);
        // For kEnd, consumed carries no meaning and is not compared.
        if (result != KXExFatDir::kEnd)
            EXPECT_EQ(consumed, row.consumed);
        if (row.name)
            EXPECT_TRUE(set.m_Name == row.name);
    }
}

TEST(KXExFatEntryTest, NameEntriesFollowTheNameLength)
{
    const std::u16string fifteen = u"abcdefghijklmno";
    const std::u16string sixteen = u"abcdefghijklmnop";
    const std::u16string longest(255, u'x');
    struct Row {
        std::u16string name;
        u32 consumed;  // offset of the last name entry
    } rows[] = {{u"", 32}, {fifteen, 64}, {sixteen, 96}, {longest, 32 * 18}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.size());
        // The set is deleted so it is a result without allDeleted; the trailing end entry lets the
        // second walk stop.
        const Bytes bytes = Join({MakeSet({row.name, true, false, 0x03, 10, 7}), Entry(0)});
        u32 consumed = 0;
        KXExFatDir::EntrySet set;
        ASSERT_EQ(KXExFatDir::ParseEntrySet(bytes.data(), u32(bytes.size()), false, consumed, set), KXExFatDir::kRecord);
        EXPECT_EQ(consumed, row.consumed);
        EXPECT_TRUE(set.m_Name == row.name);
        // The caller resumes at the last name entry, which is then stepped over.
        u32 next = 0;
        KXExFatDir::EntrySet after;
        EXPECT_EQ(KXExFatDir::ParseEntrySet(bytes.data() + consumed, u32(bytes.size() - consumed), false, next, after),
                  KXExFatDir::kEnd);
    }
    // A surrogate pair across two name entries stays one character.
    const std::u16string emoji = u"abcdefghijklmn\U0001F600";
    const Bytes bytes = Join({MakeSet({emoji, true}), Entry(0)});
    u32 consumed = 0;
    KXExFatDir::EntrySet set;
    ASSERT_EQ(KXExFatDir::ParseEntrySet(bytes.data(), u32(bytes.size()), false, consumed, set), KXExFatDir::kRecord);
    EXPECT_TRUE(set.m_Name == emoji);
}

TEST(KXExFatEntryTest, RecordsCarryAttributesRunsAndDates)
{
    // 2023-05-17: year 43, month 5, day 17 in the high 16 bits.
    const u32 date = (u32(43) << 25) | (u32(5) << 21) | (u32(17) << 16) | 0x1234;
    u64 expectedDate = 0;
    ASSERT_TRUE(KXTime::MakeCTime(2023, 5, 17, expectedDate));
    // In these rows, files carry 0x10 and folders 0x80. 0x20 appears for deleted entries and for
    // the row read with allDeleted. 0x40 appears where flags hold 0x02. Runs are ceil(length /
    // 4096) clusters: 5000 bytes give 2, and 1 byte gives 1.
    struct Row {
        const char* what;
        SetSpec spec;
        bool allDeleted;
        u32 attributes;
        u64 size;
        u64 runClusters;  // ~0: no runs
    } rows[] = {
        {"deleted contiguous file", {u"a", true, false, 0x03, 5000, 9, date, date}, false, 0x10 | 0x20 | 0x40, 5000, 2},
        {"deleted file on a FAT chain", {u"b", true, false, 0x01, 4096, 9}, false, 0x10 | 0x20, 4096, 1},
        {"empty file: a run of 0 clusters", {u"c", true, false, 0x00, 0, 0}, false, 0x10 | 0x20, 0, 0},
        {"live file inside a deleted folder", {u"d", false, false, 0x03, 1, 9}, true, 0x10 | 0x20 | 0x40, 1, 1},
        {"live folder: size 0, no runs", {u"e", false, true, 0x03, 4096, 12}, false, 0x80 | 0x40, 0, ~u64(0)},
        {"deleted folder", {u"f", true, true, 0x01, 8192, 12}, false, 0x80 | 0x20, 0, ~u64(0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Bytes bytes = Join({MakeSet(row.spec), Entry(0)});
        u32 consumed = 0;
        KXExFatDir::EntrySet set;
        ASSERT_EQ(KXExFatDir::ParseEntrySet(bytes.data(), u32(bytes.size()), row.allDeleted, consumed, set),
                  KXExFatDir::kRecord);
        // 4096 is the cluster size used to turn the byte length into a cluster count.
        BFileInfor* record = KXExFatDir::MakeRecord(set, 4096);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->m_Attributes, row.attributes);
        EXPECT_EQ(record->m_Size, row.size);
        EXPECT_EQ(record->m_ID, row.spec.cluster);
        if (row.runClusters == ~u64(0)) {
            EXPECT_EQ(record->m_RunList, nullptr);
        } else {
            ASSERT_NE(record->m_RunList, nullptr);
            u64 first = 0, count = 0;
            ASSERT_TRUE(record->m_RunList->GetNormal(first, count));
            EXPECT_EQ(first, row.spec.cluster);
            EXPECT_EQ(count, row.runClusters);
        }
        // Only the first row sets both timestamps, so only it checks the converted times.
        if (row.spec.created) {
            EXPECT_EQ(record->m_CreateTime, expectedDate);
            EXPECT_EQ(record->m_ModifyTime, expectedDate);
        }
        BFileInfor::FreeFileInfor(record);
    }
    // A file cannot be sized in clusters of 0 bytes.
    KXExFatDir::EntrySet file;
    // A set with a non-zero valid length but a cluster size of 0 must be refused rather than
    // sized.
    file.m_ValidLength = 10;
    EXPECT_EQ(KXExFatDir::MakeRecord(file, 0), nullptr);
}

TEST(KXExFatEntryTest, Predicates)
{
    // Exactly nine type bytes are accepted: file, stream and name in both their in-use and deleted
    // forms, plus 0x81, 0x82 and 0x83. The 0x03 and 0xA0 entries that the walk steps over are
    // refused here.
    for (int t = 0; t < 256; ++t) {
        const Bytes e = Entry(u8(t));
        const bool known = t == 0x85 || t == 0x05 || t == 0xC0 || t == 0x40 || t == 0xC1 || t == 0x41 || t == 0x81 ||
                           t == 0x82 || t == 0x83;
        EXPECT_EQ(KXExFat::CheckItem(e.data()), known) << t;
    }
    EXPECT_FALSE(KXExFat::CheckItem(nullptr));
    // A volume root is a label entry (0x83, or 0x03 for a volume without a label) followed by 0x81
    // and then 0x82, in that order; swapping the last two is refused.
    EXPECT_TRUE(KXExFat::IsVolumeRoot(Join({Entry(0x83), Entry(0x81), Entry(0x82)}).data()));
    EXPECT_TRUE(KXExFat::IsVolumeRoot(Join({Entry(0x03), Entry(0x81), Entry(0x82)}).data()));
    EXPECT_FALSE(KXExFat::IsVolumeRoot(Join({Entry(0x83), Entry(0x82), Entry(0x81)}).data()));
    EXPECT_FALSE(KXExFat::IsVolumeRoot(nullptr));
    const Bytes root = Join({Entry(0x83), Entry(0x81), Entry(0x82)});
    // The length-taking form needs all three 32-byte entries, so 95 bytes fall one short.
    EXPECT_FALSE(KXExFatDir::IsVolumeRoot(root.data(), 95)) << "needs 96 bytes";
    EXPECT_TRUE(KXExFatDir::IsEntrySetStart(MakeSet({u"abc", false}).data(), 96));
    EXPECT_TRUE(KXExFatDir::IsEntrySetStart(MakeSet({u"abc", true}).data(), 96));
    // An in-use file entry followed by a deleted stream entry does not start a set.
    EXPECT_FALSE(KXExFatDir::IsEntrySetStart(Join({Entry(0x85), Entry(0x40), Entry(0xC1)}).data(), 96));
}

// Boot-sector confirmation on real volumes: the primary and the backup boot sector give the same start;
// one broken field at a time refuses the candidate.
TEST(KXExFatBootTest, StrictChecksOnRealVolumes)
{
    for (const char* image : {"exfat4k_tree.img", "exfat32k_tree.img"}) {
        SCOPED_TRACE(image);
        KORVEL_REQUIRE_FIXTURE(image);
        DevicePtr device = OpenImage(fixturePath(image));
        ASSERT_TRUE(device);
        const Manifest manifest = readManifest(fixturePath(image));
        Bytes sector(512);
        // Offset 0 is the main boot sector and sector 12 is the exFAT backup boot sector; both
        // must describe the same whole-device volume.
        for (u64 at : {u64(0), u64(12 * 512)}) {
            ASSERT_TRUE(device->Read(at, sector.data(), 512, true));
            BVolumeBrief brief;
            ASSERT_TRUE(KXExFat::StrictAnalyzeDbr(device.get(), at, sector.data(), 512, brief)) << at;
            EXPECT_EQ(brief.m_Start, 0u);
            EXPECT_EQ(brief.m_Size, device->GetSize());
            EXPECT_EQ(brief.m_End, device->GetSize());
            EXPECT_EQ(brief.m_ClusterSize, manifest.factNumber("cluster_size"));
            EXPECT_EQ(brief.m_FirstClusterOffset, device->GetFirstClusterOffset());
            EXPECT_EQ(brief.m_FileSystemType, u32(BFS_EXFAT));
        }
        // Re-reads the main boot sector, so each break below alters a copy of it.
        ASSERT_TRUE(device->Read(0, sector.data(), 512, true));
        // Each break changes one byte. 510 is part of the boot signature, and 3 lies in the file
        // system name. At 109, the cluster shift: 17 with 512-byte sectors gives 64 MiB clusters.
        // At 96, the root cluster field.
        struct Break {
            const char* what;
            size_t at;
            u8 value;
        } breaks[] = {{"signature", 510, 0x00}, {"name", 3, 'X'}, {"cluster shift past 32 MiB", 109, 17},
                      {"cluster shift of 32", 109, 32}, {"root cluster 1", 96, 1}, {"root cluster elsewhere", 97, 0x40}};
        for (const Break& b : breaks) {
            SCOPED_TRACE(b.what);
            Bytes bad = sector;
            bad[b.at] = b.value;
            // Zeroing bytes 97 to 99 makes the 32-bit root cluster exactly 1. The 0x40 at byte 97
            // instead moves the root far from where it lies.
            if (b.at == 96)
                bad[97] = bad[98] = bad[99] = 0;
            BVolumeBrief brief;
            EXPECT_FALSE(KXExFat::StrictAnalyzeDbr(device.get(), 0, bad.data(), 512, brief));
        }
        BVolumeBrief brief;
        // A buffer of 511 bytes is not a whole sector and must be refused, as must a null device.
        EXPECT_FALSE(KXExFat::StrictAnalyzeDbr(device.get(), 0, sector.data(), 511, brief)) << "not one sector";
        EXPECT_FALSE(KXExFat::StrictAnalyzeDbr(nullptr, 0, sector.data(), 512, brief));
    }
}

}  // namespace
