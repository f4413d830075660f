// The start-up steps of the application shell that touch the machine: the single-instance lock, the
// per-user data folder with the engine's configuration files, and the hook that runs when a task
// finishes. Kept apart from main so each can be tested on a temporary folder.
#pragma once

#include <QString>

class QLockFile;
class QObject;

namespace recovery {

namespace services {
class ClientSettings;
}

enum class InstanceLock {
    Taken,             // this is the only instance
    HeldByAnother,     // another instance of this user runs
    FolderUnwritable,  // the lock file cannot be made: the data folder is not writable
};

// Tries the lock once, without waiting, and tells a running instance from a folder it cannot write.
InstanceLock takeInstanceLock(QLockFile& lock);

// Copies the built-in "DeepConfig.txt" and "Feature.txt" of ":/config/" into folder + "/Data",
// replacing older copies at every start ("UserFeature.txt" is the user's and never written), and makes
// folder the current directory: the engine opens its files by paths relative to it. Failures are not
// fatal: the engine then works with what it finds there.
void prepareDataFolder(const QString& folder);

// Runs when the controller finishes a scan or a recovery: records the diagnostics event and, after a
// recovery that copied files, opens the destination folder when the preference asks for it.
void onTaskFinished(QObject* controller, services::ClientSettings& preferences);

}  // namespace recovery
