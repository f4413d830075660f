#include "directory_model.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include "directory_navigation.h"
#include "model_recorder.h"
#include "qt_printers.h"

using recovery::DirectoryModel;
using recovery::DirectoryNavigation;

namespace {

// "path=count" per row, in row order.
QStringList rowsOf(const QAbstractItemModel& model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        rows.append(index.data(DirectoryModel::PathRole).toString() + "="
                    + index.data(DirectoryModel::CountRole).toString());
    }
    return rows;
}

struct Tree {
    DirectoryModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};

    // Each call its own flush, so rows come in the order of the calls.
    void add(const QHash<QString, int>& deltas)
    {
        model.addPaths(deltas);
        model.flush();
    }
};

TEST(DirectoryModelTest, CountsSpreadToEveryPrefix)
{
    Tree tree;
    tree.add({{"a/b", 10}, {"a/c", 2}});
    // Folders that appear in one flush come in no particular order.
    QStringList rows = rowsOf(tree.model);
    rows.sort();
    EXPECT_EQ(rows, (QStringList{"a/b=10", "a/c=2", "a=12"}));
    for (int row = 0; row < 3; ++row) {
        const QModelIndex index = tree.model.index(row);
        const QString path = index.data(DirectoryModel::PathRole).toString();
        EXPECT_EQ(index.data(DirectoryModel::LabelRole).toString(), path.section('/', -1));
        EXPECT_EQ(index.data(DirectoryModel::DepthRole), QVariant(qint64(path.count('/'))));
    }
    EXPECT_EQ(tree.model.rowCount(tree.model.index(0)), 0);
    EXPECT_FALSE(tree.model.index(0).data(Qt::DisplayRole).isValid());
    EXPECT_FALSE(tree.model.data(tree.model.index(0).sibling(5, 0), DirectoryModel::PathRole).isValid());

    // Malformed paths count under their components; empty ones and zero deltas count nowhere.
    tree.add({{"a//c/", 1}, {"/a/c", 1}, {"", 4}, {"///", 4}, {"a/b", 0}});
    rows = rowsOf(tree.model);
    rows.sort();
    EXPECT_EQ(rows, (QStringList{"a/b=10", "a/c=4", "a=14"}));
}

TEST(DirectoryModelTest, OneFlushInsertsNewFoldersThenRemovesAndChangesRunsFromTheHighestRow)
{
    Tree tree;
    for (const QString& path : QStringList{"r0", "r1", "r2", "r3", "r4", "r5"})
        tree.add({{path, 1}});
    ModelRecorder recorder(&tree.model);
    tree.model.addPaths({{"r5", -1}, {"r4", -1}, {"r3", 1}, {"r2", 2}, {"r1", -1}, {"r0", 3}, {"n", 1}});
    tree.model.flush();
    EXPECT_EQ(recorder.take(), (QStringList{"rowsAboutToBeInserted 6 6", "rowsInserted 6 6", "rowsAboutToBeRemoved 4 5",
                                            "rowsRemoved 4 5", "dataChanged 2 3 [260]", "rowsAboutToBeRemoved 1 1",
                                            "rowsRemoved 1 1", "dataChanged 0 0 [260]"}));
    EXPECT_EQ(rowsOf(tree.model), (QStringList{"r0=4", "r2=3", "r3=2", "n=1"}));

    // Nothing pending: nothing to do, also right after another flush.
    tree.model.flush();
    EXPECT_EQ(recorder.take(), QStringList{});

    // A file added and removed within one window leaves no trace.
    tree.model.addPaths({{"t/u", 1}});
    tree.model.addPaths({{"t/u", -1}});
    tree.model.flush();
    EXPECT_EQ(recorder.take(), QStringList{});

    // A folder that empties goes with its count; files arriving later append it anew at the end.
    tree.add({{"r0", -4}});
    EXPECT_EQ(recorder.take(), (QStringList{"rowsAboutToBeRemoved 0 0", "rowsRemoved 0 0"}));
    tree.add({{"r0", 1}});
    EXPECT_EQ(rowsOf(tree.model), (QStringList{"r2=3", "r3=2", "n=1", "r0=1"}));
}

TEST(DirectoryModelTest, DeltasWaitForTheTimerWhoseWindowLaterBatchesJoin)
{
    Tree tree;
    ModelRecorder recorder(&tree.model);
    tree.model.addPaths({{"a", 0}});
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.take(), QStringList{}) << "zero deltas start no timer";

    // Queued work runs here but no timer can fire, however long this takes on a loaded machine.
    tree.model.addPaths({{"a/b", 1}});
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(tree.model.rowCount(), 0) << "applied only when the window closes";
    // A later batch joins the running window instead of restarting it: once the first batch's 150 ms
    // have passed, one pass of the event loop applies both together. Until then the loop does not run,
    // so the window cannot close early.
    QThread::msleep(100);
    tree.model.addPaths({{"c", 2}});
    QThread::msleep(100);
    QCoreApplication::processEvents();
    const QStringList signalsSeen = recorder.take();
    EXPECT_EQ(signalsSeen, (QStringList{"rowsAboutToBeInserted 0 2", "rowsInserted 0 2"}));

    // A clear during a window drops the pending sums and stops the timer.
    tree.model.addPaths({{"d", 1}});
    tree.model.clear();
    QThread::msleep(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.take(), (QStringList{"modelAboutToBeReset", "modelReset"}));
    EXPECT_EQ(tree.model.rowCount(), 0);
}

TEST(DirectoryModelTest, NavigationKeepsEverySubfolderDirectlyBelowItsFolder)
{
    Tree tree;
    DirectoryNavigation navigation(&tree.model);
    QAbstractItemModelTester navigationTester(&navigation, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Look-alike names sort between "a" and "a/x" when whole texts are compared; case differs too.
    tree.add({{"a.b", 1}, {"a-1", 1}, {"a b/q", 1}, {"B", 1}, {"a/x", 1}, {"A2", 1}});
    tree.add({{"docs", 1}, {"Docs/sub", 1}, {"a/x/z", 1}});
    QStringList paths;
    for (int row = 0; row < navigation.rowCount(); ++row)
        paths.append(navigation.index(row, 0).data(DirectoryModel::PathRole).toString());
    EXPECT_EQ(paths, (QStringList{"a", "a/x", "a/x/z", "a b", "a b/q", "a-1", "a.b", "A2", "B", "Docs", "Docs/sub",
                                  "docs"}));

    struct {
        const char* left;
        const char* right;
        int sign;
    } const cases[] = {
        {"a", "a/x", -1},  {"a/x", "a b", -1}, {"a/x", "a-1", -1},   {"a/x", "a.b", -1}, {"a", "A", 1},
        {"a/b", "A/c", 1}, {"A/b", "a/b", -1}, {"x/y", "x/y", 0},    {"ab", "a", 1},     {"a/ab", "a/a/b", 1},
        {"丢失路径", "z", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + c.right);
        const int order = DirectoryNavigation::comparePaths(QString::fromUtf8(c.left), QString::fromUtf8(c.right));
        EXPECT_EQ((order > 0) - (order < 0), c.sign);
        const int reverse = DirectoryNavigation::comparePaths(QString::fromUtf8(c.right), QString::fromUtf8(c.left));
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign);
    }
}

// The order of every pair of a set of paths equals the order by components from its definition:
// per component without regard to case, then with it; a path before the paths below it.
TEST(DirectoryModelTest, NavigationOrderEqualsTheComponentOrderForEveryPair)
{
    const QStringList paths = {"a",     "A",     "a/x",      "A/x",      "a/X",   "ab",    "a b",   "a-1",
                               "a.b",   "Docs",  "docs",     "Docs/sub", "docs/Sub", "x/y/z", "x/y", "x/Y/z",
                               "丢失路径", "Ärger", "ärger/a", "a/ä",      "a/Ä",   "a/b/c", "a/b/C", "a/bc",
                               "a/b c", "a/B",   "a/b/c/d", "Z",        "z/a"};
    const auto reference = [](const QString& a, const QString& b) {
        const QStringList left = a.split('/');
        const QStringList right = b.split('/');
        for (qsizetype i = 0; i < std::min(left.size(), right.size()); ++i) {
            int order = left[i].compare(right[i], Qt::CaseInsensitive);
            if (order == 0)
                order = left[i].compare(right[i], Qt::CaseSensitive);
            if (order != 0)
                return order;
        }
        return int(left.size() - right.size());
    };
    const auto sign = [](int value) { return (value > 0) - (value < 0); };
    for (const QString& a : paths) {
        for (const QString& b : paths)
            EXPECT_EQ(sign(DirectoryNavigation::comparePaths(a, b)), sign(reference(a, b))) << a.toStdString()
                                                                                           << " vs " << b.toStdString();
    }
}

}  // namespace
