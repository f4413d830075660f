// The found-file record that the engine service sends to the result models, and the batch it
// travels in. Plain values: copied and moved member by member, safe to hand across threads.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace recovery {

struct RecoveredFile {
    int id = -1;         // index of the file's handle in the engine service; stable until its reset
    QString name;        // file name as the scanning engine reports it
    QString path;        // folder, "/"-separated, no empty parts, no file name; "丢失路径" when unknown
    QString extension;   // lower-case suffix of the name without the dot, possibly empty
    QString category;    // categoryFor(extension)
    QString modified;    // modification time as display text; empty when unknown
    QString thumbnail;   // always empty from the engine service; the file model fills it
    quint64 bytes = 0;   // file size
    bool deleted = false;
};

using FileBatch = QList<RecoveredFile>;

}  // namespace recovery

Q_DECLARE_METATYPE(recovery::RecoveredFile)
