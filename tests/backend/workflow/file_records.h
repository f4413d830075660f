// Found-file records as the engine service sends them, for the model tests.
#pragma once

#include <QFileInfo>

#include "recovered_file.h"
#include "scan_helpers.h"

inline recovery::RecoveredFile foundFile(int id, const QString& name, const QString& path, quint64 bytes = 1,
                                         bool deleted = false)
{
    recovery::RecoveredFile file;
    file.id = id;
    file.name = name;
    file.path = path;
    file.extension = QFileInfo(name).suffix().toLower();
    file.category = recovery::categoryFor(file.extension);
    file.modified = QStringLiteral("2024-03-01 10:00");
    file.bytes = bytes;
    file.deleted = deleted;
    return file;
}

// The same record with one change made by `edit`.
template <typename Edit> recovery::RecoveredFile changed(recovery::RecoveredFile file, Edit edit)
{
    edit(file);
    return file;
}
