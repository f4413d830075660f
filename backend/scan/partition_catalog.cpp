/*
 * Builds the partition catalogue from the platform's disk list and sysfs partition entries, and
 * parses partition keys back to disk numbers. enumerate sorts the disks and turns each table entry
 * into a PartitionSource through describe. It then confirms the entry's device node through sysfs
 * and records that node as a volume when it is mounted; an entry that fails any step is dropped.
 * isCurrent repeats the whole enumeration and compares node and key, while missingRows and
 * matchingSnapshotSources work only on the list they are given.
 */
#include "partition_catalog.h"

#include "scan_helpers.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include "disk_registry.h"
#include "mount_table.h"
#include "partition_table.h"
#include "storage_paths.h"

namespace recovery {
namespace {

// Built once on first use, so every sourceDisk call shares one compiled pattern. Capture 1 is the
// disk; number and length must be non-zero without leading zeros, offset may be 0, and identity is
// letters, digits and hyphens. For example "partition:2:1:1048576:524288:abc-1" matches with disk
// 2.
const QRegularExpression& keyPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^partition:([0-9]+):[1-9][0-9]*:[0-9]+:[1-9][0-9]*:[a-zA-Z0-9-]+$"));
    return pattern;
}

// The comparison is exact, so describe lowers the type GUID first; a partition of these types gets
// hidden set and no row of its own in missingRows.
bool isHiddenGptType(const QString& type)
{
    return type == QLatin1String("c12a7328-f81f-11d2-ba4b-00a0c93ec93b")     // EFI system
           || type == QLatin1String("e3c9e316-0b5c-4db8-817d-f92df00215ae")  // Microsoft reserved
           || type == QLatin1String("de94bba4-06d1-4d40-a16a-bfd50179d6ac"); // recovery environment
}

// The kernel names a partition after its disk, with "p" between when the disk name ends in a digit
// (sda1, nvme0n1p1, loop3p1). The name is confirmed through sysfs.
QString partitionNode(const platform::DiskInfo& disk, int number)
{
    const QString base = QString::fromStdString(disk.sysName);
    if (base.isEmpty())
        return {};
    const QString sys = QString::fromStdString(platform::sysRoot()) + QStringLiteral("/class/block/");
    const bool digit = base.back().isDigit();
    // Both spellings are tried, the expected one first: for disk "sda" and number 1 the candidates
    // are sda1 then sdap1, and for "nvme0n1" they are nvme0n1p1 then nvme0n11. A candidate counts
    // only when its sysfs partition file reads exactly the number.
    for (const QString& name : {base + (digit ? QStringLiteral("p") : QString()) + QString::number(number),
                                base + (digit ? QString() : QStringLiteral("p")) + QString::number(number)}) {
        QFile file(sys + name + QStringLiteral("/partition"));
        if (file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == QByteArray::number(number))
            return QStringLiteral("/dev/") + name;
    }
    return {};
}

}  // namespace

QString PartitionSource::key() const
{
    // Each arg fills the lowest remaining placeholder, so the fields appear in the documented
    // order; the result must match keyPattern for sourceDisk to parse it.
    return QStringLiteral("partition:%1:%2:%3:%4:%5")
        .arg(disk)
        .arg(number)
        .arg(offset)
        .arg(length)
        .arg(identity);
}

QString PartitionSource::devicePath() const
{
    return node;
}

std::optional<PartitionSource> PartitionCatalog::describe(int disk, const platform::PartitionEntry& entry)
{
    if (entry.number <= 0 || entry.lengthBytes == 0)
        return std::nullopt;
    PartitionSource source;
    source.disk = disk;
    source.number = entry.number;
    source.offset = entry.startBytes;
    source.length = entry.lengthBytes;
    if (entry.scheme == "gpt") {
        const QString type = QString::fromStdString(entry.gptTypeGuid).toLower();
        source.identity = QString::fromStdString(entry.gptPartGuid).toLower();
        source.hidden = isHiddenGptType(type);
        // The reader stops at the first NUL; the entry holds at most 36 UTF-16 units.
        source.name = QString::fromUtf8(entry.gptName.data(), qsizetype(entry.gptName.size())).left(36);
        source.typeLabel = type == QLatin1String("0fc63daf-8483-4772-8e79-3d69d8477de4")
                               ? QCoreApplication::translate("Recovery", "Linux 数据分区")
                               : QCoreApplication::translate("Recovery", "GPT 分区");
    } else if (entry.scheme == "mbr") {
        const quint8 type = entry.mbrType;
        // Extended containers and these type codes get no source; every other MBR type is
        // catalogued.
        if (entry.extendedContainer || type == 0x00 || type == 0x05 || type == 0x0F || type == 0x85)
            return std::nullopt;
        // The disk signature is the same for every partition of the disk, so on MBR only the
        // number, offset and length in the key tell its partitions apart.
        source.identity = QString::number(entry.mbrSignature, 16);
        source.hidden = type == 0xEF || type == 0x27;
        source.typeLabel = QCoreApplication::translate("Recovery", "MBR 分区");
    } else {
        return std::nullopt;
    }
    return source;
}

bool PartitionCatalog::containsFileSystem(const PartitionSource& source, quint64 bytes)
{
    // Zero bytes is refused; otherwise the size fits when it does not exceed the partition, e.g.
    // length 1000 accepts 1000 and refuses 1001.
    return bytes != 0 && source.length >= bytes;
}

QVariantList PartitionCatalog::missingRows(const QList<PartitionSource>& partitions, const QVariantList& rows)
{
    // Sources and device paths are compared exactly: Linux paths are case-sensitive and keys are
    // written in lower case by construction.
    QSet<QString> listed;
    for (const QVariant& row : rows)
        listed.insert(row.toMap().value(QStringLiteral("source")).toString());

    QVariantList added;
    for (const PartitionSource& partition : partitions) {
        if (partition.hidden || partition.disk < 0 || partition.number <= 0 || partition.length == 0
            || partition.identity.isEmpty())
            continue;
        const QString key = partition.key();
        bool already = listed.contains(key);
        // A partition already shown under a mounted volume's device path gets no second row.
        for (const QString& volume : partition.volumes)
            already = already || listed.contains(volume);
        if (already)
            continue;
        // Inserting the key also stops a repeated entry later in partitions from adding a second
        // row.
        listed.insert(key);
        QString label = partition.name.trimmed();
        if (label.isEmpty())
            label = QCoreApplication::translate("Recovery", "未挂载分区");
        QVariantMap row;
        row.insert(QStringLiteral("name"), QCoreApplication::translate("Recovery", "%1 · 磁盘 %2 / 分区 %3")
                                               .arg(label, QString::number(partition.disk),
                                                    QString::number(partition.number)));
        row.insert(QStringLiteral("source"), key);
        row.insert(QStringLiteral("size"), formatBytes(partition.length));
        row.insert(QStringLiteral("filesystem"), partition.typeLabel);
        row.insert(QStringLiteral("image"), false);
        row.insert(QStringLiteral("partition"), true);
        added.append(row);
    }
    return added;
}

QStringList PartitionCatalog::matchingSnapshotSources(const QList<PartitionSource>& partitions,
                                                      const QVariantMap& description)
{
    const QString identity = description.value(QStringLiteral("identity")).toString();
    if (identity.isEmpty())
        return {};
    const QString offset = description.value(QStringLiteral("offset")).toString();
    const QString length = description.value(QStringLiteral("length")).toString();
    QStringList keys;
    for (const PartitionSource& partition : partitions) {
        // Offset and length are compared as decimal text, so the description must hold values
        // whose toString gives the same digits, e.g. "1048576".
        if (partition.identity == identity && offset == QString::number(partition.offset)
            && length == QString::number(partition.length))
            keys.append(partition.key());
    }
    keys.removeDuplicates();
    return keys;
}

int PartitionCatalog::sourceDisk(const QString& source)
{
    const QRegularExpressionMatch match = keyPattern().match(source);
    if (match.hasMatch()) {
        bool ok = false;
        // toInt fails on a value too large for int, and the source is then treated as having no
        // disk.
        const int disk = match.captured(1).toInt(&ok, 10);
        return ok ? disk : -1;
    }
    // A whole disk is named by its device path (/dev/sdb, /dev/loop3), as the engine lists it.
    if (source.startsWith(QLatin1String("/dev/"))) {
        if (const std::optional<int> number = platform::diskNumberOf(source.toStdString()))
            return *number;
    }
    return -1;
}

QList<PartitionSource> PartitionCatalog::enumerate()
{
    QList<PartitionSource> catalogue;
    std::vector<platform::DiskInfo> disks = platform::enumerateDisks();
    // Sorting gives the ascending disk order; the partitions of each disk keep the order
    // sysfsPartitions returns.
    std::sort(disks.begin(), disks.end(),
              [](const platform::DiskInfo& a, const platform::DiskInfo& b) { return a.number < b.number; });
    for (const platform::DiskInfo& disk : disks) {
        // A disk without a registry number cannot appear in a key, so its partitions are left out.
        if (disk.number < 0)
            continue;
        for (const platform::PartitionEntry& entry : platform::sysfsPartitions(disk)) {
            std::optional<PartitionSource> source = describe(disk.number, entry);
            if (!source)
                continue;
            source->node = partitionNode(disk, entry.number);
            if (source->node.isEmpty())
                continue;
            // A mounted file system on the partition is listed by the engine under the node's path.
            if (platform::mountOf(source->node.toStdString()))
                source->volumes.append(source->node);
            catalogue.append(*source);
        }
    }
    return catalogue;
}

bool PartitionCatalog::isCurrent(const PartitionSource& source)
{
    if (source.node.isEmpty() || !QFileInfo(source.node).exists())
        return false;
    // A fresh read of the kernel's partitions and of the table itself: the same node must still be the
    // same partition (number, offset, length) of the same disk with the same GUID or disk signature.
    const QString key = source.key();
    // A full fresh enumeration in which both node and key must match. A partition that was moved,
    // resized, renumbered or given a new GUID fails, and so does a node that now holds another
    // partition.
    for (const PartitionSource& present : enumerate()) {
        if (present.node == source.node && present.key() == key)
            return true;
    }
    return false;
}

}  // namespace recovery
