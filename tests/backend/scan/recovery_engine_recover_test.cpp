// The recovery copy: exact bytes, safe names inside the recovery folder, name clashes, progress,
// cancel and a destination that runs out of space, all without partial or temporary files.
#include "engine_harness.h"
#include "scanned_image.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>

#include "atomic_file.h"
#include "fixtures.h"
#include "qstring_printer.h"
#include "scan_helpers.h"

namespace korvel::test::scan {
namespace {

using recovery::RecoveryEngine;

PlannedFile planned(const std::u16string& name, const std::u16string& folder, int seed, qsizetype size)
{
    PlannedFile f;
    f.name = name;
    f.folder = folder;
    f.data = patternBytes(seed, size);
    return f;
}

struct Session : ScannedImage {
    explicit Session(std::vector<PlannedFile> plan) : ScannedImage(std::move(plan), QStringLiteral("copy.img")) {}
    QList<int> ids() const
    {
        QList<int> all;
        for (const auto& f : receiver->found)
            all << f.id;
        std::sort(all.begin(), all.end());
        return all;
    }
    // Runs a recovery and returns the new recovery folder (empty when none was made).
    QString recover(const QList<int>& ids, const QString& destination, bool preserve, bool skip)
    {
        const int before = receiver->recoveryFinishedCount;
        worker->engine->prepare();
        worker->queue([e = worker->engine, ids, destination, preserve, skip] {
            e->recover(ids, destination, preserve, skip);
        });
        EXPECT_TRUE(waitUntil([&] { return receiver->recoveryFinishedCount == before + 1; }));
        const QStringList made = QDir(destination).entryList({QStringLiteral("Korvel Data Recovery *")}, QDir::Dirs);
        return made.isEmpty() ? QString() : QDir(destination).filePath(made.last());
    }
};

// Every regular file below root, relative path -> bytes.
std::map<QString, QByteArray> filesBelow(const QString& root)
{
    std::map<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        out[QDir(root).relativeFilePath(path)] = f.readAll();
    }
    return out;
}

TEST(RecoveryEngineRecover, ClashesAreNumberedAndHostileNamesStayInside)
{
    const std::u16string longName = std::u16string(83, u'文') + u".txt";  // 253 bytes of UTF-8
    Session s({planned(u"a.txt", u"X", 1, 3000), planned(u"a.txt", u"X", 2, 4000), planned(u"a.txt", u"X", 3, 10),
               planned(u"report", u"", 4, 700), planned(u"report", u"", 5, 800),
               planned(u"../../escape.txt", u"..\\..\\up", 6, 900), planned(u"con.txt", u"", 7, 100),
               planned(longName, u"", 8, 5 * 1024 * 1024 + 3)});
    ASSERT_EQ(s.receiver->found.size(), 8);
    QTemporaryDir destination;
    const QString root = s.recover(s.ids(), destination.path(), true, false);
    ASSERT_FALSE(root.isEmpty());
    EXPECT_TRUE(QFileInfo(root).fileName().contains(QRegularExpression(QStringLiteral("^Korvel Data Recovery \\d{8}-\\d{6}-[0-9a-f]{8}$"))));
    const auto& r = s.receiver->recovered;
    EXPECT_EQ(r.success, 8) << r.errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(r.failed, 0);
    quint64 total = 0;
    for (const auto& f : s.image->files())
        total += quint64(f.data.size());
    EXPECT_EQ(r.bytes, total);
    EXPECT_EQ(s.receiver->recoveryProgress.back(), std::make_pair(8, 8));

    // Nothing outside the recovery folder; every file byte-identical; clashes numbered in order.
    EXPECT_EQ(QDir(destination.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    const auto files = filesBelow(root);
    EXPECT_EQ(files.size(), 8u);
    std::multiset<QByteArray> written, expected;
    for (const auto& [name, bytes] : files)
        written.insert(sha256(bytes));
    for (const auto& f : s.image->files())
        expected.insert(sha256(f.data));
    EXPECT_EQ(written, expected);
    for (const char* name : {"Deep/X/a.txt", "Deep/X/a (1).txt", "Deep/X/a (2).txt", "Deep/report", "Deep/report (1)"})
        EXPECT_EQ(files.count(QString::fromUtf8(name)), 1u) << name;
    EXPECT_EQ(files.at(QStringLiteral("Deep/X/a.txt")), s.image->files()[0].data);
    EXPECT_EQ(files.at(QStringLiteral("Deep/X/a (1).txt")), s.image->files()[1].data);
    // A name of 253 bytes is shortened (extension kept) so that its temporary file can be made.
    int longOnes = 0;
    for (const auto& [name, bytes] : files) {
        if (!name.startsWith(QStringLiteral("Deep/文")))
            continue;
        ++longOnes;
        EXPECT_TRUE(name.endsWith(QStringLiteral(".txt")));
        EXPECT_LE(QFileInfo(name).fileName().toUtf8().size(), 248);
        EXPECT_EQ(bytes, s.image->files()[7].data);
    }
    EXPECT_EQ(longOnes, 1);
    for (const auto& [name, bytes] : files) {
        EXPECT_FALSE(name.startsWith(QStringLiteral("..")));
        EXPECT_FALSE(name.split(QLatin1Char('/')).contains(QStringLiteral("..")));
    }
}

TEST(RecoveryEngineRecover, SkipExistingCountsSkipsAndProgressStillReachesTheTotal)
{
    Session s({planned(u"a.txt", u"", 1, 3000), planned(u"b.txt", u"", 2, 300), planned(u"a.txt", u"", 3, 4000)});
    QTemporaryDir destination;
    QList<int> ids = s.ids();
    ids << 99 << -1;  // not valid: counted as failed without a line
    const QString root = s.recover(ids, destination.path(), false, true);
    ASSERT_FALSE(root.isEmpty());
    const auto& r = s.receiver->recovered;
    EXPECT_EQ(r.success, 2);
    EXPECT_EQ(r.failed, 3);
    EXPECT_EQ(r.errors, QStringList{QStringLiteral("a.txt：已跳过同名文件")});
    ASSERT_FALSE(s.receiver->recoveryProgress.empty());
    EXPECT_EQ(s.receiver->recoveryProgress.back(), std::make_pair(5, 5));
    const auto files = filesBelow(root);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at(QStringLiteral("a.txt")), s.image->files()[0].data);

    // No ids: an empty folder and a summary of zeros.
    s.receiver->recoveryProgress.clear();
    QTemporaryDir second;
    const QString empty = s.recover({}, second.path(), false, true);
    ASSERT_FALSE(empty.isEmpty());
    EXPECT_TRUE(filesBelow(empty).empty());
    EXPECT_EQ(s.receiver->recovered.success, 0);
    EXPECT_EQ(s.receiver->recovered.failed, 0);
    EXPECT_TRUE(s.receiver->recovered.errors.isEmpty());
    EXPECT_TRUE(s.receiver->recoveryProgress.empty());
}

TEST(RecoveryEngineRecover, CancelAfterTheSecondFileCountsTheRestAsFailed)
{
    std::vector<PlannedFile> plan;
    for (int i = 0; i < 10; ++i)
        plan.push_back(planned(QStringLiteral("big%1.bin").arg(i).toStdU16String(), u"", i, 9 * 1024 * 1024));
    Session s(plan);
    RecoveryEngine* engine = s.worker->engine;
    // Runs on the worker right after the second file: the loop sees the cancel before the third.
    QObject::connect(engine, &RecoveryEngine::recoveryProgress, engine,
                     [engine](int completed, int) {
                         if (completed == 2)
                             engine->cancel();
                     },
                     Qt::DirectConnection);
    QTemporaryDir destination;
    const QString root = s.recover(s.ids(), destination.path(), false, false);
    const auto& r = s.receiver->recovered;
    EXPECT_EQ(r.success, 2);
    EXPECT_EQ(r.failed, 8);
    EXPECT_EQ(r.errors, QStringList{QStringLiteral("任务已取消；未完成的临时文件已丢弃")});
    const auto files = filesBelow(root);
    EXPECT_EQ(files.size(), 2u);  // no temporary file, no partial third file
    EXPECT_EQ(files.count(QStringLiteral("big0.bin")), 1u);
    EXPECT_EQ(files.count(QStringLiteral("big1.bin")), 1u);
}

// A file object that tells a hook about every positioned read before it reads; its clones share the
// hook, so a device opened on it reports the reads of everything it reads.
class ReadHookFile final : public BFile {
public:
    using Hook = std::shared_ptr<std::function<void(u64)>>;
    ReadHookFile(const BString& path, Hook hook) : BFile(path), m_Hook(std::move(hook)) {}
    using BFile::Read;
    u32 Read(char* buffer, u32 length, u64 offset) override
    {
        if (*m_Hook)
            (*m_Hook)(offset);
        return BFile::Read(buffer, length, offset);
    }
    IBFile* CreateObj() override { return new ReadHookFile(BString(Path()), m_Hook); }

private:
    Hook m_Hook;
};

// The listed engine, with the signature scan's "Deep" child (through whose catalogue found files are
// read back) reading through a ReadHookFile.
class ReadHookEngine : public ListedEngine {
public:
    ReadHookEngine(std::vector<PlannedFile> plan, u32 bufferBytes, QString imagePath)
        : ListedEngine(std::move(plan), bufferBytes), m_imagePath(std::move(imagePath))
    {
    }
    ReadHookFile::Hook hook = std::make_shared<std::function<void(u64)>>();

protected:
    IBScan* createScanObject(IBDevice* device, BScanType type) override
    {
        IBScan* scan = ListedEngine::createScanObject(device, type);
        if (auto* sweep = dynamic_cast<KXDeep*>(scan)) {
            if (IBDevice* deep = sweep->GetDeepDevice()) {
                ReadHookFile file(BString(m_imagePath.toStdU16String().c_str()), hook);
                EXPECT_TRUE(deep->Open(&file));
            }
        }
        return scan;
    }

private:
    QString m_imagePath;
};

// A cancel that lands while one file is being copied, with part of it already in its temporary file:
// that file leaves nothing behind (no partial file, no temporary), the files before it stay whole.
TEST(RecoveryEngineRecover, CancelInTheMiddleOfAFileLeavesNoPartialOrTemporaryFile)
{
    std::vector<PlannedFile> plan;
    for (int i = 0; i < 10; ++i)
        plan.push_back(planned(QStringLiteral("big%1.bin").arg(i).toStdU16String(), u"", i, 9 * 1024 * 1024));
    QTemporaryDir dir;
    SyntheticImage image(plan, 0, true);
    const QString imagePath = dir.filePath(QStringLiteral("copy.img"));
    ASSERT_TRUE(image.write(imagePath));
    WorkerEngine<ReadHookEngine> worker(image.files(), 1024 * 1024, imagePath);
    Receiver receiver(worker.engine, true);
    worker.engine->enableBatchFlowControl();
    worker.engine->prepare();
    worker.queue([e = worker.engine, imagePath] { e->scan(imagePath, true, 3, recovery::fileCategories()); });
    ASSERT_TRUE(waitUntil([&] { return !receiver.finished.empty(); }));
    ASSERT_EQ(receiver.found.size(), 10);
    QList<int> ids;
    for (const auto& f : receiver.found)
        ids << f.id;
    std::sort(ids.begin(), ids.end());

    QTemporaryDir destination;
    RecoveryEngine* engine = worker.engine;
    std::atomic<bool> armed{false};
    std::atomic<bool> temporaryWhenCancelled{false};
    // Both run on the worker: after the second file the hook is armed, and the first read of the
    // third file cancels. Its temporary file is open by then, and of its three 4 MiB chunks the first
    // is still written before the copy loop sees the cancel.
    QObject::connect(engine, &RecoveryEngine::recoveryProgress, engine,
                     [&armed](int completed, int) {
                         if (completed == 2)
                             armed = true;
                     },
                     Qt::DirectConnection);
    *worker.engine->hook = [&](u64) {
        if (!armed.exchange(false))
            return;
        QDirIterator it(destination.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (it.next().contains(QStringLiteral("big2.bin.")))
                temporaryWhenCancelled = true;
        engine->cancel();
    };
    worker.engine->prepare();
    worker.queue([engine, ids, d = destination.path()] { engine->recover(ids, d, false, false); });
    ASSERT_TRUE(waitUntil([&] { return receiver.recoveryFinishedCount == 1; }));
    *worker.engine->hook = nullptr;

    EXPECT_TRUE(temporaryWhenCancelled) << "the cancel did not land while the third file was being copied";
    const auto& r = receiver.recovered;
    EXPECT_EQ(r.success, 2);
    EXPECT_EQ(r.failed, 8);
    EXPECT_EQ(r.errors, (QStringList{QStringLiteral("big2.bin：读取或写入失败（可能数据损坏 / 空间不足）"),
                                     QStringLiteral("任务已取消；未完成的临时文件已丢弃")}));
    const QStringList made = QDir(destination.path()).entryList({QStringLiteral("Korvel Data Recovery *")}, QDir::Dirs);
    ASSERT_EQ(made.size(), 1);
    const auto files = filesBelow(QDir(destination.path()).filePath(made.first()));
    EXPECT_EQ(files.size(), 2u) << "a partial or temporary file was left behind";
    EXPECT_EQ(files.count(QStringLiteral("big0.bin")), 1u);
    EXPECT_EQ(files.count(QStringLiteral("big1.bin")), 1u);
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(bytes.size(), 9 * 1024 * 1024) << name.toStdString();
}

// Files are made durable by one flush at the end; when it fails, nothing counts as recovered.
TEST(RecoveryEngineRecover, FailedFinalFlushIsReportedAsFailure)
{
    Session s({planned(u"a.txt", u"", 1, 3000), planned(u"b.txt", u"", 2, 300), planned(u"b.txt", u"", 3, 10)});
    QTemporaryDir destination;
    platform::injectFlushFailure(EIO);
    const auto withdraw = qScopeGuard([] { platform::injectFlushFailure(0); });
    const QString root = s.recover(s.ids(), destination.path(), false, true);
    ASSERT_FALSE(root.isEmpty());
    const auto& r = s.receiver->recovered;
    EXPECT_EQ(r.success, 0);
    EXPECT_EQ(r.failed, 3);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_EQ(r.errors, (QStringList{QStringLiteral("b.txt：已跳过同名文件"), QStringLiteral("无法确认恢复的文件已写入磁盘")}));
    EXPECT_EQ(s.receiver->recoveryProgress.back(), std::make_pair(3, 3));
    // What was written stays, whole and without temporaries: it may well be intact.
    const auto files = filesBelow(root);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at(QStringLiteral("a.txt")), s.image->files()[0].data);

    // The fault was one flush only: the next recovery succeeds in full.
    QTemporaryDir second;
    s.recover(s.ids(), second.path(), false, false);
    EXPECT_EQ(s.receiver->recovered.success, 3);
    EXPECT_EQ(s.receiver->recovered.failed, 0);
    EXPECT_EQ(s.receiver->recovered.bytes, 3310u);
    EXPECT_TRUE(s.receiver->recovered.errors.isEmpty());
}

TEST(RecoveryEngineRecover, DestinationIsCheckedWhenTheCopyStarts)
{
    Session s({planned(u"a.txt", u"", 1, 3000)});
    QTemporaryDir parent;
    const QString gone = parent.filePath(QStringLiteral("removed"));
    s.recover(s.ids(), gone, false, false);
    EXPECT_EQ(s.receiver->recovered.success, 0);
    EXPECT_EQ(s.receiver->recovered.failed, 1);
    EXPECT_EQ(s.receiver->recovered.errors, QStringList{QStringLiteral("请选择可写的保存目录")});
    EXPECT_FALSE(QFileInfo::exists(gone));
}

// A destination that fills up: every file that fit is whole, every one that did not is reported,
// and nothing half-written remains.
TEST(RecoveryEngineRecover, FullDestinationLosesNothingThatFit)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    std::vector<PlannedFile> plan;
    for (int i = 0; i < 6; ++i)
        plan.push_back(planned(QStringLiteral("part%1.bin").arg(i).toStdU16String(), u"", i, 300 * 1024));
    Session s(plan);
    QTemporaryDir mountPoint;
    int status = -1;
    runCommand("mount -t tmpfs -o size=1m tmpfs " + shellQuote(mountPoint.path().toStdString()), &status);
    if (status != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const auto unmount = qScopeGuard([&] { runCommand("umount " + shellQuote(mountPoint.path().toStdString())); });

    const QString root = s.recover(s.ids(), mountPoint.path(), false, false);
    ASSERT_FALSE(root.isEmpty());
    const auto& r = s.receiver->recovered;
    EXPECT_EQ(r.success + r.failed, 6);
    EXPECT_GT(r.success, 0);
    EXPECT_GT(r.failed, 0);
    EXPECT_EQ(r.errors.size(), r.failed);
    EXPECT_EQ(s.receiver->recoveryProgress.back(), std::make_pair(6, 6));
    const auto files = filesBelow(root);
    EXPECT_EQ(int(files.size()), r.success);
    for (const auto& [name, bytes] : files) {
        const int n = name.mid(4, 1).toInt();
        EXPECT_EQ(bytes, s.image->files()[size_t(n)].data) << name.toStdString();
        EXPECT_FALSE(r.errors.join(QLatin1Char('\n')).contains(name));
    }
    EXPECT_EQ(r.bytes, quint64(r.success) * 300 * 1024);
}

}  // namespace
}  // namespace korvel::test::scan
