#include "directory_navigation.h"

#include "directory_model.h"

namespace recovery {

namespace {

int compareComponents(QStringView a, QStringView b, Qt::CaseSensitivity cs)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const qsizetype endA = a.indexOf(u'/', i) < 0 ? a.size() : a.indexOf(u'/', i);
        const qsizetype endB = b.indexOf(u'/', j) < 0 ? b.size() : b.indexOf(u'/', j);
        const int order = a.mid(i, endA - i).compare(b.mid(j, endB - j), cs);
        if (order != 0)
            return order;
        i = endA + 1;
        j = endB + 1;
    }
    // Equal so far: the shorter path is the parent and comes first.
    const bool aLeft = i < a.size();
    const bool bLeft = j < b.size();
    return int(aLeft) - int(bLeft);
}

}  // namespace

DirectoryNavigation::DirectoryNavigation(DirectoryModel* source, QObject* parent) : QSortFilterProxyModel(parent)
{
    setSourceModel(source);
    setSortRole(DirectoryModel::PathRole);
    setDynamicSortFilter(true);
    sort(0, Qt::AscendingOrder);
}

int DirectoryNavigation::comparePaths(QStringView a, QStringView b)
{
    const int order = compareComponents(a, b, Qt::CaseInsensitive);
    return order != 0 ? order : compareComponents(a, b, Qt::CaseSensitive);
}

bool DirectoryNavigation::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    return comparePaths(left.data(DirectoryModel::PathRole).toString(), right.data(DirectoryModel::PathRole).toString())
        < 0;
}

}  // namespace recovery
