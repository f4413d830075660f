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

// The same order for plain ASCII paths in one pass without slicing: within a component the first
// difference without regard to case decides, else the first difference of case; a component that
// ends first sorts first. Returns false when a character beyond ASCII needs the full comparison.
bool compareAscii(QStringView a, QStringView b, int& order)
{
    qsizetype i = 0;
    qsizetype j = 0;
    for (;;) {
        int caseOrder = 0;
        // One component of each.
        for (;;) {
            const bool endA = i == a.size() || a[i] == u'/';
            const bool endB = j == b.size() || b[j] == u'/';
            if (endA || endB) {
                if (endA != endB) {
                    order = endA ? -1 : 1;
                    return true;
                }
                break;
            }
            const char16_t x = a[i].unicode();
            const char16_t y = b[j].unicode();
            if (x >= 0x80 || y >= 0x80)
                return false;
            const char16_t foldedX = (x >= u'A' && x <= u'Z') ? char16_t(x + 32) : x;
            const char16_t foldedY = (y >= u'A' && y <= u'Z') ? char16_t(y + 32) : y;
            if (foldedX != foldedY) {
                order = foldedX < foldedY ? -1 : 1;
                return true;
            }
            if (caseOrder == 0 && x != y)
                caseOrder = x < y ? -1 : 1;
            ++i;
            ++j;
        }
        if (caseOrder != 0) {
            order = caseOrder;
            return true;
        }
        const bool lastA = i == a.size();
        const bool lastB = j == b.size();
        if (lastA || lastB) {
            order = int(!lastA) - int(!lastB);
            return true;
        }
        ++i;
        ++j;
    }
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
    int order = 0;
    return compareAscii(a, b, order) ? order : compareByComponents(a, b);
}

bool DirectoryNavigation::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    return comparePaths(folders_->pathAt(left.row()), folders_->pathAt(right.row())) < 0;
}

}  // namespace recovery
