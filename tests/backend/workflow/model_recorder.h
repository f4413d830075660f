// Records the signals of a list model, in order, as short texts ("rowsInserted 0 1",
// "dataChanged 2 3 [259,268]", "pathsChanged a:-1 b:+1"), so a test states a whole signal sequence in
// one list. Only top-level changes are recorded: the models under test are flat lists.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <algorithm>

#include "file_model.h"
#include "file_filter.h"

// The recorder is the context object of every connection, so recording stops when it is destroyed.
// Signals emitted before construction are never seen.
class ModelRecorder : public QObject {
public:
    explicit ModelRecorder(QAbstractItemModel* model)
    {
        // Makes one slot per signal name. The name pointer is kept inside the slot, so it must
        // outlive the recorder; the literals passed here do.
        const auto rows = [this](const char* name) {
            return [this, name](const QModelIndex&, int first, int last) {
                add(QStringLiteral("%1 %2 %3").arg(QLatin1String(name)).arg(first).arg(last));
            };
        };
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, rows("rowsAboutToBeInserted"));
        connect(model, &QAbstractItemModel::rowsInserted, this, rows("rowsInserted"));
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, rows("rowsAboutToBeRemoved"));
        connect(model, &QAbstractItemModel::rowsRemoved, this, rows("rowsRemoved"));
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { add("modelAboutToBeReset"); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { add("modelReset"); });
        // layoutChanged is recorded without any detail.
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { add("layoutChanged"); });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                    QStringList names;
                    for (int role : roles)
                        names.append(QString::number(role));
                    // Roles are printed as numbers in the order the model gave them, and an empty
                    // role list prints as "[]".
                    add(QStringLiteral("dataChanged %1 %2 [%3]").arg(from.row()).arg(to.row()).arg(names.join(',')));
                });
        // qobject_cast adds the extra signals only for the matching type. Both FileModel and
        // FileFilter record their own countChanged under the same text.
        if (auto* files = qobject_cast<recovery::FileModel*>(model)) {
            connect(files, &recovery::FileModel::countChanged, this, [this] { add("countChanged"); });
            connect(files, &recovery::FileModel::selectionChanged, this, [this] { add("selectionChanged"); });
            connect(files, &recovery::FileModel::groupsChanged, this, [this] { add("groupsChanged"); });
            connect(files, &recovery::FileModel::summaryChanged, this, [this] { add("summaryChanged"); });
            connect(files, &recovery::FileModel::categoryScopeChanged, this, [this] { add("categoryScopeChanged"); });
            connect(files, &recovery::FileModel::pathsChanged, this, [this](const QHash<QString, int>& deltas) {
                add(QStringLiteral("pathsChanged ") + describe(deltas));
            });
        }
        if (auto* view = qobject_cast<recovery::FileFilter*>(model)) {
            connect(view, &recovery::FileFilter::countChanged, this, [this] { add("countChanged"); });
            connect(view, &recovery::FileFilter::filterChanged, this, [this] { add("filterChanged"); });
        }
    }

    // "a:+1 b:-2", keys sorted.
    static QString describe(const QHash<QString, int>& deltas)
    {
        // Keys are sorted so QHash's unspecified order cannot change the text. Zero and positive
        // deltas get a "+", e.g. {x: 1, y: -1} gives "x:+1 y:-1".
        QStringList keys = deltas.keys();
        std::sort(keys.begin(), keys.end());
        QStringList parts;
        for (const QString& key : keys)
            parts.append(QStringLiteral("%1:%2%3").arg(key, deltas[key] >= 0 ? "+" : "").arg(deltas[key]));
        return parts.join(' ');
    }

    // Returns what was recorded and empties the list, so consecutive acts can be checked
    // separately.
    QStringList take()
    {
        QStringList taken = signals_;
        signals_.clear();
        return taken;
    }

private:
    void add(const QString& signal) { signals_.append(signal); }

    QStringList signals_;
};
