/*
 * Keeps a flat list model of folder paths with per-folder file counts, fed by batched deltas.
 * addPaths adds each path's delta to every ancestor prefix in pending_ and starts a 150 ms
 * single-shot timer. flush then applies all pending deltas at once: it appends rows for folders
 * that gain files and removes or refreshes existing rows. counts_ holds a key for exactly the
 * paths in rows_, which is how flush tells new folders from known ones.
 */
#include "directory_model.h"

namespace recovery {

DirectoryModel::DirectoryModel(QObject* parent) : QAbstractListModel(parent)
{
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(150);
    connect(&flushTimer_, &QTimer::timeout, this, &DirectoryModel::flush);
}

int DirectoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant DirectoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.row() >= rows_.size())
        return {};
    const QString& path = rows_[index.row()];
    switch (role) {
    case LabelRole:
        // The part after the last slash; for a top-level path lastIndexOf gives -1 and the whole
        // path is the label.
        return path.mid(path.lastIndexOf(u'/') + 1);
    case PathRole:
        return path;
    case DepthRole:
        // Depth is the number of slashes, so "a" is 0 and "a/b" is 1.
        return qint64(path.count(u'/'));
    case CountRole:
        return counts_.value(path, 0);
    }
    return {};
}

QHash<int, QByteArray> DirectoryModel::roleNames() const
{
    return {{LabelRole, "label"}, {PathRole, "path"}, {DepthRole, "depth"}, {CountRole, "count"}};
}

void DirectoryModel::addPaths(const QHash<QString, int>& deltas)
{
    for (auto it = deltas.cbegin(); it != deltas.cend(); ++it) {
        if (it.value() == 0)
            continue;
        QString prefix;
        // Empty parts are skipped, so "/a//b" and "a/b" add to the same prefixes a and a/b.
        for (const QStringView part : QStringView(it.key()).split(u'/', Qt::SkipEmptyParts)) {
            if (!prefix.isEmpty())
                prefix += u'/';
            prefix += part;
            pending_[prefix] += it.value();
        }
    }
    // Calls that arrive within the interval are coalesced: a running timer is not restarted.
    if (!pending_.isEmpty() && !flushTimer_.isActive())
        flushTimer_.start();
}

void DirectoryModel::flush()
{
    flushTimer_.stop();
    if (pending_.isEmpty())
        return;

    QStringList added;
    for (auto it = pending_.cbegin(); it != pending_.cend(); ++it) {
        if (it.value() > 0 && !counts_.contains(it.key()))
            added.append(it.key());
    }
    // New rows go after the old ones in pending_'s iteration order; only rows below old are
    // checked afterwards for removal or change.
    const int old = int(rows_.size());
    if (!added.isEmpty())
        beginInsertRows(QModelIndex(), old, old + int(added.size()) - 1);
    for (auto it = pending_.cbegin(); it != pending_.cend(); ++it) {
        // A folder without a row that does not gain files gets no count: with deltas that do not add
        // up, such a count would otherwise stay behind and keep the folder from ever getting a row.
        if (it.value() > 0 || (it.value() < 0 && counts_.contains(it.key())))
            counts_[it.key()] += it.value();
    }
    if (!added.isEmpty()) {
        rows_.append(added);
        endInsertRows();
    }

    // Removals and changes from the highest old row down, one notice per run of neighbouring rows, so
    // that the lower row numbers stay valid.
    const auto empty = [this](int row) { return counts_.value(rows_[row], 0) <= 0; };
    const auto changed = [this](int row) { return pending_.value(rows_[row], 0) != 0; };
    // Walking down keeps the lower indexes valid after each removal. With old rows 0..4 where rows
    // 3 and 4 are empty, there is one removal of 3..4, and the walk continues at row 2.
    for (int i = old - 1; i >= 0;) {
        int first = i;
        if (empty(i)) {
            while (first > 0 && empty(first - 1))
                --first;
            beginRemoveRows(QModelIndex(), first, i);
            for (int row = first; row <= i; ++row)
                counts_.remove(rows_[row]);
            rows_.remove(first, i - first + 1);
            endRemoveRows();
        } else if (changed(i)) {
            while (first > 0 && !empty(first - 1) && changed(first - 1))
                --first;
            emit dataChanged(index(first), index(i), {CountRole});
        }
        // Jumps past the whole run just handled.
        i = first - 1;
    }
    pending_.clear();
}

void DirectoryModel::clear()
{
    flushTimer_.stop();
    beginResetModel();
    rows_.clear();
    counts_.clear();
    pending_.clear();
    endResetModel();
}

}  // namespace recovery
