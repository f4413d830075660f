/*
 * Tests DiskUsage::annotate, which adds usage keys to QVariantMap rows by matching each row's
 * "source" against a list of VolumeUsage entries, and DiskUsage::snapshot, which lists the host's
 * mounted volumes. A row that finds a usable volume gets its sizes, ratio and texts; any other row
 * gets -1 sizes, ratio 0 and fixed "unavailable" texts. Other keys in a row are kept.
 */
#include "disk_usage.h"

#include "scan_helpers.h"

#include <gtest/gtest.h>

#include "qstring_printer.h"

#include <QVariantMap>

namespace recovery {
namespace {

// Fields in order: root path, device, total bytes, free bytes and whether it is the system volume.
VolumeUsage volume(const char* root, const char* device, qint64 total, qint64 free, bool system = false)
{
    return VolumeUsage{QString::fromUtf8(root), QString::fromUtf8(device), total, free, system};
}

QVariantMap row(const char* source)
{
    return QVariantMap{{QStringLiteral("name"), QStringLiteral("x")}, {QStringLiteral("source"), QString::fromUtf8(source)}};
}

TEST(DiskUsage, AnnotateMatchesRowsBySourceOnly)
{
    // The system row gives used = 4096 × 1000 − 4096 × 250 = 4096 × 750 and ratio 750 / 1000 =
    // 0.75; the full-free row has ratio 0 yet counts as known, while a negative free value makes
    // its row unknown.
    const QList<VolumeUsage> volumes = {
        volume("/", "/dev/vdz9", 4096 * 1000, 4096 * 250, true),
        volume("/mnt/data", "/dev/sdz1", 1000, 1000),
        volume("/mnt/zero", "/dev/sdz2", 0, 0),            // no size: never matched
        volume("/mnt/over", "/dev/sdz3", 100, 200),         // more free than total: never matched
        volume("/mnt/neg", "/dev/sdz4", 100, -1),
        volume("/mnt/first", "/dev/sdz5", 100, 10),
        volume("/mnt/second", "/dev/sdz5", 100, 90),        // same device later: this one wins
    };
    // Row 6 differs only in case and row 7 is a partition key, so neither matches; row 8 names a
    // mount point instead of a device, and row 9 has no source at all.
    QVariantList rows = {row("/dev/vdz9"), row("/dev/sdz1"), row("/dev/sdz2"), row("/dev/sdz3"), row("/dev/sdz4"),
                         row("/dev/sdz5"), row("/dev/SDZ1"), row("partition:1:1:0:1:ab"), row("/mnt/data/"),
                         QVariantMap{{QStringLiteral("name"), QStringLiteral("no source")}}};
    // The rows are changed in place; their number stays 10.
    DiskUsage::annotate(rows, volumes);
    ASSERT_EQ(rows.size(), 10);

    const QVariantMap system = rows.at(0).toMap();
    EXPECT_TRUE(system.value(QStringLiteral("windowsSystemVolume")).toBool());
    EXPECT_TRUE(system.value(QStringLiteral("usageKnown")).toBool());
    EXPECT_DOUBLE_EQ(system.value(QStringLiteral("usageRatio")).toDouble(), 0.75);
    EXPECT_EQ(system.value(QStringLiteral("usedBytes")).toLongLong(), 4096 * 750);
    EXPECT_EQ(system.value(QStringLiteral("freeBytes")).toLongLong(), 4096 * 250);
    EXPECT_EQ(system.value(QStringLiteral("usageTotalBytes")).toLongLong(), 4096 * 1000);
    EXPECT_EQ(system.value(QStringLiteral("usageText")).toString(), QStringLiteral("已使用 %1").arg(formatBytes(4096 * 750)));
    EXPECT_EQ(system.value(QStringLiteral("usageHint")).toString(),
              QStringLiteral("已使用 %1 · 空闲 %2\n文件系统总容量 %3（系统报告值）")
                  .arg(formatBytes(4096 * 750), formatBytes(4096 * 250), formatBytes(4096 * 1000)));
    EXPECT_EQ(system.value(QStringLiteral("name")).toString(), QStringLiteral("x"));  // other keys kept

    const QVariantMap empty = rows.at(1).toMap();
    EXPECT_TRUE(empty.value(QStringLiteral("usageKnown")).toBool());
    EXPECT_FALSE(empty.value(QStringLiteral("windowsSystemVolume")).toBool());
    EXPECT_DOUBLE_EQ(empty.value(QStringLiteral("usageRatio")).toDouble(), 0.0);
    // Row 5 shows the later /dev/sdz5 entry, free 90 rather than 10.
    EXPECT_EQ(rows.at(5).toMap().value(QStringLiteral("freeBytes")).toLongLong(), 90);
    // A mount point with a trailing slash names the same mount.
    EXPECT_TRUE(rows.at(8).toMap().value(QStringLiteral("usageKnown")).toBool());

    // Row indices whose sources match no usable volume: zero size, free above total, negative
    // free, case mismatch, partition key and a missing source.
    for (int i : {2, 3, 4, 6, 7, 9}) {
        const QVariantMap unknown = rows.at(i).toMap();
        EXPECT_FALSE(unknown.value(QStringLiteral("usageKnown")).toBool()) << i;
        EXPECT_FALSE(unknown.value(QStringLiteral("windowsSystemVolume")).toBool()) << i;
        EXPECT_EQ(unknown.value(QStringLiteral("usedBytes")).toLongLong(), -1) << i;
        EXPECT_EQ(unknown.value(QStringLiteral("freeBytes")).toLongLong(), -1) << i;
        EXPECT_EQ(unknown.value(QStringLiteral("usageTotalBytes")).toLongLong(), -1) << i;
        EXPECT_EQ(unknown.value(QStringLiteral("usageRatio")).toDouble(), 0.0) << i;
        EXPECT_EQ(unknown.value(QStringLiteral("usageText")).toString(), QStringLiteral("用量不可用")) << i;
        EXPECT_EQ(unknown.value(QStringLiteral("usageHint")).toString(),
                  QStringLiteral("未获得已挂载文件系统的用量信息。物理磁盘、未挂载或丢失分区不显示估算用量。"))
            << i;
    }
}

TEST(DiskUsage, SnapshotHasTheSystemVolumeAtRoot)
{
    int systemVolumes = 0;
    for (const VolumeUsage& v : DiskUsage::snapshot()) {
        // On the host, the system flag holds exactly for the volume mounted at "/", and exactly
        // one volume has it.
        EXPECT_EQ(v.systemVolume, v.rootPath == QLatin1String("/")) << v.rootPath.toStdString();
        systemVolumes += v.systemVolume ? 1 : 0;
    }
    ASSERT_EQ(systemVolumes, 1);

    // The row of the device mounted at "/" is the system volume, with the usage of that file system.
    QString rootDevice;
    for (const VolumeUsage& v : DiskUsage::snapshot()) {
        if (v.systemVolume)
            rootDevice = v.device;
    }
    // The root device's row, annotated with a fresh snapshot, must come out as the system volume
    // with known usage.
    QVariantList rows = {QVariantMap{{QStringLiteral("source"), rootDevice}}};
    DiskUsage::annotate(rows, DiskUsage::snapshot());
    EXPECT_TRUE(rows.at(0).toMap().value(QStringLiteral("windowsSystemVolume")).toBool());
    EXPECT_TRUE(rows.at(0).toMap().value(QStringLiteral("usageKnown")).toBool());
}

}  // namespace
}  // namespace recovery
