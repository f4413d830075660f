// The platform's native file dialogs behind the FileDialogs seam. Needs a QApplication; every call
// runs a modal dialog with no parent window on the user-interface thread.
#pragma once

#include "file_dialogs.h"

namespace recovery {

class NativeFileDialogs final : public FileDialogs {
public:
    QUrl openFile(const QString& caption, const QUrl& preset, const QString& filter) override;
    QUrl saveFile(const QString& caption, const QUrl& preset, const QString& filter) override;
    QUrl existingDirectory(const QString& caption, const QUrl& preset) override;
};

}  // namespace recovery
