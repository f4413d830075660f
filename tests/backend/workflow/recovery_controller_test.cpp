// The workflow controller on its real engine service and worker thread: construction, the page and
// state rules, scenarios, sources, categories, scan control, the intake of the engine's reports, a new
// task, the scan history and shutdown. The worker is held by a gate where a state must last, and the
// engine's reports are played by emitting its signals on the test thread where only the controller's
// reaction is under test.
#include "controller_harness.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "file_records.h"
#include "qt_printers.h"
#include "scan_helpers.h"

namespace korvel::test::workflow {
namespace {

using recovery::RecoveryController;
using recovery::RecoveryEngine;

// The full category list in the order fileCategories() gives. A fresh controller and
// allCategories(true) must both return exactly this order.
const QStringList kAll = recovery::fileCategories();

// A plain file to scan: the scans it starts end quickly with nothing found.
class ScratchImage {
public:
    // The file is created empty and resized to 1 << 20 bytes (1 MiB). A failure is only recorded
    // with EXPECT, and construction still finishes.
    ScratchImage()
    {
        // m_dir is a member, so the temporary folder already exists when the body runs and path()
        // points into it.
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(1 << 20));
    }
    // The file lives inside the temporary folder, so it goes away together with the ScratchImage.
    QString path() const { return m_dir.filePath(QStringLiteral("scratch.img")); }
    QUrl url() const { return QUrl::fromLocalFile(path()); }
    // The folder serves as a scan source that is not a file and as a writable recovery
    // destination.
    QString folder() const { return m_dir.path(); }

private:
    // Owns the scratch file's lifetime. QTemporaryDir removes the folder and its contents when
    // destroyed.
    QTemporaryDir m_dir;
};

class ControllerTest : public ::testing::Test {
protected:
    // The controller reads and writes QSettings (history, preferences), so every test starts from
    // cleared settings rather than the previous test's.
    void SetUp() override { clearSettings(); }
};

TEST_F(ControllerTest, FreshControllerStartsIdleWithEveryCategoryAndTheStoredHistory)
{
    const QVariantList stored = {QVariantMap{{QStringLiteral("name"), QStringLiteral("disk.img")},
                                             {QStringLiteral("count"), 4}}};
    // Written before the rig is built, because the controller reads the stored history when it is
    // constructed.
    QSettings().setValue(QStringLiteral("history"), stored);

    ControllerRig rig;
    RecoveryController& c = *rig.controller;
    EXPECT_EQ(c.state(), QStringLiteral("idle"));
    EXPECT_EQ(c.page(), 0);
    EXPECT_EQ(c.categories(), kAll);
    EXPECT_FALSE(c.sourceIsImage());
    EXPECT_FALSE(c.busy());
    EXPECT_TRUE(c.canBrowseAccount());
    EXPECT_FALSE(c.canSaveScanState());
    EXPECT_EQ(c.focusedId(), -1);
    // The default is the title of scenario index 0, the same title that out-of-range indexes fall
    // back to.
    EXPECT_EQ(c.scenario(), QStringLiteral("智能诊断"));
    EXPECT_EQ(c.history(), stored);
    EXPECT_EQ(c.navigationModel()->rowCount(), 0);
    // The QML-facing "files" property must hand out the very model that filesModel() returns.
    EXPECT_EQ(c.property("files").value<recovery::FileModel*>(), c.filesModel());
}

// Each workflow state made real, then every interesting page asked for: accepted pages become the page
// and emit changed; refused ones change nothing. Page 9 does not exist.
struct StateSetup {
    // Shown in SCOPED_TRACE so that a failure names the state and the page.
    const char* name;
    // Brings a fresh controller into one state. Where that state must last, it stores a WorkerGate
    // in the out parameter so the worker stays held until the loop releases it.
    std::function<void(RecoveryController&, RecoveryEngine*, std::unique_ptr<WorkerGate>&, const ScratchImage&)> make;
    // The state text expected right after make. The load case stays "idle" even though it is busy.
    QString state;
    // The pages setPage must accept in this state. Any other asked page must leave the page and
    // the signal count untouched.
    QList<int> accepted;
};

TEST_F(ControllerTest, PageRulesFollowTheWorkflowState)
{
    // Includes pages no setup accepts (-1, 9, 12) to show that out-of-range and unknown pages are
    // refused in every state.
    const QList<int> asked = {-1, 0, 2, 3, 4, 6, 9, 10, 11, 12};
    // The pages accepted whenever nothing is running: idle, and after a scan or recovery has
    // ended.
    const QList<int> free = {0, 2, 3, 4, 6, 10, 11};
    // The gate is taken before startScan, so the worker cannot finish and the controller stays in
    // "scanning" while pages are tried.
    auto scanning = [](RecoveryController& c, RecoveryEngine* e, std::unique_ptr<WorkerGate>& gate,
                       const ScratchImage& image) {
        ASSERT_TRUE(c.setImage(image.url()));
        gate = std::make_unique<WorkerGate>(e);
        c.startScan();
    };
    // Plays the scan's end from the engine's side. The setups below map (true, false) to complete,
    // (false, true) to stopped and (false, false) to error.
    auto finished = [](bool ok, bool cancelled) {
        return [ok, cancelled](RecoveryController&, RecoveryEngine* e, std::unique_ptr<WorkerGate>&,
                               const ScratchImage&) { emit e->scanFinished(ok, cancelled, QStringLiteral("m")); };
    };
    const std::vector<StateSetup> setups = {
        {"idle", [](auto&, auto, auto&, auto&) {}, QStringLiteral("idle"), free},
        {"enumerating",
         [](RecoveryController& c, RecoveryEngine* e, std::unique_ptr<WorkerGate>& gate, const ScratchImage&) {
             gate = std::make_unique<WorkerGate>(e);
             // With the worker held, the device enumeration stays running, and only page 3 is
             // accepted.
             c.refreshDevices();
         },
         QStringLiteral("enumerating"), {3}},
        {"scanning", scanning, QStringLiteral("scanning"), {3, 11}},
        {"paused",
         [&](RecoveryController& c, RecoveryEngine* e, std::unique_ptr<WorkerGate>& gate, const ScratchImage& i) {
             scanning(c, e, gate, i);
             // Pausing builds on a held scan. Stopping does the same with stop() instead.
             c.togglePause();
         },
         QStringLiteral("paused"), {3, 11}},
        {"stopping",
         [&](RecoveryController& c, RecoveryEngine* e, std::unique_ptr<WorkerGate>& gate, const ScratchImage& i) {
             scanning(c, e, gate, i);
             c.stop();
         },
         QStringLiteral("stopping"), {3, 11}},
        {"complete", finished(true, false), QStringLiteral("complete"), free},
        {"stopped", finished(false, true), QStringLiteral("stopped"), free},
        {"error", finished(false, false), QStringLiteral("error"), free},
        {"recovering",
         [](RecoveryController& c, RecoveryEngine* e, std::unique_ptr<WorkerGate>& gate, const ScratchImage& i) {
             ASSERT_TRUE(c.setImage(i.url()));
             // Row id 7 must exist and be ticked, and a destination set, before recover() will
             // start.
             emit e->filesFound({foundFile(7, QStringLiteral("a.txt"), QStringLiteral("docs"), 10)});
             c.filesModel()->toggle(7);
             c.setDestination(QUrl::fromLocalFile(i.folder()));
             gate = std::make_unique<WorkerGate>(e);
             // Held by the gate, the recovery stays in "recovering" while pages are asked.
             c.recover(false, false);
         },
         QStringLiteral("recovering"), {3}},
        {"recovered",
         [](RecoveryController&, RecoveryEngine* e, std::unique_ptr<WorkerGate>&, const ScratchImage&) {
             // The finished signal alone moves the controller to "recovered", without any recovery
             // having started.
             emit e->recoveryFinished(1, 0, 10, {});
         },
         QStringLiteral("recovered"), free},
        {"scan-state load",
         [](RecoveryController& c, RecoveryEngine* e, std::unique_ptr<WorkerGate>& gate, const ScratchImage& i) {
             gate = std::make_unique<WorkerGate>(e);
             // A running load keeps the state text "idle" yet narrows the pages to 3 alone, so
             // page rules follow the busy work as well as the state.
             ASSERT_TRUE(c.loadScanStateFrom(i.url()));
         },
         QStringLiteral("idle"), {3}},
    };
    // Eleven setups times ten pages gives 110 runs. Each gets its own image, rig and gate, so no
    // state carries from one run to the next.
    for (const StateSetup& setup : setups) {
        for (int page : asked) {
            SCOPED_TRACE(std::string(setup.name) + " page " + std::to_string(page));
            ScratchImage image;
            ControllerRig rig;
            std::unique_ptr<WorkerGate> gate;
            RecoveryController& c = *rig.controller;
            setup.make(c, rig.engine, gate, image);
            ASSERT_EQ(c.state(), setup.state);
            // Kept so a refused page can be checked as unchanged. For example, a started scan is
            // already on page 3.
            const int before = c.page();
            // The spy is made after the setup, so it counts only what setPage emits.
            QSignalSpy changed(&c, &RecoveryController::changed);
            c.setPage(page);
            const bool accepted = setup.accepted.contains(page);
            // Example: in "scanning", asking 11 gives page 11 and one changed; asking 0 leaves
            // page 3 and emits nothing.
            EXPECT_EQ(c.page(), accepted ? page : before);
            EXPECT_EQ(changed.count(), accepted ? 1 : 0);
            // The held worker is let go before the controller is destroyed, so the job it holds
            // can run to its end.
            if (gate)
                gate->release();
            // Locals die in reverse order, and the rig was declared before the gate and the image.
            // Resetting here makes the controller go first.
            rig.controller.reset();
        }
    }
}

TEST_F(ControllerTest, LeavingTheResultsPageCapturesTheViewAndReturnFindsTheWorkflowPage)
{
    ControllerRig rig;
    RecoveryController& c = *rig.controller;
    QStringList order;
    // Logs the page seen while capturing and writes a view state back, the way the results page
    // would answer.
    QObject::connect(&c, &RecoveryController::captureResultsViewState, [&] {
        order << QStringLiteral("capture %1").arg(c.page());
        c.setResultsViewState({{QStringLiteral("mode"), QStringLiteral("grid")}});
    });
    QObject::connect(&c, &RecoveryController::changed, [&] { order << QStringLiteral("page %1").arg(c.page()); });

    c.setPage(3);
    // Asking for the page already shown still emits changed, and it captures nothing because the
    // results page is not being left.
    c.setPage(3);
    EXPECT_EQ(order, (QStringList{QStringLiteral("page 3"), QStringLiteral("page 3")}));
    order.clear();
    // Leaving page 3 first raises the capture (still on page 3). Then setResultsViewState emits
    // changed (still on 3), and only then does the page become 7.
    c.setPage(7);
    // The view is written before the page changes, and writing it announces itself.
    EXPECT_EQ(order, (QStringList{QStringLiteral("capture 3"), QStringLiteral("page 3"), QStringLiteral("page 7")}));
    EXPECT_EQ(c.resultsViewState().value(QStringLiteral("mode")), QStringLiteral("grid"));
    // From a page outside the workflow, returning goes back to the last workflow page, here the
    // results page 3.
    c.returnToRecovery();
    EXPECT_EQ(c.page(), 3);

    c.setPage(2);
    QSignalSpy changed(&c, &RecoveryController::changed);
    // On a workflow page, returning keeps the page, but changed is still emitted once.
    c.returnToRecovery();
    EXPECT_EQ(c.page(), 2);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ControllerTest, ScenariosSetTitleAndModeAndListTheSources)
{
    struct Case {
        int index;
        QString title;
        int mode;
    };
    // Out-of-range indexes (9, -3) fall back to index 0. Modes by index: 0, 4 and 5 give 0; 1 and
    // 2 give 1; 3 gives 2.
    const std::vector<Case> cases = {
        {0, QStringLiteral("智能诊断"), 0},   {1, QStringLiteral("误删除文件"), 1},
        {2, QStringLiteral("清空回收站"), 1}, {3, QStringLiteral("磁盘被格式化"), 2},
        {4, QStringLiteral("分区丢失"), 0},   {5, QStringLiteral("设备无法访问"), 0},
        {9, QStringLiteral("智能诊断"), 0},   {-3, QStringLiteral("智能诊断"), 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.index);
        ControllerRig rig;
        RecoveryController& c = *rig.controller;
        c.selectScenario(1);  // a different mode first, so that each case sets its own
        // selectScenario starts a device enumeration, so the test waits for it to end before
        // selecting the case's scenario.
        ASSERT_TRUE(waitUntil([&] { return c.state() == QStringLiteral("idle"); }));
        c.selectScenario(k.index);
        EXPECT_EQ(c.scenario(), k.title);
        EXPECT_EQ(c.scanMode(), k.mode);
        EXPECT_EQ(c.page(), 1);
        EXPECT_EQ(c.state(), QStringLiteral("enumerating"));
        EXPECT_TRUE(c.busy());
        // The enumeration the case started must end before the rig goes out of scope.
        ASSERT_TRUE(waitUntil([&] { return c.state() == QStringLiteral("idle"); }));
    }

    ControllerRig rig;
    RecoveryController& c = *rig.controller;
    c.selectScenario(3);
    ASSERT_TRUE(waitUntil([&] { return c.state() == QStringLiteral("idle"); }));
    // Index 6 only opens page 6. The previous scenario and mode stay, and no enumeration starts
    // (state remains idle).
    c.selectScenario(6);
    EXPECT_EQ(c.page(), 6);
    EXPECT_EQ(c.scenario(), QStringLiteral("磁盘被格式化"));
    EXPECT_EQ(c.scanMode(), 2);
    EXPECT_EQ(c.state(), QStringLiteral("idle"));
}

TEST_F(ControllerTest, CategoriesKeepTheOrderTickedAndIgnoreUnknownNames)
{
    ControllerRig rig;
    RecoveryController& c = *rig.controller;
    c.toggleCategory(QStringLiteral("其他"));
    // A re-ticked name is appended at the end. The expected list shows "其他" already last in kAll's
    // order, so ticking it off and on changes nothing.
    c.toggleCategory(QStringLiteral("其他"));
    EXPECT_EQ(c.categories(), (QStringList{kAll[0], kAll[1], kAll[2], kAll[3], kAll[4], kAll[5]}));

    QSignalSpy changed(&c, &RecoveryController::changed);
    // Names are matched exactly. An English name, an empty string and one with a trailing space
    // are all unknown, so none changes the list or emits.
    for (const QString& bad : {QStringLiteral("pictures"), QStringLiteral(""), QStringLiteral("图片 ")})
        c.toggleCategory(bad);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(c.categories(), kAll);

    c.allCategories(false);
    EXPECT_TRUE(c.categories().isEmpty());
    c.toggleCategory(QStringLiteral("音频"));
    c.toggleCategory(QStringLiteral("图片"));
    // After clearing, the list keeps the order of ticking, not kAll's order.
    EXPECT_EQ(c.categories(), (QStringList{QStringLiteral("音频"), QStringLiteral("图片")}));
    c.allCategories(true);
    EXPECT_EQ(c.categories(), kAll);
}

TEST_F(ControllerTest, SourcesComeFromRealFilesAndListedDevicesOnly)
{
    ScratchImage image;
    ScriptedDialogs dialogs;
    ControllerRig rig;
    RecoveryController& c = *rig.controller;

    // A folder, a missing file and a non-local URL are each refused, and the source stays empty.
    EXPECT_FALSE(c.setImage(QUrl::fromLocalFile(image.folder())));  // a folder
    EXPECT_FALSE(c.setImage(QUrl::fromLocalFile(image.path() + QStringLiteral(".missing"))));
    EXPECT_FALSE(c.setImage(QUrl(QStringLiteral("https://example.com/disk.img"))));
    EXPECT_TRUE(c.source().isEmpty());

    // ScriptedDialogs answers dialogs from its queue and records their captions.
    dialogs.answers << image.url();
    c.chooseImage();
    EXPECT_EQ(dialogs.captions, QStringList{QStringLiteral("选择未压缩的磁盘镜像")});
    EXPECT_EQ(c.source(), image.path());
    EXPECT_EQ(c.sourceName(), QStringLiteral("scratch.img"));
    EXPECT_TRUE(c.sourceIsImage());

    // Two devices, and the second has no name. This lets sourceName be checked with and without a
    // name.
    emit rig.engine->devicesReady({QVariantMap{{QStringLiteral("name"), QStringLiteral("Disk 0")},
                                               {QStringLiteral("source"), QStringLiteral("disk0")}},
                                   QVariantMap{{QStringLiteral("source"), QStringLiteral("disk1")}}});
    // Only indexes 0 and 1 exist, so index 2 is ignored and the image source stays.
    c.selectDevice(2);
    EXPECT_EQ(c.source(), image.path());
    c.selectDevice(1);
    EXPECT_EQ(c.source(), QStringLiteral("disk1"));
    // A device without a name gives an empty sourceName, not its source text.
    EXPECT_TRUE(c.sourceName().isEmpty());
    EXPECT_FALSE(c.sourceIsImage());
    c.selectDevice(0);
    EXPECT_EQ(c.sourceName(), QStringLiteral("Disk 0"));

    // With no queued answer the dialog counts as cancelled.
    c.chooseImage();  // cancelled: the device choice is gone and nothing replaces it
    EXPECT_TRUE(c.source().isEmpty());
    EXPECT_FALSE(c.sourceIsImage());
}

TEST_F(ControllerTest, StartScanNeedsASourceAndACategoryAndEmptiesTheTask)
{
    ScratchImage image;
    ControllerRig rig;
    RecoveryController& c = *rig.controller;
    // Without a source no scan starts. Without any ticked category none starts either.
    c.startScan();
    EXPECT_EQ(c.state(), QStringLiteral("idle"));
    ASSERT_TRUE(c.setImage(image.url()));
    c.allCategories(false);
    c.startScan();
    EXPECT_EQ(c.state(), QStringLiteral("idle"));
    c.toggleCategory(QStringLiteral("文档"));

    // A row, a filter, a search, a focus, a saved view and an error are all planted, so
    // startScan's emptying of each can be checked.
    emit rig.engine->filesFound({foundFile(1, QStringLiteral("a.txt"), QStringLiteral("x"))});
    c.resultsView()->filter(QStringLiteral("category"), QStringLiteral("文档"));
    c.resultsView()->search(QStringLiteral("a"));
    c.focusFile(1);
    c.setResultsViewState({{QStringLiteral("k"), 1}});
    emit rig.engine->scanFinished(false, false, QStringLiteral("bad"));
    ASSERT_EQ(c.error(), QStringLiteral("bad"));

    // The gate holds the worker, so the starting values are read before the scan can run.
    WorkerGate gate(rig.engine);
    c.startScan();
    EXPECT_EQ(c.state(), QStringLiteral("scanning"));
    EXPECT_EQ(c.phase(), QStringLiteral("正在打开扫描源"));
    EXPECT_EQ(c.progress(), 0.0);
    EXPECT_EQ(c.page(), 3);
    EXPECT_EQ(c.filesModel()->count(), 0);
    // The model's scope becomes the categories ticked for this scan.
    EXPECT_EQ(c.filesModel()->categoryScope(), QStringList{QStringLiteral("文档")});
    EXPECT_TRUE(c.resultsView()->query().isEmpty());
    EXPECT_TRUE(c.resultsView()->snapshot().value(QStringLiteral("kind")).toString().isEmpty());
    EXPECT_TRUE(c.resultsViewState().isEmpty());
    EXPECT_EQ(c.focusedId(), -1);
    EXPECT_TRUE(c.focused().isEmpty());
    EXPECT_TRUE(c.error().isEmpty());
    c.startScan();  // busy now
    // The held scan of the blank image is let go and must end before the rig is destroyed.
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return !c.busy(); }));
}

// Pause, resume, stop and resume again: the states follow the controls; the stopped scan keeps a resume
// point, and resuming it runs to the end on the results already shown.
TEST_F(ControllerTest, PauseResumeStopAndResumeScan)
{
    ScratchImage image;
    ControllerRig rig;
    RecoveryController& c = *rig.controller;
    ASSERT_TRUE(c.setImage(image.url()));
    {
        // The gate lives only in this block. Its end lets the worker go, and the stop request
        // already made takes effect.
        WorkerGate gate(rig.engine);
        c.startScan();
        c.togglePause();
        EXPECT_EQ(c.state(), QStringLiteral("paused"));
        EXPECT_TRUE(c.paused());
        c.togglePause();
        EXPECT_EQ(c.state(), QStringLiteral("scanning"));
        // Paused, then stopped: stop wins, and the state becomes "stopping".
        c.togglePause();
        c.stop();
        EXPECT_EQ(c.state(), QStringLiteral("stopping"));
        QSignalSpy changed(&c, &RecoveryController::changed);
        // While stopping, pause is ignored entirely, with no state change and no signal.
        c.togglePause();
        EXPECT_EQ(c.state(), QStringLiteral("stopping"));
        EXPECT_EQ(changed.count(), 0);
    }
    // Made after the block, so it sees only the stopped scan's end, not anything raised while
    // held.
    QSignalSpy finished(&c, &RecoveryController::taskFinished);
    ASSERT_TRUE(waitUntil([&] { return !c.busy(); }));
    EXPECT_EQ(c.state(), QStringLiteral("stopped"));
    EXPECT_EQ(finished.count(), 1);

    // A row and a resume point are played as the engine would report them after a stop.
    emit rig.engine->filesFound({foundFile(1, QStringLiteral("a.txt"), QStringLiteral("x"))});
    emit rig.engine->resumeStateChanged(true, QStringLiteral("from 50%"));
    EXPECT_TRUE(c.canResumeScan());
    EXPECT_EQ(c.resumeDescription(), QStringLiteral("from 50%"));
    // Resuming from another page brings the results page 3 back.
    c.setPage(7);
    c.resumeScan();
    EXPECT_EQ(c.state(), QStringLiteral("scanning"));
    EXPECT_EQ(c.phase(), QStringLiteral("正在准备继续扫描"));
    EXPECT_EQ(c.page(), 3);
    // The resumed scan of the blank scratch file runs to its end and finds nothing new, so the row
    // from before is the one left.
    ASSERT_TRUE(waitUntil([&] { return !c.busy(); }));
    EXPECT_EQ(c.state(), QStringLiteral("complete"));
    EXPECT_EQ(c.phase(), QStringLiteral("扫描完成"));
    EXPECT_EQ(c.progress(), 1.0);
    EXPECT_TRUE(c.error().isEmpty());
    EXPECT_EQ(c.filesModel()->count(), 1);
}

TEST_F(ControllerTest, ProgressIsClampedAndTheScanEndSetsTheOutcome)
{
    ControllerRig rig;
    RecoveryController& c = *rig.controller;
    // Reported progress is clamped to 0..1. NaN shows as 0 and infinity as 1.
    const std::vector<std::pair<double, double>> progress = {
        {0.25, 0.25}, {1.7, 1.0}, {-0.2, 0.0}, {std::nan(""), 0.0}, {std::numeric_limits<double>::infinity(), 1.0}};
    for (const auto& [reported, shown] : progress) {
        // A progress report emits only progressChanged, not changed.
        QSignalSpy changed(&c, &RecoveryController::changed);
        QSignalSpy progressed(&c, &RecoveryController::progressChanged);
        emit rig.engine->progress(reported, QStringLiteral("正在扫描"), 0);
        EXPECT_EQ(c.progress(), shown) << reported;
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(progressed.count(), 1);
    }

    struct End {
        bool ok, cancelled;
        QString state;
        double progress;
        QString error;
    };
    // Cancelled wins over ok: (true, true) still means stopped. An error is shown only when
    // neither flag is set. Only a completed scan sets progress to 1.0; the others keep 0.5.
    for (const End& e : {End{false, true, QStringLiteral("stopped"), 0.5, QString()},
                         End{true, false, QStringLiteral("complete"), 1.0, QString()},
                         End{true, true, QStringLiteral("stopped"), 0.5, QString()},
                         End{false, false, QStringLiteral("error"), 0.5, QStringLiteral("msg")}}) {
        // Clears the error left by the case before, so each case starts without one.
        c.dismissError();
        emit rig.engine->progress(0.5, QStringLiteral("正在扫描"), 0);
        QSignalSpy finished(&c, &RecoveryController::taskFinished);
        emit rig.engine->scanFinished(e.ok, e.cancelled, QStringLiteral("msg"));
        EXPECT_EQ(c.state(), e.state);
        // In every outcome the phase shows the engine's message.
        EXPECT_EQ(c.phase(), QStringLiteral("msg"));
        EXPECT_EQ(c.progress(), e.progress);
        EXPECT_EQ(c.error(), e.error);
        EXPECT_EQ(finished.count(), 1);
    }
    QSignalSpy changed(&c, &RecoveryController::changed);
    // dismissError emits changed even when there is no error left to clear.
    c.dismissError();
    c.dismissError();
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(ControllerTest, RefreshBatchesFollowOrDropTheFocusedFile)
{
    ControllerRig rig;
    RecoveryController& c = *rig.controller;
    // Scopes the model to documents, so a refresh that turns a row into another category drops
    // that row.
    c.filesModel()->resetForCategories({QStringLiteral("文档")});
    const auto a = foundFile(1, QStringLiteral("a.txt"), QStringLiteral("x"), 100);
    const auto b = foundFile(2, QStringLiteral("b.txt"), QStringLiteral("x"), 200);
    emit rig.engine->filesFound({a, b});
    c.focusFile(2);
    ASSERT_EQ(c.focusedId(), 2);
    // Focusing a file starts its preview, and the message says it is being read.
    EXPECT_EQ(c.previewMessage(), QStringLiteral("正在读取预览…"));

    // Another file changes: the focus stays as it was.
    emit rig.engine->filesRefreshed({changed(a, [](auto& f) { f.bytes = 5; })});
    // A refresh of file a leaves the focus on b with b's old size of 200.
    EXPECT_EQ(c.focused().value(QStringLiteral("bytes")).toULongLong(), 200u);
    // The focused file's folder and size settle late: the focus follows.
    emit rig.engine->filesRefreshed({changed(b, [](auto& f) {
        f.bytes = 300;
        f.path = QStringLiteral("x/y");
    })});
    // The focus map is rebuilt from the refreshed row: 300 bytes in folder "x/y".
    EXPECT_EQ(c.focused().value(QStringLiteral("bytes")).toULongLong(), 300u);
    EXPECT_EQ(c.focused().value(QStringLiteral("filePath")), QStringLiteral("x/y"));
    // It turns out to be of a category outside the scan: it leaves the model and the focus goes.
    emit rig.engine->filesRefreshed({changed(b, [](auto& f) {
        f.name = QStringLiteral("b.bin");
        f.extension = QStringLiteral("bin");
        // The category comes from the new extension and falls outside the documents scope.
        f.category = recovery::categoryFor(f.extension);
    })});
    EXPECT_EQ(c.focusedId(), -1);
    EXPECT_TRUE(c.focused().isEmpty());

    // A focused file that the view's filter hides loses the focus as well.
    c.focusFile(1);
    ASSERT_EQ(c.focusedId(), 1);
    c.resultsView()->search(QStringLiteral("zzz"));
    // A search that hides the focused row clears the focus.
    EXPECT_EQ(c.focusedId(), -1);
    // An id with no row is not focused.
    c.focusFile(99);
    EXPECT_EQ(c.focusedId(), -1);
    EXPECT_TRUE(c.focused().isEmpty());
}

TEST_F(ControllerTest, NewTaskEmptiesTheResultsButKeepsSourceAndCategories)
{
    ScratchImage image;
    ControllerRig rig;
    RecoveryController& c = *rig.controller;
    ASSERT_TRUE(c.setImage(image.url()));
    // Scenario 3 sets mode 2, and its enumeration must end before the rest of the test.
    c.selectScenario(3);
    ASSERT_TRUE(waitUntil([&] { return c.state() == QStringLiteral("idle"); }));
    c.allCategories(false);
    c.toggleCategory(QStringLiteral("文档"));
    {
        WorkerGate gate(rig.engine);
        c.startScan();
        emit rig.engine->filesFound({foundFile(1, QStringLiteral("a.txt"), QStringLiteral("x"))});
        // newTask while scanning changes neither the state nor the row.
        c.newTask();  // ignored while scanning
        EXPECT_EQ(c.state(), QStringLiteral("scanning"));
        EXPECT_EQ(c.filesModel()->count(), 1);
    }
    ASSERT_TRUE(waitUntil([&] { return !c.busy(); }));
    c.resultsView()->search(QStringLiteral("a"));
    // Once idle again, newTask empties the results, progress and navigation. It keeps the source,
    // categories, scenario, mode and the view's search text.
    c.newTask();
    EXPECT_EQ(c.state(), QStringLiteral("idle"));
    EXPECT_EQ(c.page(), 0);
    EXPECT_EQ(c.progress(), 0.0);
    EXPECT_EQ(c.filesModel()->count(), 0);
    EXPECT_EQ(c.navigationModel()->rowCount(), 0);
    EXPECT_EQ(c.source(), image.path());
    EXPECT_EQ(c.categories(), QStringList{QStringLiteral("文档")});
    EXPECT_EQ(c.scenario(), QStringLiteral("磁盘被格式化"));
    EXPECT_EQ(c.scanMode(), 2);
    EXPECT_EQ(c.resultsView()->query(), QStringLiteral("a"));
}

TEST_F(ControllerTest, StopDuringARecoveryCancelsButKeepsTheState)
{
    ScratchImage image;
    ControllerRig rig;
    RecoveryController& c = *rig.controller;
    QSignalSpy changed(&c, &RecoveryController::changed);
    // Stop with nothing running emits nothing.
    c.stop();
    EXPECT_EQ(changed.count(), 0);

    ASSERT_TRUE(c.setImage(image.url()));
    emit rig.engine->filesFound({foundFile(7, QStringLiteral("a.txt"), QStringLiteral("docs"), 10)});
    c.filesModel()->toggle(7);
    // Without a destination, recovery refuses with a message and the state stays idle.
    c.recover(false, false);  // no destination chosen yet
    EXPECT_EQ(c.error(), QStringLiteral("请选择可写的保存目录"));
    EXPECT_EQ(c.state(), QStringLiteral("idle"));
    c.setDestination(QUrl::fromLocalFile(image.folder()));
    {
        WorkerGate gate(rig.engine);
        c.recover(false, false);
        EXPECT_TRUE(c.error().isEmpty());
        changed.clear();
        // Stop during a recovery announces the request at once, but the state stays "recovering"
        // until the worker ends.
        c.stop();
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(c.state(), QStringLiteral("recovering"));
    }
    ASSERT_TRUE(waitUntil([&] { return c.state() == QStringLiteral("recovered"); }));
    // The cancelled recovery still lands on page 5. Its one ticked file counts as failed, not
    // recovered.
    EXPECT_EQ(c.page(), 5);
    EXPECT_EQ(c.success(), 0);
    EXPECT_EQ(c.failed(), 1);
}

TEST_F(ControllerTest, HistoryIsNewestFirstCappedAndFollowsThePreference)
{
    ControllerRig rig;
    RecoveryController& c = *rig.controller;
    // One found row, so each finished scan's history entry counts 1.
    emit rig.engine->filesFound({foundFile(1, QStringLiteral("a.txt"), QStringLiteral("x"))});
    // 31 runs (0 to 30) are written. The cap of 30 drops run 0, and the newest comes first, so the
    // list runs from "run 30" down to "run 1".
    for (int i = 0; i < 31; ++i)
        emit rig.engine->scanFinished(true, false, QStringLiteral("run %1").arg(i));
    ASSERT_EQ(c.history().size(), 30);
    const QVariantMap newest = c.history().first().toMap();
    EXPECT_EQ(newest.value(QStringLiteral("status")), QStringLiteral("run 30"));
    EXPECT_EQ(newest.value(QStringLiteral("count")), 1);
    EXPECT_TRUE(QDateTime::fromString(newest.value(QStringLiteral("date")).toString(), QStringLiteral("yyyy-MM-dd HH:mm"))
                    .isValid());
    EXPECT_EQ(c.history().last().toMap().value(QStringLiteral("status")), QStringLiteral("run 1"));
    EXPECT_EQ(QSettings().value(QStringLiteral("history")).toList(), c.history());

    // The preference is read when a scan ends, so setting it after construction takes effect and
    // the next run adds no entry.
    QSettings().setValue(QStringLiteral("preferences/rememberHistory"), false);
    emit rig.engine->scanFinished(true, false, QStringLiteral("not kept"));
    EXPECT_EQ(c.history().first().toMap().value(QStringLiteral("status")), QStringLiteral("run 30"));

    {
        WorkerGate gate(rig.engine);
        // The held enumeration keeps the controller busy, and clearing the history is ignored
        // meanwhile.
        c.refreshDevices();
        c.clearHistory();  // busy: nothing
        EXPECT_EQ(c.history().size(), 30);
    }
    ASSERT_TRUE(waitUntil([&] { return !c.busy(); }));
    // Clearing removes the stored key itself, not just the list.
    c.clearHistory();
    EXPECT_TRUE(c.history().isEmpty());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("history")));

    // A new controller reads what the last one stored.
    QSettings().setValue(QStringLiteral("preferences/rememberHistory"), true);
    emit rig.engine->scanFinished(true, false, QStringLiteral("kept"));
    // A second controller loads the list the first one stored.
    ControllerRig next;
    EXPECT_EQ(next.controller->history(), c.history());
}

// The risk question round trip, played from the engine's side while the worker is held (a scanned
// image never raises it; a disk does): a question for another file is dropped; declining ends the
// save with no completion; accepting keeps the save running until the engine service answers.
TEST_F(ControllerTest, RiskQuestionIsAskedForTheRunningSaveOnlyAndBothAnswersEndIt)
{
    ScratchImage image;
    ControllerRig rig;
    RecoveryController& c = *rig.controller;
    ASSERT_TRUE(c.setImage(image.url()));
    const QUrl target = QUrl::fromLocalFile(image.folder() + QStringLiteral("/scan.korscan"));
    // Nothing found yet, so saving is refused.
    EXPECT_FALSE(c.saveScanStateTo(target));  // nothing found yet
    emit rig.engine->filesFound({foundFile(1, QStringLiteral("a.txt"), QStringLiteral("x"), 1234567)});
    // A found row and a finished scan make saving possible.
    emit rig.engine->scanFinished(true, false, QStringLiteral("扫描完成"));
    ASSERT_TRUE(c.canSaveScanState());

    QSignalSpy asked(&c, &RecoveryController::scanStateConfirmationRequired);
    QSignalSpy completed(&c, &RecoveryController::scanStateCompleted);
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        asked.clear();
        completed.clear();
        // The gate holds the real save, so the question can be played from the engine's side while
        // the save still counts as running.
        auto gate = std::make_unique<WorkerGate>(rig.engine);
        ASSERT_TRUE(c.saveScanStateTo(target));
        EXPECT_TRUE(c.busy());
        EXPECT_FALSE(c.canSaveScanState());
        // A question is forwarded only when its path matches the running save's target. This one
        // names another file and is dropped.
        emit rig.engine->scanStateConfirmationRequired(target.toLocalFile() + QStringLiteral(".other"), QStringLiteral("?"));
        EXPECT_EQ(asked.count(), 0);
        emit rig.engine->scanStateConfirmationRequired(target.toLocalFile(), QStringLiteral("risk"));
        ASSERT_EQ(asked.count(), 1);
        EXPECT_EQ(asked[0][0].toString(), QStringLiteral("risk"));
        QSignalSpy changed(&c, &RecoveryController::changed);
        // Declining ends the save at once with one changed. Accepting keeps it busy and silent
        // until the engine service answers.
        c.confirmScanStateSave(accept);
        EXPECT_EQ(c.scanStateBusy(), accept);
        EXPECT_EQ(changed.count(), accept ? 0 : 1);
        // After the first answer, a second one changes nothing.
        c.confirmScanStateSave(true);  // the question was answered: nothing more
        EXPECT_EQ(c.scanStateBusy(), accept);
        // Neither answer produces a completion by itself.
        EXPECT_EQ(completed.count(), 0);
        gate->release();
        // After an acceptance the real save must complete. After a decline, the held save may
        // still answer within 500 ms, and that is not asserted.
        if (accept)
            ASSERT_TRUE(waitUntil([&] { return !c.scanStateBusy() && completed.count() > 0; }));
        else
            waitUntil([&] { return completed.count() > 0; }, 500);  // the held save's own answer
        ASSERT_TRUE(waitUntil([&] { return !c.busy(); }));
    }
    // Both save attempts leave the scan result and its one row in place.
    EXPECT_EQ(c.state(), QStringLiteral("complete"));
    EXPECT_EQ(c.filesModel()->count(), 1);
}

// Applying a loaded description: the stored values come back, out-of-range ones are brought into range,
// missing ones take their defaults, and the image access is kept only for the same source.
TEST_F(ControllerTest, LoadedDescriptionsAreAppliedWithDefaultsAndLimits)
{
    struct Case {
        const char* name;
        QVariantMap metadata;
        QString state, phase, scenario, sourceName;
        int mode;
        double progress;
    };
    // The phase of any loaded state other than complete, which is shown as stopped.
    const QString stopped = QStringLiteral("扫描已停止（已加载状态，可恢复已发现的文件）");
    // Case one keeps progress 0.4 and the stored names, and mode 7 becomes 3. Case two turns error
    // into stopped, mode -2 into 0, missing progress into 1.0 and a missing scenario into the
    // default, and sourceName falls back to the source. Case three brings progress 3.0 down to
    // 1.0.
    const std::vector<Case> cases = {
        {"complete",
         {{QStringLiteral("state"), QStringLiteral("complete")}, {QStringLiteral("mode"), 7},
          {QStringLiteral("progress"), 0.4}, {QStringLiteral("scenario"), QStringLiteral("分区丢失")},
          {QStringLiteral("sourceName"), QStringLiteral("Disk")}, {QStringLiteral("source"), QStringLiteral("disk0")}},
         QStringLiteral("complete"), QStringLiteral("扫描完成（已加载状态）"), QStringLiteral("分区丢失"),
         QStringLiteral("Disk"), 3, 0.4},
        {"error and missing keys",
         {{QStringLiteral("state"), QStringLiteral("error")}, {QStringLiteral("mode"), -2},
          {QStringLiteral("source"), QStringLiteral("disk0")}},
         QStringLiteral("stopped"), stopped, QStringLiteral("已加载扫描状态"), QStringLiteral("disk0"), 0, 1.0},
        {"progress above one", {{QStringLiteral("progress"), 3.0}, {QStringLiteral("mode"), 2}},
         QStringLiteral("stopped"), stopped, QStringLiteral("已加载扫描状态"), QString(), 2, 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ControllerRig rig;
        RecoveryController& c = *rig.controller;
        c.dismissError();
        // An error is set first, so that the load can be seen to clear it.
        emit rig.engine->scanFinished(false, false, QStringLiteral("bad"));  // an error to be cleared
        emit rig.engine->scanStateLoaded(k.metadata);
        EXPECT_EQ(c.state(), k.state);
        EXPECT_EQ(c.phase(), k.phase);
        EXPECT_EQ(c.scenario(), k.scenario);
        EXPECT_EQ(c.sourceName(), k.sourceName);
        EXPECT_EQ(c.scanMode(), k.mode);
        EXPECT_EQ(c.progress(), k.progress);
        // Every loaded state lands on the results page.
        EXPECT_EQ(c.page(), 3);
        EXPECT_TRUE(c.error().isEmpty());
    }

    // The same image source keeps its access; another source releases it (sourceIsImage follows the
    // stored flag).
    ScratchImage image;
    ControllerRig rig;
    RecoveryController& c = *rig.controller;
    ASSERT_TRUE(c.setImage(image.url()));
    // The same path with the stored image flag keeps the image access. sourceName falls back to
    // the path.
    emit rig.engine->scanStateLoaded({{QStringLiteral("source"), image.path()}, {QStringLiteral("image"), true}});
    EXPECT_TRUE(c.sourceIsImage());
    EXPECT_EQ(c.sourceName(), image.path());
    // Another source without the flag ends the image access and replaces the source.
    emit rig.engine->scanStateLoaded({{QStringLiteral("source"), QStringLiteral("disk1")}});
    EXPECT_FALSE(c.sourceIsImage());
    EXPECT_EQ(c.source(), QStringLiteral("disk1"));
}

// After a load the recorded focused file comes back only when exactly one replayed row matches its
// name, folder, size and modified text; the view is announced as restored either way, and nothing can
// be focused while the load runs.
TEST_F(ControllerTest, LoadRestoresTheFocusOnlyForExactlyOneMatchingRow)
{
    ScratchImage image;
    // The recorded focus, with the size stored as text as a saved description holds it.
    const auto record = [](quint64 bytes) {
        return QVariantMap{{QStringLiteral("name"), QStringLiteral("a.txt")}, {QStringLiteral("path"), QStringLiteral("x")},
                           {QStringLiteral("bytes"), QString::number(bytes)},
                           {QStringLiteral("modified"), QStringLiteral("2024-03-01 10:00")}};
    };
    struct Case {
        const char* name;
        QVariantMap focused;
        int expected;  // id, or -1
    };
    // All four rows are named a.txt. Only id 2 has 1234567 bytes. Size 5 matches ids 1 and 3, so
    // there are two matches. Size 6 belongs to id 4, whose folder is x/y rather than x, so there
    // is no match.
    const std::vector<Case> cases = {
        {"one match", record(1234567), 2},
        {"two matches", record(5), -1},
        {"no match", record(6), -1},
        {"no record", {}, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ControllerRig rig;
        RecoveryController& c = *rig.controller;
        QSignalSpy restored(&c, &RecoveryController::resultsViewRestored);
        QSignalSpy completed(&c, &RecoveryController::scanStateCompleted);
        // The gate holds the real load, so the load's signals can be played in order by hand.
        std::unique_ptr<WorkerGate> gate = std::make_unique<WorkerGate>(rig.engine);
        ASSERT_TRUE(c.loadScanStateFrom(image.url()));
        // Every category is in scope, so all four replayed rows stay in the model.
        emit rig.engine->scanStateLoaded({{QStringLiteral("focusedFile"), k.focused},
                                          {QStringLiteral("categories"), recovery::fileCategories()},
                                          {QStringLiteral("state"), QStringLiteral("complete")}});
        emit rig.engine->filesFound({foundFile(1, QStringLiteral("a.txt"), QStringLiteral("x"), 5),
                                     foundFile(2, QStringLiteral("a.txt"), QStringLiteral("x"), 1234567),
                                     foundFile(3, QStringLiteral("a.txt"), QStringLiteral("x"), 5),
                                     foundFile(4, QStringLiteral("a.txt"), QStringLiteral("x/y"), 6)});
        // Focusing is refused while the load runs.
        c.focusFile(1);  // the load still runs
        EXPECT_EQ(c.focusedId(), -1);
        // The finish announces the restored view and decides the focus from the replayed rows.
        emit rig.engine->scanStateFinished(true, QStringLiteral("loaded"));
        EXPECT_EQ(restored.count(), 1);
        EXPECT_EQ(c.focusedId(), k.expected);
        EXPECT_FALSE(c.scanStateBusy());
        EXPECT_FALSE(c.scanStateLoading());
        ASSERT_EQ(completed.count(), 1);
        EXPECT_EQ(completed[0][1].toString(), QStringLiteral("loaded"));
        gate->release();  // the real load of the scratch file then fails on its own
        ASSERT_TRUE(waitUntil([&] { return completed.count() == 2; }));
        EXPECT_FALSE(completed[1][0].toBool());
        EXPECT_EQ(restored.count(), 1);
        // The failed real load leaves the restored view and the four rows untouched.
        EXPECT_EQ(c.filesModel()->count(), 4);
    }
}

// A scanner for the shutdown cases: it tells when it runs, then either watches the stop flag as the
// engine's analysers do, or sits in a call that ignores it (a read on a device that stopped answering)
// until the test lets it go.
struct HeldScan final : IBScan {
    // Scan() releases running once it is entered. With stuck null it polls IsStop() every 2 ms;
    // otherwise it blocks on stuck, ignoring the stop flag, until the test releases it.
    HeldScan(BICallback* callback, QSemaphore* running, QSemaphore* stuck, std::atomic<bool>* inside)
        : m_callback(callback), m_running(running), m_stuck(stuck), m_inside(inside) {}
    bool Scan() override
    {
        // Set before announcing and cleared only after the wait ends, so the test can tell whether
        // Scan() has returned.
        m_inside->store(true);
        m_running->release();
        if (m_stuck)
            m_stuck->acquire();
        else
            while (!m_callback->IsStop())
                QThread::msleep(2);
        m_inside->store(false);
        return true;
    }
    // Release() deletes the object, which createScanObject allocated with new.
    void Release() override { delete this; }
    // Save() writes nothing and always reports failure.
    bool Save(IBFile*) override { return false; }

    // None of these pointers is owned: the engine and the test keep what they point to alive.
    BICallback* m_callback;
    QSemaphore* m_running;
    QSemaphore* m_stuck;
    std::atomic<bool>* m_inside;
};

class HeldEngine final : public RecoveryEngine {
public:
    // Released once each time a scan begins. The test acquires it to know the scan is inside
    // Scan().
    QSemaphore running;
    // Null means every scan watches the stop flag. Set, it makes scans block on this semaphore.
    QSemaphore* stuck = nullptr;
    std::atomic<bool>* inside = nullptr;

protected:
    // Every scan gets a HeldScan whatever the device and type, with the engine itself as the
    // callback whose IsStop() it polls.
    IBScan* createScanObject(IBDevice*, BScanType) override { return new HeldScan(this, &running, stuck, inside); }
};

TEST_F(ControllerTest, DestroyingTheControllerMidScanStopsTheScanFirst)
{
    ScratchImage image;
    std::atomic<bool> inside{false};
    auto* engine = new HeldEngine;
    engine->inside = &inside;
    // The QPointer turns null once the engine object is deleted, which shows when the engine is
    // gone.
    QPointer<RecoveryEngine> alive(engine);
    auto controller = std::make_unique<RecoveryController>(engine, nullptr);
    ASSERT_TRUE(controller->setImage(image.url()));
    controller->startScan();
    // Waits up to 30 s for the worker to enter Scan(). The controller is destroyed only after
    // that.
    ASSERT_TRUE(engine->running.tryAcquire(1, 30000));
    controller.reset();
    // Destruction returned only after Scan() had seen the stop flag and left.
    EXPECT_FALSE(inside.load());
    EXPECT_TRUE(alive.isNull());  // deleted on its thread, which has finished
}

TEST_F(ControllerTest, DestroyingTheControllerDoesNotWaitForEverOnAStuckRead)
{
    ScratchImage image;
    std::atomic<bool> inside{false};
    QSemaphore stuck;
    auto* engine = new HeldEngine;
    engine->inside = &inside;
    engine->stuck = &stuck;
    QPointer<RecoveryEngine> alive(engine);
    auto controller = std::make_unique<RecoveryController>(engine, nullptr);
    ASSERT_TRUE(controller->setImage(image.url()));
    controller->startScan();
    ASSERT_TRUE(engine->running.tryAcquire(1, 30000));
    controller.reset();
    // The controller's destruction came back while Scan() still blocks on the semaphore.
    EXPECT_TRUE(inside.load());  // returned while the read still hangs

    // The read comes back at last: the worker ends on its own and takes the engine service with it.
    stuck.release();
    EXPECT_TRUE(waitUntil([&] { return alive.isNull(); }));
    EXPECT_FALSE(inside.load());
    // A predicate that never holds makes waitUntil run its full 100. Posted deferred deletions are
    // then delivered, so the thread object goes before the test ends.
    waitUntil([] { return false; }, 100);  // the thread object's own deferred deletion
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace korvel::test::workflow
