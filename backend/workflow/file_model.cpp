/*
 * Holds a scan's recovered files as a flat list model of compact rows. Each row keeps its id, size
 * and flags inline, keeps its name and modified texts as slices of one append-only text buffer,
 * and points by index into interned tables of paths and extensions. Each row is counted into
 * groups: its category, its extension regardless of case, deleted or existing, and every folder
 * from its deepest one up to the top. Each group holds member and selected counts, so group sizes
 * and check states need no pass over the rows. Batches arrive through append and refresh, which
 * also announce per-folder path deltas, and group counters must move with every change of a row's
 * grouping fields or selection.
 */
#include "file_model.h"

#include <QSet>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

#include "scan_helpers.h"

namespace recovery {

namespace {

// The four group kinds that findGroup and selectGroup understand, written with the same texts the
// file filter uses for its file sets.
const QString kCategory = QStringLiteral("category");
const QString kExtension = QStringLiteral("extension");
const QString kDeleted = QStringLiteral("deleted");
const QString kPath = QStringLiteral("path");

// Text lengths are stored as quint32, so a longer text keeps a cut length; storeTexts appends only
// that many characters, which keeps later offsets consistent.
quint32 clampedLength(qsizetype length)
{
    return quint32(std::min<qsizetype>(length, std::numeric_limits<quint32>::max()));
}

}  // namespace

// The scope starts as every category, with bit i standing for fileCategories()[i]; with five
// categories, (1 << 5) - 1 gives 0b11111.
FileModel::FileModel(QObject* parent) : QAbstractListModel(parent)
{
    categoryScope_ = fileCategories();
    scopeMask_ = (1u << fileCategories().size()) - 1;
}

// A flat list: only top-level rows in column 0 get an index, so a tree view finds no children.
QModelIndex FileModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || column != 0 || row < 0 || row >= rows_.size())
        return {};
    return createIndex(row, column);
}

int FileModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant FileModel::data(const QModelIndex& index, int role) const
{
    // Roles outside the model's range are turned away before any row is read.
    if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size() || role < FileIdRole
        || role > FilterMetadataRole)
        return {};
    const int row = index.row();
    const Row& r = rows_[row];
    switch (role) {
    case FileIdRole:
        return r.id;
    case FileNameRole:
    // The filter role answers with the name, so a filter that reads data() by that role matches on
    // names.
    case FilterMetadataRole:
        return nameAt(row).toString();
    case FilePathRole:
        return pathAt(row);
    case ExtensionRole:
        return extensionAt(row);
    case CategoryRole:
        return categoryAt(row);
    case BytesRole:
        return QVariant::fromValue<quint64>(r.bytes);
    case SizeTextRole:
        return formatBytes(r.bytes);
    case ModifiedRole:
        return modifiedAt(r).toString();
    case ThumbnailRole:
        // Only files with a thumbnail have an entry; the others get an empty text from value().
        return thumbnails_.value(r.id);
    case ChosenRole:
        return r.selected;
    case DeletedRole:
        return r.deleted;
    }
    return {};
}

QHash<int, QByteArray> FileModel::roleNames() const
{
    return {
        {FileIdRole, "fileId"},       {FileNameRole, "fileName"},   {FilePathRole, "filePath"},
        {ExtensionRole, "extension"}, {CategoryRole, "category"},   {BytesRole, "bytes"},
        {SizeTextRole, "sizeText"},   {ModifiedRole, "modified"},   {ThumbnailRole, "thumbnail"},
        {ChosenRole, "chosen"},       {DeletedRole, "deleted"},     {FilterMetadataRole, "filterMetadata"},
    };
}

QString FileModel::selectedSize() const
{
    return formatBytes(selectionBytes_);
}

// No bounds check: row must be valid. The view points into textStore_, so hold it only until the
// next append to the buffer or a clear, either of which may move the text.
QStringView FileModel::nameAt(int row) const
{
    const Row& r = rows_[row];
    return QStringView(textStore_).mid(r.text, r.nameLength);
}

QStringView FileModel::modifiedAt(const Row& row) const
{
    // The modified text is stored right after the name, so it starts where the name ends.
    return QStringView(textStore_).mid(row.text + row.nameLength, row.modifiedLength);
}

const QString& FileModel::categoryAt(int row) const
{
    return fileCategories()[rows_[row].category];
}

RecoveredFile FileModel::fileAt(int row) const
{
    const Row& r = rows_[row];
    RecoveredFile file;
    file.id = r.id;
    file.name = nameAt(row).toString();
    file.path = pathAt(row);
    file.extension = extensionAt(row);
    file.category = categoryAt(row);
    file.modified = modifiedAt(r).toString();
    file.thumbnail = thumbnails_.value(r.id);
    file.bytes = r.bytes;
    file.deleted = r.deleted;
    return file;
}

// --- shared tables -------------------------------------------------------------------------------------

int FileModel::categoryIndex(const QString& category) const
{
    return int(fileCategories().indexOf(category));
}

int FileModel::internFolder(const QString& path, int parent)
{
    // A known folder keeps the index and parent it was given first. New folders take the next
    // index, and internPath interns the shallowest prefix first, so a parent always has a lower
    // index than its subfolders.
    const auto found = folderByPath_.constFind(path);
    if (found != folderByPath_.constEnd())
        return *found;
    const int index = int(folders_.size());
    folders_.append(Folder{path, parent, {}});
    folderByPath_.insert(path, index);
    return index;
}

int FileModel::internPath(const QString& path)
{
    const auto found = pathByText_.constFind(path);
    if (found != pathByText_.constEnd())
        return *found;
    // The folder groups are the leading parts of the path with empty parts dropped, shallowest first.
    int folder = -1;
    QString prefix;
    // Example: "/a//b/" yields the parts "a" and "b", so it creates folders "a" (parent -1) and
    // "a/b" (parent "a"). A path of "" or "/" has no parts and no folder group.
    for (const QStringView part : QStringView(path).split(u'/', Qt::SkipEmptyParts)) {
        if (!prefix.isEmpty())
            prefix += u'/';
        prefix += part;
        folder = internFolder(prefix, folder);
    }
    const int index = int(paths_.size());
    // A well-formed path is its own deepest folder: share one text between the two tables.
    paths_.append(PathText{folder >= 0 && folders_[folder].path == path ? folders_[folder].path : path, folder});
    // The key is the stored text itself, so the hash and the table share one copy.
    pathByText_.insert(paths_.last().text, index);
    return index;
}

int FileModel::internExtension(const QString& extension)
{
    const auto found = extensionByText_.constFind(extension);
    if (found != extensionByText_.constEnd())
        return *found;
    // Extensions are interned by exact text but grouped by lower case: "JPG" and "jpg" are two
    // entries in one group, and findGroup lowers its value to match.
    const QString key = extension.toLower();
    int group = extensionGroupByKey_.value(key, -1);
    if (group < 0) {
        group = int(extensionGroups_.size());
        extensionGroups_.append(Counter{});
        extensionGroupByKey_.insert(key, group);
    }
    const int index = int(extensions_.size());
    extensions_.append(ExtensionText{extension, group});
    extensionByText_.insert(extension, index);
    return index;
}

void FileModel::storeTexts(Row& row, const QString& name, const QString& modified)
{
    // Texts are only appended; a refresh that renames a file leaves its old texts behind until the
    // model is emptied, which is rare and bounded by the number of refreshed records.
    row.text = textStore_.size();
    // The lengths are clamped before appending so that offset plus length never runs past the
    // stored characters.
    row.nameLength = clampedLength(name.size());
    row.modifiedLength = clampedLength(modified.size());
    textStore_.append(QStringView(name).left(row.nameLength));
    textStore_.append(QStringView(modified).left(row.modifiedLength));
}

FileModel::Row FileModel::makeRow(const RecoveredFile& file, int category)
{
    // Builds the row and its interned texts only; the caller sets idIndex_ and adds the row to its
    // groups.
    Row row;
    row.id = file.id;
    row.bytes = file.bytes;
    row.deleted = file.deleted;
    row.category = quint8(category);
    row.path = internPath(file.path);
    row.extension = internExtension(file.extension);
    storeTexts(row, file.name, file.modified);
    if (!file.thumbnail.isEmpty())
        thumbnails_.insert(file.id, file.thumbnail);
    return row;
}

// --- groups --------------------------------------------------------------------------------------------

template <typename Fn> void FileModel::forEachGroup(const Row& row, Fn&& fn)
{
    // Example: a file under "a/b/c" counts into its category, its extension group, one deleted
    // group and the folders "a/b/c", "a/b" and "a".
    fn(categoryGroups_[row.category]);
    fn(extensionGroups_[extensions_[row.extension].group]);
    fn(deletedGroups_[row.deleted ? 1 : 0]);
    for (int folder = paths_[row.path].folder; folder >= 0; folder = folders_[folder].parent)
        fn(folders_[folder].counter);
}

void FileModel::indexGroups(const Row& row)
{
    // Must run with the row's current fields; changedRoles unindexes before altering category,
    // extension, deleted or path and indexes again afterwards, or the counters drift.
    forEachGroup(row, [&row](Counter& group) {
        ++group.members;
        if (row.selected)
            ++group.selected;
    });
}

void FileModel::unindexGroups(const Row& row)
{
    forEachGroup(row, [&row](Counter& group) {
        --group.members;
        if (row.selected)
            --group.selected;
    });
}

const FileModel::Counter* FileModel::findGroup(const QString& kind, const QString& value) const
{
    const Counter* group = nullptr;
    // For a path, the value must equal the folder text exactly, that is without leading, trailing
    // or doubled slashes, because folder texts are built from non-empty parts.
    if (kind == kCategory) {
        const int category = categoryIndex(value);
        group = category >= 0 ? &categoryGroups_[category] : nullptr;
    } else if (kind == kExtension) {
        const int index = extensionGroupByKey_.value(value.toLower(), -1);
        group = index >= 0 ? &extensionGroups_[index] : nullptr;
    } else if (kind == kDeleted) {
        if (value == u"1")
            group = &deletedGroups_[1];
        else if (value == u"0")
            group = &deletedGroups_[0];
    } else if (kind == kPath) {
        const int index = folderByPath_.value(value, -1);
        group = index >= 0 ? &folders_[index].counter : nullptr;
    }
    // The tables keep entries of groups that lost their last file; such a group does not exist.
    return group && group->members > 0 ? group : nullptr;
}

int FileModel::groupCount(const QString& kind, const QString& value) const
{
    if (kind.isEmpty())
        return count();
    const Counter* group = findGroup(kind, value);
    return group ? group->members : 0;
}

int FileModel::groupCheckState(const QString& kind, const QString& value) const
{
    // Example: a group of 10 files with 3 selected gives PartiallyChecked, with 10 selected gives
    // Checked, and with 0 selected, or when the group is unknown, gives Unchecked.
    int total = count();
    int selected = selectedCount_;
    if (!kind.isEmpty()) {
        const Counter* group = findGroup(kind, value);
        if (!group)
            return Qt::Unchecked;
        total = group->members;
        selected = group->selected;
    }
    if (total == 0 || selected == 0)
        return Qt::Unchecked;
    return selected == total ? Qt::Checked : Qt::PartiallyChecked;
}

// --- selection -----------------------------------------------------------------------------------------

bool FileModel::isSelected(int id) const
{
    const int row = idIndex_.find(id);
    return row >= 0 && rows_[row].selected;
}

bool FileModel::setSelected(int row, bool selected)
{
    // Returns whether anything changed and emits nothing, so callers can mark many rows and
    // announce them once.
    Row& r = rows_[row];
    if (r.selected == selected)
        return false;
    r.selected = selected;
    const int step = selected ? 1 : -1;
    selectedCount_ += step;
    // Unsigned bytes: a deselection subtracts only what an earlier selection added.
    selectionBytes_ = selected ? selectionBytes_ + r.bytes : selectionBytes_ - r.bytes;
    forEachGroup(r, [step](Counter& group) { group.selected += step; });
    return true;
}

void FileModel::toggle(int id)
{
    const int row = idIndex_.find(id);
    if (row < 0)
        return;
    setSelected(row, !rows_[row].selected);
    emit dataChanged(index(row), index(row), {ChosenRole});
    emit selectionChanged();
    emit groupsChanged();
    emit summaryChanged();
}

void FileModel::selectEverything(bool selected)
{
    // Sums every row's size, which equals the selection total when everything is selected.
    quint64 bytes = 0;
    for (Row& row : rows_) {
        row.selected = selected;
        bytes += row.bytes;
    }
    selectedCount_ = selected ? count() : 0;
    selectionBytes_ = selected ? bytes : 0;
    // Groups left empty in the tables have 0 members, so they get 0 selected in either direction.
    const auto reset = [selected](Counter& group) { group.selected = selected ? group.members : 0; };
    std::for_each(categoryGroups_.begin(), categoryGroups_.end(), reset);
    std::for_each(deletedGroups_.begin(), deletedGroups_.end(), reset);
    std::for_each(extensionGroups_.begin(), extensionGroups_.end(), reset);
    for (Folder& folder : folders_)
        reset(folder.counter);
}

void FileModel::selectAll(bool selected)
{
    // Nothing to do means no signals; on an empty model both tests hold, since selectedCount_ is
    // 0.
    if ((selected && selectedCount_ == count()) || (!selected && selectedCount_ == 0))
        return;
    selectEverything(selected);
    if (!rows_.isEmpty())
        emit dataChanged(index(0), index(count() - 1), {ChosenRole});
    emit selectionChanged();
    emit groupsChanged();
    emit summaryChanged();
}

void FileModel::selectGroup(const QString& kind, const QString& value, bool selected)
{
    if (kind.isEmpty()) {
        selectAll(selected);
        return;
    }
    const Counter* group = findGroup(kind, value);
    if (!group || (selected && group->selected == group->members) || (!selected && group->selected == 0))
        return;
    // A group that holds every row is handled by the faster whole-model path.
    if (group->members == count()) {
        selectAll(selected);
        return;
    }

    // Membership test per row. Folders are made parent first, so one pass in index order marks the
    // chosen folder's whole subtree.
    std::function<bool(const Row&)> member;
    QList<bool> inSubtree;
    if (kind == kCategory) {
        const int category = categoryIndex(value);
        member = [category](const Row& row) { return row.category == category; };
    } else if (kind == kExtension) {
        // findGroup has just found this key, so value() finds it here too; the same holds for the
        // folder lookup below.
        const int extensionGroup = extensionGroupByKey_.value(value.toLower());
        member = [this, extensionGroup](const Row& row) {
            return extensions_[row.extension].group == extensionGroup;
        };
    } else if (kind == kDeleted) {
        const bool deleted = value == u"1";
        member = [deleted](const Row& row) { return row.deleted == deleted; };
    } else {
        const int chosen = folderByPath_.value(value);
        inSubtree.resize(folders_.size());
        // Subfolders of the chosen folder all have higher indexes, so the pass starts there. A
        // parent below chosen lies outside the subtree. Example: chosen 3 "a"; folder 5 "a/b"
        // (parent 3) is in, folder 7 "a/b/c" (parent 5) is in, and folder 6 "x" (parent -1) is
        // out.
        for (qsizetype f = chosen; f < folders_.size(); ++f)
            inSubtree[f] = f == chosen || (folders_[f].parent >= chosen && inSubtree[folders_[f].parent]);
        member = [this, &inSubtree](const Row& row) {
            const int folder = paths_[row.path].folder;
            return folder >= 0 && inSubtree[folder];
        };
    }

    // One notice spans the first to the last changed row, including unchanged rows between them.
    int lowest = -1;
    int highest = -1;
    for (int row = 0; row < count(); ++row) {
        if (member(rows_[row]) && setSelected(row, selected)) {
            if (lowest < 0)
                lowest = row;
            highest = row;
        }
    }
    if (lowest < 0)
        return;
    emit dataChanged(index(lowest), index(highest), {ChosenRole});
    emit selectionChanged();
    emit groupsChanged();
    emit summaryChanged();
}

QList<int> FileModel::selectedIds() const
{
    // The ids come out in row order, and the reserve size is exact because selectedCount_ tracks
    // the selected rows.
    QList<int> ids;
    ids.reserve(selectedCount_);
    for (const Row& row : rows_) {
        if (row.selected)
            ids.append(row.id);
    }
    return ids;
}

QVariantMap FileModel::get(int id) const
{
    const int row = idIndex_.find(id);
    if (row < 0)
        return {};
    QVariantMap map;
    // Keys are the role names that QML uses, so the map mirrors one delegate's data.
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        map.insert(QString::fromLatin1(it.value()), data(index(row), it.key()));
    return map;
}

void FileModel::setThumbnail(int id, const QString& url)
{
    const int row = idIndex_.find(id);
    // An unchanged URL causes no notice; an empty URL removes the entry.
    if (row < 0 || thumbnails_.value(id) == url)
        return;
    if (url.isEmpty())
        thumbnails_.remove(id);
    else
        thumbnails_.insert(id, url);
    emit dataChanged(index(row), index(row), {ThumbnailRole});
}

// --- batches -------------------------------------------------------------------------------------------

void FileModel::append(const FileBatch& batch)
{
    if (batch.isEmpty())
        return;
    // Pointers into the batch stay valid because the batch is not changed during the call.
    QList<const RecoveredFile*> taken;
    QList<int> categories;
    QSet<int> takenIds;
    for (const RecoveredFile& file : batch) {
        const int category = categoryIndex(file.category);
        // Skips files outside the category scope, ids already in the model and repeats within the
        // batch, where the first occurrence wins.
        if (!inScope(category) || idIndex_.contains(file.id) || takenIds.contains(file.id))
            continue;
        takenIds.insert(file.id);
        taken.append(&file);
        categories.append(category);
    }
    if (taken.isEmpty())
        return;

    const int first = count();
    beginInsertRows(QModelIndex(), first, first + int(taken.size()) - 1);
    QHash<QString, int> deltas;
    for (qsizetype i = 0; i < taken.size(); ++i) {
        const Row row = makeRow(*taken[i], categories[i]);
        // count() is still the old size here, which is the new row's index.
        idIndex_.set(row.id, count());
        rows_.append(row);
        indexGroups(row);
        // The deltas are keyed by the stored path text, one per file: three new files in "a/b"
        // give {"a/b": 3}.
        deltas[paths_[row.path].text] += 1;
    }
    endInsertRows();
    emit pathsChanged(deltas);
    emit countChanged();
    emit groupsChanged();
    emit summaryChanged();
}

void FileModel::removeRows(int first, int last, QHash<QString, int>& deltas)
{
    beginRemoveRows(QModelIndex(), first, last);
    // Walking from last to first reads each row before anything moves. Signals other than the
    // removal notices are left to the caller.
    for (int row = last; row >= first; --row) {
        const Row& r = rows_[row];
        deltas[paths_[r.path].text] -= 1;
        unindexGroups(r);
        if (r.selected) {
            --selectedCount_;
            selectionBytes_ -= r.bytes;
        }
        idIndex_.remove(r.id);
        thumbnails_.remove(r.id);
    }
    rows_.remove(first, last - first + 1);
    // Rows after the removed run move down: removing rows 2..3 of 6 makes rows 4 and 5 into 2 and
    // 3, and their ids are mapped again.
    for (int row = first; row < count(); ++row)
        idIndex_.set(rows_[row].id, row);
    endRemoveRows();
}

QList<int> FileModel::changedRoles(int row, const RecoveredFile& file, bool& groupsTouched,
                                   bool& selectionTouched, QHash<QString, int>& deltas)
{
    Row& r = rows_[row];
    const int category = categoryIndex(file.category);
    const QString& oldPath = pathAt(row);
    const QString& oldExtension = extensionAt(row);
    const bool nameDiffers = nameAt(row) != file.name;
    const bool pathDiffers = oldPath != file.path;
    const bool extensionDiffers = oldExtension != file.extension;
    const bool categoryDiffers = r.category != category;
    const bool deletedDiffers = r.deleted != file.deleted;
    // A change of extension case alone, such as "JPG" to "jpg", changes the shown text but keeps
    // the same extension group, so no regrouping is needed.
    const bool regroup = pathDiffers || categoryDiffers || deletedDiffers
        || oldExtension.compare(file.extension, Qt::CaseInsensitive) != 0;
    if (regroup) {
        unindexGroups(r);
        groupsTouched = true;
    }

    QList<int> roles;
    if (nameDiffers)
        roles.append(FileNameRole);
    if (pathDiffers) {
        roles.append(FilePathRole);
        // One file moving from "a" to "b" gives "a" -1 and "b" +1.
        deltas[oldPath] -= 1;
        deltas[file.path] += 1;
        r.path = internPath(file.path);
    }
    if (extensionDiffers) {
        roles.append(ExtensionRole);
        r.extension = internExtension(file.extension);
    }
    if (categoryDiffers) {
        roles.append(CategoryRole);
        r.category = quint8(category);
    }
    if (deletedDiffers) {
        roles.append(DeletedRole);
        r.deleted = file.deleted;
    }
    // Any change that can move the row into or out of a filter's file set or search also carries
    // the filter role, so a dynamically filtering proxy tests the row again.
    if (!roles.isEmpty())
        roles.append(FilterMetadataRole);
    if (r.bytes != file.bytes) {
        roles.append(BytesRole);
        roles.append(SizeTextRole);
        if (r.selected) {
            // Only a selected row's size is part of the selection total.
            selectionBytes_ = selectionBytes_ - r.bytes + file.bytes;
            selectionTouched = true;
        }
        r.bytes = file.bytes;
    }
    // Read before storeTexts, because a rename stores both texts again at a new offset.
    const bool modifiedDiffers = modifiedAt(r) != file.modified;
    if (modifiedDiffers)
        roles.append(ModifiedRole);
    if (nameDiffers || modifiedDiffers)
        storeTexts(r, file.name, file.modified);
    // A record with no thumbnail leaves the one already shown.
    if (!file.thumbnail.isEmpty() && thumbnails_.value(r.id) != file.thumbnail) {
        roles.append(ThumbnailRole);
        thumbnails_.insert(r.id, file.thumbnail);
    }
    if (regroup)
        indexGroups(r);
    return roles;
}

void FileModel::refresh(const FileBatch& batch)
{
    // Phase 1: files whose category left the scope go, one removal per run of rows, highest run first
    // so that the lower row numbers stay valid.
    QList<int> leaving;
    for (const RecoveredFile& file : batch) {
        const int row = idIndex_.find(file.id);
        if (row >= 0 && !inScope(categoryIndex(file.category)))
            leaving.append(row);
    }
    if (!leaving.isEmpty()) {
        std::sort(leaving.begin(), leaving.end());
        // Duplicate ids in the batch would otherwise remove the same row twice.
        leaving.erase(std::unique(leaving.begin(), leaving.end()), leaving.end());
        QHash<QString, int> deltas;
        // Example: leaving rows [2, 3, 4, 9] are removed as 9..9 and then 2..4.
        for (qsizetype i = leaving.size() - 1; i >= 0;) {
            qsizetype j = i;
            while (j > 0 && leaving[j - 1] == leaving[j] - 1)
                --j;
            removeRows(leaving[j], leaving[i], deltas);
            i = j - 1;
        }
        emit pathsChanged(deltas);
        emit countChanged();
        emit selectionChanged();
        emit groupsChanged();
        emit summaryChanged();
    }

    // Phase 2: new files.
    append(batch);

    // Phase 3: changed files, one notice per run of neighbouring rows with the same roles.
    std::map<int, QList<int>> changes;
    QHash<QString, int> deltas;
    bool groupsTouched = false;
    bool selectionTouched = false;
    for (const RecoveredFile& file : batch) {
        const int row = idIndex_.find(file.id);
        // A record outside the scope has no place in a row; it can only meet one here when the batch
        // holds its id twice, once in scope.
        if (row < 0 || !inScope(categoryIndex(file.category)))
            continue;
        const QList<int> roles = changedRoles(row, file, groupsTouched, selectionTouched, deltas);
        if (roles.isEmpty())
            continue;
        // An ordered map visits rows in ascending order, and the roles of an id given twice are
        // merged.
        QList<int>& merged = changes[row];
        for (int role : roles) {
            if (!merged.contains(role))
                merged.append(role);
        }
    }
    for (auto it = changes.cbegin(); it != changes.cend();) {
        const int first = it->first;
        int last = first;
        const QList<int>& roles = it->second;
        // Runs join only when their role lists are equal in the same order. Example: rows 4, 5 and
        // 6 with equal roles plus row 8 give the notices 4..6 and 8.
        for (++it; it != changes.cend() && it->first == last + 1 && it->second == roles; ++it)
            last = it->first;
        emit dataChanged(index(first), index(last), roles);
    }
    if (!deltas.isEmpty())
        emit pathsChanged(deltas);
    if (selectionTouched)
        emit selectionChanged();
    if (groupsTouched)
        emit groupsChanged();
    if (!changes.empty())
        emit summaryChanged();
}

void FileModel::clear()
{
    beginResetModel();
    rows_ = {};
    idIndex_.clear();
    selectedCount_ = 0;
    selectionBytes_ = 0;
    // Assigning an empty string releases the buffer, which keeps growing across refreshes
    // otherwise. The category scope is left as it is.
    textStore_ = QString();
    thumbnails_ = {};
    paths_ = {};
    pathByText_ = {};
    folders_ = {};
    folderByPath_ = {};
    extensions_ = {};
    extensionByText_ = {};
    extensionGroups_ = {};
    extensionGroupByKey_ = {};
    categoryGroups_ = {};
    deletedGroups_ = {};
    endResetModel();
    emit countChanged();
    emit selectionChanged();
    emit groupsChanged();
    emit summaryChanged();
}

void FileModel::resetForCategories(const QStringList& categories)
{
    // Names not in fileCategories() are ignored, and the scope follows the order of
    // fileCategories(), not the order of the argument.
    clear();
    categoryScope_.clear();
    scopeMask_ = 0;
    const QStringList& all = fileCategories();
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (categories.contains(all[i])) {
            categoryScope_.append(all[i]);
            scopeMask_ |= 1u << i;
        }
    }
    emit categoryScopeChanged();
}

}  // namespace recovery
