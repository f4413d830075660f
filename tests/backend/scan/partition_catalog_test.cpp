/*
 * Checks how PartitionCatalog turns partition-table entries into PartitionSource records, keyed by
 * disk, number, offset, length and identity, and how it decides which records still match the disk
 * and which need rows of their own. The first tests feed hand-built entries, keys and row lists
 * through the catalogue's pure functions. A root-only fixture writes real MBR and GPT tables onto
 * loop devices with sfdisk and reads them back through enumerate, comparing them with what sfdisk
 * reports. It then rewrites the disk signature or one partition GUID and checks that only the
 * affected records stop being current.
 */
#include "partition_catalog.h"

#include "loop_disk.h"
#include "scan_helpers.h"

#include <gtest/gtest.h>

#include "qstring_printer.h"

#include <QTemporaryDir>

#include "disk_registry.h"
#include "partition_table.h"

namespace recovery {
namespace {

// Fills only the key fields and an MBR type label; hidden, name, node and volumes keep their
// defaults, and the tests set them where needed.
PartitionSource partition(int disk, int number, quint64 offset, quint64 length, const QString& identity)
{
    PartitionSource source;
    source.disk = disk;
    source.number = number;
    source.offset = offset;
    source.length = length;
    source.identity = identity;
    source.typeLabel = QStringLiteral("MBR 分区");
    return source;
}

TEST(PartitionSource, KeyFillsItsFieldsInOrder)
{
    // The length is the largest quint64, so the key must print the full unsigned value in decimal;
    // sourceDisk then reads the disk number back from that key.
    const PartitionSource source = partition(3, 5, 1048576, 18446744073709551615ull, QStringLiteral("1a2b"));
    EXPECT_EQ(source.key(), QStringLiteral("partition:3:5:1048576:18446744073709551615:1a2b"));
    EXPECT_EQ(PartitionCatalog::sourceDisk(source.key()), 3);
}

TEST(PartitionCatalog, SourceDiskTable)
{
    // Only a complete key with a nonzero number, a nonzero length and an identity in the key
    // alphabet yields its disk. Names and paths that are not block devices on this system yield
    // -1.
    const struct {
        const char* source;
        int disk;
    } cases[] = {
        {"partition:3:1:1048576:1048576:abc-def", 3},
        {"partition:0:12:0:5:0", 0},
        {"partition:3:0:1048576:1048576:abc", -1},           // partition number 0
        {"partition:3:1:1048576:0:abc", -1},                 // length 0
        {"partition:3:1:1048576:1048576:", -1},              // no identity
        {"partition:3:1:1048576:1048576:ab_c", -1},          // identity outside the key alphabet
        {"partition:99999999999:1:0:1:abc", -1},             // disk number too large for an int
        {"Partition:3:1:1048576:1048576:abc", -1},           // the prefix respects case
        {"PhysicalDrive3", -1},                              // not a device name on this system
        {"/dev/no-such-disk", -1},
        {"/tmp", -1},
        {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PartitionCatalog::sourceDisk(QString::fromUtf8(c.source)), c.disk) << c.source;
}

TEST(PartitionCatalog, DescribeTable)
{
    // Each MBR entry shares one placement and the disk signature 0x00c0ffee, which the rows expect
    // as the identity "c0ffee": lowercase hex without leading zeros.
    const auto mbr = [](int number, quint8 type) {
        platform::PartitionEntry e;
        e.scheme = "mbr";
        e.number = number;
        e.startBytes = 1048576;
        e.lengthBytes = 8388608;
        e.mbrType = type;
        e.mbrSignature = 0x00c0ffee;
        return e;
    };
    // The partition GUID is given in upper case, while every GPT row expects it in lower case as
    // the identity.
    const auto gpt = [](const char* type, const char* name) {
        platform::PartitionEntry e;
        e.scheme = "gpt";
        e.number = 2;
        e.startBytes = 2097152;
        e.lengthBytes = 4194304;
        e.gptTypeGuid = type;
        e.gptPartGuid = "0A1B2C3D-0000-4000-8000-00000000ABCD";
        e.gptName = name;
        return e;
    };
    // The container flag is set on an ordinary Linux type, so this row shows that the flag alone
    // excludes an entry.
    platform::PartitionEntry container = mbr(2, 0x83);
    container.extendedContainer = true;
    platform::PartitionEntry zeroLength = mbr(1, 0x07);
    zeroLength.lengthBytes = 0;
    platform::PartitionEntry unknownScheme = mbr(1, 0x07);
    unknownScheme.scheme = "";

    // Empty slots, the extended types 05, 0F and 85, flagged containers, zero lengths and entries
    // without a scheme are left out. MBR types EF and 27 and the first three GPT types are
    // catalogued as hidden. The Linux data type gets its own label, while basic data keeps the
    // generic GPT label.
    const struct {
        const char* what;
        platform::PartitionEntry entry;
        bool catalogued;
        bool hidden;
        const char* identity;
        const char* label;
        const char* name;
    } cases[] = {
        {"ntfs primary", mbr(1, 0x07), true, false, "c0ffee", "MBR 分区", ""},
        {"empty slot", mbr(1, 0x00), false, false, "", "", ""},
        {"extended chs", mbr(2, 0x05), false, false, "", "", ""},
        {"extended lba", mbr(2, 0x0F), false, false, "", "", ""},
        {"linux extended", mbr(2, 0x85), false, false, "", "", ""},
        {"container flag", container, false, false, "", "", ""},
        {"efi on mbr", mbr(1, 0xEF), true, true, "c0ffee", "MBR 分区", ""},
        {"hidden recovery", mbr(1, 0x27), true, true, "c0ffee", "MBR 分区", ""},
        {"zero length", zeroLength, false, false, "", "", ""},
        {"no table", unknownScheme, false, false, "", "", ""},
        {"efi system", gpt("c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "EFI"), true, true,
         "0a1b2c3d-0000-4000-8000-00000000abcd", "GPT 分区", "EFI"},
        {"ms reserved", gpt("e3c9e316-0b5c-4db8-817d-f92df00215ae", ""), true, true,
         "0a1b2c3d-0000-4000-8000-00000000abcd", "GPT 分区", ""},
        {"windows recovery", gpt("de94bba4-06d1-4d40-a16a-bfd50179d6ac", ""), true, true,
         "0a1b2c3d-0000-4000-8000-00000000abcd", "GPT 分区", ""},
        {"linux data", gpt("0fc63daf-8483-4772-8e79-3d69d8477de4", "root"), true, false,
         "0a1b2c3d-0000-4000-8000-00000000abcd", "Linux 数据分区", "root"},
        {"basic data", gpt("ebd0a0a2-b9e5-4433-87c0-68b6b72699c7", "数据"), true, false,
         "0a1b2c3d-0000-4000-8000-00000000abcd", "GPT 分区", "数据"},
    };
    for (const auto& c : cases) {
        // Every entry is described as disk 7; the ASSERT stops at the first wrong catalogue
        // decision, before fields of a missing record are read.
        const std::optional<PartitionSource> source = PartitionCatalog::describe(7, c.entry);
        ASSERT_EQ(source.has_value(), c.catalogued) << c.what;
        if (!source)
            continue;
        EXPECT_EQ(source->disk, 7) << c.what;
        EXPECT_EQ(source->number, c.entry.number) << c.what;
        EXPECT_EQ(source->offset, c.entry.startBytes) << c.what;
        EXPECT_EQ(source->length, c.entry.lengthBytes) << c.what;
        EXPECT_EQ(source->hidden, c.hidden) << c.what;
        EXPECT_EQ(source->identity, QString::fromUtf8(c.identity)) << c.what;
        EXPECT_EQ(source->typeLabel, QString::fromUtf8(c.label)) << c.what;
        EXPECT_EQ(source->name, QString::fromUtf8(c.name)) << c.what;
    }
}

TEST(PartitionCatalog, ContainsFileSystemNeedsANonZeroCountWithinTheLength)
{
    const PartitionSource source = partition(1, 1, 0, 4096, QStringLiteral("a"));
    EXPECT_TRUE(PartitionCatalog::containsFileSystem(source, 4096));
    EXPECT_TRUE(PartitionCatalog::containsFileSystem(source, 1));
    EXPECT_FALSE(PartitionCatalog::containsFileSystem(source, 4097));
    EXPECT_FALSE(PartitionCatalog::containsFileSystem(source, 0));
    EXPECT_FALSE(PartitionCatalog::containsFileSystem(partition(1, 1, 0, 0, QStringLiteral("a")), 0));
}

TEST(PartitionCatalog, MissingRowsListOnlyWhatNoRowListsYet)
{
    PartitionSource mounted = partition(2, 1, 1048576, 1048576, QStringLiteral("abc"));
    mounted.volumes = {QStringLiteral("/dev/loop2p1")};
    PartitionSource named = partition(2, 2, 2097152, 3145728, QStringLiteral("abc"));
    named.name = QStringLiteral("  Backup  ");
    PartitionSource blank = partition(2, 3, 6291456, 1048576, QStringLiteral("abc"));
    blank.name = QStringLiteral("    ");
    PartitionSource hidden = partition(2, 4, 7340032, 1048576, QStringLiteral("abc"));
    hidden.hidden = true;
    const PartitionSource noIdentity = partition(2, 5, 8388608, 1048576, QString());
    const PartitionSource listedByKey = partition(3, 1, 1048576, 1048576, QStringLiteral("def"));
    PartitionSource mountedUnlisted = partition(3, 2, 2097152, 1048576, QStringLiteral("def"));
    mountedUnlisted.volumes = {QStringLiteral("/dev/loop3p2")};

    // Rows list a partition either by one of its volume paths or by its key. The row without a
    // source and the upper-case path list nothing.
    QVariantList rows;
    rows.append(QVariantMap{{QStringLiteral("source"), QStringLiteral("/dev/loop2p1")}});
    rows.append(QVariantMap{{QStringLiteral("source"), listedByKey.key()}});
    rows.append(QVariantMap{{QStringLiteral("name"), QStringLiteral("no source")}});
    // Paths are case-sensitive: a row for another spelling does not list the partition.
    rows.append(QVariantMap{{QStringLiteral("source"), QStringLiteral("/DEV/LOOP3P2")}});

    // named appears twice but must yield one row. Tracing the list: mounted and listedByKey are
    // already listed, hidden and noIdentity are skipped, which leaves named, blank and
    // mountedUnlisted.
    const QList<PartitionSource> partitions = {mounted, named, blank, hidden, noIdentity, listedByKey,
                                               mountedUnlisted, named};
    const QVariantList added = PartitionCatalog::missingRows(partitions, rows);
    ASSERT_EQ(added.size(), 3);

    const QVariantMap first = added.at(0).toMap();
    // The name is trimmed before the disk and partition numbers are added; each row carries
    // exactly six keys.
    EXPECT_EQ(first.value(QStringLiteral("name")).toString(), QStringLiteral("Backup · 磁盘 2 / 分区 2"));
    EXPECT_EQ(first.value(QStringLiteral("source")).toString(), named.key());
    EXPECT_EQ(first.value(QStringLiteral("size")).toString(), formatBytes(3145728));
    EXPECT_EQ(first.value(QStringLiteral("filesystem")).toString(), QStringLiteral("MBR 分区"));
    EXPECT_EQ(first.value(QStringLiteral("image")), QVariant(false));
    EXPECT_EQ(first.value(QStringLiteral("partition")), QVariant(true));
    EXPECT_EQ(first.size(), 6);

    // A name of only spaces falls back to the default label, as with no name at all.
    EXPECT_EQ(added.at(1).toMap().value(QStringLiteral("name")).toString(),
              QStringLiteral("未挂载分区 · 磁盘 2 / 分区 3"));
    // A mounted partition whose volume has no row gets a row keyed by its partition key, not by
    // the volume path.
    EXPECT_EQ(added.at(2).toMap().value(QStringLiteral("source")).toString(), mountedUnlisted.key());
}

TEST(PartitionCatalog, MatchingSnapshotSourcesComparesDecimalText)
{
    const PartitionSource a = partition(1, 2, 1048576, 2097152, QStringLiteral("0a1b"));
    const PartitionSource clone = partition(4, 2, 1048576, 2097152, QStringLiteral("0a1b"));
    const PartitionSource other = partition(1, 3, 1048576, 2097152, QStringLiteral("ffff"));
    // a appears twice and once more on another disk as clone. The expected result keeps a once and
    // includes clone, so disk and number do not take part in matching.
    const QList<PartitionSource> list = {a, other, clone, a};
    const auto describe = [](const char* identity, const char* offset, const char* length) {
        return QVariantMap{{QStringLiteral("identity"), QString::fromUtf8(identity)},
                           {QStringLiteral("offset"), QString::fromUtf8(offset)},
                           {QStringLiteral("length"), QString::fromUtf8(length)}};
    };
    EXPECT_EQ(PartitionCatalog::matchingSnapshotSources(list, describe("0a1b", "1048576", "2097152")),
              (QStringList{a.key(), clone.key()}));
    // Offset and length are compared as decimal text, so a leading zero fails to match, and
    // identities are compared with case kept.
    EXPECT_TRUE(PartitionCatalog::matchingSnapshotSources(list, describe("0a1b", "01048576", "2097152")).isEmpty());
    EXPECT_TRUE(PartitionCatalog::matchingSnapshotSources(list, describe("0A1B", "1048576", "2097152")).isEmpty());
    EXPECT_TRUE(PartitionCatalog::matchingSnapshotSources(list, describe("", "1048576", "2097152")).isEmpty());
}

// ---- On loop devices: the catalogue against the tables that sfdisk wrote and reports. ----

class PartitionCatalogLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp skips the test body, so loop devices are only touched as root.
        if (!scantest::isRoot())
            GTEST_SKIP() << "needs root for loop devices";
        ASSERT_TRUE(m_dir.isValid());
    }

    // Keeps enumerate's order; the tests index the result by position.
    static QList<PartitionSource> ofDisk(int disk)
    {
        QList<PartitionSource> mine;
        for (const PartitionSource& source : PartitionCatalog::enumerate()) {
            if (source.disk == disk)
                mine.append(source);
        }
        return mine;
    }

    static int diskNumber(const scantest::LoopDisk& disk)
    {
        // -1 when the device maps to no disk number, which the tests' ASSERT_GE catches.
        return platform::diskNumberOf(disk.device().toStdString()).value_or(-1);
    }

    QTemporaryDir m_dir;
};

TEST_F(PartitionCatalogLoopTest, MbrPrimaryExtendedAndLogicalPartitions)
{
    // 1: primary, 2: extended container, 5 and 6: logicals, 3: hidden recovery type.
    scantest::LoopDisk disk(m_dir.filePath(QStringLiteral("mbr.img")), 64 << 20,
                            "label: dos\nlabel-id: 0x00a1b2c3\n"
                            "start=2048, size=16384, type=7\n"
                            "start=18432, size=83968, type=f\n"
                            "start=102400, size=8192, type=27\n"
                            "start=20480, size=20480, type=83\n"
                            "start=43008, size=16384, type=b\n",
                            {1, 3, 5, 6});
    ASSERT_TRUE(disk.ok()) << "loop device setup failed";
    const int number = diskNumber(disk);
    ASSERT_GE(number, 0);
    // The loop device path maps to the same disk number that enumerate uses.
    EXPECT_EQ(PartitionCatalog::sourceDisk(disk.device()), number);

    const QList<PartitionSource> found = ofDisk(number);
    // The extended container is absent, so four records remain, ordered by number; offsets are
    // sectors × 512, for example 2048 × 512 = 1048576.
    const struct {
        int number;
        quint64 start;
        quint64 sectors;
        bool hidden;
    } expected[] = {{1, 2048, 16384, false}, {3, 102400, 8192, true}, {5, 20480, 20480, false}, {6, 43008, 16384, false}};
    ASSERT_EQ(found.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const PartitionSource& p = found.at(i);
        EXPECT_EQ(p.number, expected[i].number);
        EXPECT_EQ(p.offset, expected[i].start * 512);
        EXPECT_EQ(p.length, expected[i].sectors * 512);
        EXPECT_EQ(p.hidden, expected[i].hidden);
        EXPECT_EQ(p.identity, QStringLiteral("a1b2c3"));  // the disk signature, no leading zeros
        EXPECT_EQ(p.typeLabel, QStringLiteral("MBR 分区"));
        EXPECT_TRUE(p.name.isEmpty());
        EXPECT_EQ(p.devicePath(), disk.partition(p.number));
        EXPECT_EQ(p.key(), QStringLiteral("partition:%1:%2:%3:%4:a1b2c3")
                               .arg(number).arg(p.number).arg(p.offset).arg(p.length));
        // Straight after enumeration every record matches the live table.
        EXPECT_TRUE(PartitionCatalog::isCurrent(p)) << p.number;
    }

    // Unmounted, visible partitions get their own rows; the hidden one does not.
    const QVariantList rows = PartitionCatalog::missingRows(found, {});
    QStringList sources;
    for (const QVariant& row : rows)
        sources.append(row.toMap().value(QStringLiteral("source")).toString());
    EXPECT_EQ(sources, (QStringList{found.at(0).key(), found.at(2).key(), found.at(3).key()}));
    EXPECT_EQ(rows.at(0).toMap().value(QStringLiteral("name")).toString(),
              QStringLiteral("未挂载分区 · 磁盘 %1 / 分区 1").arg(number));
    // The second row is partition 5: 20480 × 512 = 10485760 bytes.
    EXPECT_EQ(rows.at(1).toMap().value(QStringLiteral("size")).toString(), formatBytes(20480ull * 512));

    // A new disk signature makes every earlier key stale, even though the nodes still open.
    ASSERT_TRUE(scantest::run(QStringLiteral("sfdisk"), {QStringLiteral("-q"), QStringLiteral("--disk-id"),
                                                         disk.device(), QStringLiteral("0x0badf00d")}).ok);
    // Waits until the partition nodes exist again before isCurrent is asked.
    ASSERT_TRUE(disk.waitForPartitions({1, 3, 5, 6}));
    for (const PartitionSource& p : found)
        EXPECT_FALSE(PartitionCatalog::isCurrent(p)) << p.number;
}

TEST_F(PartitionCatalogLoopTest, GptHiddenTypesNamesAndGuidRewrite)
{
    // 36 units is the full length of the GPT partition name field, so the name must survive
    // without a cut.
    const QString longName = QStringLiteral("数据分区-ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");  // 36 UTF-16 units
    ASSERT_EQ(longName.size(), 36);
    // The three hidden system types come first, then Linux data with the long name, then basic
    // data with a name of spaces.
    const QByteArray script =
        "label: gpt\n"
        "start=2048, size=4096, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, name=\"EFI\"\n"
        "start=6144, size=4096, type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE\n"
        "start=10240, size=4096, type=DE94BBA4-06D1-4D40-A16A-BFD50179D6AC\n"
        "start=14336, size=8192, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4, name=\"" + longName.toUtf8() + "\"\n"
        "start=22528, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=\"   \"\n";
    scantest::LoopDisk disk(m_dir.filePath(QStringLiteral("gpt.img")), 32 << 20, script, {1, 2, 3, 4, 5});
    ASSERT_TRUE(disk.ok()) << "loop device setup failed";
    const int number = diskNumber(disk);
    ASSERT_GE(number, 0);

    // sfdisk's own JSON is the reference: the identity is its uuid in lower case, and start and
    // size are sectors multiplied by 512.
    const QJsonArray reported = disk.table().value(QStringLiteral("partitions")).toArray();
    ASSERT_EQ(reported.size(), 5);
    const QList<PartitionSource> found = ofDisk(number);
    ASSERT_EQ(found.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(found.at(i).number, i + 1);
        EXPECT_EQ(found.at(i).identity, reported.at(i).toObject().value(QStringLiteral("uuid")).toString().toLower());
        EXPECT_EQ(found.at(i).offset, quint64(reported.at(i).toObject().value(QStringLiteral("start")).toInteger()) * 512);
        EXPECT_EQ(found.at(i).length, quint64(reported.at(i).toObject().value(QStringLiteral("size")).toInteger()) * 512);
        EXPECT_EQ(found.at(i).hidden, i < 3) << i;
    }
    EXPECT_EQ(found.at(0).name, QStringLiteral("EFI"));
    EXPECT_EQ(found.at(3).name, longName);
    EXPECT_EQ(found.at(3).typeLabel, QStringLiteral("Linux 数据分区"));
    EXPECT_EQ(found.at(4).typeLabel, QStringLiteral("GPT 分区"));

    // Only the visible partitions 4 and 5 get rows; the name of spaces on 5 falls back to the
    // default label.
    const QVariantList rows = PartitionCatalog::missingRows(found, {});
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).toMap().value(QStringLiteral("name")).toString(),
              QStringLiteral("%1 · 磁盘 %2 / 分区 4").arg(longName).arg(number));
    EXPECT_EQ(rows.at(0).toMap().value(QStringLiteral("filesystem")).toString(), QStringLiteral("Linux 数据分区"));
    EXPECT_EQ(rows.at(1).toMap().value(QStringLiteral("name")).toString(),
              QStringLiteral("未挂载分区 · 磁盘 %1 / 分区 5").arg(number));

    // Rewriting one partition's GUID through the device: only that partition stops being current.
    ASSERT_TRUE(PartitionCatalog::isCurrent(found.at(3)));
    // Partition 4 gets a new GUID, and since the GUID is its identity, only partition 4's old
    // record goes stale.
    ASSERT_TRUE(scantest::run(QStringLiteral("sfdisk"), {QStringLiteral("-q"), QStringLiteral("--part-uuid"),
                                                         disk.device(), QStringLiteral("4"),
                                                         QStringLiteral("11111111-2222-4333-8444-555555555555")}).ok);
    ASSERT_TRUE(disk.waitForPartitions({1, 2, 3, 4, 5}));  // sfdisk has the kernel re-read the table
    EXPECT_FALSE(PartitionCatalog::isCurrent(found.at(3)));
    EXPECT_TRUE(PartitionCatalog::isCurrent(found.at(4)));
    // A fresh enumeration picks up the new GUID as the identity.
    const QList<PartitionSource> again = ofDisk(number);
    ASSERT_EQ(again.size(), 5);
    EXPECT_EQ(again.at(3).identity, QStringLiteral("11111111-2222-4333-8444-555555555555"));

    // A source whose node names another partition of the disk is not current either.
    PartitionSource moved = found.at(4);
    // Every field but the node still matches partition 5, so a mismatched node alone makes the
    // record stale.
    moved.node = disk.partition(1);
    EXPECT_FALSE(PartitionCatalog::isCurrent(moved));
}

}  // namespace
}  // namespace recovery
