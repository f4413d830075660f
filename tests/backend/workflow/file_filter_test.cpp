/*
 * Tests a view that picks, searches and orders the files of a file model by id. Each test attaches
 * the view to a model holding sampleFiles, sets a file set by kind and value, a search query and a
 * sort field and direction, then reads the shown ids in row order. The tests check that snapshot
 * and restore carry that choice and that duplicate calls emit nothing. They also check that files
 * appended, refreshed or reset later take their place under the choice in force, and that name
 * order follows Qt's case-insensitive comparison beyond ASCII.
 */
#include "file_filter.h"

#include <QAbstractItemModelTester>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "file_model.h"
#include "file_records.h"
#include "model_recorder.h"
#include "qt_printers.h"

using recovery::FileBatch;
using recovery::FileFilter;
using recovery::FileModel;
using recovery::RecoveredFile;

namespace {

// Folders a, a/b, a/b/c, the look-alikes ab and A, and the lost-path folder; sizes with ties.
FileBatch sampleFiles()
{
    // The extension field is set apart from the name's "TXT", so filtering by extension "txt" and
    // the type order read this field ("Txt") rather than the name.
    RecoveredFile notes = foundFile(11, "Notes.TXT", "a/b", 100, true);
    notes.extension = "Txt";
    return {foundFile(10, "holiday.jpg", "a", 300),       notes,
            foundFile(12, "ab.mp3", "ab", 300),           foundFile(13, "song.MP3", "a/b/c", 50, true),
            foundFile(14, "Holiday2.png", "丢失路径", 1000), foundFile(15, "report.pdf", "A", 300)};
}

// Reads ids through count and idAt, which are the view's own row accessors, so the list reflects
// filtering and sorting together.
QList<int> shownIds(const FileFilter& view)
{
    QList<int> ids;
    for (int row = 0; row < view.count(); ++row)
        ids.append(view.idAt(row));
    return ids;
}

// The testers are members, so they are built before the constructor body runs; they watch
// setSourceModel and the first append, and any breach of the model contract aborts the test.
struct Attached {
    Attached()
    {
        view.setSourceModel(&model);
        model.append(sampleFiles());
    }
    FileModel model;
    FileFilter view;
    QAbstractItemModelTester modelTester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    QAbstractItemModelTester viewTester{&view, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

// Marks cases that never call sortBy, so the view keeps arrival order (ids 10 to 15).
constexpr int kUnsorted = -1;

// Path filters match whole components and case: "a" gives a, a/b and a/b/c but not ab or A, and
// "a/" gives nothing. Sizes sort ties in arrival order both ways: ascending 50, 100, 300 (10, 12,
// 15), 1000. Descending gives 1000, 300 (10, 12, 15), 100, 50. Field 2 orders by extension: jpg,
// mp3, MP3, pdf, png, Txt.
TEST(FileFilterTest, FileSetSearchAndOrderChooseTheShownFiles)
{
    struct {
        QString kind;
        QString value;
        QString query;
        int field;
        bool descending;
        QList<int> ids;
    } const cases[] = {
        {"", "", "", kUnsorted, false, {10, 11, 12, 13, 14, 15}},
        {"path", "a", "", kUnsorted, false, {10, 11, 13}},
        {"path", "a/b", "", kUnsorted, false, {11, 13}},
        {"path", "a/", "", kUnsorted, false, {}},
        {"path", "丢失路径", "", kUnsorted, false, {14}},
        {"path", "nowhere", "", kUnsorted, false, {}},
        {"category", "图片", "", kUnsorted, false, {10, 14}},
        {"category", "Pictures", "", kUnsorted, false, {}},
        {"extension", "MP3", "", kUnsorted, false, {12, 13}},
        {"extension", "txt", "", kUnsorted, false, {11}},
        {"deleted", "1", "", kUnsorted, false, {11, 13}},
        {"deleted", "0", "", kUnsorted, false, {10, 12, 14, 15}},
        {"deleted", "yes", "", kUnsorted, false, {10, 12, 14, 15}},
        {"folder", "a", "", kUnsorted, false, {10, 11, 12, 13, 14, 15}},
        {"", "", "HOLIDAY", kUnsorted, false, {10, 14}},
        {"path", "a", "S", kUnsorted, false, {11, 13}},
        {"", "", "zzz", kUnsorted, false, {}},
        {"", "", "", 1, false, {13, 11, 10, 12, 15, 14}},
        {"", "", "", 1, true, {14, 10, 12, 15, 11, 13}},
        {"", "", "", 0, false, {12, 10, 14, 11, 15, 13}},
        {"", "", "", 0, true, {13, 15, 11, 14, 10, 12}},
        {"", "", "", 3, false, {12, 10, 14, 11, 15, 13}},
        {"", "", "", 2, false, {10, 12, 13, 15, 14, 11}},
        {"category", "音频", "", 1, true, {12, 13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.kind + "|" + c.value + "|" + c.query + "|" + QString::number(c.field)).toStdString());
        // A fresh view per case, so no filter, query or order carries over from the previous case.
        Attached a;
        a.view.filter(c.kind, c.value);
        a.view.search(c.query);
        if (c.field != kUnsorted)
            a.view.sortBy(c.field, c.descending);
        EXPECT_EQ(shownIds(a.view), c.ids);
        // acceptsId must agree with the shown rows for every sample id, including ids the filter
        // hides.
        for (int id = 10; id <= 15; ++id)
            EXPECT_EQ(a.view.acceptsId(id), c.ids.contains(id)) << id;
    }
}

TEST(FileFilterTest, SnapshotAndRestoreRoundTrip)
{
    Attached a;
    const QVariantMap fresh = a.view.snapshot();
    EXPECT_EQ(fresh, (QVariantMap{{"kind", ""}, {"value", ""}, {"query", ""}, {"sorted", false}, {"field", 0},
                                  {"descending", false}}));

    a.view.filter("path", "a");
    a.view.search("o");
    a.view.sortBy(1, true);
    const QVariantMap saved = a.view.snapshot();
    EXPECT_EQ(saved, (QVariantMap{{"kind", "path"}, {"value", "a"}, {"query", "o"}, {"sorted", true}, {"field", 1},
                                  {"descending", true}}));
    const QList<int> shown = shownIds(a.view);
    EXPECT_EQ(shown, (QList<int>{10, 11, 13}));

    Attached other;
    other.view.restore(saved);
    EXPECT_EQ(other.view.snapshot(), saved);
    EXPECT_EQ(shownIds(other.view), shown);

    // Back to all files in arrival order; the sort role is kept while unsorted.
    other.view.restore({});
    EXPECT_EQ(shownIds(other.view), (QList<int>{10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(other.view.snapshot().value("field").toInt(), 1);
    EXPECT_FALSE(other.view.snapshot().value("sorted").toBool());

    // An unknown kind ("folder") is dropped to no file set, and the snapshot reports field 2 with
    // the files in type order.
    other.view.restore({{"kind", "folder"}, {"value", "a"}, {"sorted", true}, {"field", 3}});
    EXPECT_EQ(other.view.snapshot().value("kind").toString(), "");
    EXPECT_EQ(shownIds(other.view), (QList<int>{10, 12, 13, 15, 14, 11}));  // type order
    EXPECT_EQ(other.view.snapshot().value("field").toInt(), 2);
}

TEST(FileFilterTest, ResetsOnlyOnRealChangesAndCountFollowsEveryChange)
{
    Attached a;
    // The view's own reset signal drives countChanged, so countChanged arrives while the reset signal is
    // delivered, before the recorder's slot for it.
    ModelRecorder recorder(&a.view);
    // The second identical call must emit nothing, so only one reset and countChanged are
    // recorded.
    a.view.filter("path", "a");
    a.view.filter("path", "a");
    EXPECT_EQ(recorder.take(), (QStringList{"modelAboutToBeReset", "countChanged", "modelReset"}));
    // search emits filterChanged after the reset, unlike filter.
    a.view.search("x");
    a.view.search("x");
    EXPECT_EQ(recorder.take(), (QStringList{"modelAboutToBeReset", "countChanged", "modelReset", "filterChanged"}));
    a.view.search("");
    recorder.take();

    // Sorting alone changes the layout, not the count.
    const int count = a.view.count();
    // countChanged is emitted on a sort even though the count stays the same, which the next check
    // confirms.
    a.view.sortBy(1, false);
    EXPECT_TRUE(recorder.take().contains("countChanged"));
    EXPECT_EQ(a.view.count(), count);

    // A plain write of the query stores it without testing the rows again.
    a.view.setQuery("zzz");
    EXPECT_EQ(recorder.take(), QStringList{"filterChanged"});
    EXPECT_EQ(a.view.count(), count);
    EXPECT_EQ(a.view.query(), "zzz");

    // Rows outside 0..count-1 give -1 and unknown ids are not accepted, rather than failing.
    EXPECT_EQ(a.view.idAt(-1), -1);
    EXPECT_EQ(a.view.idAt(a.view.count()), -1);
    EXPECT_FALSE(a.view.acceptsId(99));
}

TEST(FileFilterTest, ArrivingAndChangedFilesTakeTheirPlaceUnderTheChoiceInForce)
{
    Attached a;
    a.view.filter("path", "a");
    a.view.sortBy(1, false);
    ASSERT_EQ(shownIds(a.view), (QList<int>{13, 11, 10}));

    // Id 20 (200 bytes, in a/b) falls between 11 (100) and 10 (300); id 21 lies in folder q,
    // outside "a", and is not shown.
    a.model.append({foundFile(20, "mid.jpg", "a/b", 200), foundFile(21, "elsewhere.jpg", "q", 1)});
    EXPECT_EQ(shownIds(a.view), (QList<int>{13, 11, 20, 10}));

    // A file that grows moves; one that leaves the folder goes; the answer of acceptsId follows at once.
    a.model.refresh({changed(foundFile(13, "song.MP3", "a/b/c", 50, true), [](RecoveredFile& f) { f.bytes = 5000; }),
                     changed(foundFile(20, "mid.jpg", "a/b", 200), [](RecoveredFile& f) { f.path = "ab"; })});
    // 20 moved to "ab", which does not match path "a", so it goes; 13 grew to 5000 bytes and moves
    // to the end.
    EXPECT_FALSE(a.view.acceptsId(20));
    EXPECT_EQ(shownIds(a.view), (QList<int>{11, 10, 13}));

    // A reset of the model empties the view and keeps its choice.
    a.model.resetForCategories(recovery::fileCategories());
    // The reset empties the view, but the path filter and size order stay, so re-appending the
    // sample gives the same 13, 11, 10.
    EXPECT_EQ(a.view.count(), 0);
    a.model.append(sampleFiles());
    EXPECT_EQ(shownIds(a.view), (QList<int>{13, 11, 10}));
}

}  // namespace

namespace {

// Names beyond ASCII, where case folding is more than A-Z, and names alike in their first eight
// characters: the view's order must equal a stable sort by Qt's own case-insensitive comparison, for
// a new order, for a new file set under an order, and for files that arrive later.
TEST(FileFilterTest, NameOrderFollowsCaseFoldingBeyondAscii)
{
    // Ids equal list indexes. The list includes names that fold to the same text, a letter outside
    // the basic plane, an embedded NUL, and names equal up to case, such as x.TXT, x.txt and
    // x.Txt.
    const QStringList names = {"b.txt", "Ärger.txt", "ärger.txt", "a.txt", "\u212A.txt", "k.txt", "B.txt",
                               "Straße.txt", "STRASSE.txt", "ǅ.txt", "ǆ.txt", "😀.txt", "z.txt", "Z",
                               "abcdefgh", "ABCDEFGHa.txt", "abcdefgh.txt", "abcdefg", QString("ab") + QChar(0) + "c",
                               "ab", "abcdefgÄ", "ABCDEFGä", "x.TXT", "x.txt", "x.Txt"};
    const QStringList later = {"abcdefgh.TXT", "Ä.txt", "aa", "ŉ.txt", "ABCDEFGHA.TXT"};
    FileModel model;
    FileFilter view;
    view.setSourceModel(&model);
    QAbstractItemModelTester tester(&view, QAbstractItemModelTester::FailureReportingMode::Fatal);
    FileBatch batch;
    for (int id = 0; id < names.size(); ++id)
        batch.append(foundFile(id, names[id], "x"));
    model.append(batch);

    // Builds the expected order with a stable sort. Case-insensitive ties keep ascending id order
    // even when descending, so the three x names stay as ids 22, 23, 24 in both directions.
    // textsOnly keeps names whose lowercased suffix is "txt"; "Z" and "abcdefgh" are dropped.
    const auto expectedOrder = [](const QStringList& all, bool descending, bool textsOnly) {
        QList<int> ids;
        for (int id = 0; id < all.size(); ++id) {
            if (!textsOnly || QFileInfo(all[id]).suffix().toLower() == "txt")
                ids.append(id);
        }
        std::stable_sort(ids.begin(), ids.end(), [&](int l, int r) {
            const int order = all[l].compare(all[r], Qt::CaseInsensitive);
            return descending ? order > 0 : order < 0;
        });
        return ids;
    };
    for (const bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        view.filter("", "");
        view.sortBy(0, descending);
        EXPECT_EQ(shownIds(view), expectedOrder(names, descending, false));
        // Switching the file set after sorting must keep the sort in force for the new set.
        view.filter("extension", "txt");
        EXPECT_EQ(shownIds(view), expectedOrder(names, descending, true));
    }

    view.filter("", "");
    view.sortBy(0, false);
    FileBatch more;
    QStringList all = names;
    for (const QString& name : later) {
        // Ids continue after the first batch (the first later name gets 25), so they stay unique
        // and match positions in all.
        more.append(foundFile(int(all.size()), name, "x"));
        all.append(name);
    }
    model.append(more);
    EXPECT_EQ(shownIds(view), expectedOrder(all, false, false));
}

}  // namespace
