// The engine service: the back end's only user of the scanning engine.
//
// Threading and ownership: the workflow controller creates one instance with no parent, moves it to
// its worker thread for the whole run and lets it be deleted there when the thread finishes. Every
// slot runs to its end on that worker thread (the controller queues them); signals are emitted there
// and reach the user-interface thread queued. The engine creates no threads: every engine call made by
// this object runs on the worker.
//
// The class is spread over several source files, one per concern (recovery_engine_sources.cpp lists
// the scan sources); the scan run, batches, previews, resume and the recovery copy add theirs.
#pragma once

#include <QList>
#include <QObject>
#include <QVariantList>

#include "partition_catalog.h"

namespace recovery {

class RecoveryEngine : public QObject {
    Q_OBJECT

public:
    RecoveryEngine();
    ~RecoveryEngine() override;

    RecoveryEngine(const RecoveryEngine&) = delete;
    RecoveryEngine& operator=(const RecoveryEngine&) = delete;

public slots:
    // Lists the scan sources as device rows and always ends with devicesReady.
    void enumerate();

signals:
    // Each element is a device row (a QVariantMap with at least "name" and "source").
    void devicesReady(QVariantList devices);

private:
    // Rows of the engine's local devices (image devices left out), in the enumerator's order.
    QVariantList engineDeviceRows();

    QList<PartitionSource> m_partitions;  // partitions listed by the last enumerate
};

}  // namespace recovery
