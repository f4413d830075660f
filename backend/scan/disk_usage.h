// Usage figures of mounted file systems, written into scan-source rows.
//
// Static operations only; nothing is cached, every call reads the mount table afresh. Runs on the
// engine service's worker thread (any thread is fine: no shared state).
#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

namespace recovery {

// One mounted file system as the usage snapshot sees it.
struct VolumeUsage {
    QString rootPath;        // mount point
    QString device;          // mount source, e.g. /dev/sdb1
    qint64 bytesTotal = 0;   // file-system size
    qint64 bytesFree = 0;    // all free bytes, reserved blocks included
    bool systemVolume = false;  // mounted at "/"
};

class DiskUsage {
public:
    // The mounted file systems that are valid and ready, in mount-table order.
    static QList<VolumeUsage> snapshot();

    // Writes the usage keys (windowsSystemVolume, usageKnown, usageRatio, usedBytes, freeBytes,
    // usageTotalBytes, usageText, usageHint) into every row; a row matches a volume by its source.
    static void annotate(QVariantList& rows, const QList<VolumeUsage>& volumes);

private:
    static QString identity(const QString& text);
};

}  // namespace recovery
