// The engine service's scan run on a real worker thread: batches, deduplication, the refresh pass,
// flow control, shutdown, pause, and the read-only promise towards the source.
#include "engine_harness.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "fixtures.h"
#include "loop_disk.h"
#include "qstring_printer.h"
#include "scan_helpers.h"
#include "tsk.h"

namespace korvel::test::scan {
namespace {

using recovery::FileBatch;
using recovery::RecoveryEngine;

// Names are zero-padded to five digits, e.g. i = 7 gives file00007.txt. Odd indexes go in the Docs
// folder and even ones sit at the root; each file holds size bytes from patternBytes(i, size).
std::vector<PlannedFile> smallFiles(int count, qsizetype size)
{
    std::vector<PlannedFile> plan;
    for (int i = 0; i < count; ++i) {
        PlannedFile f;
        f.name = (QStringLiteral("file%1.txt").arg(i, 5, 10, QLatin1Char('0'))).toStdU16String();
        f.folder = i % 2 ? u"Docs" : u"";
        f.data = patternBytes(i, size);
        plan.push_back(std::move(f));
    }
    return plan;
}

QStringList allCategories()
{
    return recovery::fileCategories();
}

TEST(RecoveryEngineScan, ListedFilesArriveOnceInBoundedBatchesAndAreRefreshed)
{
    QTemporaryDir dir;
    // 2000 files of 700 bytes each, written as one raw image.
    const SyntheticImage image(smallFiles(2000, 700));
    const QString path = dir.filePath(QStringLiteral("plain.img"));
    ASSERT_TRUE(image.write(path));
    SourceGuard guard(path.toStdString());

    WorkerEngine<ListedEngine> worker(image.files(), 64 * 1024);
    Receiver receiver(worker.engine, true);
    worker.engine->enableBatchFlowControl();
    worker.engine->prepare();
    worker.queue([e = worker.engine, path] { e->scan(path, true, 3, allCategories()); });
    ASSERT_TRUE(waitUntil([&] { return !receiver.finished.empty(); }));

    ASSERT_EQ(receiver.finished.size(), 1u);
    EXPECT_TRUE(receiver.finished[0].ok);
    EXPECT_FALSE(receiver.finished[0].cancelled);
    EXPECT_EQ(receiver.finished[0].message, QStringLiteral("扫描完成"));

    ASSERT_EQ(receiver.found.size(), 2000);
    QSet<int> ids;
    std::set<QString> names;
    for (const auto& f : receiver.found) {
        ids.insert(f.id);
        names.insert(f.name);
        EXPECT_TRUE(f.thumbnail.isEmpty());
        EXPECT_EQ(f.extension, QStringLiteral("txt"));
        EXPECT_EQ(f.category, QStringLiteral("文档"));
        EXPECT_EQ(f.bytes, 700u);
        // Paths must be relative and normalised: no leading or trailing slash and no empty
        // segment.
        EXPECT_FALSE(f.path.startsWith(QLatin1Char('/')) || f.path.endsWith(QLatin1Char('/')) ||
                     f.path.contains(QStringLiteral("//")))
            << f.path.toStdString();
        // Characters 4 to 8 of the name are the padded index. For file00007.txt that is 00007; 7
        // is odd, so the path must end in /Docs.
        const bool inFolder = f.name.mid(4, 5).toInt() % 2 == 1;
        EXPECT_EQ(f.path.endsWith(QStringLiteral("/Docs")), inFolder) << f.name.toStdString() << " " << f.path.toStdString();
    }
    EXPECT_EQ(ids.size(), 2000);
    EXPECT_EQ(names.size(), 2000u);
    // No found batch may carry more than 256 files.
    for (int n : receiver.batchSizes)
        EXPECT_LE(n, 256);

    // Every file is described again, in batches of 256, and only files sent before.
    ASSERT_EQ(receiver.refreshed.size(), 2000);
    // 2000 files in batches of 256 make 8 refresh batches: seven full ones (1792 files) and a last
    // one of 208.
    EXPECT_EQ(receiver.refreshedBatches, 8);
    QSet<int> refreshedIds;
    for (const auto& f : receiver.refreshed)
        refreshedIds.insert(f.id);
    // Refreshed ids must be a subset of the found ids, and all 2000 must be distinct.
    EXPECT_TRUE(ids.contains(refreshedIds));
    EXPECT_EQ(refreshedIds.size(), 2000);

    // A completed scan leaves no resume point.
    ASSERT_FALSE(receiver.resumeStates.empty());
    EXPECT_FALSE(receiver.resumeStates.back().first);
    ASSERT_FALSE(receiver.progress.empty());
    // The first progress report names the scanning phase and starts at fraction zero.
    EXPECT_EQ(receiver.progress.front().phase, QStringLiteral("正在扫描"));
    EXPECT_EQ(receiver.progress.front().fraction, 0.0);
}

TEST(RecoveryEngineScan, CategoriesFilterWhatIsReported)
{
    std::vector<PlannedFile> plan;
    // Six names covering several categories: f has no extension and b.TXT has an upper-case one.
    const char16_t* names[] = {u"a.jpg", u"b.TXT", u"c.mp3", u"d.zip", u"e.exe", u"f"};
    for (int i = 0; i < 6; ++i)
        { PlannedFile f; f.name = names[i]; f.data = patternBytes(i, 1000); plan.push_back(f); }
    QTemporaryDir dir;
    const SyntheticImage image(plan);
    const QString path = dir.filePath(QStringLiteral("mixed.img"));
    ASSERT_TRUE(image.write(path));

    WorkerEngine<ListedEngine> worker(image.files(), 64 * 1024);
    Receiver receiver(worker.engine, true);
    worker.engine->enableBatchFlowControl();
    worker.queue([e = worker.engine, path] {
        e->scan(path, true, 0, {QStringLiteral("图片"), QStringLiteral("文档"), QStringLiteral("其他")});
    });
    ASSERT_TRUE(waitUntil([&] { return !receiver.finished.empty(); }));
    QStringList found;
    for (const auto& f : receiver.found)
        found << f.name + QLatin1Char(':') + f.category;
    found.sort();
    // c.mp3 and d.zip fall outside the three requested categories and are dropped. b.TXT is
    // classed like a lower-case .txt, and both e.exe and the extensionless f fall in the last
    // requested category.
    EXPECT_EQ(found, (QStringList{QStringLiteral("a.jpg:图片"), QStringLiteral("b.TXT:文档"),
                                  QStringLiteral("e.exe:其他"), QStringLiteral("f:其他")}));
}

// The process works in a folder of its own for the test's length: with the application's data
// folder ("Data" with the built-in feature files) or without one.
class WorkingFolder {
public:
    // With withData, copies the real Feature.txt and DeepConfig.txt from the source tree's
    // resources/config into a fresh Data folder. Without it, the folder has no Data, so relative
    // Data/ paths find nothing.
    explicit WorkingFolder(bool withData) : m_old(QDir::currentPath())
    {
        if (withData) {
            QDir(m_dir.path()).mkdir(QStringLiteral("Data"));
            const QString config = QString::fromStdString(sourceDir()) + QStringLiteral("/resources/config/");
            for (const char* name : {"Feature.txt", "DeepConfig.txt"})
                QFile::copy(config + QLatin1String(name), m_dir.filePath(QStringLiteral("Data/") + QLatin1String(name)));
        }
        QDir::setCurrent(m_dir.path());
    }
    // The working folder is restored before m_dir removes the temporary folder.
    ~WorkingFolder() { QDir::setCurrent(m_old); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_old;
};

// A scan that carves cannot run without its feature nodes and says so, instead of finding nothing and
// reporting success; scans that do not carve run as before.
TEST(RecoveryEngineScan, ScansThatCarveWithoutTheFeatureFileSaySo)
{
    WorkingFolder folder(false);
    const QString path = folder.filePath(QStringLiteral("zeros.img"));
    {
        QFile image(path);
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        // A 1 MiB file of zero bytes, with nothing for a signature to match.
        ASSERT_TRUE(image.resize(1 << 20));
    }
    struct Case {
        int mode;
        bool runs;
    };
    // Modes 3, 0 and 7 carve and must end not ok with the feature-file message. Mode 2 does not
    // carve, so it completes normally even without Data.
    for (const Case& c : {Case{3, false}, Case{0, false}, Case{7, false}, Case{2, true}}) {
        SCOPED_TRACE(c.mode);
        // A fresh engine and receiver for each case, so finished[0] always belongs to the current
        // mode.
        WorkerEngine<RecoveryEngine> worker;
        Receiver receiver(worker.engine, true);
        worker.queue([e = worker.engine, path, mode = c.mode] { e->scan(path, true, mode, allCategories()); });
        ASSERT_TRUE(waitUntil([&] { return !receiver.finished.empty(); }));
        EXPECT_EQ(receiver.finished[0].ok, c.runs);
        EXPECT_FALSE(receiver.finished[0].cancelled);
        if (c.runs)
            EXPECT_EQ(receiver.finished[0].message, QStringLiteral("扫描完成"));
        else
            EXPECT_EQ(receiver.finished[0].message, QStringLiteral("无法加载文件特征库 Data/Feature.txt，签名扫描无法进行。"));
    }
}

TEST(RecoveryEngineScan, UnopenableSourcesEndAtOnce)
{
    WorkerEngine<RecoveryEngine> worker;
    Receiver receiver(worker.engine, true);
    const QString cannotOpen =
        QStringLiteral("无法以只读方式打开扫描源。请检查授权、设备连接，或选择未压缩的 RAW / IMG 镜像。");
    // Three queued scans — a missing file, a partition descriptor string and a name that is no
    // device — must each end at once, not ok and not cancelled, with the same open-failure
    // message.
    worker.queue([e = worker.engine] { e->scan(QStringLiteral("/nonexistent/image.img"), true, 0, allCategories()); });
    worker.queue([e = worker.engine] { e->scan(QStringLiteral("partition:0:1:1048576:1048576:none"), false, 0, allCategories()); });
    worker.queue([e = worker.engine] { e->scan(QStringLiteral("no such device"), false, 7, allCategories()); });
    ASSERT_TRUE(waitUntil([&] { return receiver.finished.size() == 3; }));
    for (const auto& f : receiver.finished) {
        EXPECT_FALSE(f.ok);
        EXPECT_FALSE(f.cancelled);
        EXPECT_EQ(f.message, cannotOpen);
    }
    EXPECT_TRUE(receiver.found.isEmpty());
}

// The session takes a scanned disk out of the engine's device list; scanning the same disk again
// straight away (no refresh of the source list in between) must still open it.
TEST(RecoveryEngineScan, TheSameDiskCanBeScannedTwiceWithoutARefresh)
{
    if (!scantest::isRoot())
        GTEST_SKIP() << "needs root for loop devices";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An 8 MiB backing file with a DOS label and one type-83 partition of 8192 sectors starting at
    // sector 2048.
    scantest::LoopDisk disk(dir.filePath(QStringLiteral("d.img")), 8 << 20,
                            "label: dos\nstart=2048, size=8192, type=83\n", {1});
    ASSERT_TRUE(disk.ok()) << "loop device setup failed";

    // The signature scan reads the application's feature files from its data folder.
    WorkingFolder folder(true);
    // On this thread: every slot runs to its end inside the call, signals arrive directly.
    RecoveryEngine engine;
    std::vector<std::pair<bool, QString>> finished;
    QObject::connect(&engine, &RecoveryEngine::scanFinished,
                     [&](bool ok, bool, const QString& message) { finished.emplace_back(ok, message); });
    bool listed = false;
    // Rows are maps whose source field is compared with the loop device path; listed stays true
    // once any row matches.
    QObject::connect(&engine, &RecoveryEngine::devicesReady, [&](const QVariantList& rows) {
        for (const QVariant& row : rows)
            listed = listed || row.toMap().value(QStringLiteral("source")).toString() == disk.device();
    });
    engine.enumerate();
    ASSERT_TRUE(listed) << "the loop disk is an engine device";
    // Two rounds on the same device with prepare() before each. Because signals are direct,
    // finished must have grown by exactly one when scan() returns.
    for (int round = 0; round < 2; ++round) {
        engine.prepare();
        engine.scan(disk.device(), false, 3, allCategories());
        ASSERT_EQ(finished.size(), size_t(round + 1));
        EXPECT_TRUE(finished.back().first) << "scan " << round + 1 << ": " << finished.back().second.toStdString();
    }
    engine.reset();
}

// A receiver that never acknowledges holds the worker after four batches; shutdown frees it.
TEST(RecoveryEngineScan, WithheldAcknowledgementsHoldTheWorkerAtFourBatches)
{
    QTemporaryDir dir;
    const SyntheticImage image(smallFiles(3000, 600));
    const QString path = dir.filePath(QStringLiteral("many.img"));
    ASSERT_TRUE(image.write(path));

    WorkerEngine<ListedEngine> worker(image.files(), 64 * 1024);
    // Built with false: this receiver sends no acknowledgements, so the test sends them by hand.
    Receiver receiver(worker.engine, false);
    worker.engine->enableBatchFlowControl();
    worker.queue([e = worker.engine, path] { e->scan(path, true, 3, allCategories()); });
    ASSERT_TRUE(waitUntil([&] { return receiver.foundBatches >= 4; }));
    // The worker is blocked publishing the fifth batch: nothing more arrives however long we wait.
    waitUntil([] { return false; }, 400);
    // Reads the analysed-buffer counter after 400 ms and again 300 ms later. An unchanged value
    // shows the worker stopped reading the image, not only stopped publishing.
    const int analyzed = worker.engine->log.analyzed.load();
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(receiver.foundBatches, 4);
    EXPECT_TRUE(receiver.finished.empty());
    EXPECT_EQ(worker.engine->log.analyzed.load(), analyzed);

    // One acknowledgement lets exactly one more batch through.
    worker.engine->acknowledgeBatch();
    ASSERT_TRUE(waitUntil([&] { return receiver.foundBatches == 5; }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(receiver.foundBatches, 5);

    worker.shutdown();  // returns only once the worker thread has ended
    EXPECT_FALSE(worker.thread.isRunning());
}

TEST(RecoveryEngineScan, AcknowledgingWithNothingInFlightDoesNotBankCredit)
{
    QTemporaryDir dir;
    const SyntheticImage image(smallFiles(3000, 600));
    const QString path = dir.filePath(QStringLiteral("many.img"));
    ASSERT_TRUE(image.write(path));

    WorkerEngine<ListedEngine> worker(image.files(), 64 * 1024);
    Receiver receiver(worker.engine, false);
    worker.engine->enableBatchFlowControl();
    // Ten acknowledgements while no batch is outstanding. If they were kept as credit, more than
    // four batches would arrive before blocking; the count must still stop at four.
    for (int i = 0; i < 10; ++i)
        worker.engine->acknowledgeBatch();
    worker.queue([e = worker.engine, path] { e->scan(path, true, 3, allCategories()); });
    ASSERT_TRUE(waitUntil([&] { return receiver.foundBatches >= 4; }));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(receiver.foundBatches, 4);
}

TEST(RecoveryEngineScan, PausedScanServesAPreviewAndCancelEndsIt)
{
    QTemporaryDir dir;
    const SyntheticImage image(smallFiles(400, 4000));
    const QString path = dir.filePath(QStringLiteral("pause.img"));
    ASSERT_TRUE(image.write(path));

    WorkerEngine<ListedEngine> worker(image.files(), 64 * 1024);
    Receiver receiver(worker.engine, true);
    worker.engine->enableBatchFlowControl();
    RecoveryEngine* engine = worker.engine;
    // Holds -1 until the callback fires. It is atomic because the callback runs on the worker
    // thread while the test thread polls it.
    std::atomic<int> pausedAt{-1};
    worker.engine->log.onBuffer = [engine, &pausedAt](u64 offset) {
        // Pauses on the buffer at 5 × 65536 = 327680.
        if (offset == 5 * 64 * 1024) {
            pausedAt = 5;
            engine->pause(true);
        }
    };
    worker.engine->prepare();
    worker.queue([engine, path] { engine->scan(path, true, 3, allCategories()); });
    ASSERT_TRUE(waitUntil([&] { return pausedAt.load() == 5; }));
    waitUntil([] { return false; }, 250);
    const int analyzed = worker.engine->log.analyzed.load();
    // Offsets 0, 65536, … 327680 are six buffers. The buffer whose callback asked for the pause is
    // still analysed, and no seventh follows.
    EXPECT_EQ(analyzed, 6);

    // Asks for file id 0 with ticket 7. The reply must echo both, carry an empty message and hold
    // the file's exact bytes from the image plan.
    engine->requestPreview(0, 7);
    ASSERT_TRUE(waitUntil([&] { return !receiver.previews.empty(); }));
    EXPECT_EQ(receiver.previews[0].id, 0);
    EXPECT_EQ(receiver.previews[0].ticket, 7u);
    EXPECT_EQ(receiver.previews[0].message, QString());
    EXPECT_EQ(receiver.previews[0].extension, QStringLiteral("txt"));
    EXPECT_EQ(receiver.previews[0].data, image.files()[0].data);
    // Served without resuming the scan.
    EXPECT_EQ(worker.engine->log.analyzed.load(), analyzed);
    EXPECT_TRUE(receiver.finished.empty());

    engine->cancel();
    ASSERT_TRUE(waitUntil([&] { return !receiver.finished.empty(); }));
    // A stopped scan must never be reported as a plain success.
    EXPECT_FALSE(receiver.finished[0].ok && !receiver.finished[0].cancelled);
    EXPECT_TRUE(receiver.finished[0].cancelled);
    EXPECT_EQ(receiver.finished[0].message, QStringLiteral("扫描已停止，可恢复已发现的文件"));
    // A stopped signature sweep offers a raw resume point.
    ASSERT_FALSE(receiver.resumeStates.empty());
    EXPECT_TRUE(receiver.resumeStates.back().first);
}

// Preview and thumbnail traffic during a scan must not change what the scan finds.
TEST(RecoveryEngineScan, RequestStormDoesNotChangeResults)
{
    QTemporaryDir dir;
    const SyntheticImage image(smallFiles(1500, 3000), 0, true);
    const QString path = dir.filePath(QStringLiteral("storm.img"));
    ASSERT_TRUE(image.write(path));

    // Runs one full scan and returns a map from id to name|path|bytes. Keying by id lets the quiet
    // and stormy runs be compared directly.
    auto run = [&](bool storm) {
        WorkerEngine<ListedEngine> worker(image.files(), 32 * 1024);
        Receiver receiver(worker.engine, true);
        worker.engine->enableBatchFlowControl();
        worker.engine->prepare();
        worker.queue([e = worker.engine, path] { e->scan(path, true, 3, allCategories()); });
        std::atomic<bool> stop{false};
        std::thread stormer;
        if (storm) {
            // Issues a preview and a thumbnail request every 200 µs with a growing ticket.
            // Thumbnails are cancelled on every fifth ticket and previews on every seventh; ticket
            // 35 cancels both.
            stormer = std::thread([&stop, e = worker.engine] {
                uint ticket = 1;
                int id = 0;
                while (!stop.load()) {
                    e->requestPreview(id % 1500, ticket);
                    e->requestThumbnail((id * 7) % 1500, ticket);
                    if (ticket % 5 == 0)
                        e->cancelThumbnail();
                    if (ticket % 7 == 0)
                        e->cancelPreview();
                    ++ticket;
                    ++id;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            });
        }
        EXPECT_TRUE(waitUntil([&] { return !receiver.finished.empty(); }));
        // The request thread holds the engine pointer, so it is stopped and joined here, before
        // worker goes out of scope at the end of the lambda.
        stop = true;
        if (stormer.joinable())
            stormer.join();
        waitUntil([] { return false; }, 100);
        std::map<int, QString> result;
        for (const auto& f : receiver.found)
            result[f.id] = f.name + QLatin1Char('|') + f.path + QLatin1Char('|') + QString::number(f.bytes);
        // Whatever was served carries the file's own bytes.
        std::map<QString, QByteArray> byName;
        for (const auto& f : image.files())
            byName[QString::fromStdU16String(f.name)] = f.data;
        int served = 0;
        for (const auto& read : receiver.previews) {
            // Empty replies are skipped. Each non-empty one must match the original file's bytes,
            // found by mapping the reply's id to its name through this run's result.
            if (read.data.isEmpty())
                continue;
            ++served;
            const QString name = result[read.id].section(QLatin1Char('|'), 0, 0);
            EXPECT_EQ(read.data, byName[name]) << name.toStdString();
        }
        for (const auto& read : receiver.thumbnails) {
            if (!read.data.isEmpty()) {
                EXPECT_EQ(read.data, byName[result[read.id].section(QLatin1Char('|'), 0, 0)]);
            }
        }
        if (storm) {
            // Under the storm, at least one non-empty preview or at least one thumbnail reply must
            // have arrived.
            EXPECT_GT(served + int(receiver.thumbnails.size()), 0);
        }
        EXPECT_TRUE(receiver.finished[0].ok);
        return result;
    };
    const auto quiet = run(false);
    const auto stormy = run(true);
    EXPECT_EQ(quiet.size(), 1500u);
    // Both runs must map the same ids to the same names, paths and sizes.
    EXPECT_EQ(quiet, stormy);
}

// The real FAT32 quick scan over a fixture: every deleted file once, each refreshed file sent before,
// the image untouched; then every found file recovered byte for byte as The Sleuth Kit reads it.
TEST(RecoveryEngineScan, Fat32QuickScanFindsEachFileOnceAndRecoversItExactly)
{
    KORVEL_REQUIRE_FIXTURE("fat32.img");
    const std::string imagePath = fixturePath("fat32.img");
    const Manifest manifest = readManifest(imagePath);
    ASSERT_TRUE(manifest.valid) << manifest.error;
    SourceGuard guard(imagePath);

    WorkerEngine<RecoveryEngine> worker;
    Receiver receiver(worker.engine, true);
    worker.engine->enableBatchFlowControl();
    worker.engine->prepare();
    const QString path = QString::fromStdString(imagePath);
    worker.queue([e = worker.engine, path] { e->scan(path, true, 1, allCategories()); });
    ASSERT_TRUE(waitUntil([&] { return !receiver.finished.empty(); }));
    ASSERT_TRUE(receiver.finished[0].ok) << receiver.finished[0].message.toStdString();

    std::map<QString, int> seen;
    QSet<int> ids;
    for (const auto& f : receiver.found) {
        ids.insert(f.id);
        // Keyed by folder/name, so a file reported twice shows up as a count above 1.
        seen[f.path + QLatin1Char('/') + f.name]++;
    }
    EXPECT_EQ(ids.size(), receiver.found.size());
    for (const auto& [key, count] : seen)
        EXPECT_EQ(count, 1) << key.toStdString();
    QSet<int> refreshed;
    for (const auto& f : receiver.refreshed)
        refreshed.insert(f.id);
    // Every refreshed id must belong to a file found earlier in the same scan.
    EXPECT_TRUE(ids.contains(refreshed));

    // Each deleted file of the manifest is found exactly once (a deleted short name may have lost its
    // first character), with its size.
    std::map<int, const ManifestEntry*> entryOf;
    int deletedFiles = 0;
    for (const ManifestEntry& entry : manifest.entries) {
        // Only deleted regular files of the manifest are checked.
        if (entry.directory || !entry.deleted)
            continue;
        ++deletedFiles;
        // Splits the manifest path into its last segment and the folder before it, e.g.
        // DIR/SUB/A.TXT gives A.TXT and DIR/SUB. A found file matches when its name passes
        // nameMatches, its path ends with that folder and its size equals the entry's, or 0 when
        // the entry has none.
        const std::string name = QString::fromStdString(entry.path).section(QLatin1Char('/'), -1).toStdString();
        const QString folder = QString::fromStdString(entry.path).section(QLatin1Char('/'), 0, -2);
        int matches = 0;
        for (const auto& f : receiver.found) {
            if (tsk::nameMatches(f.name.toStdString(), name, true) && f.path.endsWith(folder) &&
                f.bytes == entry.size.value_or(0)) {
                ++matches;
                // Records which manifest entry each found id matched, for the hash check after
                // recovery.
                entryOf[f.id] = &entry;
            }
        }
        EXPECT_EQ(matches, 1) << entry.path;
    }
    // Keeps a manifest with no deleted files from passing the loop above without checking
    // anything.
    ASSERT_GT(deletedFiles, 0);

    // Recover everything that was found; compare with the manifest and with icat.
    QTemporaryDir destination;
    QList<int> all;
    for (const auto& f : receiver.found)
        all << f.id;
    worker.engine->prepare();
    const QString target = destination.path();
    worker.queue([e = worker.engine, all, target] { e->recover(all, target, true, false); });
    ASSERT_TRUE(waitUntil([&] { return receiver.recoveryFinishedCount == 1; }));
    EXPECT_EQ(receiver.recovered.success, all.size()) << receiver.recovered.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(receiver.recovered.failed, 0);
    ASSERT_FALSE(receiver.recoveryProgress.empty());
    // The last progress pair must have both members equal to the number of files recovered.
    EXPECT_EQ(receiver.recoveryProgress.back(), std::make_pair(int(all.size()), int(all.size())));

    const QStringList folders = QDir(target).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Recovery must create exactly one folder under the target. Each file is then expected at that
    // folder plus its found path and name.
    ASSERT_EQ(folders.size(), 1);
    const QString root = QDir(target).filePath(folders[0]);
    const bool haveTsk = tsk::available();
    std::map<std::string, std::string> addressOf;
    // When the Sleuth Kit tools are present, fls lists the deleted non-directory entries of
    // partition 0 with the addresses icat needs.
    if (haveTsk) {
        for (const tsk::FlsEntry& e : tsk::parseFls(tsk::fls(imagePath, 0)))
            if (!e.directory && e.deleted)
                addressOf[e.path] = e.address;
    }
    for (const auto& f : receiver.found) {
        const QString file = root + QLatin1Char('/') + f.path + QLatin1Char('/') + f.name;
        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << file.toStdString();
        const QByteArray bytes = in.readAll();
        const auto it = entryOf.find(f.id);
        ASSERT_NE(it, entryOf.end()) << f.name.toStdString();
        // Recovered bytes must hash to the manifest's sha256 for the entry this id matched.
        EXPECT_EQ(sha256(bytes).toStdString(), it->second->sha256) << it->second->path;
        // For each fls path matching the entry, icat reads the file independently; the two are
        // compared only when the lengths agree.
        for (const auto& [flsPath, address] : addressOf) {
            if (!tsk::pathMatches(flsPath, it->second->path, true))
                continue;
            const std::string oracle = tsk::icat(imagePath, 0, address);
            // icat gives up on some deleted chains; a shorter answer proves nothing either way.
            if (qsizetype(oracle.size()) == bytes.size()) {
                EXPECT_TRUE(std::equal(oracle.begin(), oracle.end(), bytes.begin())) << flsPath;
            }
        }
    }
}

}  // namespace
}  // namespace korvel::test::scan
