// The partition tables of the machine's disks, as scan sources.
//
// A partition is named everywhere by its key "partition:<disk>:<number>:<offset>:<length>:<identity>",
// where <disk> is the disk registry's number of the whole disk, <number> the kernel's partition
// number, offset and length are in bytes, and <identity> is the GPT unique partition GUID (lower case)
// or the MBR disk signature (lower-case hex). The catalogue lets a partition be scanned even when no
// mounted file system reaches it, and lets a scan be refused when the table changed since listing.
//
// PartitionCatalog keeps no state: every call asks the platform afresh. It only reads partition
// tables and sysfs; it never opens a partition for writing. All operations are thread-safe; they
// normally run on the engine service's worker thread (sourceDisk also on the user-interface thread).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace platform {
struct PartitionEntry;
}

namespace recovery {

struct PartitionSource {
    int disk = -1;           // disk registry number of the whole disk
    int number = 0;          // partition number (never 0 in the catalogue)
    quint64 offset = 0;      // start on the disk, in bytes
    quint64 length = 0;      // size in bytes (never 0 in the catalogue)
    QString identity;        // GPT partition GUID, or MBR disk signature in hex
    QString name;            // GPT partition name; empty for MBR
    QString typeLabel;       // translated "GPT 分区", "Linux 数据分区" or "MBR 分区"
    bool hidden = false;     // system partition that gets no source row of its own
    QStringList volumes;     // engine volume names (device paths) of file systems mounted on it
    QString node;            // device node of the partition, e.g. /dev/sdb2

    QString key() const;
    QString devicePath() const;
};

class PartitionCatalog {
public:
    // Every catalogued partition: disks in ascending registry number, partitions in table order.
    static QList<PartitionSource> enumerate();

    // The partition is still where the source says: its node is the same partition of the same disk
    // at the same offset and length, and a fresh read of the table gives the same key (identity).
    static bool isCurrent(const PartitionSource& source);

    // Disk number of a partition key or of a whole-disk device path; -1 otherwise.
    static int sourceDisk(const QString& source);

    // The device opened through the partition's node reports a size that fits the partition.
    static bool containsFileSystem(const PartitionSource& source, quint64 bytes);

    // Source rows for the partitions that no row lists yet (hidden ones never get one).
    static QVariantList missingRows(const QList<PartitionSource>& partitions, const QVariantList& rows);

    // Keys of the partitions that match a stored partition description exactly.
    static QStringList matchingSnapshotSources(const QList<PartitionSource>& partitions,
                                               const QVariantMap& description);

    // Pure part of enumerate: the catalogue entry for one table entry of disk `disk`, or nothing when
    // the entry is not catalogued (empty or extended-container types, number or length 0, a scheme
    // other than MBR or GPT). The node is left empty.
    static std::optional<PartitionSource> describe(int disk, const platform::PartitionEntry& entry);
};

}  // namespace recovery
