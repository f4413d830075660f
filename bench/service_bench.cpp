// service_bench: drives recovery::RecoveryEngine on a worker thread exactly as the workflow
// controller does, and prints figures on standard error.
//
//   service_bench SOURCE MODE [--categories 图片,文档,…] [--recover DIR] [--preserve] [--skip-existing]
//                 [--cancel-after SECONDS] [--resume] [--image] [--save-state FILE]
//       Scans SOURCE (an image file when it is a regular file or --image is given, else an engine device
//       name or partition key) and prints every found file as one TSV line, header first. --save-state
//       then writes the results to a scan-state file (a risk question is answered yes).
//   service_bench --load-state FILE [--recover DIR] [--preserve] [--skip-existing]
//       Loads a scan-state file (its source found again automatically) and prints the files as after a
//       scan, with the load time and peak memory.
//   service_bench --synthetic-records N
//       A scanner that hands N records to the catalogue as fast as it can: batch delivery from engine
//       callback to acknowledged batch, and peak memory.
//   service_bench --copy-bench DIR
//       Recovery copy of one 2 GiB file and of 10,000 files of 4 KiB from images in DIR, against cp of
//       the same bytes in the same run.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "kx_device.h"
#include "kx_file_infor.h"
#include "kx_file_manager.h"
#include "kx_run_list.h"
#include "recovery_engine.h"
#include "scan_helpers.h"

namespace {

using recovery::RecoveryEngine;

// Linux reports ru_maxrss in kilobytes, so the division gives whole MiB, rounded down.
long peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// A record of `sectors` 512-byte sectors starting at `first`, in the device's root catalogue.
BFileInfor* makeRecord(BFileManager* manager, const QString& name, u64 id, u64 first, u64 sectors, u64 size)
{
    BFileInfor* record = BFileInfor::MakeFileInfor();
    record->m_Name = BString(reinterpret_cast<const char16_t*>(name.utf16()));
    record->m_ID = id;
    record->m_ParentID = manager->GetRootID();
    record->m_Size = size;
    record->m_Attributes = BFA_FILE;
    record->m_RunList = KXRunList::MakeNormalRun(first, sectors);
    return record;
}

// A scan that lays records of `size` bytes end to end over the device, with a stop check every 4096.
class RecordScan final : public IBScan {
public:
    RecordScan(IBDevice* device, BICallback* callback, u64 count, u64 size, const QString& pattern)
        : m_device(device), m_callback(callback), m_count(count), m_size(size), m_pattern(pattern) {}
    // Refuses (returns false) unless the device is a KXDevice with a file manager and 512-byte
    // clusters, because the sector arithmetic below assumes 512-byte units. A stop request ends
    // the loop early but still returns true, so a cancelled run is reported through the callback's
    // stop state rather than as a failed scan.
    bool Scan() override
    {
        auto* kx = dynamic_cast<KXDevice*>(m_device);
        BFileManager* manager = kx ? kx->GetFileManager() : nullptr;
        if (!manager || m_device->GetClusterSize() != 512)
            return false;
        manager->SetCallback(m_callback);
        manager->InitTree();
        // Reserves room for every record before the loop, so AddFileFast does not have to grow the
        // node storage while records stream in.
        manager->ReserveFastNodes(m_count);
        // Rounds up to whole sectors, e.g. a 4096-byte record needs 8 sectors and a 1-byte record
        // needs 1.
        const u64 sectors = (m_size + 511) / 512;
        const u64 deviceSectors = m_device->GetSize() / 512;
        for (u64 i = 0; i < m_count; ++i) {
            if (i % 4096 == 0 && m_callback->IsStop())
                return true;
            // Records follow each other and wrap modulo the number of valid start sectors, so
            // every run stays on the device. On a 64 MiB image (131072 sectors) with 8-sector
            // records, the modulus is 131065: record 16383 starts at 131064, and record 16384
            // wraps to 131072 % 131065 = 7. When one record fills the device or more, every record
            // starts at 0.
            const u64 first = deviceSectors > sectors ? (i * sectors) % (deviceSectors - sectors + 1) : 0;
            // IDs start at 1 and the name comes from the pattern's %1.
            manager->AddFileFast(makeRecord(manager, m_pattern.arg(i), i + 1, first, sectors, m_size));
            // Progress is reported at i = 0 and then every 65536 records, so the callback costs
            // little against the adding itself.
            if (i % 65536 == 0) {
                BScanProgress progress{i, m_count, PHASE_SCAN};
                m_callback->Callback(m_device, CALLBACK_PROGRESS, &progress);
            }
        }
        return true;
    }
    void Release() override { delete this; }
    bool Save(IBFile*) override { return false; }

private:
    IBDevice* m_device;
    BICallback* m_callback;
    u64 m_count;
    u64 m_size;
    QString m_pattern;
};

class SyntheticEngine : public RecoveryEngine {
public:
    u64 count = 0, size = 0;
    QString pattern;

protected:
    // With count left at zero the engine scans as usual. Otherwise the engine itself serves as the
    // scan's callback, and count, size and pattern must be set before the scan is queued.
    IBScan* createScanObject(IBDevice* device, BScanType type) override
    {
        if (!count)
            return RecoveryEngine::createScanObject(device, type);
        return new RecordScan(device, this, count, size, pattern);
    }
};

// The engine on its worker thread with the controller's side of the batch protocol.
struct Harness {
    // The engine is owned by its thread: it is deleted with deleteLater once the thread finishes,
    // never directly.
    SyntheticEngine* engine = new SyntheticEngine;
    QThread thread;
    recovery::FileBatch found;
    int batches = 0;
    bool scanDone = false, recoverDone = false, scanOk = false;
    bool cancelled = false;
    QString message;
    int success = 0, failed = 0;
    qulonglong bytes = 0;
    QStringList errors;
    bool keep = true;
    bool stateDone = false, stateOk = false;
    QString stateMessage;

    // All handlers run on the main thread, because their context is qApp and the connections are
    // queued. Every filesFound and filesRefreshed batch is acknowledged once it is handled, which
    // is the controller's half of the flow control turned on here.
    Harness()
    {
        engine->enableBatchFlowControl();
        engine->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, engine, &QObject::deleteLater);
        QObject::connect(engine, &RecoveryEngine::filesFound, qApp, [this](const recovery::FileBatch& b) {
            // With keep off, only the count is kept: the list grows by default entries instead of
            // copies, so memory reflects the engine rather than this harness.
            if (keep)
                found.append(b);
            else
                found.resize(found.size() + b.size());
            ++batches;
            engine->acknowledgeBatch();
        }, Qt::QueuedConnection);
        QObject::connect(engine, &RecoveryEngine::filesRefreshed, qApp, [this](const recovery::FileBatch&) {
            ++batches;
            engine->acknowledgeBatch();
        }, Qt::QueuedConnection);
        QObject::connect(engine, &RecoveryEngine::scanFinished, qApp, [this](bool ok, bool c, const QString& m) {
            scanDone = true;
            scanOk = ok;
            cancelled = c;
            message = m;
        }, Qt::QueuedConnection);
        QObject::connect(engine, &RecoveryEngine::recoveryFinished, qApp,
                         [this](int s, int f, qulonglong b, const QStringList& e) {
                             success = s, failed = f, bytes = b, errors = e, recoverDone = true;
                         }, Qt::QueuedConnection);
        QObject::connect(engine, &RecoveryEngine::scanStateFinished, qApp, [this](bool ok, const QString& m) {
            stateOk = ok, stateMessage = m, stateDone = true;
        }, Qt::QueuedConnection);
        // Answers the risk question by issuing the same save again from the worker thread, with
        // the final flag set to true.
        QObject::connect(engine, &RecoveryEngine::scanStateConfirmationRequired, qApp,
                         [this](const QString& path, const QString& risk) {
                             std::fprintf(stderr, "save risk (confirmed):\n%s\n", qPrintable(risk));
                             QMetaObject::invokeMethod(engine, [e = engine, path] {
                                 e->saveScanState(path, QString(), false, {}, true);
                             }, Qt::QueuedConnection);
                         }, Qt::QueuedConnection);
        thread.start();
    }
    ~Harness()
    {
        // Shutdown is signalled before the thread's event loop is told to quit, so that the worker
        // can wind down before wait() blocks on it.
        engine->beginShutdown();
        thread.quit();
        thread.wait();
    }
    // Spins the main event loop, waking at least every 50 ms, until a queued handler sets the
    // flag. Timers such as --cancel-after only fire while this runs.
    void waitFor(const bool& flag)
    {
        while (!flag)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    void scan(const QString& source, bool image, int mode, const QStringList& categories)
    {
        // The flag is cleared before the call is queued, so that a previous scan's result cannot
        // end this wait at once. prepare() runs here on the calling thread, ahead of the queued
        // work.
        scanDone = false;
        engine->prepare();
        QMetaObject::invokeMethod(engine, [e = engine, source, image, mode, categories] {
            e->scan(source, image, mode, categories);
        }, Qt::QueuedConnection);
        waitFor(scanDone);
    }
    void resume()
    {
        scanDone = false;
        engine->prepare();
        QMetaObject::invokeMethod(engine, [e = engine] { e->resumeScan(); }, Qt::QueuedConnection);
        waitFor(scanDone);
    }
    bool saveState(const QString& path)
    {
        stateDone = false;
        QMetaObject::invokeMethod(engine, [e = engine, path] { e->saveScanState(path, QString(), false, {}, false); },
                                  Qt::QueuedConnection);
        waitFor(stateDone);
        return stateOk;
    }
    bool loadState(const QString& path)
    {
        stateDone = false;
        engine->prepare();
        QMetaObject::invokeMethod(engine, [e = engine, path] { e->loadScanState(path, QString(), false, true); },
                                  Qt::QueuedConnection);
        waitFor(stateDone);
        return stateOk;
    }
    // Asks for every found file. The time runs from queuing the request until its finish signal
    // has been handled on the main thread.
    double recover(const QString& dir, bool preserve, bool skip)
    {
        QList<int> ids;
        for (const auto& f : std::as_const(found))
            ids << f.id;
        recoverDone = false;
        engine->prepare();
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(engine, [e = engine, ids, dir, preserve, skip] { e->recover(ids, dir, preserve, skip); },
                                  Qt::QueuedConnection);
        waitFor(recoverDone);
        return double(timer.nsecsElapsed()) / 1e9;
    }
};

// The rate is counted in MiB per second (1048576 bytes), and each engine error is printed on its
// own line.
void printCopy(const Harness& h, double seconds)
{
    std::fprintf(stderr, "bytes copied\t%llu\nseconds\t%.3f\nMB/s\t%.1f\nfailures\t%d\n", h.bytes, seconds,
                 double(h.bytes) / 1048576.0 / seconds, h.failed);
    for (const QString& e : h.errors)
        std::fprintf(stderr, "  %s\n", qPrintable(e));
}

// Wall time in seconds of a shell command line. Its exit status is not checked.
double timeCommand(const QString& command)
{
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    return double(timer.nsecsElapsed()) / 1e9;
}

// One 8 MiB block of pseudo-random bytes (the top byte of a linear congruential generator) is
// written over and over. Its first byte is set to the chunk index (done >> 23, since 8 MiB is
// 2^23), so that consecutive chunks differ. The last chunk is cut to the remainder: 40,960,000
// bytes give four full chunks and one of 7,405,568.
bool writeImage(const QString& path, quint64 bytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(8 << 20, Qt::Uninitialized);
    quint32 state = 12345;
    for (qsizetype i = 0; i < block.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        block[i] = char(state >> 24);
    }
    for (quint64 done = 0; done < bytes; done += quint64(block.size())) {
        block[0] = char(done >> 23);
        const qint64 n = qint64(qMin<quint64>(quint64(block.size()), bytes - done));
        if (out.write(block.constData(), n) != n)
            return false;
    }
    return out.flush();
}

int copyBench(const QString& dir)
{
    QDir(dir).mkpath(QStringLiteral("."));
    struct Case {
        const char* label;
        quint64 count, size;
    };
    // In the 2 GiB case a record is 4,194,304 sectors, the same as the whole image, so its run
    // starts at sector 0. In the 4 KiB case the image has 80000 sectors and the modulus is 79993.
    // Record 9999 starts at 79992, so no record wraps, and record i covers the same bytes as plain
    // file i.
    for (const Case& c : {Case{"one file of 2 GiB", 1, 2ull << 30}, Case{"10,000 files of 4 KiB", 10000, 4096}}) {
        const QString image = QDir(dir).filePath(QStringLiteral("copy-%1.img").arg(c.count));
        if (!writeImage(image, c.count * c.size)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(image));
            return 1;
        }
        // The same bytes as plain files for cp.
        const QString plain = QDir(dir).filePath(QStringLiteral("plain-%1").arg(c.count));
        QDir(plain).removeRecursively();
        QDir().mkpath(plain);
        // The plain copy holds the same bytes as the records: the whole image as one file, or
        // consecutive slices of c.size bytes.
        if (c.count == 1) {
            QFile::copy(image, plain + QStringLiteral("/file0.bin"));
        } else {
            QFile in(image);
            in.open(QIODevice::ReadOnly);
            for (quint64 i = 0; i < c.count; ++i) {
                QFile out(plain + QStringLiteral("/file%1.bin").arg(i));
                out.open(QIODevice::WriteOnly);
                out.write(in.read(qint64(c.size)));
            }
        }
        // Flushes the freshly written files, so that neither timing includes writeback of the
        // setup data.
        QProcess::execute(QStringLiteral("sync"), {});

        // A fresh harness for each case. Its destructor, at the end of the loop body, stops the
        // engine thread before the next case starts.
        Harness h;
        h.engine->count = c.count;
        h.engine->size = c.size;
        h.engine->pattern = QStringLiteral("file%1.bin");
        h.scan(image, true, 3, recovery::fileCategories());
        const QString out = QDir(dir).filePath(QStringLiteral("out-%1").arg(c.count));
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        const double ours = h.recover(out, false, false);
        const QString cpOut = QDir(dir).filePath(QStringLiteral("cp-%1").arg(c.count));
        QDir(cpOut).removeRecursively();
        // cp is timed together with a sync of the target, so that its data reaches the disk as the
        // recovery's must. A ratio above 1 means that the recovery copy was faster.
        const double cp = timeCommand(QStringLiteral("cp -r '%1' '%2' && sync -f '%2'").arg(plain, cpOut));
        std::fprintf(stderr, "== recovery copy: %s (found %lld)\n", c.label, qlonglong(h.found.size()));
        printCopy(h, ours);
        std::fprintf(stderr, "cp seconds\t%.3f\ncp MB/s\t%.1f\nratio (cp time / our time)\t%.2f\n", cp,
                     double(c.count * c.size) / 1048576.0 / cp, cp / ours);
        QDir(out).removeRecursively();
        QDir(cpOut).removeRecursively();
        QDir(plain).removeRecursively();
        QFile::remove(image);
    }
    return 0;
}

int syntheticRecords(u64 count)
{
    const QString image = QDir::temp().filePath(QStringLiteral("service-bench-%1.img").arg(QCoreApplication::applicationPid()));
    QFile f(image);
    // The 64 MiB image is created by resizing the file without writing data. The records only need
    // sectors to point at, not content.
    if (!f.open(QIODevice::WriteOnly) || !f.resize(64 << 20))
        return 1;
    f.close();
    Harness h;
    // With keep off, found holds only as many entries as arrived, which is enough for the counts
    // printed below.
    h.keep = false;
    h.engine->count = count;
    h.engine->size = 4096;
    h.engine->pattern = QStringLiteral("photo%1.jpg");
    QElapsedTimer timer;
    timer.start();
    h.scan(image, true, 3, recovery::fileCategories());
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::fprintf(stderr, "records\t%llu\nfound\t%lld\nbatches (found + refreshed)\t%d\nseconds\t%.3f\nfiles/s\t%.0f\npeak RSS MiB\t%ld\n",
                 (unsigned long long)count, qlonglong(h.found.size()), h.batches, seconds,
                 double(h.found.size()) / seconds, peakRssMiB());
    QFile::remove(image);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: service_bench SOURCE MODE [--categories LIST] [--recover DIR] [--preserve] "
                         "[--skip-existing] [--cancel-after SECONDS] [--resume] [--image] [--save-state FILE]\n"
                         "       service_bench --load-state FILE [--recover DIR] [--preserve] [--skip-existing]\n"
                         "       service_bench --synthetic-records N\n       service_bench --copy-bench DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool dashed = !args.isEmpty() && args[0].startsWith(QLatin1String("--"));
    // The two benchmark forms are taken only with exactly one value. Anything else falls through
    // to the normal parsing and is refused there.
    if (args.size() == 2 && args[0] == QLatin1String("--synthetic-records"))
        return syntheticRecords(args[1].toULongLong());
    if (args.size() == 2 && args[0] == QLatin1String("--copy-bench"))
        return copyBench(args[1]);
    // A run is either SOURCE MODE [options] or --load-state FILE [options]; every option is checked, so
    // one that is unknown, lacks its value or belongs to the other form is refused instead of ignored.
    const bool loading = args.size() >= 2 && args[0] == QLatin1String("--load-state");
    // Refused when: fewer than two arguments; a first argument that starts with "--" other than
    // --load-state; or a scan whose second argument starts with "--", where MODE should be.
    if (args.size() < 2 || (dashed && !loading) || (!loading && args[1].startsWith(QLatin1String("--"))))
        return usage();
    const QString source = args[0];
    bool modeIsNumber = false;
    const int mode = loading ? 0 : args[1].toInt(&modeIsNumber);
    if (!loading && !modeIsNumber)
        return usage();
    QStringList categories = recovery::fileCategories();
    QString recoverDir, saveStatePath;
    // A regular file is scanned as an image by default. --image forces image mode for other
    // sources.
    bool preserve = false, skip = false, resume = false, image = QFileInfo(source).isFile();
    double cancelAfter = -1;
    for (int i = 2; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        // An option that needs a value but comes last fails this test and ends in usage() further
        // down, in both forms.
        if (a == QLatin1String("--recover") && hasValue)
            recoverDir = args[++i];
        else if (a == QLatin1String("--preserve"))
            preserve = true;
        else if (a == QLatin1String("--skip-existing"))
            skip = true;
        else if (loading)
            return usage();  // the options below only apply to a scan
        else if (a == QLatin1String("--categories") && hasValue)
            categories = args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (a == QLatin1String("--cancel-after") && hasValue)
            cancelAfter = args[++i].toDouble();
        else if (a == QLatin1String("--resume"))
            resume = true;
        else if (a == QLatin1String("--image"))
            image = true;
        else if (a == QLatin1String("--save-state") && hasValue)
            saveStatePath = args[++i];
        else
            return usage();
    }

    Harness h;
    // The timer fires on the main thread while waitFor spins, e.g. 2.5 seconds gives a single shot
    // after 2500 ms.
    if (cancelAfter >= 0)
        QTimer::singleShot(int(cancelAfter * 1000), [e = h.engine] { e->cancel(); });
    QElapsedTimer timer;
    timer.start();
    if (loading) {
        // The bytes a load holds besides the rebuilt catalogue are bounded by one block each way.
        const bool ok = h.loadState(args[1]);
        std::fprintf(stderr, "load: %s\nload seconds\t%.3f\n", qPrintable(h.stateMessage),
                     double(timer.nsecsElapsed()) / 1e9);
        if (!ok)
            return 1;
    } else {
        h.scan(source, image, mode, categories);
        std::fprintf(stderr, "scan: %s\n", qPrintable(h.message));

    }
    // A resumed scan appends to the same found list and overwrites message and cancelled. The
    // timer keeps running, so files/s covers both runs.
    if (!loading && resume && h.cancelled) {
        h.resume();
        std::fprintf(stderr, "resumed scan: %s\n", qPrintable(h.message));
    }
    // A scan the service reports as failed (one that cannot run at all included) ends non-zero.
    const bool scanFailed = !loading && !h.scanOk && !h.cancelled;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Files go to standard output as TSV, while every figure goes to standard error, so that the
    // two can be redirected apart.
    std::printf("id\tname\tpath\textension\tcategory\tmodified\tbytes\tdeleted\n");
    for (const auto& f : std::as_const(h.found))
        std::printf("%d\t%s\t%s\t%s\t%s\t%s\t%llu\t%d\n", f.id, qPrintable(f.name), qPrintable(f.path),
                    qPrintable(f.extension), qPrintable(f.category), qPrintable(f.modified),
                    (unsigned long long)f.bytes, f.deleted ? 1 : 0);
    std::fprintf(stderr, "batches\t%d\nfiles\t%lld\nfiles/s\t%.0f\npeak RSS MiB\t%ld\n", h.batches,
                 qlonglong(h.found.size()), double(h.found.size()) / seconds, peakRssMiB());
    if (!saveStatePath.isEmpty()) {
        QElapsedTimer saveTimer;
        saveTimer.start();
        // The save goes through the same confirmation handler as in the scan, so a risk question
        // is answered yes before the file is written.
        const bool saved = h.saveState(saveStatePath);
        std::fprintf(stderr, "save: %s\nsave seconds\t%.3f\nstate file bytes\t%lld\n", qPrintable(h.stateMessage),
                     double(saveTimer.nsecsElapsed()) / 1e9, QFileInfo(saveStatePath).size());
        if (!saved)
            return 1;
    }
    if (!recoverDir.isEmpty()) {
        // Copies every entry in found, including those from a resumed scan or a loaded state.
        const double copySeconds = h.recover(recoverDir, preserve, skip);
        printCopy(h, copySeconds);
    }
    return scanFailed ? 1 : 0;
}
