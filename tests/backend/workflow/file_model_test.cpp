/*
 * Tests FileModel in two ways: the exact ordered signals of each operation, and direct queries
 * afterwards. A ModelRecorder records the signals on a fresh model per case while
 * QAbstractItemModelTester watches its structure. Direct checks follow a refresh that removes a
 * selected row. They also cover group counts and check states under the path, extension, category
 * and deleted keys, get() as a role map, and how resetForCategories normalises its scope. Most
 * cases start from the four files f1 to f4 in x, x/y and z.
 */
#include "file_model.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <functional>

#include "file_records.h"
#include "model_recorder.h"
#include "qt_printers.h"

using recovery::FileBatch;
using recovery::FileModel;
using recovery::RecoveredFile;

namespace {

const QString kPictures = QStringLiteral("图片");
const QString kVideos = QStringLiteral("视频");
const QString kDocuments = QStringLiteral("文档");
const QString kAudio = QStringLiteral("音频");
const QString kOther = QStringLiteral("其他");

// Four files in x, x/y (two, one deleted) and z.
const RecoveredFile f1 = foundFile(1, "a.jpg", "x", 10);
const RecoveredFile f2 = foundFile(2, "b.jpg", "x/y", 20);
// f3 is the only deleted file and, by its .txt extension, the only one in kDocuments. f1 and f2
// are in kPictures.
const RecoveredFile f3 = foundFile(3, "c.txt", "x/y", 30, true);
const RecoveredFile f4 = foundFile(4, "d.mp3", "z", 40);

void fourFiles(FileModel& model)
{
    model.append({f1, f2, f3, f4});
}

// setup runs before the recorder is attached, so only the signals of act are recorded and compared
// with expected.
struct SignalCase {
    const char* name;
    std::function<void(FileModel&)> setup;
    std::function<void(FileModel&)> act;
    QStringList expected;
};

// The tail each selection change emits after its row notice, in this order.
const QStringList kSelectionSignals = {"selectionChanged", "groupsChanged", "summaryChanged"};

TEST(FileModelTest, EachOperationEmitsItsSignalsInOrder)
{
    const QString thumb1 = QStringLiteral("file:///t1.png");
    const SignalCase cases[] = {
        {"append takes new files in scope, the first of a repeated id",
         [](FileModel& m) { m.resetForCategories({kPictures, kDocuments}); },
         [](FileModel& m) {
             // f1 appears twice, so only its first copy is kept. f4 is out of scope. One insertion
             // covers rows 0 to 1, and each path is reported with +1.
             m.append({f1, f3, changed(f1, [](RecoveredFile& f) { f.name = "other.jpg"; }), f4});
         },
         {"rowsAboutToBeInserted 0 1", "rowsInserted 0 1", "pathsChanged x:+1 x/y:+1", "countChanged",
          "groupsChanged", "summaryChanged"}},
        {"append of nothing new emits nothing", fourFiles,
         [](FileModel& m) {
             m.append({});
             // Neither an empty batch nor ids already held emit anything, not even summaryChanged.
             m.append({f2, f4});
         },
         {}},
        {"refresh: removal runs from the highest, insertion, update",
         [](FileModel& m) {
             m.resetForCategories({kPictures, kDocuments, kAudio});
             fourFiles(m);
             // All four files are in scope and f2 is selected.
             m.toggle(2);
         },
         [](FileModel& m) {
             // f2 and f4 leave scope and are removed highest row first (3, then 1), so the lower
             // row stays valid. f5 then lands at row 2, and f1's move is reported last.
             // selectionChanged appears only in the removal block, because f2 was selected.
             m.refresh({changed(f2, [](RecoveredFile& f) { f.category = kVideos; }),
                        changed(f4, [](RecoveredFile& f) { f.category = kOther; }), foundFile(5, "e.jpg", "w"),
                        changed(f1, [](RecoveredFile& f) { f.path = "v"; })});
         },
         {"rowsAboutToBeRemoved 3 3", "rowsRemoved 3 3", "rowsAboutToBeRemoved 1 1", "rowsRemoved 1 1",
          "pathsChanged x/y:-1 z:-1", "countChanged", "selectionChanged", "groupsChanged", "summaryChanged",
          "rowsAboutToBeInserted 2 2", "rowsInserted 2 2", "pathsChanged w:+1", "countChanged", "groupsChanged",
          "summaryChanged", "dataChanged 0 0 [259,268]", "pathsChanged v:+1 x:-1", "groupsChanged",
          "summaryChanged"}},
        {"refresh with a new path", fourFiles,
         [](FileModel& m) { m.refresh({changed(f1, [](RecoveredFile& f) { f.path = "q"; })}); },
         {"dataChanged 0 0 [259,268]", "pathsChanged q:+1 x:-1", "groupsChanged", "summaryChanged"}},
        {"refresh where only the case of the extension changed", fourFiles,
         [](FileModel& m) { m.refresh({changed(f1, [](RecoveredFile& f) { f.extension = "JPG"; })}); },
         {"dataChanged 0 0 [260,268]", "summaryChanged"}},
        {"refresh merges neighbouring rows with equal roles, whatever the batch order", fourFiles,
         [](FileModel& m) {
             const auto bigger = [](RecoveredFile& f) { f.bytes += 1; };
             // The batch order is f4, f2, f1, but notices come in row order. Rows 0 and 1 share
             // one role set and merge. f3's rename touches other roles, so it gets its own notice.
             // Only one summaryChanged follows.
             m.refresh({changed(f4, bigger), changed(f2, bigger), changed(f1, bigger),
                        changed(f3, [](RecoveredFile& f) { f.name = "cc.txt"; })});
         },
         {"dataChanged 0 1 [262,263]", "dataChanged 2 2 [258,268]", "dataChanged 3 3 [262,263]", "summaryChanged"}},
        {"refresh keeps rows with a gap apart", fourFiles,
         [](FileModel& m) {
             const auto bigger = [](RecoveredFile& f) { f.bytes += 1; };
             // Rows 0 and 2 change the same roles, but unchanged row 1 lies between them, so they
             // are not merged.
             m.refresh({changed(f1, bigger), changed(f3, bigger)});
         },
         {"dataChanged 0 0 [262,263]", "dataChanged 2 2 [262,263]", "summaryChanged"}},
        {"refresh of the size of a selected file",
         [](FileModel& m) {
             fourFiles(m);
             // f1 is selected, so its new size alters the selected total and adds
             // selectionChanged. Group membership is unchanged, so there is no groupsChanged.
             m.toggle(1);
         },
         [](FileModel& m) { m.refresh({changed(f1, [](RecoveredFile& f) { f.bytes = 15; })}); },
         {"dataChanged 0 0 [262,263]", "selectionChanged", "summaryChanged"}},
        {"refresh keeps a stored thumbnail and takes a new one",
         [thumb1](FileModel& m) {
             fourFiles(m);
             // f1 is given a stored thumbnail.
             m.setThumbnail(1, thumb1);
         },
         [](FileModel& m) {
             // f1 arrives without a thumbnail and keeps the stored one, so row 0 is unchanged and
             // not reported. Only f2's new thumbnail is reported.
             m.refresh({f1, changed(f2, [](RecoveredFile& f) { f.thumbnail = "file:///t2.png"; })});
         },
         {"dataChanged 1 1 [265]", "summaryChanged"}},
        {"refresh of unchanged files emits nothing", fourFiles,
         [](FileModel& m) { m.refresh({f1, f2, f3, f4}); }, {}},
        {"toggle, and toggle of an unknown id", fourFiles,
         [](FileModel& m) {
             m.toggle(2);
             // An unknown id is ignored without any signal.
             m.toggle(99);
         },
         QStringList{"dataChanged 1 1 [266]"} + kSelectionSignals},
        {"select all", fourFiles, [](FileModel& m) { m.selectAll(true); },
         QStringList{"dataChanged 0 3 [266]"} + kSelectionSignals},
        {"select all when all are selected, deselect all when none is",
         [](FileModel& m) {
             fourFiles(m);
             // Every file is already selected before recording starts.
             m.selectAll(true);
         },
         [](FileModel& m) {
             // Only the first selectAll(false) changes anything. The other two calls find every
             // row already in the asked state.
             m.selectAll(true);
             m.selectAll(false);
             m.selectAll(false);
         },
         QStringList{"dataChanged 0 3 [266]"} + kSelectionSignals},
        {"select all on an empty model", [](FileModel&) {}, [](FileModel& m) { m.selectAll(true); }, {}},
        {"select a group: one notice over the changed rows", fourFiles,
         [](FileModel& m) { m.selectGroup("path", "x/y", true); },
         QStringList{"dataChanged 1 2 [266]"} + kSelectionSignals},
        {"deselect a group that is partly selected",
         [](FileModel& m) {
             fourFiles(m);
             m.selectAll(true);
             // After this, every file but f2 is selected.
             m.toggle(2);
         },
         [](FileModel& m) { m.selectGroup("category", kPictures, false); },
         QStringList{"dataChanged 0 0 [266]"} + kSelectionSignals},
        {"a group that holds every file selects all",
         [](FileModel& m) { m.append({f1, foundFile(7, "g.png", "x/q")}); },
         [](FileModel& m) { m.selectGroup("path", "x", true); },
         QStringList{"dataChanged 0 1 [266]"} + kSelectionSignals},
        {"unknown groups and groups already in state emit nothing", fourFiles,
         [](FileModel& m) {
             // "2" is no deleted value.
             m.selectGroup("deleted", "2", true);
             // "x/" and "" never match a folder.
             m.selectGroup("path", "x/", true);
             m.selectGroup("path", "", true);
             // "folder" is not a known kind.
             m.selectGroup("folder", "x", true);
             // Nothing in x/y is selected.
             m.selectGroup("path", "x/y", false);
         },
         {}},
        {"thumbnail stored, then the same one again",
         fourFiles,
         [](FileModel& m) {
             m.setThumbnail(3, "file:///c.png");
             // Storing the same thumbnail again, or one for an unknown id, emits nothing. A stored
             // thumbnail emits no summaryChanged.
             m.setThumbnail(3, "file:///c.png");
             m.setThumbnail(99, "file:///c.png");
         },
         {"dataChanged 2 2 [265]"}},
        {"clear", fourFiles, [](FileModel& m) { m.clear(); },
         {"modelAboutToBeReset", "modelReset", "countChanged", "selectionChanged", "groupsChanged",
          "summaryChanged"}},
        {"clear of an empty model", [](FileModel&) {}, [](FileModel& m) { m.clear(); },
         {"modelAboutToBeReset", "modelReset", "countChanged", "selectionChanged", "groupsChanged",
          "summaryChanged"}},
        {"reset for categories", fourFiles, [](FileModel& m) { m.resetForCategories({kAudio}); },
         {"modelAboutToBeReset", "modelReset", "countChanged", "selectionChanged", "groupsChanged",
          "summaryChanged", "categoryScopeChanged"}},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        FileModel model;
        // The tester is attached before setup runs, so setup's own changes are checked for
        // structure too.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        c.setup(model);
        // Created after setup, so setup's signals are not in the recording.
        ModelRecorder recorder(&model);
        c.act(model);
        EXPECT_EQ(recorder.take(), c.expected);
    }
}

TEST(FileModelTest, RefreshRemovalKeepsSelectionIndexAndGroupsConsistent)
{
    FileModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.resetForCategories({kPictures, kDocuments, kAudio});
    fourFiles(model);
    model.toggle(2);
    // f2 and f3 are selected.
    model.toggle(3);
    ASSERT_EQ(model.selectedCount(), 2);

    // f2 leaves scope and is removed along with its selection.
    model.refresh({changed(f2, [](RecoveredFile& f) { f.category = kVideos; })});

    EXPECT_EQ(model.count(), 3);
    EXPECT_EQ(model.selectedCount(), 1);
    // Only f3 (30 bytes) remains selected.
    EXPECT_EQ(model.selectedBytes(), 30u);
    EXPECT_EQ(model.selectedSize(), recovery::formatBytes(30));
    EXPECT_FALSE(model.isSelected(2));
    EXPECT_TRUE(model.get(2).isEmpty());
    // The rows after the removed one moved up, and their ids follow them.
    EXPECT_EQ(model.rowOfId(3), 1);
    EXPECT_EQ(model.rowOfId(4), 2);
    EXPECT_EQ(model.get(4).value("fileName").toString(), "d.mp3");
    // x/y now holds only f3, which is selected, so the group is Checked.
    EXPECT_EQ(model.groupCount("path", "x/y"), 1);
    EXPECT_EQ(model.groupCheckState("path", "x/y"), Qt::Checked);
    EXPECT_EQ(model.groupCount("category", kPictures), 1);
    EXPECT_EQ(model.selectedIds(), QList<int>{3});
}

TEST(FileModelTest, GroupQueriesFollowTheKeyRules)
{
    FileModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // On an empty model the all-files group has zero members and so is Unchecked.
    EXPECT_EQ(model.groupCheckState("", ""), Qt::Unchecked);
    fourFiles(model);
    // foundFile lowercases "e.JPG" to the extension "jpg". f5 sits under x and x/y. f6 uses a
    // non-ASCII folder and is in kPictures by its png extension.
    model.append({foundFile(5, "e.JPG", "x/y/w", 5), foundFile(6, "lost.png", "丢失路径", 6)});
    model.toggle(3);

    // Worked counts: path x holds f1, f2, f3 and f5, giving 4. "X" gives 0 because paths match by
    // case, while extension "JPG" finds f1, f2 and f5. Kind names match by case, so "Extension"
    // gives 0. kPictures holds f1, f2, f5 and f6.
    struct {
        QString kind;
        QString value;
        int count;
        int state;
    } const cases[] = {
        {"", "", 6, Qt::PartiallyChecked},
        {"path", "x", 4, Qt::PartiallyChecked},
        {"path", "x/y", 3, Qt::PartiallyChecked},
        {"path", "x/y/w", 1, Qt::Unchecked},
        {"path", "丢失路径", 1, Qt::Unchecked},
        {"path", "x/", 0, Qt::Unchecked},
        {"path", "/x", 0, Qt::Unchecked},
        {"path", "x//y", 0, Qt::Unchecked},
        {"path", "", 0, Qt::Unchecked},
        {"path", "X", 0, Qt::Unchecked},
        {"extension", "JPG", 3, Qt::Unchecked},
        {"extension", "txt", 1, Qt::Checked},
        {"Extension", "txt", 0, Qt::Unchecked},
        {"category", kDocuments, 1, Qt::Checked},
        {"category", kPictures, 4, Qt::Unchecked},
        {"deleted", "1", 1, Qt::Checked},
        {"deleted", "0", 5, Qt::Unchecked},
        {"deleted", "2", 0, Qt::Unchecked},
        {"size", "1", 0, Qt::Unchecked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.kind + " " + c.value).toStdString());
        EXPECT_EQ(model.groupCount(c.kind, c.value), c.count);
        EXPECT_EQ(model.groupCheckState(c.kind, c.value), c.state);
    }

    // This adds f2 and f5 to f3. x stays partial because f1 is still off, and the total is 20 + 30
    // + 5 bytes.
    model.selectGroup("path", "x/y", true);
    EXPECT_EQ(model.groupCheckState("path", "x/y"), Qt::Checked);
    EXPECT_EQ(model.groupCheckState("path", "x"), Qt::PartiallyChecked);
    EXPECT_EQ(model.selectedCount(), 3);
    EXPECT_EQ(model.selectedBytes(), 20u + 30u + 5u);
    // "Jpg" selects f1, f2 and f5, which completes x. f4 (mp3) and f6 (png) stay off.
    model.selectGroup("extension", "Jpg", true);
    EXPECT_EQ(model.groupCheckState("path", "x"), Qt::Checked);
    EXPECT_TRUE(model.isSelected(1));
    EXPECT_FALSE(model.isSelected(6));
    EXPECT_FALSE(model.isSelected(4));
    EXPECT_FALSE(model.isSelected(99));
}

TEST(FileModelTest, GetGivesEveryRoleByNameAndNothingForUnknownIds)
{
    FileModel model;
    fourFiles(model);
    model.toggle(3);
    model.setThumbnail(3, "file:///c.png");
    // "chosen" reports the selection made by toggle(3).
    const QVariantMap map = model.get(3);
    const QVariantMap expected = {
        {"fileId", 3},         {"fileName", "c.txt"},
        {"filePath", "x/y"},   {"extension", "txt"},
        {"category", kDocuments}, {"bytes", QVariant::fromValue<quint64>(30)},
        {"sizeText", recovery::formatBytes(30)}, {"modified", "2024-03-01 10:00"},
        {"thumbnail", "file:///c.png"}, {"chosen", true},
        {"deleted", true},     {"filterMetadata", "c.txt"},
    };
    EXPECT_EQ(map, expected);
    // An unknown id gives an empty map.
    EXPECT_TRUE(model.get(42).isEmpty());

    // An empty thumbnail is stored as given rather than ignored.
    model.setThumbnail(3, "");
    EXPECT_EQ(model.get(3).value("thumbnail").toString(), "");
    // DisplayRole has no value, and a row past the end (4 of 4) gives nothing.
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(4), FileModel::FileIdRole).isValid());
    // A row has no children.
    EXPECT_EQ(model.rowCount(model.index(0)), 0);
}

TEST(FileModelTest, ResetForCategoriesKeepsKnownNamesInTheFixedOrder)
{
    FileModel model;
    // A new model's scope is the whole fileCategories list.
    EXPECT_EQ(model.categoryScope(), recovery::fileCategories());
    // The unknown "Bilder" is dropped and the duplicate kPictures kept once. The result is not in
    // argument order but in the order shown below.
    model.resetForCategories({kOther, "Bilder", kPictures, kAudio, kPictures});
    EXPECT_EQ(model.categoryScope(), (QStringList{kPictures, kAudio, kOther}));
    model.append({f1, f3, f4});
    EXPECT_EQ(model.count(), 2);  // the document is out of scope
    // clear empties the rows but keeps the scope.
    model.clear();
    EXPECT_EQ(model.categoryScope(), (QStringList{kPictures, kAudio, kOther}));
    // An empty scope admits no file.
    model.resetForCategories({});
    model.append({f1, f3, f4});
    EXPECT_EQ(model.count(), 0);
}

}  // namespace
