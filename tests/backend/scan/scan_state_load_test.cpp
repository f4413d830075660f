// Saving and loading scan states through the engine service on its worker thread: a round trip gives
// the same files and bytes, version-1 files load, the source is found again by size and fingerprint
// (images, and with root loop disks: ambiguity and absence), damaged or crafted files are refused
// before any candidate is opened, and a refused load or save leaves results and files as they were.
#include "engine_harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_bytes.h"
#include "fixtures.h"
#include "qstring_printer.h"
#include "scan_helpers.h"
#include "scan_state_file.h"

namespace korvel::test::scan {
namespace {

using recovery::RecoveryEngine;

QString tr(const char* text) { return QCoreApplication::translate("Recovery", text); }

// The scan-state signals, in arrival order next to the batches.
class StateReceiver : public QObject {
public:
    explicit StateReceiver(RecoveryEngine* engine)
    {
        connect(engine, &RecoveryEngine::scanStateFinished, this, [this](bool ok, const QString& message) {
            finished.push_back({ok, message});
            events << QStringLiteral("finished");
        });
        connect(engine, &RecoveryEngine::scanStateLoaded, this, [this](const QVariantMap& map) {
            loaded.push_back(map);
            events << QStringLiteral("loaded");
        });
        connect(engine, &RecoveryEngine::scanStateConfirmationRequired, this,
                [this](const QString& path, const QString& message) { confirmations.push_back({path, message}); });
        connect(engine, &RecoveryEngine::resumeStateChanged, this,
                [this](bool available, const QString&) { events << (available ? QStringLiteral("resume+") : QStringLiteral("resume-")); });
        connect(engine, &RecoveryEngine::filesFound, this, [this](const recovery::FileBatch&) {
            if (events.isEmpty() || events.last() != QLatin1String("batch"))
                events << QStringLiteral("batch");
        });
    }
    std::vector<std::pair<bool, QString>> finished;
    std::vector<QVariantMap> loaded;
    std::vector<std::pair<QString, QString>> confirmations;
    QStringList events;
};

std::vector<PlannedFile> plan()
{
    std::vector<PlannedFile> files;
    for (int i = 0; i < 40; ++i) {
        PlannedFile f;
        f.name = (QStringLiteral("photo%1.").arg(i, 3, 10, QLatin1Char('0')) + (i % 3 ? QStringLiteral("jpg") : QStringLiteral("txt")))
                     .toStdU16String();
        f.folder = i % 2 ? u"Pictures" : u"";
        f.data = patternBytes(i, 3000 + 517 * i);
        f.deleted = i % 5 == 0;
        files.push_back(std::move(f));
    }
    return files;
}

// What a file looks like in the list, without its id.
QString shape(const recovery::RecoveredFile& f)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6").arg(f.path, f.name, f.extension, f.category).arg(f.bytes).arg(f.deleted);
}

QStringList shapes(const recovery::FileBatch& batch)
{
    QStringList out;
    for (const auto& f : batch)
        out << shape(f);
    out.sort();
    return out;
}

// A scanned image with a saved state: the engine that scanned it keeps its session.
struct Scanned {
    QTemporaryDir dir;
    std::unique_ptr<SyntheticImage> image;
    QString imagePath;
    QString statePath;
    std::unique_ptr<WorkerEngine<ListedEngine>> worker;
    std::unique_ptr<Receiver> receiver;
    std::unique_ptr<StateReceiver> state;

    bool scan(std::vector<PlannedFile> files = plan())
    {
        image = std::make_unique<SyntheticImage>(std::move(files), 3 << 20, true);
        imagePath = dir.filePath(QStringLiteral("disk.img"));
        statePath = dir.filePath(QStringLiteral("scan.korscan"));
        if (!image->write(imagePath))
            return false;
        worker = std::make_unique<WorkerEngine<ListedEngine>>(image->files(), 256 * 1024);
        receiver = std::make_unique<Receiver>(worker->engine, true);
        state = std::make_unique<StateReceiver>(worker->engine);
        worker->engine->enableBatchFlowControl();
        const QString path = imagePath;
        worker->queue([e = worker->engine, path] { e->scan(path, true, 3, recovery::fileCategories()); });
        return waitUntil([&] { return !receiver->finished.empty(); }) && receiver->finished[0].ok;
    }

    bool save(const QString& path, QVariantMap metadata = {})
    {
        const size_t before = state->finished.size();
        worker->queue([e = worker->engine, path, metadata] { e->saveScanState(path, QString(), false, metadata, false); });
        return waitUntil([&] { return state->finished.size() > before; });
    }
};

// Loads in an engine of its own; returns the receivers.
struct Loaded {
    WorkerEngine<RecoveryEngine> worker;
    Receiver receiver{worker.engine, true};
    StateReceiver state{worker.engine};

    bool load(const QString& path, const QString& source = {}, bool image = false, bool automatic = true)
    {
        const size_t before = state.finished.size();
        worker.engine->enableBatchFlowControl();
        worker.queue([e = worker.engine, path, source, image, automatic] { e->loadScanState(path, source, image, automatic); });
        return waitUntil([&] { return state.finished.size() > before; });
    }

    QByteArray preview(int id)
    {
        const size_t before = receiver.previews.size();
        worker.queue([e = worker.engine, id] { e->preview(id, 0); });
        if (!waitUntil([&] { return receiver.previews.size() > before; }))
            return {};
        return receiver.previews.back().data;
    }
};

TEST(ScanStateLoad, RoundTripListsTheSameFilesWithTheSameBytes)
{
    Scanned scanned;
    ASSERT_TRUE(scanned.scan());
    SourceGuard guard(scanned.imagePath.toStdString());
    ASSERT_TRUE(scanned.save(scanned.statePath, {{QStringLiteral("scenario"), QStringLiteral("format")},
                                                 {QStringLiteral("image"), false}}));
    ASSERT_TRUE(scanned.state->finished.back().first) << scanned.state->finished.back().second.toStdString();
    EXPECT_TRUE(scanned.state->finished.back().second.startsWith(tr("扫描状态已保存：\n") + scanned.statePath));
    const QStringList expected = shapes(scanned.receiver->refreshed);
    ASSERT_EQ(expected.size(), 40);

    Loaded loaded;
    ASSERT_TRUE(loaded.load(scanned.statePath));
    ASSERT_TRUE(loaded.state.finished.back().first) << loaded.state.finished.back().second.toStdString();
    EXPECT_EQ(loaded.state.finished.back().second,
              tr("已加载扫描状态，可继续预览并选择文件恢复。未自动重新扫描磁盘。"));
    EXPECT_EQ(loaded.state.events,
              (QStringList{"resume-", "resume-", "loaded", "batch", "finished"}));
    ASSERT_EQ(loaded.state.loaded.size(), 1u);
    const QVariantMap map = loaded.state.loaded[0];
    EXPECT_EQ(map.value("source").toString(), QFileInfo(scanned.imagePath).absoluteFilePath());
    EXPECT_TRUE(map.value("image").toBool());
    EXPECT_EQ(map.value("sourceKind").toString(), QStringLiteral("image"));
    EXPECT_EQ(map.value("scenario").toString(), QStringLiteral("format"));
    EXPECT_EQ(map.value("mode").toInt(), 3);
    EXPECT_TRUE(loaded.receiver.refreshed.isEmpty());
    EXPECT_EQ(shapes(loaded.receiver.found), expected);

    // Every file reads back with its original bytes.
    for (const auto& f : loaded.receiver.found) {
        const int n = f.name.mid(5, 3).toInt();
        EXPECT_EQ(loaded.preview(f.id), scanned.image->files()[size_t(n)].data) << f.name.toStdString();
    }
}

TEST(ScanStateLoad, VersionOneFilesLoad)
{
    Scanned scanned;
    ASSERT_TRUE(scanned.scan());
    ASSERT_TRUE(scanned.save(scanned.statePath));
    ASSERT_TRUE(scanned.state->finished.back().first);
    const QString script = QString::fromStdString(korvel::test::sourceDir()) + "/tests/fixtures/make_scan_state_v1.py";
    if (!QFileInfo::exists(script) || !haveProgram("python3"))
        GTEST_SKIP() << "needs python3 for " << script.toStdString();
    const QString v1 = scanned.dir.filePath("old.korscan");
    const QString v1NoSource = scanned.dir.filePath("older.korscan");
    ASSERT_EQ(QProcess::execute("python3", {script, scanned.statePath, v1}), 0);
    ASSERT_EQ(QProcess::execute("python3", {script, scanned.statePath, v1NoSource, "--drop-key", "source", "--drop-key",
                                            "sourceName", "--drop-key", "sourceKind", "--drop-key", "sourcePartition"}),
              0);
    EXPECT_TRUE(readFile(v1).startsWith("KORVEL01"));
    const QStringList expected = shapes(scanned.receiver->refreshed);

    Loaded loaded;
    ASSERT_TRUE(loaded.load(v1));
    ASSERT_TRUE(loaded.state.finished.back().first) << loaded.state.finished.back().second.toStdString();
    EXPECT_EQ(shapes(loaded.receiver.found), expected);

    // An older file without the image location needs the image once; without it the load says so.
    Loaded older;
    ASSERT_TRUE(older.load(v1NoSource));
    EXPECT_FALSE(older.state.finished.back().first);
    EXPECT_EQ(older.state.finished.back().second,
              tr("此旧版状态文件未记录原始镜像位置。请选择一次原始镜像后加载，再另存新版；新版无需预先选择。"));
    ASSERT_TRUE(older.load(v1NoSource, scanned.imagePath, true, true));
    ASSERT_TRUE(older.state.finished.back().first) << older.state.finished.back().second.toStdString();
    EXPECT_EQ(shapes(older.receiver.found), expected);
    // Neither a name nor a source was recorded: the fallback name, and the image that was given.
    EXPECT_EQ(older.state.loaded.back().value("sourceName").toString(), tr("旧版状态未记录名称"));
    EXPECT_EQ(older.state.loaded.back().value("source").toString(), scanned.imagePath);
}

TEST(ScanStateLoad, ImageThatMovedOrChangedIsNotFoundAndResultsStay)
{
    Scanned scanned;
    ASSERT_TRUE(scanned.scan());
    ASSERT_TRUE(scanned.save(scanned.statePath));
    const int shown = scanned.receiver->refreshed.size();
    const size_t resumeEvents = scanned.receiver->resumeStates.size();

    auto expectSessionKept = [&] {
        EXPECT_TRUE(scanned.state->loaded.empty());
        EXPECT_EQ(scanned.receiver->resumeStates.size(), resumeEvents);
        // The earlier results still read.
        const size_t before = scanned.receiver->previews.size();
        scanned.worker->queue([e = scanned.worker->engine] { e->preview(1, 0); });
        ASSERT_TRUE(waitUntil([&] { return scanned.receiver->previews.size() > before; }));
        EXPECT_TRUE(scanned.receiver->previews.back().message.isEmpty());
        EXPECT_FALSE(scanned.receiver->previews.back().data.isEmpty());
    };
    auto load = [&](const QString& path) {
        const size_t before = scanned.state->finished.size();
        scanned.worker->queue([e = scanned.worker->engine, path] { e->loadScanState(path, QString(), false, true); });
        EXPECT_TRUE(waitUntil([&] { return scanned.state->finished.size() > before; }));
        return scanned.state->finished.back();
    };

    const QByteArray bytes = readFile(scanned.imagePath);

    const auto moved = [&] {
        const QString away = scanned.dir.filePath("away.img");
        EXPECT_TRUE(QFile::rename(scanned.imagePath, away));
        const auto result = load(scanned.statePath);
        EXPECT_TRUE(QFile::rename(away, scanned.imagePath));
        return result;
    }();
    EXPECT_FALSE(moved.first);
    EXPECT_EQ(moved.second, tr("找不到状态文件记录的本地原始镜像，或路径不是普通本地文件：\n")
                                + QFileInfo(scanned.imagePath).absoluteFilePath()
                                + tr("\n请连接原存储设备或将镜像放回原位置后重试。当前结果已保留。"));
    expectSessionKept();

    // Grow the image itself: same path, different size.
    {
        QFile f(scanned.imagePath);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(512, '\0'));
    }
    const auto changed = load(scanned.statePath);
    EXPECT_FALSE(changed.first);
    EXPECT_TRUE(changed.second.startsWith(tr("未找到可访问且校验一致的原始磁盘或镜像。\n记录的扫描源：")))
        << changed.second.toStdString();
    EXPECT_TRUE(changed.second.contains(QStringLiteral("原始源大小不匹配"))) << changed.second.toStdString();
    EXPECT_TRUE(changed.second.endsWith(tr("\n当前结果已保留。")));
    EXPECT_EQ(scanned.receiver->refreshed.size(), shown);
    {
        QFile f(scanned.imagePath);
        ASSERT_TRUE(f.resize(qint64(bytes.size())));
    }
    expectSessionKept();
}

// True when something opened the watched file since the watch began.
class OpenWatch {
public:
    explicit OpenWatch(const QString& path)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            inotify_add_watch(m_fd, path.toLocal8Bit().constData(), IN_OPEN);
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    bool opened()
    {
        char buffer[4096];
        bool any = false;
        while (::read(m_fd, buffer, sizeof buffer) > 0)
            any = true;
        return any;
    }

private:
    int m_fd = -1;
};

QByteArray le32(quint32 v)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char(v >> (8 * i));
    return out;
}

QByteArray withDigest(QByteArray body)
{
    return body + QCryptographicHash::hash(body, QCryptographicHash::Sha256);
}

TEST(ScanStateLoad, DamagedAndCraftedFilesAreRefusedBeforeAnyCandidateOpens)
{
    Scanned scanned;
    ASSERT_TRUE(scanned.scan());
    ASSERT_TRUE(scanned.save(scanned.statePath));
    ASSERT_TRUE(scanned.state->finished.back().first);
    const QByteArray good = readFile(scanned.statePath);
    const quint32 l = quint32(quint8(good[8])) | quint32(quint8(good[9])) << 8;
    const qsizetype p = 12 + l;
    const qsizetype f = good.size();
    const QByteArray json = good.mid(12, l);
    const QByteArray tail = good.mid(p, f - 32 - p);  // block area and raw total

    auto withJson = [&](QByteArray replacement) {
        return withDigest(QByteArray("KORVEL02") + le32(quint32(replacement.size())) + replacement + tail);
    };
    auto flipped = [&](qsizetype at) {
        QByteArray b = good;
        b[at] = char(quint8(b[at]) ^ 0x01);
        return b;
    };
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.img");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QByteArray fifoJson = json;
    fifoJson.replace(QFileInfo(scanned.imagePath).absoluteFilePath().toUtf8(), fifo.toUtf8());
    QByteArray deviceJson = json;
    deviceJson.replace(QFileInfo(scanned.imagePath).absoluteFilePath().toUtf8(), "/dev/zero");

    const QString size = tr("扫描状态文件无法读取或大小无效。");
    const QString digest = tr("扫描状态完整性校验失败，文件可能已损坏或未完整保存。");
    const QString notLocal = tr("找不到状态文件记录的本地原始镜像，或路径不是普通本地文件：\n");
    const struct {
        const char* name;
        QByteArray bytes;
        QString text;
        bool prefix;
    } cases[] = {
        {"truncated to 83 bytes", good.left(83), size, false},
        {"truncated after the description", good.left(p), tr("扫描状态文件头已损坏。"), false},
        {"truncated inside the blocks", good.left(p + (f - p) / 2), digest, false},
        {"truncated before the raw total", good.left(f - 40), digest, false},
        {"truncated before the digest", good.left(f - 32), digest, false},
        {"one byte short", good.left(f - 1), digest, false},
        {"flipped magic", flipped(3), tr("不是受支持的扫描状态文件。"), false},
        {"flipped description", flipped(12), tr("扫描状态描述无效，或与所选扫描源类型不一致。"), false},
        {"flipped block length", flipped(p), digest, false},
        {"flipped block data", flipped(p + 20), digest, false},
        {"flipped raw total", flipped(f - 40), digest, false},
        {"flipped digest", flipped(f - 1), digest, false},
        {"JSON that is not an object", withJson("[" + json + "]"), tr("扫描状态描述无效，或与所选扫描源类型不一致。"), false},
        {"source is a FIFO", withJson(fifoJson), notLocal + fifo, true},
        {"source is a device node", withJson(deviceJson), notLocal + "/dev/zero", true},
    };
    OpenWatch watch(scanned.imagePath);
    ASSERT_TRUE(watch.valid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("hostile.korscan");
        ASSERT_TRUE(writeFile(path, c.bytes));
        Loaded loaded;
        ASSERT_TRUE(loaded.load(path));
        ASSERT_FALSE(loaded.state.finished.back().first);
        if (c.prefix)
            EXPECT_TRUE(loaded.state.finished.back().second.startsWith(c.text)) << loaded.state.finished.back().second.toStdString();
        else
            EXPECT_EQ(loaded.state.finished.back().second, c.text);
        EXPECT_TRUE(loaded.state.loaded.empty());
        EXPECT_TRUE(loaded.receiver.found.isEmpty());
        EXPECT_FALSE(watch.opened()) << "a candidate source was opened";
    }
}

TEST(ScanStateLoad, CraftedBlockAreasFailTheLoadAndKeepTheSession)
{
    Scanned scanned;
    ASSERT_TRUE(scanned.scan());
    ASSERT_TRUE(scanned.save(scanned.statePath));
    const QByteArray good = readFile(scanned.statePath);
    const quint32 l = quint32(quint8(good[8])) | quint32(quint8(good[9])) << 8;
    const qsizetype p = 12 + l;
    const QByteArray head = good.left(p);
    const QByteArray blocks = good.mid(p, good.size() - 40 - p);
    const QByteArray total = good.mid(good.size() - 40, 8);
    // Declares 64 raw bytes, inflates to 64 MiB.
    QByteArray bombPayload = QByteArray::fromHex("00000040") + qCompress(QByteArray(64 << 20, '\0'), 9).mid(4);
    const QByteArray bomb = le32(quint32(bombPayload.size())) + bombPayload;
    const QByteArray trailing = qCompress(QByteArray("trailing"), 6);
    const struct {
        const char* name;
        QByteArray bytes;
        QString blockText;
    } cases[] = {
        {"a trailing block", withDigest(head + blocks + le32(quint32(trailing.size())) + trailing + total), QString()},
        {"a compression bomb first", withDigest(head + bomb + blocks + total), tr("状态数据解压校验失败")},
        {"block length beyond the area", withDigest(head + le32(0x00100000) + blocks.mid(4) + total), tr("压缩状态块长度无效")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = scanned.dir.filePath("crafted.korscan");
        ASSERT_TRUE(writeFile(path, c.bytes));
        const size_t before = scanned.state->finished.size();
        scanned.worker->queue([e = scanned.worker->engine, path] { e->loadScanState(path, QString(), false, true); });
        ASSERT_TRUE(waitUntil([&] { return scanned.state->finished.size() > before; }));
        const auto& result = scanned.state->finished.back();
        EXPECT_FALSE(result.first);
        EXPECT_TRUE(result.second.startsWith(tr("无法加载扫描状态：")) || result.second.startsWith(tr("未找到可访问且校验一致的原始磁盘或镜像。")))
            << result.second.toStdString();
        if (!c.blockText.isEmpty())
            EXPECT_TRUE(result.second.contains(c.blockText)) << result.second.toStdString();
        EXPECT_TRUE(scanned.state->loaded.empty());
    }
}

QString attachLoop(const QString& image)
{
    QProcess p;
    p.start("losetup", {"-f", "--show", image});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput().trimmed());
}

void detachLoop(const QString& device)
{
    if (!device.isEmpty())
        QProcess::execute("losetup", {"-d", device});
}

// Disks are found again by size and fingerprint: two attached copies of the scanned disk are
// ambiguous, one is found, none gives the not-found text.
TEST(ScanStateLoad, DisksAreFoundByFingerprintAmbiguityAndAbsence)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to attach loop devices";
    QTemporaryDir dir;
    const SyntheticImage image(plan(), 4 << 20);
    const QString imagePath = dir.filePath("disk.img");
    ASSERT_TRUE(image.write(imagePath));
    // A clone of the disk on a second loop device.
    const QString clonePath = dir.filePath("clone.img");
    ASSERT_TRUE(QFile::copy(imagePath, clonePath));
    QString first = attachLoop(imagePath);
    if (first.isEmpty())
        GTEST_SKIP() << "losetup could not attach a loop device";
    QString second = attachLoop(clonePath);
    const auto detachAll = qScopeGuard([&] {
        detachLoop(second);
        detachLoop(first);
    });
    ASSERT_FALSE(second.isEmpty());
    // Overwrites a backing file (same size, other bytes) and drops the loop device's cached blocks.
    auto overwrite = [&](const QString& backing, const QString& device) {
        ASSERT_TRUE(writeFile(backing, QByteArray(qsizetype(image.bytes()), char(0x5A))));
        QProcess::execute("blockdev", {"--flushbufs", device});
    };

    WorkerEngine<ListedEngine> worker(image.files(), 256 * 1024);
    Receiver receiver(worker.engine, true);
    StateReceiver state(worker.engine);
    worker.engine->enableBatchFlowControl();
    worker.queue([e = worker.engine] { e->enumerate(); });
    worker.queue([e = worker.engine, first] { e->scan(first, false, 3, recovery::fileCategories()); });
    ASSERT_TRUE(waitUntil([&] { return !receiver.finished.empty(); }));
    ASSERT_TRUE(receiver.finished[0].ok) << receiver.finished[0].message.toStdString();
    const QStringList expected = shapes(receiver.refreshed);
    ASSERT_EQ(expected.size(), 40);

    const QString statePath = dir.filePath("disk.korscan");
    worker.queue([e = worker.engine, statePath] { e->saveScanState(statePath, QString(), false, {}, false); });
    ASSERT_TRUE(waitUntil([&] { return !state.finished.empty() || !state.confirmations.empty(); }));
    if (state.finished.empty()) {
        // The state would land on the disk behind the loop device: confirmed, as the user would.
        worker.queue([e = worker.engine, statePath] { e->saveScanState(statePath, QString(), false, {}, true); });
        ASSERT_TRUE(waitUntil([&] { return !state.finished.empty(); }));
    }
    ASSERT_TRUE(state.finished.back().first) << state.finished.back().second.toStdString();

    {
        Loaded both;
        ASSERT_TRUE(both.load(statePath));
        EXPECT_FALSE(both.state.finished.back().first);
        EXPECT_EQ(both.state.finished.back().second,
                  tr("有多个磁盘与状态文件的源校验相同，无法安全地唯一匹配。请断开重复克隆的设备后重试。当前结果已保留。"));
        EXPECT_TRUE(both.receiver.found.isEmpty());
    }
    overwrite(clonePath, second);
    {
        Loaded one;
        ASSERT_TRUE(one.load(statePath));
        ASSERT_TRUE(one.state.finished.back().first) << one.state.finished.back().second.toStdString();
        EXPECT_EQ(one.state.loaded.back().value("source").toString(), first);
        EXPECT_FALSE(one.state.loaded.back().value("image").toBool());
        EXPECT_EQ(shapes(one.receiver.found), expected);
        const auto& f = one.receiver.found.front();
        EXPECT_EQ(one.preview(f.id), image.files()[size_t(f.name.mid(5, 3).toInt())].data);
    }
    overwrite(imagePath, first);
    {
        Loaded none;
        ASSERT_TRUE(none.load(statePath));
        EXPECT_FALSE(none.state.finished.back().first);
        EXPECT_TRUE(none.state.finished.back().second.startsWith(tr("未找到可访问且校验一致的原始磁盘或镜像。\n记录的扫描源：")))
            << none.state.finished.back().second.toStdString();
    }
}

TEST(ScanStateSave, RefusalsAndCancelLeaveFilesAsTheyWere)
{
    Scanned scanned;
    // Nothing scanned yet.
    {
        WorkerEngine<RecoveryEngine> idle;
        StateReceiver state(idle.engine);
        QTemporaryDir dir;
        const QString path = dir.filePath("x.korscan");
        idle.queue([e = idle.engine, path] { e->saveScanState(path, QString(), false, {}, false); });
        ASSERT_TRUE(waitUntil([&] { return !state.finished.empty(); }));
        EXPECT_EQ(state.finished[0].second, tr("当前没有可保存的稳定扫描状态，请先完成或停止扫描。"));
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    ASSERT_TRUE(scanned.scan());
    const QByteArray image = readFile(scanned.imagePath);

    // Over the image itself, directly or through a symlink: refused, the image untouched.
    const QString link = scanned.dir.filePath("link.korscan");
    ASSERT_TRUE(QFile::link(scanned.imagePath, link));
    for (const QString& path : {scanned.imagePath, link}) {
        ASSERT_TRUE(scanned.save(path));
        EXPECT_FALSE(scanned.state->finished.back().first);
        EXPECT_EQ(scanned.state->finished.back().second, tr("扫描状态不能覆盖原始磁盘镜像。"));
        EXPECT_EQ(readFile(scanned.imagePath), image);
    }
    // A device node.
    ASSERT_TRUE(scanned.save(QStringLiteral("/dev/null")));
    EXPECT_EQ(scanned.state->finished.back().second, tr("扫描状态只能保存为普通文件，不能写入设备路径"));

    // A save through a symlink replaces the link's target and keeps the link.
    const QString target = scanned.dir.filePath("target.korscan");
    const QString toTarget = scanned.dir.filePath("to-target.korscan");
    ASSERT_TRUE(writeFile(target, "old"));
    ASSERT_TRUE(QFile::link(target, toTarget));
    ASSERT_TRUE(scanned.save(toTarget));
    ASSERT_TRUE(scanned.state->finished.back().first) << scanned.state->finished.back().second.toStdString();
    EXPECT_TRUE(QFileInfo(toTarget).isSymLink());
    EXPECT_TRUE(readFile(target).startsWith("KORVEL02"));

    // The application closing while a save runs: the existing file stays, nothing is left behind.
    ASSERT_TRUE(writeFile(scanned.statePath, "previous state"));
    const QStringList entriesBefore = QDir(scanned.dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    scanned.worker->engine->beginShutdown();
    ASSERT_TRUE(scanned.save(scanned.statePath));
    EXPECT_EQ(scanned.state->finished.back().second, tr("保存扫描状态已取消；原有文件未被覆盖。"));
    EXPECT_EQ(readFile(scanned.statePath), QByteArray("previous state"));
    EXPECT_EQ(QDir(scanned.dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), entriesBefore);
}

// ---------------------------------------------------------------------------------------------------
// The engine's failure texts in the user's language

// The application's catalog of one language, installed for the scope: looked up by source text alone,
// as the language manager does.
class CatalogLanguage : public QTranslator {
public:
    explicit CatalogLanguage(const QString& code)
    {
        QFile file(QString::fromStdString(korvel::test::sourceDir()) + "/resources/i18n/" + code + ".json");
        if (file.open(QIODevice::ReadOnly))
            m_catalog = QJsonDocument::fromJson(file.readAll()).object();
        if (!m_catalog.isEmpty())
            QCoreApplication::installTranslator(this);
    }
    ~CatalogLanguage() override { QCoreApplication::removeTranslator(this); }
    bool loaded() const { return !m_catalog.isEmpty(); }
    QString translate(const char*, const char* sourceText, const char*, int) const override
    {
        const QJsonValue value = m_catalog.value(QString::fromUtf8(sourceText));
        return value.isString() ? value.toString() : QString();
    }
    bool isEmpty() const override { return m_catalog.isEmpty(); }

private:
    QJsonObject m_catalog;
};

bool hasChinese(const QString& text)
{
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    return text.contains(han);
}

// A German or English user reads the engine's reason for a refused load in that language, inside a
// sentence of that language; a Chinese user reads the engine's own text.
TEST(ScanStateTexts, RefusedLoadsGiveTheEngineReasonInTheUsersLanguage)
{
    Scanned scanned;
    ASSERT_TRUE(scanned.scan());
    ASSERT_TRUE(scanned.save(scanned.statePath));
    ASSERT_TRUE(scanned.state->finished.back().first) << scanned.state->finished.back().second.toStdString();
    {
        QFile f(scanned.imagePath);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(512, '\0'));
    }

    for (const QString& code : {QStringLiteral("zh_CN"), QStringLiteral("de_DE"), QStringLiteral("en_US")}) {
        SCOPED_TRACE(code.toStdString());
        std::unique_ptr<CatalogLanguage> language;
        if (code != QLatin1String("zh_CN")) {
            language = std::make_unique<CatalogLanguage>(code);
            ASSERT_TRUE(language->loaded());
            ASSERT_NE(tr("原始源大小不匹配"), QStringLiteral("原始源大小不匹配"));
        }

        // Found by fingerprint: the image is there but its size changed.
        Loaded searched;
        ASSERT_TRUE(searched.load(scanned.statePath));
        const QString notFound = searched.state.finished.back().second;
        EXPECT_FALSE(searched.state.finished.back().first);
        EXPECT_TRUE(notFound.startsWith(tr("未找到可访问且校验一致的原始磁盘或镜像。\n记录的扫描源：")));
        EXPECT_TRUE(notFound.endsWith(tr("\n请确认原设备连接及管理员权限，不要重新扫描或格式化。\n")
                                      + tr("原始源大小不匹配") + tr("\n当前结果已保留。")))
            << notFound.toStdString();

        // Loaded over the image the user chose: refused inside the load.
        Loaded chosen;
        ASSERT_TRUE(chosen.load(scanned.statePath, scanned.imagePath, true, false));
        const QString refused = chosen.state.finished.back().second;
        EXPECT_FALSE(chosen.state.finished.back().first);
        EXPECT_EQ(refused, tr("无法加载扫描状态：") + tr("所选原始源大小不匹配") + tr("。当前结果已保留。"));

        for (const QString& message : {notFound, refused})
            EXPECT_EQ(hasChinese(message), code == QLatin1String("zh_CN")) << message.toStdString();
    }
}

// A failed save names the engine's stage and reason, each translated, in a sentence of the language.
TEST(ScanStateTexts, FailedSaveGivesStageAndReasonInTheUsersLanguage)
{
    Scanned scanned;
    ASSERT_TRUE(scanned.scan());
    // The image emptied under the open session: the source's fingerprint cannot be taken.
    ASSERT_TRUE(QFile::resize(scanned.imagePath, 0));

    for (const QString& code : {QStringLiteral("zh_CN"), QStringLiteral("de_DE"), QStringLiteral("en_US")}) {
        SCOPED_TRACE(code.toStdString());
        std::unique_ptr<CatalogLanguage> language;
        if (code != QLatin1String("zh_CN")) {
            language = std::make_unique<CatalogLanguage>(code);
            ASSERT_TRUE(language->loaded());
        }
        ASSERT_TRUE(scanned.save(scanned.statePath));
        const auto& [ok, message] = scanned.state->finished.back();
        EXPECT_FALSE(ok);
        const QString reason = tr("%1（阶段：%2）").arg(tr("无法读取原始源的校验样本（设备离线、访问限制或读取失败）"), tr("原始源校验"));
        if (code == QLatin1String("zh_CN"))
            EXPECT_EQ(reason, QStringLiteral("无法读取原始源的校验样本（设备离线、访问限制或读取失败）（阶段：原始源校验）"));
        EXPECT_TRUE(message.startsWith(tr("保存扫描状态失败：") + reason + tr("\n已序列化元数据：")))
            << message.toStdString();
        EXPECT_EQ(hasChinese(message), code == QLatin1String("zh_CN")) << message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(scanned.statePath));
    }
}

}  // namespace
}  // namespace korvel::test::scan
