#include "file_filter.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "file_model.h"

namespace recovery {

namespace {

const QString kCategory = QStringLiteral("category");
const QString kExtension = QStringLiteral("extension");
const QString kDeleted = QStringLiteral("deleted");
const QString kPath = QStringLiteral("path");

int roleForField(int field)
{
    if (field == 1)
        return FileModel::BytesRole;
    return field == 2 ? FileModel::ExtensionRole : FileModel::FileNameRole;
}

// Case-insensitive order by character codes, as QStringView::compare with Qt::CaseInsensitive gives it,
// with a fast path for the ASCII that most file names are made of: a sort of a million names compares
// some twenty million pairs.
int compareWithoutCase(QStringView a, QStringView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= 0x80 || y >= 0x80)
            return a.mid(i).compare(b.mid(i), Qt::CaseInsensitive);
        if (x >= u'A' && x <= u'Z')
            x += u'a' - u'A';
        if (y >= u'A' && y <= u'Z')
            y += u'a' - u'A';
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int compareTexts(QStringView a, QStringView b, Qt::CaseSensitivity cs)
{
    return cs == Qt::CaseInsensitive ? compareWithoutCase(a, b) : a.compare(b, Qt::CaseSensitive);
}

// A text as the rank computation sorts it: its first eight characters, folded, packed into one number
// that compares like the texts do when both are plain ASCII there.
struct RankKey {
    quint64 prefix = 0;
    QStringView text;
    int row = 0;
    bool packed = true;     // the first eight characters (or all of a shorter text) are ASCII
};

RankKey rankKey(QStringView text, int row)
{
    RankKey key;
    key.text = text;
    key.row = row;
    for (qsizetype i = 0; i < 8; ++i) {
        char16_t c = i < text.size() ? text[i].unicode() : 0;
        if (c >= 0x80) {
            key.packed = false;
            break;
        }
        if (c >= u'A' && c <= u'Z')
            c += u'a' - u'A';
        key.prefix = (key.prefix << 8) | c;
    }
    return key;
}

int compareKeys(const RankKey& a, const RankKey& b, Qt::CaseSensitivity cs)
{
    // A shorter text pads with 0, which sorts before every character, as the shorter text does; a
    // real NUL character ties with the padding and goes to the full comparison.
    if (cs == Qt::CaseInsensitive && a.packed && b.packed && a.prefix != b.prefix)
        return a.prefix < b.prefix ? -1 : 1;
    return compareTexts(a.text, b.text, cs);
}

}  // namespace

FileFilter::FileFilter(QObject* parent) : QSortFilterProxyModel(parent)
{
    setDynamicSortFilter(true);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setSortRole(FileModel::FileNameRole);
    setFilterRole(FileModel::FilterMetadataRole);
    connect(this, &QAbstractItemModel::rowsInserted, this, &FileFilter::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &FileFilter::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &FileFilter::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &FileFilter::countChanged);
}

void FileFilter::setSourceModel(QAbstractItemModel* model)
{
    fileModel_ = qobject_cast<FileModel*>(model);
    QSortFilterProxyModel::setSourceModel(model);
}

void FileFilter::setQuery(const QString& query)
{
    if (query == query_)
        return;
    query_ = query;
    emit filterChanged();
}

void FileFilter::prepareRanks(int role)
{
    if (!fileModel_)
        return;
    // Only the rows the view will hold are sorted; the others keep the rank -1.
    const int rows = fileModel_->count();
    QList<int> accepted;
    for (int row = 0; row < rows; ++row) {
        if (acceptsFileRow(row))
            accepted.append(row);
    }
    if (accepted.size() < 2)
        return;
    ranks_.fill(-1, rows);
    rankRole_ = role;
    if (role == FileModel::BytesRole) {
        // Sizes side by side with their rows: the sort then reads memory in order.
        std::vector<std::pair<quint64, int>> sizes;
        sizes.reserve(accepted.size());
        for (const int row : accepted)
            sizes.emplace_back(fileModel_->bytesAt(row), row);
        std::sort(sizes.begin(), sizes.end());
        for (size_t i = 0, rank = 0; i < sizes.size(); ++i) {
            if (i > 0 && sizes[i - 1].first != sizes[i].first)
                ++rank;
            ranks_[sizes[i].second] = int(rank);
        }
        return;
    }
    std::vector<RankKey> keys;
    keys.reserve(accepted.size());
    for (const int row : accepted)
        keys.push_back(rankKey(role == FileModel::ExtensionRole ? QStringView(fileModel_->extensionAt(row))
                                                                : fileModel_->nameAt(row),
                               row));
    const Qt::CaseSensitivity cs = sortCaseSensitivity();
    std::sort(keys.begin(), keys.end(), [cs](const RankKey& a, const RankKey& b) {
        const int order = compareKeys(a, b, cs);
        return order != 0 ? order < 0 : a.row < b.row;
    });
    for (size_t i = 0, rank = 0; i < keys.size(); ++i) {
        if (i > 0 && compareKeys(keys[i - 1], keys[i], cs) != 0)
            ++rank;
        ranks_[keys[i].row] = int(rank);
    }
}

void FileFilter::dropRanks()
{
    (void)rowCount();  // the view builds its rows here at the latest, while the ranks hold
    rankRole_ = -1;
    ranks_ = {};
}

void FileFilter::filter(const QString& kind, const QString& value)
{
    if (kind == kind_ && value == value_)
        return;
    beginResetModel();
    kind_ = kind;
    value_ = value;
    if (sortColumn() >= 0)
        prepareRanks(sortRole());
    endResetModel();
    dropRanks();
}

void FileFilter::search(const QString& text)
{
    if (text == query_)
        return;
    beginResetModel();
    query_ = text;
    if (sortColumn() >= 0)
        prepareRanks(sortRole());
    endResetModel();
    dropRanks();
    emit filterChanged();
}

void FileFilter::sortBy(int field, bool descending)
{
    const int role = roleForField(field);
    prepareRanks(role);
    setSortRole(role);
    sort(0, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    dropRanks();
}

int FileFilter::idAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return -1;
    return data(index(row, 0), FileModel::FileIdRole).toInt();
}

QVariantMap FileFilter::snapshot() const
{
    int field = 0;
    if (sortRole() == FileModel::BytesRole)
        field = 1;
    else if (sortRole() == FileModel::ExtensionRole)
        field = 2;
    return {
        {QStringLiteral("kind"), kind_},
        {QStringLiteral("value"), value_},
        {QStringLiteral("query"), query_},
        {QStringLiteral("sorted"), sortColumn() >= 0},
        {QStringLiteral("field"), field},
        {QStringLiteral("descending"), sortOrder() == Qt::DescendingOrder},
    };
}

void FileFilter::restore(const QVariantMap& state)
{
    QString kind = state.value(QStringLiteral("kind")).toString();
    if (kind != kPath && kind != kCategory && kind != kExtension && kind != kDeleted)
        kind.clear();
    filter(kind, state.value(QStringLiteral("value")).toString());
    search(state.value(QStringLiteral("query")).toString());
    if (state.value(QStringLiteral("sorted")).toBool()) {
        // A field above 2 means type here; only snapshot() writes these maps, and it writes 0 to 2.
        const int field = state.value(QStringLiteral("field")).toInt();
        const int role = field >= 2 ? FileModel::ExtensionRole : roleForField(field);
        const Qt::SortOrder order =
            state.value(QStringLiteral("descending")).toBool() ? Qt::DescendingOrder : Qt::AscendingOrder;
        prepareRanks(role);
        setSortRole(role);
        sort(0, order);
        dropRanks();
    } else {
        sort(-1, Qt::AscendingOrder);
    }
}

bool FileFilter::accepts(QStringView name, QStringView path, QStringView extension, QStringView category,
                         bool deleted) const
{
    if (!query_.isEmpty() && !name.contains(query_, Qt::CaseInsensitive))
        return false;
    if (kind_ == kCategory)
        return category == value_;
    if (kind_ == kExtension)
        return extension.compare(value_, Qt::CaseInsensitive) == 0;
    if (kind_ == kDeleted)
        return deleted == (value_ == u"1");
    if (kind_ == kPath)
        return path.startsWith(value_) && (path.size() == value_.size() || path[value_.size()] == u'/');
    return true;
}

bool FileFilter::acceptsFileRow(int row) const
{
    return accepts(fileModel_->nameAt(row), fileModel_->pathAt(row), fileModel_->extensionAt(row),
                   fileModel_->categoryAt(row), fileModel_->deletedAt(row));
}

bool FileFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (fileModel_ && !sourceParent.isValid() && sourceRow >= 0 && sourceRow < fileModel_->count())
        return acceptsFileRow(sourceRow);
    const QAbstractItemModel* source = sourceModel();
    if (!source)
        return false;
    const QModelIndex index = source->index(sourceRow, 0, sourceParent);
    return accepts(index.data(FileModel::FileNameRole).toString(), index.data(FileModel::FilePathRole).toString(),
                   index.data(FileModel::ExtensionRole).toString(), index.data(FileModel::CategoryRole).toString(),
                   index.data(FileModel::DeletedRole).toBool());
}

bool FileFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const int l = left.row();
    const int r = right.row();
    if (!fileModel_ || l < 0 || r < 0 || l >= fileModel_->count() || r >= fileModel_->count())
        return QSortFilterProxyModel::lessThan(left, right);
    int order = 0;
    if (rankRole_ == sortRole() && l < ranks_.size() && r < ranks_.size() && ranks_[l] >= 0 && ranks_[r] >= 0) {
        order = ranks_[l] - ranks_[r];
    } else if (sortRole() == FileModel::BytesRole) {
        const quint64 a = fileModel_->bytesAt(l);
        const quint64 b = fileModel_->bytesAt(r);
        order = a < b ? -1 : (a > b ? 1 : 0);
    } else if (sortRole() == FileModel::ExtensionRole) {
        order = compareTexts(fileModel_->extensionAt(l), fileModel_->extensionAt(r), sortCaseSensitivity());
    } else {
        order = compareTexts(fileModel_->nameAt(l), fileModel_->nameAt(r), sortCaseSensitivity());
    }
    if (order != 0)
        return order < 0;
    // Equal keys keep the order of arrival, in both directions (a descending sort asks with the rows
    // swapped). A whole sort is stable anyway; this also puts a file that arrives while the view is
    // sorted after the equal files already shown, where the view would otherwise insert it before them.
    return sortOrder() == Qt::AscendingOrder ? l < r : l > r;
}

bool FileFilter::acceptsId(int id) const
{
    if (!fileModel_)
        return false;
    const int row = fileModel_->rowOfId(id);
    return row >= 0 && acceptsFileRow(row);
}

}  // namespace recovery
