// Proves the disk-image fixtures are what their manifests claim, by reading them with The Sleuth Kit
// (an independent implementation): every live path is listed and its bytes match, every deleted entry is
// listed as deleted, the file system type, cluster size and start sectors agree, partition tables match
// mmls, and the hand-made HFS+ headers hold the fields the manifest states. Also covers the test-support
// library itself (SHA-256, manifest reader, fls parsing) where a fault would silently weaken every test.

#include "fixtures.h"
#include "sha256.h"
#include "tsk.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

namespace korvel::test {
namespace {

// ---- test-support library ------------------------------------------------------------------------------

TEST(FixtureSupport, Sha256KnownVectors) {
    // Digests are compared as 64-character lowercase hex strings; the million-byte input runs
    // through many 64-byte blocks.
    struct Case { std::string input; const char* digest; };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",   // 56 bytes: padding spills a block
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sha256Bytes(c.input.data(), c.input.size()), c.digest) << "input length " << c.input.size();
}

TEST(FixtureSupport, Sha256SplitUpdatesMatchOneShot) {
    std::string data;
    // 200 bytes from a simple pattern (i*37+11 wraps in char), enough for the longest length
    // below.
    for (int i = 0; i < 200; ++i)
        data.push_back(char(i * 37 + 11));
    // Lengths straddle the 64-byte block and padding limits. 55 bytes plus the 9 bytes of padding
    // and length fill one block, while 56 needs a second; 119 and 120 repeat that edge one block
    // on.
    for (size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
        const std::string whole = sha256Bytes(data.data(), length);
        // Every split point, including 0 and length where one update is empty, must give the
        // one-shot digest.
        for (size_t split = 0; split <= length; ++split) {
            Sha256 hash;
            hash.update(data.data(), split);
            hash.update(data.data() + split, length - split);
            ASSERT_EQ(hash.finishHex(), whole) << "length " << length << " split at " << split;
        }
    }
}

TEST(FixtureSupport, Sha256FileAgreesWithSha256sum) {
    KORVEL_REQUIRE_FIXTURE("fat16.img");
    if (!haveProgram("sha256sum"))
        GTEST_SKIP() << "sha256sum not installed";
    const std::string image = fixturePath("fat16.img");
    int code = -1;
    std::string out = runCommand("sha256sum " + shellQuote(image), &code);
    ASSERT_EQ(code, 0);
    // sha256sum prints the hex digest first, so its first 64 characters are compared.
    EXPECT_EQ(sha256File(image), out.substr(0, 64));
    // A file that can't be read gives an empty string.
    EXPECT_EQ(sha256File(image + ".does-not-exist"), "");
}

TEST(FixtureSupport, ManifestReaderAcceptsFactsAndEntries) {
    // A # line with key=value becomes a fact, but the free comment with spaces before '=' does
    // not. Entries follow the header line, tab-separated, with - for an absent value.
    const Manifest m = parseManifest(
        "# fs=FAT32\n# cluster_size=512\n# a free comment with = sign\n"
        "# partition.5=14336,8192,0x06,FAT16\n# partition.5.name=x\n"
        "path\tsize\tsha256\tstate\tkind\tstart_sector\n"
        "p5/dir\t-\t-\tdeleted\tdir\t-\n"
        "p5/dir/a b.txt\t3\tba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\tlive\tfile\t100\n"
        "empty\t0\te3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\tlive\tfile\t-\n");
    ASSERT_TRUE(m.valid) << m.error;
    EXPECT_EQ(m.fact("fs"), "FAT32");
    EXPECT_EQ(m.factNumber("cluster_size"), 512u);
    EXPECT_EQ(m.facts.count("a free comment with "), 0u);
    ASSERT_EQ(m.entries.size(), 3u);
    const ManifestEntry* file = m.find("p5/dir/a b.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size, 3u);
    EXPECT_EQ(file->startSector, 100u);
    EXPECT_FALSE(file->deleted);
    EXPECT_TRUE(m.find("p5/dir")->deleted && m.find("p5/dir")->directory);
    EXPECT_FALSE(m.find("empty")->startSector.has_value());
    // partition.5=... yields one partition, number 5 starting at sector 14336; the
    // partition.5.name line stays a plain fact and adds no partition.
    ASSERT_EQ(m.partitions().size(), 1u);
    EXPECT_EQ(m.partitions()[0].number, 5);
    EXPECT_EQ(m.partitions()[0].startSector, 14336u);
    // entriesUnder keeps the two p5/ entries in manifest order and strips the prefix, so the file
    // reads back as dir/a b.txt.
    EXPECT_EQ(m.entriesUnder("p5/").size(), 2u);
    EXPECT_EQ(m.find("dir"), nullptr);   // paths are matched whole
    EXPECT_EQ(m.entriesUnder("p5/")[1].path, "dir/a b.txt");
}

TEST(FixtureSupport, ManifestReaderRefusesMalformedLines) {
    const std::string header = "path\tsize\tsha256\tstate\tkind\tstart_sector\n";
    const std::string sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::string cases[] = {
        "",                                                        // no header at all
        "a\t0\t" + sha + "\tlive\tfile\t-\n",                      // entry before the header
        header + "a\t0\t" + sha + "\tlive\tfile\n",                // five fields
        header + "a\tx\t" + sha + "\tlive\tfile\t-\n",             // size not a number
        header + "a\t0\tABC\tlive\tfile\t-\n",                     // bad digest
        header + "a\t0\t" + sha + "\tgone\tfile\t-\n",             // unknown state
        header + "a\t0\t" + sha + "\tlive\tlink\t-\n",             // unknown kind
        header + "/a\t0\t" + sha + "\tlive\tfile\t-\n",            // absolute path
        header + "a\t-\t-\tlive\tfile\t-\n",                       // file without size and digest
        header + "a\t0\t" + sha + "\tlive\tfile\t12x\n",           // start sector not a number
    };
    for (const auto& text : cases) {
        const Manifest m = parseManifest(text);
        EXPECT_FALSE(m.valid) << text;
        EXPECT_FALSE(m.error.empty()) << text;
    }
    // An image with no manifest beside it yields an invalid manifest.
    EXPECT_FALSE(readManifest("/nonexistent/image.img").valid);
}

// An absent fixture is skipped only when a script's note names it (or its whole folder); any other
// absence is a fixture that failed to build, which the tests report as a failure.
TEST(FixtureSupport, AnAbsentFixtureIsExcusedOnlyByANoteNamingIt) {
    // The current fixture folder is saved and put back at the end; the note folder is made unique
    // per process with the pid.
    const std::string saved = fixtureDir();
    const std::string dir = ::testing::TempDir() + "korvel-notes-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    // Each note is written to <dir>/.<script>.skipped as one line whose names follow "left out:".
    auto note = [&](const char* script, const char* line) { std::ofstream(dir + "/." + script + ".skipped") << line << "\n"; };
    note("make_exfat", "needs root, /dev/fuse, loop devices and exfat-fuse; left out: exfat.img");
    note("make_legacy_office", "python3-uno is missing; left out: legacy-office/encrypted.doc legacy-office/encrypted.xls");
    note("make_documents", "soffice is missing; left out: documents");
    note("make_carving_documents", "tools missing: qpdf; left out: carving_documents.img");
    ::setenv("KORVEL_FIXTURES", dir.c_str(), 1);
    const struct {
        const char* name;
        bool explained;
    } cases[] = {
        {"exfat.img", true},
        {"exfat4k_tree.img", false},                 // no note names it
        {"legacy-office/encrypted.xls", true},
        {"legacy-office/sample.doc", false},         // a note on two files of the folder is not one on all
        {"documents", true},
        {"documents/sample.docx", true},             // the whole folder was left out
        {"carving_documents.img", true},
        {"fat16.img", false},
    };
    // An explained absence must also give a message without "recorded no reason", and an
    // unexplained one a message with it.
    for (const auto& c : cases) {
        EXPECT_EQ(fixtureAbsenceExplained(c.name), c.explained) << c.name;
        EXPECT_EQ(missingFixtureMessage(c.name).find("recorded no reason") == std::string::npos, c.explained) << c.name;
    }
    ::unsetenv("KORVEL_FIXTURES");
    // With KORVEL_FIXTURES unset, even fat16.img, unexplained above, counts as excused.
    EXPECT_TRUE(fixtureAbsenceExplained("fat16.img"));  // run by hand, outside ctest
    if (!saved.empty())
        ::setenv("KORVEL_FIXTURES", saved.c_str(), 1);
    std::filesystem::remove_all(dir);
}

TEST(FixtureSupport, FlsParserReadsDeletedAndSpecialEntries) {
    // Each line has the type pair, an optional * for deleted, the address with an optional
    // (realloc) marker, a tab and the path. The volume label, $-names and the V/V orphan line must
    // come out as special.
    const auto entries = tsk::parseFls(
        "r/r 3:\tKORVELF16   (Volume Label Entry)\n"
        "d/d 5:\tDocuments\n"
        "r/r * 590:\tDocuments/Reports 2024/Deleted Report.dat\n"
        "-/d * 69-144-2:\tDeletedFolder\n"
        "r/r * 17(realloc):\tre used.txt\n"
        "r/r 4-128-1:\t$AttrDef\n"
        "V/V 65541:\t$OrphanFiles\n");
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_TRUE(entries[0].special);
    EXPECT_TRUE(entries[1].directory && !entries[1].deleted && !entries[1].special);
    EXPECT_EQ(entries[2].path, "Documents/Reports 2024/Deleted Report.dat");
    EXPECT_TRUE(entries[2].deleted && !entries[2].directory);
    EXPECT_TRUE(entries[3].deleted && entries[3].directory);
    // inode() is the address part before the first dash: 69-144-2 gives 69.
    EXPECT_EQ(entries[3].inode(), "69");
    EXPECT_TRUE(entries[4].reallocated);
    EXPECT_EQ(entries[4].address, "17");
    EXPECT_TRUE(entries[5].special && entries[6].special);
}

TEST(FixtureSupport, SleuthKitNameMatching) {
    struct Case { const char* fls; const char* known; bool deleted; bool match; };
    // _ may take the place of the first character only when the entry is deleted, and ^ matches
    // one non-ASCII character per position. So r^sume.txt fails against résumé.txt, where the last
    // é meets a plain e, and a differing folder or an extra character never matches.
    const Case cases[] = {
        {"Documents/北京.txt", "Documents/北京.txt", false, true},
        {"Folder One/r^sum^.txt", "Folder One/résumé.txt", false, true},   // OEM short name
        {"_NNER2.TXT", "INNER2.TXT", true, true},                            // deleted short name
        {"_NNER2.TXT", "INNER2.TXT", false, false},
        {"Dir/_ONE.TXT", "Other/GONE.TXT", true, false},
        {"r^sume.txt", "résumé.txt", false, false},
        {"abc", "abcd", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tsk::pathMatches(c.fls, c.known, c.deleted), c.match) << c.fls << " vs " << c.known;
}

// ---- file-system images ----------------------------------------------------------------------------------

struct VolumeCase {
    const char* image;
    int partition;        // 0: the image is the volume
    const char* label;
    uint64_t clusterSize = 0;  // of a partition's volume, as its script formats it (a volume image's
                               // manifest names its own)
};

// Lets gtest print the label for a failing parameter.
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.label; }

class FixtureVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(FixtureVolume, AgreesWithSleuthKit) {
    const VolumeCase& c = GetParam();
    KORVEL_REQUIRE_FIXTURE(c.image);
    if (!tsk::available())
        GTEST_SKIP() << "The Sleuth Kit (fls, icat, istat, fsstat, mmls) is not installed";
    const std::string image = fixturePath(c.image);
    SourceGuard guard(image);
    const Manifest manifest = readManifest(image);
    ASSERT_TRUE(manifest.valid) << manifest.error;

    uint64_t offset = 0;
    std::string fs = manifest.fact("fs");
    std::vector<ManifestEntry> entries = manifest.entries;
    // For a partition case the volume starts at the manifest's start sector, and only that
    // partition's p<N>/ entries, prefix stripped, are compared; a whole-volume image keeps offset
    // 0 and all entries.
    if (c.partition != 0) {
        bool found = false;
        for (const auto& p : manifest.partitions()) {
            if (p.number == c.partition) {
                offset = p.startSector;
                fs = p.fs;
                found = true;
            }
        }
        ASSERT_TRUE(found) << "no partition." << c.partition << " fact";
        entries = manifest.entriesUnder("p" + std::to_string(c.partition) + "/");
    }
    ASSERT_FALSE(entries.empty());

    bool ok = false;
    // The offset is passed in sectors, as the HFS+ test's start / 512 below also does.
    const tsk::FsStat stat = tsk::parseFsstat(tsk::fsstat(image, offset, &ok));
    ASSERT_TRUE(ok) << "fsstat failed";
    EXPECT_EQ(stat.fsType(), fs);
    // The expected cluster size comes from how the image was made, never from fsstat itself.
    const uint64_t clusterSize = c.partition == 0 ? manifest.factNumber("cluster_size") : c.clusterSize;
    ASSERT_NE(clusterSize, 0u) << "no cluster size known for this volume";
    EXPECT_EQ(stat.number("Cluster Size"), clusterSize);
    // Sector size is checked only for whole-volume images, whose manifest states it.
    if (c.partition == 0) {
        EXPECT_EQ(stat.number("Sector Size"), manifest.factNumber("sector_size"));
    }

    const auto listing = tsk::parseFls(tsk::fls(image, offset, &ok));
    ASSERT_TRUE(ok) << "fls failed";

    int compared = 0;
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.path);
        const tsk::FlsEntry* hit = nullptr;
        // The first fls row with the same deleted and folder state and a matching name is taken;
        // special rows never match.
        for (const auto& l : listing) {
            if (!l.special && l.deleted == entry.deleted && l.directory == entry.directory &&
                tsk::pathMatches(l.path, entry.path, entry.deleted)) {
                hit = &l;
                break;
            }
        }
        ASSERT_NE(hit, nullptr) << (entry.deleted ? "deleted " : "live ") << (entry.directory ? "folder" : "file")
                                << " not listed by fls";
        if (entry.directory)
            continue;
        // Deleted files were deleted after every write, so their clusters still hold the planted bytes.
        const std::string bytes = tsk::icat(image, offset, hit->address, &ok);
        ASSERT_TRUE(ok) << "icat " << hit->address;
        // A missing size becomes ~0ull, which no byte count can equal, so a file entry without a
        // size fails here.
        EXPECT_EQ(bytes.size(), entry.size.value_or(~0ull));
        EXPECT_EQ(sha256Bytes(bytes.data(), bytes.size()), entry.sha256);
        if (entry.startSector) {
            // The start sector is worked out from istat's output with the cluster size known from
            // how the image was made, then compared with the manifest.
            const auto first = tsk::istatFirstSector(tsk::istat(image, offset, hit->address), clusterSize);
            EXPECT_EQ(first, entry.startSector);
        }
        ++compared;
    }
    // Stops a volume that lists only folders from passing with nothing compared.
    EXPECT_GT(compared, 0);

    // Nothing live on the volume that the manifest does not know of.
    for (const auto& l : listing) {
        if (l.special || l.deleted)
            continue;
        bool known = false;
        // pathMatches is called without the deleted flag here, since only live rows reach this
        // check.
        for (const auto& entry : entries)
            known = known || (!entry.deleted && tsk::pathMatches(l.path, entry.path));
        EXPECT_TRUE(known) << "fls lists " << l.path << ", which the manifest lacks";
    }
}

// Each case gives the image, partition number, test label and, for partition cases only, the
// cluster size.
INSTANTIATE_TEST_SUITE_P(fixture, FixtureVolume,
                         ::testing::Values(VolumeCase{"fat16.img", 0, "fat16"}, VolumeCase{"fat32.img", 0, "fat32"},
                                           VolumeCase{"ntfs512.img", 0, "ntfs512"},
                                           VolumeCase{"ntfs4k.img", 0, "ntfs4k"}, VolumeCase{"exfat.img", 0, "exfat"},
                                           // make_disks.sh formats every partition with one
                                           // 512-byte sector per cluster (mkfs.fat -s 1 -S 512).
                                           VolumeCase{"mbr_disk.img", 1, "mbr_p1", 512},
                                           VolumeCase{"mbr_disk.img", 5, "mbr_p5", 512},
                                           VolumeCase{"gpt_disk.img", 1, "gpt_p1", 512},
                                           VolumeCase{"gpt_disk.img", 2, "gpt_p2", 512}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- partition tables ------------------------------------------------------------------------------------

class FixtureDisk : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureDisk, PartitionTableAgreesWithMmls) {
    const std::string name = GetParam();
    KORVEL_REQUIRE_FIXTURE(name);
    if (!tsk::available())
        GTEST_SKIP() << "The Sleuth Kit is not installed";
    const std::string image = fixturePath(name);
    const Manifest manifest = readManifest(image);
    ASSERT_TRUE(manifest.valid) << manifest.error;
    bool ok = false;
    const auto rows = tsk::parseMmls(tsk::mmls(image, &ok));
    ASSERT_TRUE(ok) << "mmls failed";
    // A layout other than GPT or MBR fails the next check, but the loop still runs, using the MBR
    // branch.
    const bool gpt = manifest.fact("layout") == "GPT";
    EXPECT_TRUE(gpt || manifest.fact("layout") == "MBR");
    const auto partitions = manifest.partitions();
    ASSERT_GE(partitions.size(), 2u);
    for (const auto& p : partitions) {
        SCOPED_TRACE("partition " + std::to_string(p.number));
        const tsk::MmlsRow* row = nullptr;
        // A row matches on exact start and length in sectors, skipping unallocated rows; with no
        // break, the last match wins.
        for (const auto& r : rows)
            if (!r.unallocated && r.start == p.startSector && r.length == p.sectors)
                row = &r;
        ASSERT_NE(row, nullptr) << "mmls does not list it";
        if (gpt) {
            const std::string expectedName = manifest.fact("partition." + std::to_string(p.number) + ".name");
            if (!expectedName.empty()) {
                EXPECT_EQ(row->description, expectedName);
                EXPECT_EQ(expectedName.size(), 36u);
            }
        } else {
            // An MBR row's description must contain the manifest's type in parentheses: a type
            // 0x06 must appear as (0x06).
            EXPECT_NE(row->description.find("(" + p.type + ")"), std::string::npos) << row->description;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(fixture, FixtureDisk, ::testing::Values("mbr_disk.img", "gpt_disk.img"),
                         [](const auto& info) {
                             // Test names are the file name up to its first dot, so mbr_disk.img
                             // becomes mbr_disk.
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

// ---- hand-made HFS+ volumes ------------------------------------------------------------------------------

uint64_t be(const std::string& bytes, size_t at, int width) {
    // Reads width bytes starting at at as a big-endian unsigned number: 00 00 10 00 with width 4
    // gives 4096. at() throws if the range runs past the string.
    uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

std::string readAt(const std::string& path, uint64_t offset, size_t size) {
    // Returns up to size bytes from offset. A missing file or a read past the end gives a shorter
    // or empty string, which the size asserts catch.
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    std::string bytes(size, '\0');
    in.read(bytes.data(), std::streamsize(size));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

class FixtureHfsPlus : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureHfsPlus, HeadersHoldTheStatedFields) {
    const std::string name = GetParam();
    KORVEL_REQUIRE_FIXTURE(name);
    const std::string image = fixturePath(name);
    const Manifest m = readManifest(image);
    ASSERT_TRUE(m.valid) << m.error;
    const uint64_t start = m.factNumber("partition_offset");
    const uint64_t blockSize = m.factNumber("block_size");
    const uint64_t totalBlocks = m.factNumber("total_blocks");
    ASSERT_GT(blockSize, 0u);
    // volume_size must equal blockSize × totalBlocks, so the copy offset below is measured from
    // the true volume end.
    ASSERT_EQ(m.factNumber("volume_size"), blockSize * totalBlocks);

    // Both offsets are in bytes from the image start. For example, 4096-byte blocks × 2048 blocks
    // make an 8 MiB volume, with the copy at start + 8,387,584.
    const std::string primary = readAt(image, start + 1024, 512);
    const std::string copy = readAt(image, start + blockSize * totalBlocks - 1024, 512);
    ASSERT_EQ(primary.size(), 512u);
    EXPECT_EQ(primary, copy) << "the copy header 1,024 bytes before the volume end differs";
    EXPECT_EQ(primary.substr(0, 2), m.fact("signature"));
    EXPECT_EQ(be(primary, 2, 2), m.factNumber("version"));
    EXPECT_EQ(primary.substr(8, 4), m.fact("last_mounted_version"));
    // Fields are read big-endian: 2 bytes at 2 for the version, 4 bytes at 40 and 44 for block
    // size and block count, and 4 bytes at 208, 288 and 368, each compared with one B-tree file's
    // start block.
    EXPECT_EQ(be(primary, 40, 4), blockSize);
    EXPECT_EQ(be(primary, 44, 4), totalBlocks);
    EXPECT_EQ(be(primary, 208, 4), m.factNumber("extents_start_block"));
    EXPECT_EQ(be(primary, 288, 4), m.factNumber("catalog_start_block"));
    EXPECT_EQ(be(primary, 368, 4), m.factNumber("attributes_start_block"));

    for (const char* file : {"extents_start_block", "catalog_start_block", "attributes_start_block"}) {
        SCOPED_TRACE(file);
        // Each B-tree file's first node lies at its start block times the block size, counted from
        // the volume start.
        const uint64_t nodeAt = start + blockSize * m.factNumber(file);
        const std::string node = readAt(image, nodeAt, 512);
        ASSERT_EQ(node.size(), 512u);
        EXPECT_EQ(be(node, 4, 4), 0u);           // backward link
        EXPECT_EQ(be(node, 8, 1), 1u);           // header node
        EXPECT_EQ(be(node, 9, 1), 0u);           // height
        EXPECT_EQ(be(node, 10, 2), 3u);          // records
        // The node size is read from the header node itself and locates the node's last two bytes:
        // with 4096 the tail is at nodeAt + 4094.
        const uint64_t nodeSize = be(node, 32, 2);
        if (std::string(file) == "catalog_start_block") {
            EXPECT_EQ(nodeSize, m.factNumber("catalog_node_size"));
        }
        const std::string tail = readAt(image, nodeAt + nodeSize - 2, 2);
        EXPECT_EQ(be(tail, 0, 2), 14u) << "node tail";
    }

    // Only images whose manifest says recognised go to fsstat, and only when the tools are
    // installed. The offset is in 512-byte sectors, so a 1 MiB partition_offset becomes 2048.
    if (m.fact("expect") == "recognised" && tsk::available()) {
        bool ok = false;
        const std::string type = tsk::parseFsstat(tsk::fsstat(image, start / 512, &ok)).fsType();
        // Signature HX must be reported as HFSX, and any other signature as HFS+.
        EXPECT_EQ(type, m.fact("signature") == "HX" ? "HFSX" : "HFS+");
    }
}

INSTANTIATE_TEST_SUITE_P(fixture, FixtureHfsPlus,
                         ::testing::Values("hfsplus.img", "hfsx.img", "hfsplus_at_1m.img", "hfsplus_badversion.img",
                                           "hfsplus_badnode.img"),
                         [](const auto& info) {
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

} // namespace
} // namespace korvel::test
