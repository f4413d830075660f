// Partition tables written by sfdisk on sparse image files, read back and compared with what sfdisk was
// given and with mmls; then hostile tables built in memory, one fault per case.
#include "partition_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>

#include "loop_device.h"

namespace {

using korvel::test::runCommand;
using korvel::test::TempDir;

constexpr uint64_t kMiB = 1024 * 1024;

// Makes a sparse image of the given size and partitions it with the sfdisk script.
bool makeImage(const std::string& image, uint64_t bytes, const std::string& script) {
    // The script is written next to the image so that sfdisk can read it as standard input.
    const std::string scriptFile = image + ".sfdisk";
    std::ofstream(scriptFile) << script;
    if (runCommand({"truncate", "-s", std::to_string(bytes), image}) != 0) return false;
    // The image and script paths are passed to sh as $0 and $1 instead of being spliced into the
    // command text. The result is true only when both truncate (which makes a sparse file) and
    // sfdisk exit with 0.
    return runCommand({"sh", "-c", "sfdisk -q \"$0\" < \"$1\" >/dev/null 2>&1", image, scriptFile}) == 0;
}

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable path gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct MmlsRow {
    int slot;
    uint64_t start, length;
};

// The partition rows of mmls (not Meta, not unallocated), in 512-byte sectors.
std::vector<MmlsRow> mmlsRows(const std::string& image) {
    std::string out;
    // A failed mmls run gives no rows, which the tests then report as output they could not
    // understand.
    if (runCommand({"mmls", image}, &out) != 0) return {};
    std::vector<MmlsRow> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string idx, slot;
        uint64_t start = 0, end = 0, length = 0;
        // Header and blank lines do not parse as five fields and are skipped.
        if (!(f >> idx >> slot >> start >> end >> length)) continue;
        // Unallocated rows carry a slot column of dashes, and the extended container and table
        // rows are listed as Meta.
        if (slot == "Meta" || slot.find('-') != std::string::npos) continue;
        // DOS tables show table:slot (000:000), GPT tables the slot alone.
        const auto colon = slot.find(':');
        // The slot is 0-based, so a GPT row at slot 0 is partition number 1.
        rows.push_back({std::stoi(colon == std::string::npos ? slot : slot.substr(colon + 1)), start, length});
    }
    return rows;
}

// Partitions 1 and 3 are primaries. Partition 2 is an extended container covering sectors
// 34816..131071, which ends where partition 3 starts. Logicals 5 and 6 lie inside it, each leaving
// room for its EBR. Slot 4 is left empty.
const char* kMbrScript =
    "label: dos\n"
    "label-id: 0x1234abcd\n"
    "mbr.img1 : start=2048, size=32768, type=83, bootable\n"
    "mbr.img2 : start=34816, size=96256, type=5\n"
    "mbr.img3 : start=131072, size=32768, type=27\n"
    "mbr.img5 : start=36864, size=16384, type=83\n"
    "mbr.img6 : start=55296, size=16384, type=b\n";

// Slot 2 is left empty, so entries must keep their slot numbers 1, 3 and 4 rather than be
// renumbered in order. Partition 3's name uses all 36 characters of the GPT name field. Its
// attributes set bit 0 (RequiredPartition) and bit 63, which gives (1 << 63) | 1. Partition 4's
// name holds non-ASCII UTF-8 to check the round trip through the UTF-16 field.
const char* kGptScript =
    "label: gpt\n"
    "label-id: 01234567-89AB-CDEF-0123-456789ABCDEF\n"
    "first-lba: 2048\n"
    "gpt.img1 : start=2048, size=2048, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, "
    "uuid=11111111-2222-3333-4444-555555555555, name=\"EFI system\"\n"
    "gpt.img3 : start=4096, size=4096, type=12345678-9ABC-DEF0-1234-56789ABCDEF0, "
    "uuid=AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE, name=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\", "
    "attrs=\"RequiredPartition GUID:63\"\n"
    "gpt.img4 : start=8192, size=6144, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, "
    "uuid=99999999-8888-7777-6666-555555555555, name=\"donn\xc3\xa9" "es \xe2\x98\x83\"\n";

class PartitionImages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        mbr = dir.file("mbr.img");
        gpt = dir.file("gpt.img");
        // 96 MiB is 196608 sectors, which leaves room after partition 3 (ending at sector 163840);
        // 8 MiB holds the GPT partitions, which end at sector 14336.
        ASSERT_TRUE(makeImage(mbr, 96 * kMiB, kMbrScript)) << "sfdisk failed on the MBR image";
        ASSERT_TRUE(makeImage(gpt, 8 * kMiB, kGptScript)) << "sfdisk failed on the GPT image";
    }
    TempDir dir;
    std::string mbr, gpt;
};

struct Expected {
    int number;
    uint64_t startSector, sectors;
    uint8_t type;
    bool bootable, extended, logical;
};

TEST_F(PartitionImages, MbrPrimariesExtendedAndLogicalsMatchSfdiskAndMmls) {
    const auto t = platform::readPartitionTableFromFile(mbr);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->scheme, "mbr");
    // The MBR disk signature comes from label-id, and every entry also carries a copy of it.
    EXPECT_EQ(t->mbrSignature, 0x1234abcdu);
    const std::vector<Expected> want = {
        {1, 2048, 32768, 0x83, true, false, false},
        {2, 34816, 96256, 0x05, false, true, false},
        {3, 131072, 32768, 0x27, false, false, false},
        {5, 36864, 16384, 0x83, false, false, true},
        {6, 55296, 16384, 0x0b, false, false, true},
    };
    // Primaries come first in slot order, the extended container included, and then the logicals,
    // numbered from 5.
    ASSERT_EQ(t->entries.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& e = t->entries[i];
        SCOPED_TRACE("partition " + std::to_string(want[i].number));
        EXPECT_EQ(e.number, want[i].number);
        // For example, partition 1 starts at 2048 sectors * 512 = 1048576 bytes.
        EXPECT_EQ(e.startBytes, want[i].startSector * 512);
        EXPECT_EQ(e.lengthBytes, want[i].sectors * 512);
        EXPECT_EQ(e.mbrType, want[i].type);
        EXPECT_EQ(e.bootable, want[i].bootable);
        EXPECT_EQ(e.extendedContainer, want[i].extended);
        EXPECT_EQ(e.logical, want[i].logical);
        EXPECT_EQ(e.scheme, "mbr");
        EXPECT_EQ(e.mbrSignature, 0x1234abcdu);
    }
    // mmls lists the data partitions (the extended container only as Meta).
    const auto rows = mmlsRows(mbr);
    // mmls lists the extended container only as Meta, so it has four data rows, and each row is
    // matched against the non-container entries whatever order mmls prints them in.
    ASSERT_EQ(rows.size(), 4u) << "mmls output not understood";
    for (const auto& r : rows) {
        bool found = false;
        for (const auto& e : t->entries)
            found |= !e.extendedContainer && e.startBytes == r.start * 512 && e.lengthBytes == r.length * 512;
        EXPECT_TRUE(found) << "mmls row at sector " << r.start << " not read";
    }
}

TEST_F(PartitionImages, GptOddTypeFullLengthNameAndAttributesMatchSfdiskAndMmls) {
    const auto t = platform::readPartitionTableFromFile(gpt);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->scheme, "gpt");
    // The primary header is intact, so the backup is not used.
    EXPECT_FALSE(t->usedBackupGpt);
    // GUIDs are compared in lower case, whatever case sfdisk was given.
    EXPECT_EQ(t->diskGuid, "01234567-89ab-cdef-0123-456789abcdef");
    struct G {
        int number;
        uint64_t start, sectors;
        const char *type, *uuid, *name;
        uint64_t attrs;
    };
    const std::vector<G> want = {
        {1, 2048, 2048, "c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "11111111-2222-3333-4444-555555555555",
         "EFI system", 0},
        {3, 4096, 4096, "12345678-9abc-def0-1234-56789abcdef0", "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", (1ull << 63) | 1},
        {4, 8192, 6144, "0fc63daf-8483-4772-8e79-3d69d8477de4", "99999999-8888-7777-6666-555555555555",
         "donn\xc3\xa9" "es \xe2\x98\x83", 0},
    };
    ASSERT_EQ(t->entries.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& e = t->entries[i];
        SCOPED_TRACE("partition " + std::to_string(want[i].number));
        EXPECT_EQ(e.number, want[i].number);
        EXPECT_EQ(e.startBytes, want[i].start * 512);
        EXPECT_EQ(e.lengthBytes, want[i].sectors * 512);
        EXPECT_EQ(e.gptTypeGuid, want[i].type);
        EXPECT_EQ(e.gptPartGuid, want[i].uuid);
        EXPECT_EQ(e.gptName, want[i].name);
        EXPECT_EQ(e.gptAttributes, want[i].attrs);
        EXPECT_EQ(e.diskGuid, t->diskGuid);
        EXPECT_EQ(e.scheme, "gpt");
    }
    const auto rows = mmlsRows(gpt);
    ASSERT_EQ(rows.size(), want.size()) << "mmls output not understood";
    for (size_t i = 0; i < rows.size(); ++i) {
        // mmls slots 0, 2 and 3 map to partition numbers 1, 3 and 4.
        EXPECT_EQ(rows[i].slot + 1, t->entries[i].number);
        EXPECT_EQ(rows[i].start * 512, t->entries[i].startBytes);
        EXPECT_EQ(rows[i].length * 512, t->entries[i].lengthBytes);
    }
}

// A FAT boot sector ends with the same 0x55AA marker as an MBR, but the reader must not take it
// for a partition table.
TEST_F(PartitionImages, FileSystemBootSectorIsNoPartitionTable) {
    const std::string fat = dir.file("fat.img");
    ASSERT_EQ(runCommand({"truncate", "-s", "4M", fat}), 0);
    ASSERT_EQ(runCommand({"mkfs.fat", "-n", "LABEL", fat}, nullptr), 0);
    EXPECT_FALSE(platform::readPartitionTableFromFile(fat).has_value());
}

// ---- hostile tables --------------------------------------------------------------------------------

void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    // Stores v little-endian, the byte order of both MBR and GPT fields.
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(std::vector<uint8_t>& b, size_t off, uint64_t v) {
    put32(b, off, static_cast<uint32_t>(v));
    put32(b, off + 4, static_cast<uint32_t>(v >> 32));
}
void putEntry(std::vector<uint8_t>& b, uint64_t sector, int slot, uint8_t type, uint32_t start, uint32_t count) {
    // The MBR entry table starts at byte 446 of a sector, with 16 bytes per slot. The type is at
    // +4, the start LBA at +8 and the sector count at +12. Every write also sets the 0x55AA
    // marker, so any sector written to here reads as a valid table.
    const size_t o = sector * 512 + 446 + 16 * slot;
    b[o + 4] = type;
    put32(b, o + 8, start);
    put32(b, o + 12, count);
    b[sector * 512 + 510] = 0x55;
    b[sector * 512 + 511] = 0xAA;
}

// A 2 MiB disk whose extended partition spans sectors 100..3999; ebrs lists (EBR sector, link target
// relative to the extended start, or 0 for none). Each EBR holds one 8-sector logical.
std::vector<uint8_t> ebrChain(const std::vector<std::pair<uint32_t, uint32_t>>& ebrs) {
    // 2 MiB is 4096 sectors, so the extended partition (start 100, 3900 sectors) ends at sector
    // 3999, inside the disk.
    std::vector<uint8_t> b(2 * kMiB);
    putEntry(b, 0, 0, 0x0F, 100, 3900);
    for (const auto& [sector, link] : ebrs) {
        // A logical's start is relative to its own EBR, so each logical occupies EBR+2..EBR+9.
        putEntry(b, sector, 0, 0x83, 2, 8);
        // A link of 0 means no link here, so a link that points back to the extended start has to
        // be written by the caller.
        if (link) putEntry(b, sector, 1, 0x05, link, 10);
    }
    return b;
}

size_t logicals(const platform::PartitionTable& t) {
    size_t n = 0;
    for (const auto& e : t.entries) n += e.logical;
    return n;
}

TEST(PartitionTableHostile, EbrChainsThatLoopOrRunAwayAreCut) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        size_t wantLogicals;
    };
    const std::vector<Case> cases = {
        {"EBR links to itself",
         [] {
             auto b = ebrChain({{100, 0}});
             // ebrChain cannot express a link of 0, so slot 1 is overwritten directly. With the
             // extended partition starting at 100, this link points at sector 100, the same EBR.
             putEntry(b, 100, 1, 0x05, 0, 10);  // link offset 0 is the extended start: this EBR again
             return b;
         },
         1},
        {"second EBR links to itself", [] { return ebrChain({{100, 20}, {120, 20}}); }, 2},
        {"two EBRs link to each other",
         [] {
             auto b = ebrChain({{100, 30}, {130, 0}});
             // The second EBR, at 130, links back to offset 0, which is sector 100, closing a
             // two-EBR cycle.
             putEntry(b, 130, 1, 0x05, 0, 10);
             return b;
         },
         2},
        {"runaway chain of 300 EBRs",
         [] {
             std::vector<std::pair<uint32_t, uint32_t>> chain;
             // EBR i sits at sector 100 + 12i and links to offset 12(i+1), which is the next EBR,
             // and the last EBR has no link. The chain ends at sector 3688, inside the extended
             // partition, yet only the first 100 logicals are kept.
             for (uint32_t i = 0; i < 300; ++i) chain.push_back({100 + 12 * i, i + 1 < 300 ? 12 * (i + 1) : 0});
             return ebrChain(chain);
         },
         100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = c.make();
        // Each case gives one logical per distinct EBR visited. The second case,
        // {100,20},{120,20}, has EBR 120 linking to 100 + 20 = 120, so it stops after two
        // logicals.
        const auto t = platform::readPartitionTable(image, 512);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(logicals(*t), c.wantLogicals);
        // Logicals are numbered 5, 6, ... without gaps, so the last entry is number 4 plus the
        // logical count.
        EXPECT_EQ(t->entries.back().number, static_cast<int>(4 + c.wantLogicals));
    }
}

class GptHostile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        const std::string path = dir.file("gpt.img");
        ASSERT_TRUE(makeImage(path, 8 * kMiB, kGptScript));
        image = readAll(path);
        ASSERT_EQ(image.size(), 8 * kMiB);
        // For 8 MiB, the backup header is the last sector, 16383.
        backupLba = image.size() / 512 - 1;
    }
    // Sets a header field and recomputes the header CRC, so only the field itself is wrong.
    void setHeader32(uint64_t lba, size_t field, uint32_t value) {
        put32(image, lba * 512 + field, value);
        // The header CRC is computed over the first 92 bytes with its own field at offset 16 set
        // to zero, so it must be cleared before the sum and stored after.
        put32(image, lba * 512 + 16, 0);
        const uint32_t crc = platform::crc32(std::span<const uint8_t>(image).subspan(lba * 512, 92));
        put32(image, lba * 512 + 16, crc);
    }
    TempDir dir;
    std::vector<uint8_t> image;
    uint64_t backupLba = 0;
};

TEST_F(GptHostile, BadPrimaryFallsBackToBackupAndBadBothGivesNoGpt) {
    // HeaderCrc flips a header byte without fixing the CRC. ArrayCrc changes an entry byte, so
    // only the array checksum stored in the header fails. The rest set count (offset 80), entry
    // size (84) or array LBA (72) with a valid header CRC, so they can only be caught by range
    // checks.
    enum Fault { HeaderCrc, ArrayCrc, HugeCount, ZeroEntrySize, OddEntrySize, ArrayPastEnd };
    struct Case {
        const char* name;
        Fault fault;
    };
    const std::vector<Case> cases = {
        {"header CRC", HeaderCrc},       {"entry array CRC", ArrayCrc},  {"entry count 1e6", HugeCount},
        {"entry size 0", ZeroEntrySize}, {"entry size 129", OddEntrySize}, {"entry array past the end", ArrayPastEnd},
    };
    const std::vector<uint8_t> pristine = image;
    for (const auto& c : cases) {
        for (const bool both : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (both ? " in both headers" : " in the primary header"));
            // Each case starts again from the untouched sfdisk image.
            image = pristine;
            for (const uint64_t lba : both ? std::vector<uint64_t>{1, backupLba} : std::vector<uint64_t>{1}) {
                switch (c.fault) {
                case HeaderCrc: image[lba * 512 + 40] ^= 1; break;
                case ArrayCrc: {
                    // The primary array starts at LBA 2, and the backup array lies 32 sectors
                    // below the backup header.
                    const uint64_t arrayLba = lba == 1 ? 2 : backupLba - 32;
                    image[arrayLba * 512 + 56] ^= 0x20;  // a name byte of entry 1
                    break;
                }
                case HugeCount: setHeader32(lba, 80, 1000000); break;
                case ZeroEntrySize: setHeader32(lba, 84, 0); break;
                case OddEntrySize: setHeader32(lba, 84, 129); break;
                // An array starting one sector before the backup header would run past the end of
                // the disk.
                case ArrayPastEnd: setHeader32(lba, 72, static_cast<uint32_t>(backupLba - 1)); break;
                }
            }
            const auto t = platform::readPartitionTable(image, 512);
            ASSERT_TRUE(t.has_value());
            // With only the primary broken, all three entries are recovered from the backup,
            // full-length name included.
            if (!both) {
                EXPECT_EQ(t->scheme, "gpt");
                EXPECT_TRUE(t->usedBackupGpt);
                ASSERT_EQ(t->entries.size(), 3u);
                EXPECT_EQ(t->entries[1].gptName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
            } else {
                // Only the protective MBR is left.
                EXPECT_EQ(t->scheme, "mbr");
                // With both headers rejected, only the protective MBR entry of type 0xEE remains.
                ASSERT_EQ(t->entries.size(), 1u);
                EXPECT_EQ(t->entries[0].mbrType, 0xEE);
            }
        }
    }
}

TEST_F(GptHostile, TruncatedImagesAreReadWithinBounds) {
    // The kept lengths are the MBR alone, MBR plus header, part of the first array sector, 34
    // sectors (MBR, header and a 32-sector array), and 1 MiB, which ends exactly where the first
    // partition begins.
    for (const size_t keep : {size_t{512}, size_t{1024}, size_t{1536}, size_t{17408}, size_t{kMiB}}) {
        SCOPED_TRACE("first " + std::to_string(keep) + " bytes");
        const std::vector<uint8_t> head(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(keep));
        const auto t = platform::readPartitionTable(head, 512);
        if (t) {
            // The reader may return nothing for a prefix, but any entry it does return must end
            // within the bytes kept.
            for (const auto& e : t->entries) EXPECT_LE(e.startBytes + e.lengthBytes, keep);
        }
    }
    // 100 bytes is less than one sector, so there is nothing to read.
    EXPECT_FALSE(platform::readPartitionTable(std::span<const uint8_t>(image.data(), 100), 512).has_value());
    EXPECT_FALSE(platform::readPartitionTable(image, 1000).has_value()) << "not a power of two";
}

TEST(PartitionTableHostile, MbrEntriesBeyondTheDiskAreDroppedOrCutLikeTheKernel) {
    // 1 MiB is 2048 sectors.
    std::vector<uint8_t> b(1 * kMiB);  // 2048 sectors
    // This entry ends past the disk and is cut to 2048 - 1000 = 1048 sectors.
    putEntry(b, 0, 0, 0x83, 1000, 5000);       // ends beyond the disk: cut
    putEntry(b, 0, 1, 0x83, 4000, 10);         // starts beyond the disk: dropped
    // A start of 0xFFFFFFFF is beyond the disk, so the entry is dropped; start plus count would
    // not fit in 32 bits either.
    putEntry(b, 0, 2, 0x07, 0xFFFFFFFF, 0xFFFFFFFF);
    const auto t = platform::readPartitionTable(b, 512);
    ASSERT_TRUE(t.has_value());
    ASSERT_EQ(t->entries.size(), 1u);
    EXPECT_EQ(t->entries[0].number, 1);
    EXPECT_EQ(t->entries[0].startBytes, 1000u * 512);
    // The kept entry keeps its slot number 1, and its length is 1048 * 512 bytes.
    EXPECT_EQ(t->entries[0].lengthBytes, (2048u - 1000u) * 512);
}

TEST(PartitionTableText, GuidAndCrcOfKnownValues) {
    const uint8_t guid[16] = {0x28, 0x73, 0x2a, 0xc1, 0x1f, 0xf8, 0xd2, 0x11,
                              0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b};
    // The first three GUID groups are stored little-endian and come out byte-reversed (28 73 2a c1
    // becomes c12a7328); the last eight bytes are printed in stored order.
    EXPECT_EQ(platform::guidToString(std::span<const uint8_t, 16>(guid)), "c12a7328-f81f-11d2-ba4b-00a0c93ec93b");
    const std::string check = "123456789";
    // 0xCBF43926 is the usual CRC-32 check value for "123456789".
    EXPECT_EQ(platform::crc32(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(check.data()), check.size())),
              0xCBF43926u);
}

}  // namespace
