// Recovery destinations and scan-state locations against real loop disks, mounts and tmpfs.
#include "file_access.h"
#include "partition_catalog.h"

#include "loop_disk.h"

#include <gtest/gtest.h>

#include "qstring_printer.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace recovery {
namespace {

// Returned when the destination resolves to the same physical disk as the source, including
// through symlinks, the scanned volume or a partition key.
const char* kSameDisk = "目标与扫描源位于同一物理磁盘，请选择另一块磁盘";
// Returned when the two disks cannot be compared, as with the tmpfs mount.
const char* kUnknownDisk = "无法确认源与目标位于不同物理磁盘，为保护数据已阻止恢复。请使用磁盘镜像恢复。";
// Shared by device paths, anything below /dev, missing or relative paths and plain files; the
// scan-state check also uses it for a missing folder.
const char* kNotWritable = "请选择可写的保存目录";
// Returned for the read-only mount, by both destinationError and the scan-state check.
const char* kReadOnly = "目标磁盘不可写";
// Returned when the requested byte count exceeds the destination volume's free space.
const char* kNoSpace = "目标磁盘可用空间不足";

// Disk A: partition 1 mounted, partition 2 unmounted (the partition source). Disk B: partition 1
// mounted, partition 2 mounted read-only. A tmpfs mount whose disks cannot be told.
class DestinationCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loop devices, mkfs and mount need root, so the whole fixture is skipped without it.
        if (!scantest::isRoot())
            GTEST_SKIP() << "needs root for loop devices and mounts";
        ASSERT_TRUE(m_dir.isValid());
        // Two type-83 partitions of 20480 sectors (10 MiB at 512 bytes) each; the second starts at
        // 22528 = 2048 + 20480, right after the first, inside a 32 MiB image.
        const QByteArray script = "label: dos\nstart=2048, size=20480, type=83\nstart=22528, size=20480, type=83\n";
        m_a = std::make_unique<scantest::LoopDisk>(m_dir.filePath(QStringLiteral("a.img")), 32 << 20, script, QList<int>{1, 2});
        m_b = std::make_unique<scantest::LoopDisk>(m_dir.filePath(QStringLiteral("b.img")), 32 << 20, script, QList<int>{1, 2});
        ASSERT_TRUE(m_a->ok() && m_b->ok()) << "loop device setup failed";
        // A's partition 2 is left unformatted and unmounted; it serves as the partition source.
        for (const QString& device : {m_a->partition(1), m_b->partition(1), m_b->partition(2)})
            ASSERT_TRUE(scantest::makeExt4(device)) << device.toStdString();
        m_mountA = std::make_unique<scantest::Mount>(m_a->partition(1), m_dir.filePath(QStringLiteral("ma")), QStringLiteral("ext4"));
        m_mountB = std::make_unique<scantest::Mount>(m_b->partition(1), m_dir.filePath(QStringLiteral("mb")), QStringLiteral("ext4"));
        // Mounted with "ro" so the read-only refusal can be reached on a real file system.
        m_mountR = std::make_unique<scantest::Mount>(m_b->partition(2), m_dir.filePath(QStringLiteral("mr")), QStringLiteral("ext4"),
                                                     QStringLiteral("ro"));
        // The tmpfs mount has no backing disk, which produces the cannot-tell cases.
        m_mountT = std::make_unique<scantest::Mount>(QStringLiteral("tmpfs"), m_dir.filePath(QStringLiteral("mt")),
                                                     QStringLiteral("tmpfs"), QStringLiteral("size=4m"));
        ASSERT_TRUE(m_mountA->ok() && m_mountB->ok() && m_mountR->ok() && m_mountT->ok()) << "mount failed";
        // The out folders exist only on the writable mounts; the read-only mount is used by its
        // root path.
        for (const QString& folder : {a(), b(), t()})
            ASSERT_TRUE(QDir().mkpath(folder));
        // The partition source is addressed by its catalogue key rather than its device node, so
        // the key is looked up by matching the node of A's partition 2.
        for (const PartitionSource& p : PartitionCatalog::enumerate()) {
            if (p.node == m_a->partition(2))
                m_partitionKey = p.key();
        }
        ASSERT_FALSE(m_partitionKey.isEmpty());
    }

    void TearDown() override
    {
        // Mounts are released before the loop disks that back them, the reverse of SetUp.
        m_mountT.reset();
        m_mountR.reset();
        m_mountB.reset();
        m_mountA.reset();
        m_b.reset();
        m_a.reset();
    }

    QString a() const { return m_mountA->path() + QStringLiteral("/out"); }
    QString b() const { return m_mountB->path() + QStringLiteral("/out"); }
    QString t() const { return m_mountT->path() + QStringLiteral("/out"); }
    // Links are made on disk B, so a link onto A lives on a different disk from its target and
    // only resolving it reveals the same-disk case.
    QString link(const QString& name, const QString& target) const
    {
        const QString path = m_mountB->path() + QLatin1Char('/') + name;
        QFile::link(target, path);
        return path;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<scantest::LoopDisk> m_a, m_b;
    std::unique_ptr<scantest::Mount> m_mountA, m_mountB, m_mountR, m_mountT;
    QString m_partitionKey;
};

TEST_F(DestinationCheckTest, RecoveryDestinationTable)
{
    // An empty regular file on B for the "a file, not a folder" row.
    QFile plain(b() + QStringLiteral("/file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The whole loop device A and its mounted partition 1 are both sources that must count as the
    // disk being recovered.
    const QString disk = m_a->device();
    const QString volume = m_a->partition(1);
    const struct {
        const char* what;
        QString source;
        QString destination;
        quint64 bytes;
        const char* error;
    } cases[] = {
        {"folder on the scanned disk", disk, a(), 0, kSameDisk},
        {"folder on another disk", disk, b(), 0, ""},
        {"folder on another disk, partition source", m_partitionKey, b(), 0, ""},
        {"folder on the partition's own disk", m_partitionKey, a(), 0, kSameDisk},
        {"folder on the scanned volume", volume, a(), 0, kSameDisk},
        {"tmpfs: disks cannot be told", disk, t(), 0, kUnknownDisk},
        {"symlink onto the scanned disk", disk, link(QStringLiteral("to-a"), a()), 0, kSameDisk},
        {"symlink to a device", disk, link(QStringLiteral("to-dev"), m_b->device()), 0, kNotWritable},
        {"device path", disk, m_b->partition(1), 0, kNotWritable},
        {"the /dev folder", disk, QStringLiteral("/dev"), 0, kNotWritable},
        {"/dev/shm below /dev", disk, QStringLiteral("/dev/shm"), 0, kNotWritable},
        {"read-only mount", disk, m_mountR->path(), 0, kReadOnly},
        {"missing folder", disk, b() + QStringLiteral("/missing"), 0, kNotWritable},
        {"a file, not a folder", disk, plain.fileName(), 0, kNotWritable},
        {"more bytes than the volume has", disk, b(), quint64(1) << 40, kNoSpace},
        {"relative path", disk, QStringLiteral("out"), 0, kNotWritable},
        {"image source on tmpfs", m_dir.filePath(QStringLiteral("a.img")), t(), 0, ""},
        {"image source, same disk is fine", m_dir.filePath(QStringLiteral("a.img")), m_dir.path(), 0, ""},
    };
    for (const auto& c : cases) {
        // The image flag comes only from the ".img" suffix, so devices and the partition key are
        // checked as disks.
        const bool image = c.source.endsWith(QLatin1String(".img"));
        EXPECT_EQ(FileAccess::destinationError(c.source, image, c.destination, c.bytes), QString::fromUtf8(c.error))
            << c.what;
    }
}

TEST_F(DestinationCheckTest, ScanStateLocationTable)
{
    const QString image = m_dir.filePath(QStringLiteral("a.img"));
    // A link named like a state file whose target is the source image; it must be refused like the
    // image itself.
    const QString imageLink = link(QStringLiteral("image-link.korscan"), image);
    // Its target does not exist yet, and the verdict still follows it to disk A and asks.
    const QString danglingOntoA = link(QStringLiteral("dangling.korscan"), a() + QStringLiteral("/new.korscan"));
    const QString fifo = b() + QStringLiteral("/pipe");
    // A fifo on B is refused with the device text, so any path that is not a regular file or a new
    // one is rejected.
    ASSERT_TRUE(scantest::run(QStringLiteral("mkfifo"), {fifo}).ok);
    const QString disk = m_a->device();
    // The expected question lists the source, the chosen path and the disk from
    // PartitionCatalog::sourceDisk, in that order.
    const auto sameDisk = [&](const QString& path) {
        return QStringLiteral("扫描源：%1\n保存位置：%2\n两者位于同一物理磁盘（磁盘 %3）。不同盘符可能只是同一硬盘的不同分区。\n\n"
                              "扫描状态只保存恢复所需的结构和定位信息，但写入状态文件仍可能覆盖该磁盘上尚未恢复的数据。建议选择另一块物理磁盘或 U 盘。\n\n"
                              "是否了解此风险并仍保存到这里？此确认仅对本次保存有效。")
            .arg(disk, path)
            .arg(PartitionCatalog::sourceDisk(disk));
    };
    // Unlike the same-disk question, this text names no disk, since none could be determined.
    const auto unknown = [&](const QString& path) {
        return QStringLiteral("扫描源：%1\n保存位置：%2\n无法确认源与目标是否位于不同物理磁盘。\n\n"
                              "写入扫描状态仍可能覆盖尚未恢复的数据，建议选择另一块物理磁盘或 U 盘。"
                              "是否了解此风险并仍保存到这里？此确认仅对本次保存有效。")
            .arg(disk, path);
    };
    const QString invalid = QStringLiteral("请选择有效的扫描状态文件路径");
    const QString device = QStringLiteral("扫描状态只能保存为普通文件，不能写入设备路径");
    const struct {
        const char* what;
        QString source;
        bool image;
        QString path;
        QString refusal;
        QString risk;
    } cases[] = {
        {"other disk", disk, false, b() + QStringLiteral("/s.korscan"), {}, {}},
        {"scanned disk asks", disk, false, a() + QStringLiteral("/s.korscan"), {}, sameDisk(a() + QStringLiteral("/s.korscan"))},
        {"dangling symlink onto the scanned disk asks", disk, false, danglingOntoA, {}, sameDisk(danglingOntoA)},
        {"tmpfs asks", disk, false, t() + QStringLiteral("/s.korscan"), {}, unknown(t() + QStringLiteral("/s.korscan"))},
        {"relative", disk, false, QStringLiteral("s.korscan"), invalid, {}},
        {"folder", disk, false, b(), invalid, {}},
        {"trailing slash", disk, false, b() + QStringLiteral("/"), invalid, {}},
        {"device node", disk, false, m_b->partition(1), device, {}},
        {"symlink to a device", disk, false, link(QStringLiteral("dev-link.korscan"), m_b->device()), device, {}},
        {"new file below /dev", disk, false, QStringLiteral("/dev/shm/s.korscan"), device, {}},
        {"fifo", disk, false, fifo, device, {}},
        {"read-only mount", disk, false, m_mountR->path() + QStringLiteral("/s.korscan"), QString::fromUtf8(kReadOnly), {}},
        {"missing folder", disk, false, b() + QStringLiteral("/missing/s.korscan"), QString::fromUtf8(kNotWritable), {}},
        {"the image itself", image, true, image, QStringLiteral("扫描状态不能覆盖原始磁盘镜像。"), {}},
        {"a symlink to the image", image, true, imageLink, QStringLiteral("扫描状态不能覆盖原始磁盘镜像。"), {}},
        {"image in other case is another file", image, true, m_dir.filePath(QStringLiteral("A.IMG")), {}, {}},
        {"image source on tmpfs never asks", image, true, t() + QStringLiteral("/s.korscan"), {}, {}},
    };
    for (const auto& c : cases) {
        // A refusal blocks the save and a risk asks the user; each row expects at most one of them
        // to be non-empty. Unlike destinationError, the scanned disk yields a question here, not a
        // refusal.
        const ScanStateVerdict verdict = FileAccess::scanStateDestinationCheck(c.source, c.image, c.path);
        EXPECT_EQ(verdict.refusal, c.refusal) << c.what;
        EXPECT_EQ(verdict.risk, c.risk) << c.what;
    }
}

// A disk or partition opened as if it were an image file is still the disk being recovered: the
// image rules (no disk check, never a question) hold only for image files.
TEST_F(DestinationCheckTest, DeviceOpenedAsAnImageIsCheckedAsADisk)
{
    const QString disk = m_a->device();
    const QString volume = m_a->partition(1);
    for (const QString& source : {disk, volume}) {
        // The image flag is true here, yet the device source still gets the same-disk refusal.
        EXPECT_EQ(FileAccess::destinationError(source, true, a(), 0), QString::fromUtf8(kSameDisk)) << source.toStdString();
        const ScanStateVerdict same = FileAccess::scanStateDestinationCheck(source, true, a() + QStringLiteral("/s.korscan"));
        EXPECT_TRUE(same.refusal.isEmpty()) << source.toStdString();
        // Only the same-disk phrase is checked, not the full question.
        EXPECT_TRUE(same.risk.contains(QStringLiteral("两者位于同一物理磁盘"))) << same.risk.toStdString();
    }
    // Another disk is still accepted. (A partition node is traced through its loop device to the
    // backing file's disk, which both loop disks share here, so only the whole disk shows this.)
    EXPECT_EQ(FileAccess::destinationError(disk, true, b(), 0), QString());
    const ScanStateVerdict other = FileAccess::scanStateDestinationCheck(disk, true, b() + QStringLiteral("/s.korscan"));
    EXPECT_TRUE(other.refusal.isEmpty() && other.risk.isEmpty()) << other.risk.toStdString();
    // An image file keeps the image rules, also on the scanned disk's own file system.
    const QString imageOnA = a() + QStringLiteral("/copy.img");
    QFile copy(imageOnA);
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.close();
    // The image file sits on A and the destination is A, and no disk check is made.
    EXPECT_EQ(FileAccess::destinationError(imageOnA, true, a(), 0), QString());
}

}  // namespace
}  // namespace recovery
