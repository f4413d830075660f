// The source list end to end: engine devices, partition rows and usage, on loop disks.
#include "recovery_engine.h"

#include "disk_usage.h"

#include "loop_disk.h"
#include "scan_helpers.h"

#include <gtest/gtest.h>

#include "qstring_printer.h"

#include <QTemporaryDir>

#include "disk_registry.h"

namespace recovery {
namespace {

// Builds a fresh engine, runs one enumeration and returns the device list it reports. The signal
// must fire exactly once inside enumerate(), because the lambda captures locals by reference and
// the count is checked right after the call.
QVariantList enumerateRows()
{
    RecoveryEngine engine;
    QVariantList rows;
    int emitted = 0;
    QObject::connect(&engine, &RecoveryEngine::devicesReady, [&](const QVariantList& devices) {
        rows = devices;
        ++emitted;
    });
    engine.enumerate();
    EXPECT_EQ(emitted, 1);
    return rows;
}

// Returns the first row whose "source" equals the given text. An empty map means no row matched,
// and the callers treat it as not found.
QVariantMap rowWithSource(const QVariantList& rows, const QString& source)
{
    for (const QVariant& row : rows) {
        if (row.toMap().value(QStringLiteral("source")).toString() == source)
            return row.toMap();
    }
    return {};
}

// Only the row of the device mounted at "/" may be marked as the system volume (the host's own disk
// may not be openable in a sandbox, so its row is not required here; DiskUsage's tests cover it).
TEST(RecoveryEngineSources, EveryRowCarriesTheRowKeysAndOnlyRootIsTheSystemVolume)
{
    // Stays empty when no snapshot volume is flagged as the system volume; every row with a
    // non-empty source must then have the flag false.
    QString rootDevice;
    for (const VolumeUsage& v : DiskUsage::snapshot()) {
        if (v.systemVolume)
            rootDevice = v.device;
    }
    const QVariantList rows = enumerateRows();
    for (const QVariant& entry : rows) {
        const QVariantMap row = entry.toMap();
        // Every row must carry all thirteen keys, whatever its kind and even when its usage is
        // unknown.
        for (const char* key : {"name", "source", "size", "filesystem", "image", "windowsSystemVolume", "usageKnown",
                                "usageRatio", "usedBytes", "freeBytes", "usageTotalBytes", "usageText", "usageHint"})
            EXPECT_TRUE(row.contains(QString::fromLatin1(key))) << key;
        // Enumeration lists devices and partitions only, never image files.
        EXPECT_FALSE(row.value(QStringLiteral("image")).toBool());
        EXPECT_EQ(row.value(QStringLiteral("windowsSystemVolume")).toBool(),
                  row.value(QStringLiteral("source")).toString() == rootDevice)
            << row.value(QStringLiteral("source")).toString().toStdString();
    }
}

TEST(RecoveryEngineSources, LoopDiskWithMountedAndUnmountedPartitions)
{
    if (!scantest::isRoot())
        GTEST_SKIP() << "needs root for loop devices and mounts";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 48 << 20 makes a 48 MiB image. The script puts partition 1 at sector 2048 for 40960 sectors
    // and partition 2 at sector 43008 for 20480 sectors. With 512-byte sectors that is offset
    // 1048576 and length 20971520, then offset 22020096 and length 10485760: the figures in the
    // partition keys below.
    scantest::LoopDisk disk(dir.filePath(QStringLiteral("d.img")), 48 << 20,
                            "label: dos\nlabel-id: 0x5eed0001\nstart=2048, size=40960, type=83\n"
                            "start=43008, size=20480, type=7\n",
                            {1, 2});
    ASSERT_TRUE(disk.ok()) << "loop device setup failed";
    ASSERT_TRUE(scantest::makeExt4(disk.partition(1)));
    scantest::Mount mount(disk.partition(1), dir.filePath(QStringLiteral("m")), QStringLiteral("ext4"));
    ASSERT_TRUE(mount.ok());
    // Rows name the disk by this number, so -1 marks a device without one and stops the test.
    const int number = platform::diskNumberOf(disk.device().toStdString()).value_or(-1);
    ASSERT_GE(number, 0);

    const QVariantList rows = enumerateRows();

    const QVariantMap whole = rowWithSource(rows, disk.device());
    ASSERT_FALSE(whole.isEmpty()) << "the loop disk is listed";
    EXPECT_EQ(whole.value(QStringLiteral("name")).toString(), QStringLiteral("Disk %1").arg(number));
    // The whole-disk size is the 48 MiB image, formatted the way the engine formats sizes.
    EXPECT_EQ(whole.value(QStringLiteral("size")).toString(), formatBytes(48ull << 20));
    EXPECT_FALSE(whole.value(QStringLiteral("usageKnown")).toBool());
    EXPECT_FALSE(whole.contains(QStringLiteral("partition")));

    // The mounted partition is an engine volume with the usage of its file system...
    const QVariantMap volume = rowWithSource(rows, disk.partition(1));
    ASSERT_FALSE(volume.isEmpty()) << "the mounted volume is listed";
    EXPECT_TRUE(volume.value(QStringLiteral("usageKnown")).toBool());
    EXPECT_FALSE(volume.value(QStringLiteral("windowsSystemVolume")).toBool());
    // stat -f prints total blocks, free blocks and the fundamental block size of the mounted file
    // system. Blocks times block size give the byte figures the engine must report.
    const QList<QByteArray> figures =
        scantest::run(QStringLiteral("stat"), {QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("%b %f %S"), mount.path()})
            .out.trimmed().split(' ');
    ASSERT_EQ(figures.size(), 3);
    const qint64 block = figures.at(2).toLongLong();
    EXPECT_EQ(volume.value(QStringLiteral("usageTotalBytes")).toLongLong(), figures.at(0).toLongLong() * block);
    EXPECT_EQ(volume.value(QStringLiteral("freeBytes")).toLongLong(), figures.at(1).toLongLong() * block);

    // ...so it gets no partition row, while the unmounted one does.
    const QString mountedKey = QStringLiteral("partition:%1:1:1048576:20971520:5eed0001").arg(number);
    // A key holds the disk number, partition index, byte offset, byte length and label id from the
    // script. The mounted partition 1 must have no such row, since it already appears as a volume.
    const QString unmountedKey = QStringLiteral("partition:%1:2:22020096:10485760:5eed0001").arg(number);
    EXPECT_TRUE(rowWithSource(rows, mountedKey).isEmpty());
    const QVariantMap partition = rowWithSource(rows, unmountedKey);
    ASSERT_FALSE(partition.isEmpty());
    // The display name carries the disk number and partition index 2.
    EXPECT_EQ(partition.value(QStringLiteral("name")).toString(), QStringLiteral("未挂载分区 · 磁盘 %1 / 分区 2").arg(number));
    EXPECT_EQ(partition.value(QStringLiteral("size")).toString(), formatBytes(10485760));
    EXPECT_EQ(partition.value(QStringLiteral("filesystem")).toString(), QStringLiteral("MBR 分区"));
    EXPECT_TRUE(partition.value(QStringLiteral("partition")).toBool());
    EXPECT_FALSE(partition.value(QStringLiteral("usageKnown")).toBool());
    // Usage figures of a partition row read -1 rather than zero when usage is unknown.
    EXPECT_EQ(partition.value(QStringLiteral("usedBytes")).toLongLong(), -1);

    // Partition rows come after every device row.
    const int partitionIndex = rows.indexOf(partition);
    // indexOf compares whole maps, so it finds this exact row. Every row from it to the end must
    // be a partition row.
    for (int i = partitionIndex; i < rows.size(); ++i)
        EXPECT_TRUE(rows.at(i).toMap().value(QStringLiteral("partition")).toBool()) << i;
}

}  // namespace
}  // namespace recovery
