// RecoveryEngine: the scan sources offered on the source page.
#include "recovery_engine.h"
#include "recovery_engine_text.h"

#include "disk_usage.h"
#include "scan_helpers.h"

#include <QVariantMap>

#include "kx_device_enum.h"

namespace recovery {

// Returns one row per local device, skipping the three image kinds. Each row holds the show name,
// the device name as "source", the formatted size, the filesystem name and image=false. It returns
// an empty list when the enumerator or its device list is unavailable.
QVariantList RecoveryEngine::engineDeviceRows()
{
    QVariantList rows;
    IBDeviceEnum* devices = KXDeviceEnum::GetInstance();
    if (!devices)
        return rows;
    // The enumerator is refreshed before its list is read, so each call reflects the devices
    // present at that moment.
    devices->EnumLocalDevice();
    BList<IBDevice*>* list = nullptr;
    if (!devices->GetDeivceList(&list) || !list)
        return rows;
    // The count is read again on every step: the list is the enumerator's live snapshot.
    for (u32 i = 0; i < list->Count(); ++i) {
        IBDevice* device = list->Get(i);
        if (!device)
            continue;
        const BDeviceType kind = device->GetType();
        if (kind == BDT_IMAGE || kind == BDT_DISK_IMAGE || kind == BDT_VOLUME_IMAGE)
            continue;
        QVariantMap row;
        row.insert(QStringLiteral("name"), toQString(device->GetShowName()));
        row.insert(QStringLiteral("source"), toQString(device->GetName()));
        row.insert(QStringLiteral("size"), formatBytes(device->GetSize()));
        row.insert(QStringLiteral("filesystem"), toQString(device->GetFileSystemName(BFS_UNKNOWN)));
        row.insert(QStringLiteral("image"), false);
        rows.append(row);
    }
    return rows;
}

void RecoveryEngine::enumerate()
{
    QVariantList rows = engineDeviceRows();
    // The catalogue is kept in m_partitions. The rows that missingRows returns for it, given the
    // device rows, are appended, and DiskUsage annotates every row before devicesReady is emitted.
    m_partitions = PartitionCatalog::enumerate();
    rows.append(PartitionCatalog::missingRows(m_partitions, rows));
    DiskUsage::annotate(rows, DiskUsage::snapshot());
    emit devicesReady(rows);
}

}  // namespace recovery
