// Every file found in the current recovery task, one row per file in order of arrival, with the
// selection and the group counts (all files, a folder with its subfolders, a category, an extension,
// deleted or existing files) that the results page asks for.
//
// Used only on the user-interface thread; no locks. A scan of a whole disk brings a million rows, so
// rows are stored compactly: names and modification texts in one shared text store, folder paths,
// extensions and categories as indexes into tables shared by all rows, the selection as a flag in the
// row, ids mapped to rows through an index. Group counts are kept per category, extension, deleted
// flag and folder (every folder prefix counts the files below it), so counts and check states are one
// lookup, and a selection change touches only the groups of the changed files.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantMap>

#include <array>

#include "id_index.h"
#include "recovered_file.h"

namespace recovery {

class FileModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QStringList categoryScope READ categoryScope NOTIFY categoryScopeChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedSize READ selectedSize NOTIFY selectionChanged)

public:
    enum Role {
        FileIdRole = Qt::UserRole + 1,
        FileNameRole,
        FilePathRole,
        ExtensionRole,
        CategoryRole,
        BytesRole,
        SizeTextRole,
        ModifiedRole,
        ThumbnailRole,
        ChosenRole,
        DeletedRole,
        FilterMetadataRole,
    };

    explicit FileModel(QObject* parent = nullptr);

    // Without the generic checks' virtual calls: the sorted view makes two indexes per comparison.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(rows_.size()); }
    QStringList categoryScope() const { return categoryScope_; }
    int selectedCount() const { return selectedCount_; }
    QString selectedSize() const;

    Q_INVOKABLE void toggle(int id);
    Q_INVOKABLE void selectAll(bool selected);
    Q_INVOKABLE bool isSelected(int id) const;
    Q_INVOKABLE int groupCount(const QString& kind, const QString& value) const;
    Q_INVOKABLE int groupCheckState(const QString& kind, const QString& value) const;
    Q_INVOKABLE void selectGroup(const QString& kind, const QString& value, bool selected);
    Q_INVOKABLE QVariantMap get(int id) const;

    // Batches of the engine service: new files, and every file described afresh at the end of a scan.
    void append(const FileBatch& batch);
    void refresh(const FileBatch& batch);
    void setThumbnail(int id, const QString& url);
    void resetForCategories(const QStringList& categories);
    void clear();
    QList<int> selectedIds() const;
    quint64 selectedBytes() const { return selectionBytes_; }

    // Read access by row (0 <= row < count()) for the filtered view and the controller; the views
    // into the text store are valid until the model next changes.
    int rowOfId(int id) const { return idIndex_.find(id); }
    RecoveredFile fileAt(int row) const;
    int idAt(int row) const { return rows_[row].id; }
    QStringView nameAt(int row) const;
    const QString& pathAt(int row) const { return paths_[rows_[row].path].text; }
    const QString& extensionAt(int row) const { return extensions_[rows_[row].extension].text; }
    const QString& categoryAt(int row) const;
    quint64 bytesAt(int row) const { return rows_[row].bytes; }
    bool deletedAt(int row) const { return rows_[row].deleted; }

signals:
    void summaryChanged();
    void categoryScopeChanged();
    void countChanged();
    void selectionChanged();
    void groupsChanged();
    void pathsChanged(const QHash<QString, int>& deltas);

private:
    struct Row {
        quint64 bytes = 0;
        qsizetype text = 0;         // name, then modified, in textStore_
        quint32 nameLength = 0;
        quint32 modifiedLength = 0;
        int id = -1;
        int path = 0;               // index into paths_
        int extension = 0;          // index into extensions_
        quint8 category = 0;        // index into fileCategories()
        bool deleted = false;
        bool selected = false;
    };
    // A distinct path text of the rows, and the folder (its normalised form) whose groups it counts in.
    struct PathText {
        QString text;
        int folder = -1;            // -1: no folder group (empty path)
    };
    // A folder prefix: the group of all files in it and below it.
    struct Counter {
        int members = 0;
        int selected = 0;
    };
    struct Folder {
        QString path;
        int parent = -1;            // folders are made parent first, so parent < own index
        Counter counter;
    };
    // A distinct extension text and its lower-case group.
    struct ExtensionText {
        QString text;
        int group = 0;
    };

    // The counters of every group of a row, the deepest folder first.
    template <typename Fn> void forEachGroup(const Row& row, Fn&& fn);
    bool inScope(int category) const { return category >= 0 && (scopeMask_ & (1u << category)); }
    const Counter* findGroup(const QString& kind, const QString& value) const;
    void indexGroups(const Row& row);
    void unindexGroups(const Row& row);
    bool setSelected(int row, bool selected);
    void selectEverything(bool selected);

    int categoryIndex(const QString& category) const;
    int internPath(const QString& path);
    int internFolder(const QString& path, int parent);
    int internExtension(const QString& extension);
    void storeTexts(Row& row, const QString& name, const QString& modified);
    QStringView modifiedAt(const Row& row) const;
    Row makeRow(const RecoveredFile& file, int category);
    void removeRows(int first, int last, QHash<QString, int>& deltas);
    QList<int> changedRoles(int row, const RecoveredFile& file, bool& groupsTouched, bool& selectionTouched,
                            QHash<QString, int>& deltas);

    QList<Row> rows_;
    QStringList categoryScope_;
    unsigned scopeMask_ = 0;        // bit i: fileCategories()[i] is in categoryScope_
    IdIndex idIndex_;
    int selectedCount_ = 0;
    quint64 selectionBytes_ = 0;
    QString textStore_;
    QHash<int, QString> thumbnails_;

    QList<PathText> paths_;
    QHash<QString, int> pathByText_;
    QList<Folder> folders_;
    QHash<QString, int> folderByPath_;
    QList<ExtensionText> extensions_;
    QHash<QString, int> extensionByText_;
    QList<Counter> extensionGroups_;
    QHash<QString, int> extensionGroupByKey_;
    std::array<Counter, 6> categoryGroups_{};
    std::array<Counter, 2> deletedGroups_{};
};

}  // namespace recovery
