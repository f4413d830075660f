// The whole recovery journey through the controller on a real FAT16 image made by mkfs.fat and mtools:
// choose the image and the types, scan, browse by type and by folder, preview and thumbnail a file,
// select, recover and compare every recovered file with the fixture's manifest; a three-file recovery's
// progress; scan-state save, new task and load, with a damaged file; and the risk question of a disk
// source saved where its disk cannot be told apart, both answers.
#include "controller_harness.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "qt_printers.h"
#include "scan_helpers.h"
#include "tsk.h"

namespace korvel::test::workflow {
namespace {

using recovery::RecoveryController;

// Records every URL handed to QDesktopServices::openUrl for the file scheme.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

const char* const kImage = "fat16.img";

// The manifest's files that hold bytes (an empty file has no data to find).
std::vector<ManifestEntry> filesWithData(const Manifest& manifest)
{
    std::vector<ManifestEntry> files;
    for (const ManifestEntry& e : manifest.entries)
        if (!e.directory && e.size.value_or(0) > 0)
            files.push_back(e);
    return files;
}

QString nameOf(const std::string& path)
{
    return QString::fromStdString(path).section(QLatin1Char('/'), -1);
}

QString folderOf(const std::string& path)
{
    return QString::fromStdString(path).section(QLatin1Char('/'), 0, -2);
}

// The manifest entry a found or recovered file stands for: same folder below the volume's own top
// folder, same size, and the same name (short names are kept in upper case; a deleted one may have lost
// its first character).
const ManifestEntry* entryFor(const std::vector<ManifestEntry>& files, const QString& volumePath,
                              const QString& name, quint64 bytes)
{
    const QString folder = volumePath.section(QLatin1Char('/'), 1);
    for (const ManifestEntry& e : files)
        if (folderOf(e.path) == folder && e.size.value_or(0) == bytes &&
            tsk::nameMatches(name.toUpper().toStdString(), nameOf(e.path).toUpper().toStdString(), e.deleted))
            return &e;
    return nullptr;
}

int rowNamed(recovery::FileModel& files, const QString& name)
{
    for (int row = 0; row < files.count(); ++row)
        if (files.nameAt(row) == name)
            return row;
    return -1;
}

class JourneyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearSettings();
        KORVEL_REQUIRE_FIXTURE(kImage);
        const Manifest manifest = readManifest(fixturePath(kImage));
        ASSERT_TRUE(manifest.valid) << manifest.error;
        files = filesWithData(manifest);
        ASSERT_FALSE(files.empty());
    }

    // Deleted-file scenario, the image through the dialog, documents and other files, scanned to the end.
    void scan(const QString& imagePath)
    {
        RecoveryController& c = *rig.controller;
        c.selectScenario(1);
        ASSERT_TRUE(waitUntil([&] { return c.state() == QStringLiteral("idle"); }));
        dialogs.answers << QUrl::fromLocalFile(imagePath);
        c.chooseImage();
        ASSERT_EQ(c.source(), imagePath);
        c.setPage(2);
        c.allCategories(false);
        c.toggleCategory(QStringLiteral("文档"));
        c.toggleCategory(QStringLiteral("其他"));
        c.startScan();
        ASSERT_TRUE(c.scanning());
        ASSERT_TRUE(waitUntil([&] { return !c.busy(); }));
        ASSERT_EQ(c.state(), QStringLiteral("complete")) << c.phase().toStdString();
    }

    std::vector<ManifestEntry> files;
    ScriptedDialogs dialogs;
    ControllerRig rig;
};

TEST_F(JourneyTest, ScanBrowsePreviewSelectRecoverAndFindTheRunInTheHistory)
{
    const QString imagePath = QString::fromStdString(fixturePath(kImage));
    SourceGuard guard(imagePath.toStdString());
    RecoveryController& c = *rig.controller;
    QSignalSpy finished(&c, &RecoveryController::taskFinished);
    scan(imagePath);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(c.page(), 3);
    EXPECT_EQ(c.progress(), 1.0);
    EXPECT_EQ(c.phase(), QStringLiteral("扫描完成"));
    recovery::FileModel& model = *c.filesModel();
    ASSERT_EQ(model.count(), int(files.size()));
    for (int row = 0; row < model.count(); ++row)
        EXPECT_NE(entryFor(files, model.pathAt(row), model.nameAt(row).toString(), model.bytesAt(row)), nullptr)
            << model.pathAt(row).toStdString() << " / " << model.nameAt(row).toString().toStdString();
    EXPECT_TRUE(c.canSaveScanState());

    // By type: the documents of the manifest, and nothing else.
    int documents = 0;
    for (const ManifestEntry& e : files)
        documents += recovery::categoryFor(QFileInfo(nameOf(e.path)).suffix()) == QStringLiteral("文档");
    c.resultsView()->filter(QStringLiteral("category"), QStringLiteral("文档"));
    EXPECT_EQ(c.resultsView()->count(), documents);

    // By folder: the tree row of "Documents" counts the files in it and below, and the view shows them.
    int inDocuments = 0;
    for (const ManifestEntry& e : files)
        inDocuments += QString::fromStdString(e.path).startsWith(QStringLiteral("Documents/"));
    QAbstractItemModel* tree = c.navigationModel();
    const QHash<int, QByteArray> roles = tree->roleNames();
    QString documentsPath;
    int documentsCount = -1;
    for (int row = 0; row < tree->rowCount(); ++row) {
        const QModelIndex index = tree->index(row, 0);
        if (index.data(roles.key("label")).toString() == QStringLiteral("Documents") &&
            index.data(roles.key("depth")).toInt() == 1) {
            documentsPath = index.data(roles.key("path")).toString();
            documentsCount = index.data(roles.key("count")).toInt();
        }
    }
    EXPECT_EQ(documentsCount, inDocuments);
    c.resultsView()->filter(QStringLiteral("path"), documentsPath);
    EXPECT_EQ(c.resultsView()->count(), inDocuments);
    c.resultsView()->filter(QString(), QString());

    // Focus a text file: its preview is decoded, and its thumbnail is made for the file on screen.
    const int row = rowNamed(model, QStringLiteral("北京.txt"));
    ASSERT_GE(row, 0);
    const int id = model.idAt(row);
    c.focusFile(id);
    EXPECT_EQ(c.focused().value(QStringLiteral("fileName")), QStringLiteral("北京.txt"));
    ASSERT_TRUE(waitUntil([&] { return !c.preview()->isBusy(); }));
    EXPECT_EQ(c.preview()->getKind(), QStringLiteral("text"));
    EXPECT_FALSE(c.preview()->getText().isEmpty());
    EXPECT_EQ(c.previewMessage(), c.preview()->getMessage());
    QObject owner;
    c.thumbnailService()->watch(&owner, id, true);
    ASSERT_TRUE(waitUntil([&] {
        return model.get(id).value(QStringLiteral("thumbnail")).toString().startsWith(QStringLiteral("data:image/png;base64,"));
    }));

    // Select everything, choose the destination, recover, and compare with the manifest.
    model.selectGroup(QString(), QString(), true);
    QTemporaryDir destination;
    dialogs.answers << QUrl::fromLocalFile(destination.path());
    c.chooseDestination();
    EXPECT_EQ(c.destination(), destination.path());
    ASSERT_TRUE(c.requestRecovery());
    EXPECT_EQ(c.page(), 4);
    c.recover(true, false);
    EXPECT_EQ(c.state(), QStringLiteral("recovering"));
    ASSERT_TRUE(waitUntil([&] { return c.state() == QStringLiteral("recovered"); }));
    EXPECT_EQ(c.page(), 5);
    EXPECT_EQ(finished.count(), 2);
    EXPECT_EQ(c.success(), int(files.size())) << c.recoveryErrors().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(c.failed(), 0);
    EXPECT_FALSE(c.recoveredSize().isEmpty());

    const QStringList tasks = QDir(destination.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(tasks.size(), 1);
    const QDir task(QDir(destination.path()).filePath(tasks[0]));
    int recovered = 0;
    QDirIterator it(task.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString relative = task.relativeFilePath(file);
        const ManifestEntry* entry =
            entryFor(files, relative.section(QLatin1Char('/'), 0, -2), QFileInfo(file).fileName(), QFileInfo(file).size());
        ASSERT_NE(entry, nullptr) << relative.toStdString();
        EXPECT_EQ(sha256File(file.toStdString()), entry->sha256) << relative.toStdString();
        ++recovered;
    }
    EXPECT_EQ(recovered, int(files.size()));

    UrlRecorder urls;
    c.openDestination();
    EXPECT_EQ(urls.urls, QList<QUrl>{QUrl::fromLocalFile(destination.path())});

    ASSERT_FALSE(c.history().isEmpty());
    const QVariantMap run = c.history().first().toMap();
    EXPECT_EQ(run.value(QStringLiteral("name")), QStringLiteral("fat16.img"));
    EXPECT_EQ(run.value(QStringLiteral("count")), int(files.size()));
    EXPECT_EQ(run.value(QStringLiteral("status")), QStringLiteral("扫描完成"));
}

TEST_F(JourneyTest, ThreeFileRecoveryReportsEachThirdThenShowsCompletion)
{
    RecoveryController& c = *rig.controller;
    scan(QString::fromStdString(fixturePath(kImage)));
    recovery::FileModel& model = *c.filesModel();
    for (int row = 0; row < 3; ++row)
        model.toggle(model.idAt(row));
    QTemporaryDir destination;
    c.setDestination(QUrl::fromLocalFile(destination.path()));
    QList<double> progress;
    QObject::connect(&c, &RecoveryController::progressChanged, [&] {
        if (c.state() == QStringLiteral("recovering"))
            progress << c.progress();
    });
    c.recover(false, false);
    ASSERT_TRUE(waitUntil([&] { return c.state() == QStringLiteral("recovered"); }));
    // The start emits changed (so progress 0 is read again); then one report per file.
    progress.removeAll(0.0);
    ASSERT_EQ(progress.size(), 3);
    EXPECT_DOUBLE_EQ(progress[0], 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(progress[1], 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(progress[2], 1.0);
    EXPECT_EQ(c.page(), 5);
    EXPECT_EQ(c.success(), 3);
}

// Save next to the image, a new task, and the load brings back state, rows, the focused file, the filter
// and the view; a damaged file leaves the loaded results alone.
TEST_F(JourneyTest, ScanStateSavedNextToTheImageLoadsBackStateRowsFocusFilterAndView)
{
    QTemporaryDir work;
    const QString imagePath = work.filePath(QStringLiteral("disk.img"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(fixturePath(kImage)), imagePath));
    RecoveryController& c = *rig.controller;
    scan(imagePath);
    recovery::FileModel& model = *c.filesModel();
    const int rows = model.count();

    c.resultsView()->filter(QStringLiteral("category"), QStringLiteral("文档"));
    c.resultsView()->sortBy(1, true);
    const QVariantMap filter = c.resultsView()->snapshot();
    c.focusFile(model.idAt(rowNamed(model, QStringLiteral("北京.txt"))));
    const QVariantMap view = {{QStringLiteral("mode"), QStringLiteral("details")}, {QStringLiteral("zoom"), 2}};
    QObject::connect(&c, &RecoveryController::captureResultsViewState, [&] { c.setResultsViewState(view); });

    QSignalSpy completed(&c, &RecoveryController::scanStateCompleted);
    QSignalSpy asked(&c, &RecoveryController::scanStateConfirmationRequired);
    const QString statePath = work.filePath(QStringLiteral("scan.korscan"));
    dialogs.answers << QUrl::fromLocalFile(statePath);
    c.chooseSaveScanState();
    EXPECT_TRUE(c.scanStateBusy());
    EXPECT_FALSE(c.scanStateLoading());
    ASSERT_TRUE(waitUntil([&] { return completed.count() == 1; }));
    // A scanned image is a file of its own: saving beside it cannot overwrite unrecovered data, so the
    // engine service asks nothing (it refuses only the image itself).
    EXPECT_EQ(asked.count(), 0);
    EXPECT_TRUE(completed[0][0].toBool()) << completed[0][1].toString().toStdString();
    EXPECT_TRUE(completed[0][1].toString().startsWith(QStringLiteral("扫描状态已保存：\n")));
    EXPECT_TRUE(QFileInfo(statePath).isFile());
    EXPECT_FALSE(c.scanStateBusy());
    c.confirmScanStateSave(true);  // no question open: nothing
    EXPECT_FALSE(c.scanStateBusy());

    c.newTask();
    ASSERT_EQ(model.count(), 0);
    ASSERT_EQ(c.page(), 0);
    c.resultsView()->filter(QString(), QString());

    QSignalSpy restored(&c, &RecoveryController::resultsViewRestored);
    dialogs.answers << QUrl::fromLocalFile(statePath);
    c.chooseLoadScanState();
    EXPECT_TRUE(c.scanStateLoading());
    EXPECT_TRUE(c.busy());
    ASSERT_TRUE(waitUntil([&] { return completed.count() == 2; }));
    EXPECT_TRUE(completed[1][0].toBool()) << completed[1][1].toString().toStdString();
    EXPECT_FALSE(c.scanStateLoading());
    EXPECT_EQ(restored.count(), 1);
    EXPECT_EQ(c.state(), QStringLiteral("complete"));
    EXPECT_EQ(c.phase(), QStringLiteral("扫描完成（已加载状态）"));
    EXPECT_EQ(c.page(), 3);
    EXPECT_EQ(c.scenario(), QStringLiteral("误删除文件"));
    EXPECT_EQ(c.categories(), (QStringList{QStringLiteral("文档"), QStringLiteral("其他")}));
    EXPECT_EQ(c.source(), imagePath);
    EXPECT_EQ(model.count(), rows);
    EXPECT_EQ(c.focused().value(QStringLiteral("fileName")), QStringLiteral("北京.txt"));
    EXPECT_EQ(c.resultsView()->snapshot(), filter);
    EXPECT_EQ(c.resultsViewState(), view);

    // A damaged file: the engine service's text, and the loaded results stay as they are.
    const QString damaged = work.filePath(QStringLiteral("damaged.korscan"));
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    ASSERT_TRUE(c.loadScanStateFrom(QUrl::fromLocalFile(damaged)));
    ASSERT_TRUE(waitUntil([&] { return completed.count() == 3; }));
    EXPECT_FALSE(completed[2][0].toBool());
    EXPECT_FALSE(completed[2][1].toString().isEmpty());
    EXPECT_EQ(restored.count(), 1);
    EXPECT_EQ(c.state(), QStringLiteral("complete"));
    EXPECT_EQ(c.page(), 3);
    EXPECT_EQ(model.count(), rows);
    EXPECT_FALSE(c.busy());
}

// A disk source and a save location whose disk cannot be told (a memory file system): the engine
// service asks; a declined save writes nothing and completes nothing, an accepted one is written.
TEST_F(JourneyTest, RiskQuestionForADiskSourceBothAnswers)
{
    if (!isRoot() || !haveProgram("losetup"))
        GTEST_SKIP() << "needs root for a loop device and a memory file system";
    QTemporaryDir work;
    const QString imagePath = work.filePath(QStringLiteral("disk.img"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(fixturePath(kImage)), imagePath));
    int status = -1;
    const QString device = QString::fromStdString(
        runCommand("losetup -f --show -r " + shellQuote(imagePath.toStdString()), &status)).trimmed();
    ASSERT_EQ(status, 0);
    const QString memory = work.filePath(QStringLiteral("memory"));
    QDir().mkpath(memory);
    runCommand("mount -t tmpfs -o size=8m tmpfs " + shellQuote(memory.toStdString()), &status);
    const bool mounted = status == 0;
    struct Undo {
        std::function<void()> undo;
        ~Undo() { undo(); }
    } undo{[&] {
        if (mounted)
            runCommand("umount " + shellQuote(memory.toStdString()));
        runCommand("losetup -d " + shellQuote(device.toStdString()));
    }};
    if (!mounted)
        GTEST_SKIP() << "cannot mount a memory file system here";

    RecoveryController& c = *rig.controller;
    c.refreshDevices();
    ASSERT_TRUE(waitUntil([&] { return c.state() == QStringLiteral("idle"); }));
    int row = -1;
    QStringList seen;
    for (int i = 0; i < c.devices().size(); ++i) {
        const QString source = c.devices()[i].toMap().value(QStringLiteral("source")).toString();
        seen << source;
        if (source == device)
            row = i;
    }
    ASSERT_GE(row, 0) << seen.join(QLatin1Char(' ')).toStdString();
    c.selectDevice(row);
    c.startScan();
    ASSERT_TRUE(waitUntil([&] { return !c.busy(); }));
    ASSERT_EQ(c.state(), QStringLiteral("complete")) << c.phase().toStdString();
    ASSERT_GT(c.filesModel()->count(), 0);

    QSignalSpy asked(&c, &RecoveryController::scanStateConfirmationRequired);
    QSignalSpy completed(&c, &RecoveryController::scanStateCompleted);
    const QString statePath = memory + QStringLiteral("/scan.korscan");
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        asked.clear();
        ASSERT_TRUE(c.saveScanStateTo(QUrl::fromLocalFile(statePath)));
        ASSERT_TRUE(waitUntil([&] { return asked.count() == 1 || completed.count() > 0; }));
        ASSERT_EQ(asked.count(), 1);
        EXPECT_TRUE(asked[0][0].toString().endsWith(QStringLiteral("是否了解此风险并仍保存到这里？此确认仅对本次保存有效。")));
        EXPECT_TRUE(c.scanStateBusy());
        c.confirmScanStateSave(accept);
        if (!accept) {
            EXPECT_FALSE(c.scanStateBusy());
            waitUntil([] { return false; }, 200);
            EXPECT_EQ(completed.count(), 0);
            EXPECT_FALSE(QFileInfo::exists(statePath));
        }
    }
    ASSERT_TRUE(waitUntil([&] { return completed.count() == 1; }));
    EXPECT_TRUE(completed[0][0].toBool()) << completed[0][1].toString().toStdString();
    EXPECT_TRUE(QFileInfo(statePath).isFile());
    EXPECT_EQ(asked.count(), 1);  // asked once per save; the confirmed save is not asked again
}

}  // namespace
}  // namespace korvel::test::workflow

#include "recovery_controller_journey_test.moc"
