// The results page's view of the file model: one file set (all files, a folder with its subfolders, a
// category, an extension, deleted or existing files), narrowed further to the names that contain a
// search text, in the file model's order or sorted by name, size or type.
//
// Used only on the user-interface thread. With a FileModel as source the row test and the order read
// the model's rows directly, not through data(): both run for every file on each change of file set,
// search or order, and a scan may bring a million files.
#pragma once

#include <QPointer>
#include <QSortFilterProxyModel>
#include <QVariantMap>

namespace recovery {

class FileModel;

class FileFilter : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY filterChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit FileFilter(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* model) override;

    QString query() const { return query_; }
    // Stores the text as it is; the rows are tested again only through search().
    void setQuery(const QString& query);
    int count() const { return rowCount(); }

    Q_INVOKABLE void filter(const QString& kind, const QString& value);
    Q_INVOKABLE void search(const QString& text);
    Q_INVOKABLE void sortBy(int field, bool descending);
    Q_INVOKABLE int idAt(int row) const;
    Q_INVOKABLE QVariantMap snapshot() const;

    // Whether the file passes the current file set and search, answered from the rule itself, so it
    // holds right after the source changed.
    bool acceptsId(int id) const;
    void restore(const QVariantMap& state);

signals:
    void filterChanged();
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    // A whole sort (a new order, or a new file set or search under an order) compares some twenty
    // million pairs at a million files; reading two rows and two texts at random places for each pair
    // is slow. Around such a sort the ranks of the rows that pass are worked out first, from keys kept
    // side by side, and the comparison reads only the ranks. Ranks hold for that one operation: later
    // changes are placed by comparing the rows themselves, which gives the same order.
    void prepareRanks(int role);
    void dropRanks();

    bool accepts(QStringView name, QStringView path, QStringView extension, QStringView category,
                 bool deleted) const;
    bool acceptsFileRow(int row) const;

    QString kind_;
    QString value_;
    QString query_;
    QPointer<FileModel> fileModel_;
    QList<int> ranks_;      // while a sort runs: rank of each passing source row in rankRole_'s order, else -1
    int rankRole_ = -1;
};

}  // namespace recovery
