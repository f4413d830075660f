// User-chosen locations: the file dialogs, the access hooks, safe names for what is recovered, and the
// checks that keep recovered files and scan states off the disk being recovered.
//
// Everything is static and keeps no state, apart from the installed dialog implementation. Dialogs
// and the access hooks run on the user-interface thread; the checks on whichever thread calls them
// (the user-interface thread for the recovery destination, the worker for scan-state files); the
// name functions are pure.
//
// On Linux paths are compared case-sensitively, every check resolves symlinks before it decides, and
// names obey the file-system limits: a component is at most 255 bytes of UTF-8 and a path at most
// 4095 bytes, and a cut never splits a character.
#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

namespace recovery {

class FileDialogs;

// Outcome of the scan-state location check: at most one field is non-empty; both empty accepts.
struct ScanStateVerdict {
    QString refusal;  // the save must not happen
    QString risk;     // the save may happen only after the user accepted this text
};

class FileAccess {
public:
    // Installs the dialog implementation (not owned; null makes every dialog answer "cancelled").
    static void setDialogs(FileDialogs* dialogs);

    static QUrl chooseImage();
    static QUrl chooseDirectory();
    static QUrl chooseSaveScanState();
    static QUrl chooseScanState();

    // Where a platform grants access per chosen location; nothing to begin or end here.
    static bool startAccess(const QUrl& url);
    static void stopAccess(const QUrl& url);

    // path is folder itself or lies below it ("/" separators, exact comparison).
    static bool isWithin(const QString& folder, const QString& path);

    // A name that can be created as one path component: no separators, control or reserved
    // characters, not "." or "..", at most 180 UTF-16 units and 255 bytes of UTF-8.
    static QString safeName(QString name);

    // A relative folder path of safe components, "/"-separated: "." and ".." parts dropped, at most
    // 16 parts, and never longer than byteBudget bytes of UTF-8 (deeper parts are dropped).
    static QString safeRelativePath(const QString& path, qsizetype byteBudget = 4095);

    // Empty when the destination folder may receive bytes of recovered files, else the refusal text.
    static QString destinationError(const QString& source, bool image, const QString& destination,
                                    quint64 bytes);

    // Whether a scan-state file may be written at path for the given source.
    static ScanStateVerdict scanStateDestinationCheck(const QString& source, bool image, const QString& path);

    // The file a write to path would reach: absolute, symlinks followed (also a dangling last one),
    // its folder resolved. Empty when path is empty or relative, or the links loop.
    static QString resolveTarget(const QString& path);
};

// The longest prefix of text that fits in maxBytes bytes of UTF-8 without splitting a character.
QString fitUtf8(const QString& text, qsizetype maxBytes);

// Empty when folder is an existing writable folder (not a device path) on a writable volume with at
// least bytes available, else the refusal text.
QString directoryError(const QString& folder, quint64 bytes);

// The disk registry numbers that hold a source or path; empty when they cannot be told.
QSet<int> disksFor(const QString& text);

}  // namespace recovery
