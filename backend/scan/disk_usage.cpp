/*
 * Reads the usage figures of mounted file systems and copies them into scan-source rows. snapshot
 * lists the valid, ready volumes with their totals and marks the one mounted at the root path.
 * annotate indexes those volumes under the normalised form of both their mount point and their
 * mount source. It then looks up each row's "source" key under the same normalisation and writes
 * either the figures or a fixed set of unknown values. identity is the one rule both sides share,
 * so a row named by a device path can still meet a volume listed by its mount point.
 */
#include "disk_usage.h"

#include "scan_helpers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>
#include <QVariantMap>

namespace recovery {

QList<VolumeUsage> DiskUsage::snapshot()
{
    const QString systemRoot = QStorageInfo::root().rootPath();
    QList<VolumeUsage> volumes;
    for (const QStorageInfo& storage : QStorageInfo::mountedVolumes()) {
        // Volumes that are not valid or not ready are left out, so annotate reports no usage for
        // rows naming them.
        if (!storage.isValid() || !storage.isReady())
            continue;
        VolumeUsage volume;
        volume.rootPath = storage.rootPath();
        volume.device = QString::fromUtf8(storage.device());
        volume.bytesTotal = storage.bytesTotal();
        volume.bytesFree = storage.bytesFree();
        // An empty system root marks no volume, so a volume whose root path is also empty is not
        // taken for the system one.
        volume.systemVolume = !systemRoot.isEmpty() && volume.rootPath == systemRoot;
        volumes.append(volume);
    }
    return volumes;
}

// The name under which a row's source and a volume's mount point or mount source are matched.
// Paths are case-sensitive here; a trailing "/" is dropped, and a device path is resolved through
// its symlinks (/dev/mapper/x and /dev/disk/by-*/... name the same node as /dev/dm-0 or /dev/sdb1).
QString DiskUsage::identity(const QString& text)
{
    QString name = text;
    // At least one character is kept, so "/" stays "/" while "/mnt/x//" becomes "/mnt/x".
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    if (name.startsWith(QLatin1String("/dev/"))) {
        // canonicalFilePath is empty for a node that does not exist; the name is then kept as
        // written.
        const QString resolved = QFileInfo(name).canonicalFilePath();
        if (!resolved.isEmpty())
            name = resolved;
    }
    return name;
}

void DiskUsage::annotate(QVariantList& rows, const QList<VolumeUsage>& volumes)
{
    QHash<QString, VolumeUsage> byIdentity;
    for (const VolumeUsage& volume : volumes) {
        // Figures that cannot give a ratio between 0 and 1 are skipped, so the division below
        // never sees a zero total and used bytes are never negative.
        if (volume.bytesTotal <= 0 || volume.bytesFree < 0 || volume.bytesTotal < volume.bytesFree)
            continue;
        for (const QString& name : {volume.rootPath, volume.device}) {
            // QHash::insert overwrites, so a later volume with the same identity replaces an
            // earlier one.
            if (!name.isEmpty())
                byIdentity.insert(identity(name), volume);
        }
    }

    for (QVariant& entry : rows) {
        QVariantMap row = entry.toMap();
        const QString source = row.value(QStringLiteral("source")).toString();
        // An empty source is not looked up at all and takes the unknown branch.
        const auto found = source.isEmpty() ? byIdentity.constEnd() : byIdentity.constFind(identity(source));
        if (found != byIdentity.constEnd()) {
            const VolumeUsage& v = found.value();
            // Example: 500 GiB total and 120 GiB free give 380 GiB used and a usageRatio of 0.76.
            const qint64 used = v.bytesTotal - v.bytesFree;
            row.insert(QStringLiteral("windowsSystemVolume"), v.systemVolume);
            row.insert(QStringLiteral("usageKnown"), true);
            row.insert(QStringLiteral("usageRatio"), double(used) / double(v.bytesTotal));
            row.insert(QStringLiteral("usedBytes"), used);
            row.insert(QStringLiteral("freeBytes"), v.bytesFree);
            row.insert(QStringLiteral("usageTotalBytes"), v.bytesTotal);
            row.insert(QStringLiteral("usageText"),
                       QCoreApplication::translate("Recovery", "已使用 %1").arg(formatBytes(quint64(used))));
            row.insert(QStringLiteral("usageHint"),
                       QCoreApplication::translate("Recovery", "已使用 %1 · 空闲 %2\n文件系统总容量 %3（系统报告值）")
                           .arg(formatBytes(quint64(used)), formatBytes(quint64(v.bytesFree)),
                                formatBytes(quint64(v.bytesTotal))));
        } else {
            // Unmatched rows still get every key, with -1 byte counts and a zero ratio, so readers
            // never meet a missing key.
            row.insert(QStringLiteral("windowsSystemVolume"), false);
            row.insert(QStringLiteral("usageKnown"), false);
            row.insert(QStringLiteral("usageRatio"), 0.0);
            row.insert(QStringLiteral("usedBytes"), qint64(-1));
            row.insert(QStringLiteral("freeBytes"), qint64(-1));
            row.insert(QStringLiteral("usageTotalBytes"), qint64(-1));
            row.insert(QStringLiteral("usageText"), QCoreApplication::translate("Recovery", "用量不可用"));
            row.insert(QStringLiteral("usageHint"),
                       QCoreApplication::translate(
                           "Recovery",
                           "未获得已挂载文件系统的用量信息。物理磁盘、未挂载或丢失分区不显示估算用量。"));
        }
        // toMap gave a copy, so the edited row must be written back into the list.
        entry = row;
    }
}

}  // namespace recovery
