// The folder tree of the results page as a flat list: one row per folder path prefix under which the
// file model holds at least one file, with the number of files in that folder and below it.
//
// Fed only by the file model's per-folder path deltas: each delta is spread to every prefix of its
// path and summed for up to 150 ms (a later batch joins the running window instead of restarting it),
// then one flush appends new folders at the end, announces count changes in runs of neighbouring rows
// and removes folders that became empty. Rows stay in order of first appearance; the order the user
// sees comes from DirectoryNavigation. Used only on the user-interface thread.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QStringList>
#include <QTimer>

namespace recovery {

class DirectoryModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { LabelRole = Qt::UserRole + 1, PathRole, DepthRole, CountRole };

    explicit DirectoryModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Folder path of a row (0 <= row < rowCount()), for the navigation order without data()'s copies.
    const QString& pathAt(int row) const { return rows_[row]; }

    // Receiver of FileModel::pathsChanged: folder path -> net change of its number of files.
    void addPaths(const QHash<QString, int>& deltas);
    // Applies the pending sums at once (the controller calls it when a scan or a scan-state load ends).
    void flush();
    // Receiver of the file model's reset.
    void clear();

private:
    QStringList rows_;
    QHash<QString, int> counts_;
    QHash<QString, int> pending_;
    QTimer flushTimer_;
};

}  // namespace recovery
