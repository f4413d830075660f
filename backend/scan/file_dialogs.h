// The one seam through which the back end asks the user for a file or folder.
//
// FileAccess opens every dialog through the FileDialogs object installed with
// FileAccess::setDialogs; the application installs the native implementation (NativeFileDialogs, in
// the dialogs/ library) at start-up, tests install one that answers without a window. Dialogs run on
// the user-interface thread only.
#pragma once

#include <QString>
#include <QUrl>

namespace recovery {

class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // Each returns the chosen location, or an empty URL when the user cancelled.
    virtual QUrl openFile(const QString& caption, const QUrl& preset, const QString& filter) = 0;
    virtual QUrl saveFile(const QString& caption, const QUrl& preset, const QString& filter) = 0;
    virtual QUrl existingDirectory(const QString& caption, const QUrl& preset) = 0;
};

}  // namespace recovery
