/*
 * Forwards each FileDialogs request to the matching static QFileDialog call with no parent window
 * and returns the chosen URL, which is empty when the user cancels.
 */
#include "native_file_dialogs.h"

#include <QFileDialog>

namespace recovery {

QUrl NativeFileDialogs::openFile(const QString& caption, const QUrl& preset, const QString& filter)
{
    return QFileDialog::getOpenFileUrl(nullptr, caption, preset, filter);
}

QUrl NativeFileDialogs::saveFile(const QString& caption, const QUrl& preset, const QString& filter)
{
    return QFileDialog::getSaveFileUrl(nullptr, caption, preset, filter);
}

QUrl NativeFileDialogs::existingDirectory(const QString& caption, const QUrl& preset)
{
    return QFileDialog::getExistingDirectoryUrl(nullptr, caption, preset, QFileDialog::ShowDirsOnly);
}

}  // namespace recovery
