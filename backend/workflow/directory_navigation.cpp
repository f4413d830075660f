#include "directory_navigation.h"

#include "directory_model.h"

namespace recovery {

namespace {

// Component by component: a folder's subfolders share its components, so they stay directly below it.
int compareByComponents(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        qsizetype endA = a.indexOf(u'/', i);
        qsizetype endB = b.indexOf(u'/', j);
        endA = endA < 0 ? a.size() : endA;
        endB = endB < 0 ? b.size() : endB;
        const QStringView partA = a.mid(i, endA - i);
        const QStringView partB = b.mid(j, endB - j);
        int order = partA.compare(partB, Qt::CaseInsensitive);
        if (order == 0)
            order = partA.compare(partB, Qt::CaseSensitive);
        if (order != 0)
            return order;
        i = endA + 1;
        j = endB + 1;
    }
    // Equal so far: the shorter path is the parent and comes first.
    return int(i < a.size()) - int(j < b.size());
}

}  // namespace

DirectoryNavigation::DirectoryNavigation(DirectoryModel* source, QObject* parent)
    : QSortFilterProxyModel(parent), folders_(source)
{
    setSourceModel(source);
    setSortRole(DirectoryModel::PathRole);
    setDynamicSortFilter(true);
    sort(0, Qt::AscendingOrder);
}

int DirectoryNavigation::comparePaths(QStringView a, QStringView b)
{
    return compareByComponents(a, b);
}

bool DirectoryNavigation::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    return comparePaths(folders_->pathAt(left.row()), folders_->pathAt(right.row())) < 0;
}

}  // namespace recovery
