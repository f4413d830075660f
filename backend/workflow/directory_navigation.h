// The folder tree in the order the user reads it: every folder directly followed by its subfolders.
// Paths are compared component by component, so "a/x" sorts right after "a", before "a b", "a-1" and
// "a.b", which a comparison of whole path texts would put between them ("/" sorts after " ", "-" and
// "."). Each component compares without regard to case, then with regard to it so that the order is
// total; by character codes, not by locale, so that the order does not change with the language.
#pragma once

#include <QSortFilterProxyModel>

namespace recovery {

class DirectoryModel;

class DirectoryNavigation : public QSortFilterProxyModel {
    Q_OBJECT

public:
    explicit DirectoryNavigation(DirectoryModel* source, QObject* parent = nullptr);

    // <0, 0 or >0 as the folder path a sorts before, with or after b.
    static int comparePaths(QStringView a, QStringView b);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    DirectoryModel* folders_;
};

}  // namespace recovery
