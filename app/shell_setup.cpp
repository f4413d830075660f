/*
 * Carries out the start-up steps that main calls in a fixed order: the lock first, then the data
 * folder once the lock is held, then the task hook on each finished task. The hook reaches the
 * controller only through its "state" and "success" properties and an openDestination method
 * invoked by name, so any QObject that has these will do.
 */
#include "shell_setup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QVariant>

#include "client_settings.h"

// The built-in engine configuration files, compiled into this library under ":/config/".
static void initConfigResources()
{
    Q_INIT_RESOURCE(scan_config);
}

namespace recovery {

InstanceLock takeInstanceLock(QLockFile& lock)
{
    if (lock.tryLock(0))
        return InstanceLock::Taken;
    // Only a lock held by another process counts as a running instance; a permission error or any
    // other error means the lock file cannot be made.
    if (lock.error() == QLockFile::LockFailedError)
        return InstanceLock::HeldByAnother;
    return InstanceLock::FolderUnwritable;
}

void prepareDataFolder(const QString& folder)
{
    initConfigResources();
    const QString data = folder + QStringLiteral("/Data");
    QDir().mkpath(data);
    for (const char* name : {"DeepConfig.txt", "Feature.txt"}) {
        QFile source(QStringLiteral(":/config/") + QLatin1String(name));
        if (!source.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = source.readAll();
        QFile target(data + QLatin1Char('/') + QLatin1String(name));
        if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
            continue;
        target.write(bytes);
    }
    // The copies above use absolute paths, so the working directory changes only after they are in
    // place.
    QDir::setCurrent(folder);
}

void onTaskFinished(QObject* controller, services::ClientSettings& preferences)
{
    const bool recovered = controller->property("state").toString() == QLatin1String("recovered");
    preferences.recordEvent(recovered ? QStringLiteral("recovery.completed") : QStringLiteral("scan.completed"));
    // A recovery with a success count of 0 opens nothing.
    if (recovered && preferences.openAfterSave() && controller->property("success").toInt() > 0)
        QMetaObject::invokeMethod(controller, "openDestination");
}

}  // namespace recovery
