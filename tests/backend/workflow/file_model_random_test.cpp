// Random sequences of batches and selections, checked after every step against a plain list of the
// files that the model should hold, recounted by brute force: rows, selection, every group's count
// and check state, the per-folder deltas the model reported, and the folder tree fed by them.
#include "file_model.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <random>

#include "directory_model.h"
#include "file_records.h"
#include "qt_printers.h"

using recovery::DirectoryModel;
using recovery::FileBatch;
using recovery::FileModel;
using recovery::RecoveredFile;

namespace {

struct ExpectedRow {
    RecoveredFile file;
    bool selected = false;
};

// Names mix letter case and suffixes, and include one with no suffix. foundFile lowercases the
// extension unless randomFile later restores the name's own case.
const QStringList kNames = {"a.jpg", "B.JPG", "c.txt", "d.Mp3", "e", "f.zip", "g.xyz", "h.Txt"};
// Paths include case variants, a space, non-ASCII text, a doubled slash, a leading slash and an
// empty path. pathPrefixes drops empty parts, so "a//b" and "/a" fall into the same folders as
// "a/b" and "a", and "" falls into no folder.
const QStringList kPaths = {"a", "a/b", "a/b/c", "A", "a b", "丢失路径", "z/y", "a//b", "/a", ""};
// An empty kind stands for every row, as Oracle::selectGroup shows. "other" is a kind that inGroup
// never matches.
const QStringList kGroupKinds = {"", "path", "category", "extension", "deleted", "other"};

// Builds every ancestor folder of a path, from the top down. For example, "a/b/c" gives "a",
// "a/b", "a/b/c"; "/a" gives just "a"; "" gives an empty list.
QStringList pathPrefixes(const QString& path)
{
    QStringList prefixes;
    QString prefix;
    for (const QString& part : path.split('/', Qt::SkipEmptyParts)) {
        // The separator goes only between parts, so no prefix starts or ends with a slash.
        prefix += (prefix.isEmpty() ? "" : "/") + part;
        prefixes.append(prefix);
    }
    return prefixes;
}

// Whether a file belongs to a group, straight from the key rules.
bool inGroup(const RecoveredFile& file, const QString& kind, const QString& value)
{
    if (kind == "category")
        return file.category == value;
    // Both sides are lowercased, so the group "JPG" holds a file whose extension is "jpg".
    if (kind == "extension")
        return file.extension.toLower() == value.toLower();
    // Any value other than "0" or "1" matches nothing.
    if (kind == "deleted")
        return (value == "1" && file.deleted) || (value == "0" && !file.deleted);
    // A path group holds its folder and everything below it. Values such as "a/" or "" never equal
    // a prefix, because prefixes have no empty parts.
    if (kind == "path")
        return pathPrefixes(file.path).contains(value);
    // Unknown kinds, including "other", match no file.
    return false;
}

// A plain list of the rows the model should hold, in row order, with the categories a file must
// belong to in order to be held.
class Oracle {
public:
    explicit Oracle(QStringList scope) : scope_(std::move(scope)) {}

    // A linear search that returns the row index, or -1 when the id is not held. Ids stay unique
    // because append skips any id already held.
    int find(int id) const
    {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i].file.id == id)
                return int(i);
        }
        return -1;
    }

    void append(const FileBatch& batch)
    {
        for (const RecoveredFile& file : batch) {
            // The scope check and find run per file against rows already extended by this same
            // loop, so the first copy of a repeated id wins. New rows start unselected.
            if (scope_.contains(file.category) && find(file.id) < 0)
                rows.append({file, false});
        }
    }

    // Three passes: first drop held rows whose new record has left scope, then append ids not yet
    // held, then overwrite the in-scope rows in place. An out-of-scope record is removed in pass
    // one and never re-added.
    void refresh(const FileBatch& batch)
    {
        for (const RecoveredFile& file : batch) {
            const int row = find(file.id);
            if (row >= 0 && !scope_.contains(file.category))
                rows.removeAt(row);
        }
        append(batch);
        // Every in-scope copy of an id is written in turn, so the last copy in the batch is the
        // one that stays, even for a row pass two just appended from the first copy.
        for (const RecoveredFile& file : batch) {
            const int row = find(file.id);
            if (row < 0 || !scope_.contains(file.category))
                continue;
            // Only .file is replaced, so selection survives. An incoming record with no thumbnail
            // keeps the stored one.
            const QString thumbnail = rows[row].file.thumbnail;
            rows[row].file = file;
            if (file.thumbnail.isEmpty())
                rows[row].file.thumbnail = thumbnail;
        }
    }

    void selectGroup(const QString& kind, const QString& value, bool selected)
    {
        for (ExpectedRow& row : rows) {
            // An empty kind matches every row, which mirrors selectAll.
            if (kind.isEmpty() || inGroup(row.file, kind, value))
                row.selected = selected;
        }
    }

    QList<ExpectedRow> rows;

private:
    QStringList scope_;
};

// Every random choice in the test draws from this one mt19937, so a seed replays the same steps.
// Adding or reordering a draw changes every step after it.
class RandomSession {
public:
    explicit RandomSession(unsigned seed) : random_(seed) {}

    // Returns a uniform value in [0, bound - 1].
    int pick(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }
    // True for the draws 0 to percent - 1, so chance(30) is true 30 times in 100.
    bool chance(int percent) { return pick(100) < percent; }
    template <typename T> T pickFrom(const QList<T>& list) { return list[pick(int(list.size()))]; }

    RecoveredFile randomFile(int id)
    {
        RecoveredFile file = foundFile(id, pickFrom(kNames), pickFrom(kPaths), quint64(pick(1000)), chance(30));
        // One draw in five replaces the lowercased extension with the name's own case, e.g.
        // "B.JPG" keeps "JPG". This checks that extension groups ignore case.
        if (chance(20))
            file.extension = QFileInfo(file.name).suffix();  // the case the name has
        // The category can then disagree with the extension, so scope and category groups are not
        // tied to the name.
        if (chance(10))
            file.category = pickFrom(recovery::fileCategories());
        // Varying modified and thumbnail gives refresh changes beyond bytes.
        file.modified = chance(50) ? "2024-03-01 10:00" : "2023-12-31 23:59";
        if (chance(10))
            file.thumbnail = chance(50) ? "file:///one.png" : "file:///two.png";
        return file;
    }

    FileBatch randomBatch()
    {
        FileBatch batch;
        // Sizes run from 0 to 7, so empty batches occur. Ids come from 0 to 39 and repeat within
        // and across batches.
        const int size = pick(8);
        for (int i = 0; i < size; ++i)
            batch.append(randomFile(pick(40)));
        return batch;
    }

    // Group values that exist and that do not: prefixes, other cases, malformed paths, bad flags.
    QString randomValue(const QString& kind, const Oracle& oracle)
    {
        // "2" and "" are deleted values that match nothing.
        if (kind == "deleted")
            return pickFrom(QStringList{"0", "1", "2", ""});
        if (kind == "category")
            return pickFrom(recovery::fileCategories());
        if (kind == "extension")
            return pickFrom(QStringList{"jpg", "JPG", "txt", "mp3", "", "png"});
        // The candidates mix malformed values ("a/", ""), a folder never used ("x"), and every
        // prefix of a row held now, so real groups are drawn often.
        QStringList values = {"a/", "a/b/", "", "x"};
        for (const ExpectedRow& row : oracle.rows)
            values += pathPrefixes(row.file.path);
        return pickFrom(values);
    }

private:
    std::mt19937 random_;
};

void expectModelMatches(const FileModel& model, const Oracle& oracle, const QHash<QString, int>& reportedPaths,
                        const DirectoryModel& folders)
{
    // An assert, so the function stops before indexing oracle.rows out of range.
    ASSERT_EQ(model.count(), oracle.rows.size());
    int selectedCount = 0;
    quint64 selectedBytes = 0;
    QHash<QString, int> filesPerPath;
    QHash<QString, int> filesPerFolder;
    for (int row = 0; row < model.count(); ++row) {
        const ExpectedRow& expected = oracle.rows[row];
        const RecoveredFile actual = model.fileAt(row);
        // An assert on the id, so a misordered row stops the check instead of failing every field
        // after it.
        ASSERT_EQ(actual.id, expected.file.id) << "row " << row;
        EXPECT_EQ(actual.name, expected.file.name);
        EXPECT_EQ(actual.path, expected.file.path);
        EXPECT_EQ(actual.extension, expected.file.extension);
        EXPECT_EQ(actual.category, expected.file.category);
        EXPECT_EQ(actual.modified, expected.file.modified);
        EXPECT_EQ(actual.thumbnail, expected.file.thumbnail);
        EXPECT_EQ(actual.bytes, expected.file.bytes);
        EXPECT_EQ(actual.deleted, expected.file.deleted);
        EXPECT_EQ(model.isSelected(actual.id), expected.selected);
        // This checks the id-to-row index after removals have shifted rows up.
        EXPECT_EQ(model.rowOfId(actual.id), row);
        selectedCount += expected.selected ? 1 : 0;
        selectedBytes += expected.selected ? expected.file.bytes : 0;
        // filesPerPath counts the exact path, including "". filesPerFolder counts every prefix, so
        // a file in "a/b" counts under both "a" and "a/b".
        ++filesPerPath[expected.file.path];
        for (const QString& prefix : pathPrefixes(expected.file.path))
            ++filesPerFolder[prefix];
    }
    EXPECT_EQ(model.selectedCount(), selectedCount);
    EXPECT_EQ(model.selectedBytes(), selectedBytes);
    EXPECT_EQ(model.selectedIds().size(), selectedCount);

    // Every group that could exist, and some that cannot.
    QList<QPair<QString, QString>> groups = {{"", ""}, {"deleted", "0"}, {"deleted", "1"}, {"deleted", "x"},
                                             {"path", ""}, {"path", "a/"}, {"path", "/a"}, {"path", "a//b"}};
    for (const QString& category : recovery::fileCategories())
        groups.append({"category", category});
    for (const QString& extension : QStringList{"jpg", "JPG", "txt", "Txt", "mp3", "", "zip", "xyz"})
        groups.append({"extension", extension});
    // Every folder holding files now is added, so each real path group is checked too.
    for (auto it = filesPerFolder.cbegin(); it != filesPerFolder.cend(); ++it)
        groups.append({"path", it.key()});
    for (const auto& [kind, value] : groups) {
        int members = 0;
        int selected = 0;
        for (const ExpectedRow& row : oracle.rows) {
            if (kind.isEmpty() || inGroup(row.file, kind, value)) {
                ++members;
                selected += row.selected ? 1 : 0;
            }
        }
        // No selected member gives Unchecked, and that includes empty groups. All members selected
        // gives Checked. For example, 1 selected of 3 gives PartiallyChecked.
        const int state = selected == 0 ? Qt::Unchecked : selected == members ? Qt::Checked : Qt::PartiallyChecked;
        EXPECT_EQ(model.groupCount(kind, value), members) << kind.toStdString() << " " << value.toStdString();
        EXPECT_EQ(model.groupCheckState(kind, value), state) << kind.toStdString() << " " << value.toStdString();
    }

    QHash<QString, int> reported;
    // Deltas that summed to zero are dropped, so a path whose files came and went does not clash
    // with filesPerPath, which lists only paths with files.
    for (auto it = reportedPaths.cbegin(); it != reportedPaths.cend(); ++it) {
        if (it.value() != 0)
            reported.insert(it.key(), it.value());
    }
    EXPECT_EQ(reported, filesPerPath);

    QHash<QString, int> tree;
    for (int row = 0; row < folders.rowCount(); ++row) {
        const QModelIndex index = folders.index(row);
        tree.insert(index.data(DirectoryModel::PathRole).toString(), index.data(DirectoryModel::CountRole).toInt());
    }
    EXPECT_EQ(tree, filesPerFolder);
}

TEST(FileModelRandomTest, CountsAndSelectionMatchABruteForceRecountAfterEveryStep)
{
    // Each seed gets a fresh model, folder tree and oracle.
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        RandomSession session(seed);
        FileModel model;
        DirectoryModel folders;
        // The testers run in Fatal mode, so any structural inconsistency in either model's signals
        // stops the test at once.
        QAbstractItemModelTester fileTester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QAbstractItemModelTester folderTester(&folders, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QHash<QString, int> reportedPaths;
        // The folder tree and reportedPaths are fed only by pathsChanged deltas and emptied on
        // modelReset, so both must add up to the files held.
        QObject::connect(&model, &FileModel::pathsChanged, &folders, &DirectoryModel::addPaths);
        QObject::connect(&model, &FileModel::modelReset, &folders, &DirectoryModel::clear);
        QObject::connect(&model, &FileModel::pathsChanged, [&reportedPaths](const QHash<QString, int>& deltas) {
            for (auto it = deltas.cbegin(); it != deltas.cend(); ++it)
                reportedPaths[it.key()] += it.value();
        });
        QObject::connect(&model, &FileModel::modelReset, [&reportedPaths] { reportedPaths.clear(); });

        QStringList scope = recovery::fileCategories();
        // Drops the category at a random index from 0 to 5, so some files arrive out of scope.
        scope.removeAt(session.pick(6));
        model.resetForCategories(scope);
        Oracle oracle(scope);

        for (int step = 0; step < 400; ++step) {
            // Weights: 30% append, 25% refresh, 20% toggle, 5% selectAll, 19% selectGroup, 1%
            // clear.
            const int op = session.pick(100);
            QString action;
            if (op < 30) {
                const FileBatch batch = session.randomBatch();
                model.append(batch);
                oracle.append(batch);
                action = "append";
            } else if (op < 55) {
                FileBatch batch = session.randomBatch();
                // Adds about 30% of the held rows, half as unchanged copies and half as new random
                // records under the same id. These may leave scope and be removed, or change path.
                for (const ExpectedRow& row : oracle.rows) {
                    if (session.chance(30))
                        batch.append(session.chance(50) ? row.file : session.randomFile(row.file.id));
                }
                model.refresh(batch);
                oracle.refresh(batch);
                action = "refresh";
            } else if (op < 75) {
                // Ids 40 to 44 are never generated, so toggling an unknown id is covered. The
                // oracle then leaves everything unchanged.
                const int id = session.pick(45);
                model.toggle(id);
                if (const int row = oracle.find(id); row >= 0)
                    oracle.rows[row].selected = !oracle.rows[row].selected;
                action = "toggle";
            } else if (op < 80) {
                const bool selected = session.chance(50);
                model.selectAll(selected);
                oracle.selectGroup("", "", selected);
                action = "selectAll";
            } else if (op < 99) {
                const QString kind = session.pickFrom(kGroupKinds);
                const QString value = session.randomValue(kind, oracle);
                const bool selected = session.chance(60);
                model.selectGroup(kind, value, selected);
                oracle.selectGroup(kind, value, selected);
                action = "selectGroup " + kind + " " + value;
            } else {
                model.clear();
                // The oracle keeps its scope here, as the model is expected to keep its own across
                // clear.
                oracle.rows.clear();
                action = "clear";
            }
            // The tree is flushed before each comparison, so it is checked against the files held
            // after this step.
            folders.flush();
            SCOPED_TRACE(QStringLiteral("step %1: %2").arg(step).arg(action).toStdString());
            expectModelMatches(model, oracle, reportedPaths, folders);
            // Stops at the first failing step; later steps would only pile up errors caused by it.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

}  // namespace
