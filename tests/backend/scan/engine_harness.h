// Test harness for the engine service: a synthetic image with files at known sectors, a carver that
// "finds" them during a real sweep (so stop checks, restart offsets and resume merging are the
// engine's own), an engine service that uses it, a receiver on the test thread and a worker thread
// run the way the workflow controller runs it.
#pragma once

#include "qt_wait.h"
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kx_analyze.h"
#include "kx_deep.h"
#include "kx_device.h"
#include "kx_file_infor.h"
#include "kx_file_manager.h"
#include "kx_run_list.h"
#include "recovery_engine.h"

namespace korvel::test::scan {

// One file of a synthetic image: its bytes lie in whole sectors, in one run or in two.
struct PlannedFile {
    std::u16string name;
    std::u16string folder;  // empty: in the root; else one folder name (made as a folder record)
    QByteArray data;
    bool deleted = false;
    // Filled by SyntheticImage: sector runs {first sector, sector count} on the device.
    std::vector<std::pair<u64, u64>> runs;
    u64 firstByte() const { return runs.empty() ? 0 : runs.front().first * 512; }
    u64 lastByte() const
    {
        u64 last = 0;
        for (const auto& [first, count] : runs)
            last = std::max(last, (first + count) * 512);
        return last;
    }
};

// Deterministic bytes for file number n.
inline QByteArray patternBytes(int n, qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = 0x9E3779B9u * quint32(n + 1);
    for (qsizetype i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        data[i] = char(state >> 24);
    }
    return data;
}

inline QByteArray sha256(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Writes the files into an image: sector 0..15 left empty, then each file sector-aligned; a file
// with `split` set is stored in two runs with a foreign sector between them.
class SyntheticImage {
public:
    explicit SyntheticImage(std::vector<PlannedFile> files, u64 minimumBytes = 0, bool splitEveryThird = false)
        : m_files(std::move(files))
    {
        u64 sector = 16;
        QByteArray image;
        for (size_t i = 0; i < m_files.size(); ++i) {
            PlannedFile& f = m_files[i];
            const u64 sectors = (u64(f.data.size()) + 511) / 512;
            if (splitEveryThird && i % 3 == 2 && sectors >= 2) {
                const u64 head = sectors / 2;
                f.runs = {{sector, head}, {sector + head + 1, sectors - head}};
                sector += sectors + 1;
            } else {
                f.runs = {{sector, sectors}};
                sector += sectors;
            }
            sector += 3;  // a gap, so neighbouring files never share a sector
        }
        m_bytes = std::max<u64>(sector * 512, minimumBytes);
        m_bytes = (m_bytes + 511) / 512 * 512;
        m_image = QByteArray(qsizetype(m_bytes), '\0');
        for (const PlannedFile& f : m_files) {
            qsizetype copied = 0;
            for (const auto& [first, count] : f.runs) {
                const qsizetype n = std::min<qsizetype>(qsizetype(count * 512), f.data.size() - copied);
                std::memcpy(m_image.data() + first * 512, f.data.constData() + copied, size_t(n));
                copied += n;
            }
        }
    }

    bool write(const QString& path) const
    {
        QFile out(path);
        return out.open(QIODevice::WriteOnly) && out.write(m_image) == m_image.size();
    }
    const std::vector<PlannedFile>& files() const { return m_files; }
    u64 bytes() const { return m_bytes; }

private:
    std::vector<PlannedFile> m_files;
    u64 m_bytes = 0;
    QByteArray m_image;
};

// What the carver saw, shared with the test (the carver lives on the worker thread; the test reads
// this only after the scan has finished).
struct CarverLog {
    std::vector<u64> ids;              // record ids in the order records were handed over
    std::atomic<int> analyzed{0};      // buffers analysed
    std::function<void(u64 offset)> onBuffer;  // called on the worker for every buffer
};

// A signature parser over a plan: a file opens when the sweep reaches its first sector and is handed
// to the catalogue once the sweep has passed its last one. Open files hold the restart point back.
class ListedCarver final : public KXIRestartPoint {
public:
    ListedCarver(IBDevice* deep, BICallback* callback, std::vector<PlannedFile> plan, CarverLog* log)
        : m_plan(std::move(plan)), m_log(log)
    {
        auto* device = dynamic_cast<KXDevice*>(deep);
        m_manager = device ? device->GetFileManager() : nullptr;
        if (m_manager)
            m_manager->SetCallback(callback);
        m_state.assign(m_plan.size(), 0);
    }

    bool Analyze(u64 offset, KXIAnalyzeBuffer* buffer) override
    {
        if (!m_manager)
            return false;
        addFolders();
        m_log->analyzed++;
        if (m_log->onBuffer)
            m_log->onBuffer(offset);
        const u64 end = offset + buffer->GetBufferLen();
        for (size_t i = 0; i < m_plan.size(); ++i) {
            const PlannedFile& f = m_plan[i];
            if (m_state[i] == 0 && f.firstByte() >= offset && f.firstByte() < end)
                m_state[i] = 1;  // opened
            if (m_state[i] == 1 && f.lastByte() <= end)
                emitFile(i);
        }
        return true;
    }
    bool AnalyzeFinish(bool) override
    {
        for (size_t i = 0; i < m_plan.size(); ++i)
            if (m_state[i] == 1)
                emitFile(i);
        return true;
    }
    void Release() override { delete this; }
    void Clear() override
    {
        for (auto& s : m_state)
            if (s == 1)
                s = 0;
    }
    u64 SafeRestartOffset(u64 offset) override
    {
        u64 safe = offset;
        for (size_t i = 0; i < m_plan.size(); ++i)
            if (m_state[i] == 1)
                safe = std::min(safe, m_plan[i].firstByte());
        return safe;
    }

    static constexpr u64 kFolderIdBase = 0x40000000ull;

private:
    void addFolders()
    {
        if (m_foldersAdded)
            return;
        m_foldersAdded = true;
        std::vector<std::u16string> names;
        for (const PlannedFile& f : m_plan)
            if (!f.folder.empty() && std::find(names.begin(), names.end(), f.folder) == names.end())
                names.push_back(f.folder);
        for (size_t i = 0; i < names.size(); ++i) {
            BFileInfor* folder = BFileInfor::MakeFileInfor();
            folder->m_Name = BString(names[i].c_str());
            folder->m_ID = kFolderIdBase + i;
            folder->m_ParentID = m_manager->GetRootID();
            folder->m_Attributes = BFA_DIRECTORY;
            const u64 id = folder->m_ID;  // AddFile frees a record it rejects
            m_manager->AddFile(folder, ADD_NO_SAME_CHECK);
            m_folderIds.emplace_back(names[i], id);
        }
    }

    u64 folderId(const std::u16string& name) const
    {
        for (const auto& [n, id] : m_folderIds)
            if (n == name)
                return id;
        return m_manager->GetRootID();
    }

    void emitFile(size_t i)
    {
        m_state[i] = 2;
        const PlannedFile& f = m_plan[i];
        BFileInfor* record = BFileInfor::MakeFileInfor();
        record->m_Name = BString(f.name.c_str());
        record->m_Size = u64(f.data.size());
        record->m_ID = KXDeep::GetFileIndex();
        record->m_ParentID = folderId(f.folder);
        record->m_Attributes = u32(BFA_FILE) | (f.deleted ? u32(BFA_DELETED) : 0u);
        KXRunList** tail = &record->m_RunList;
        for (const auto& [first, count] : f.runs) {
            *tail = KXRunList::MakeNormalRun(first, count);
            tail = &(*tail)->m_Next;
        }
        m_log->ids.push_back(record->m_ID);
        m_manager->AddFile(record, ADD_NO_SAME_CHECK);
    }

    std::vector<PlannedFile> m_plan;
    std::vector<int> m_state;  // 0 not seen, 1 open, 2 handed over
    CarverLog* m_log;
    BFileManager* m_manager = nullptr;
    bool m_foldersAdded = false;
    std::vector<std::pair<std::u16string, u64>> m_folderIds;
};

// The engine service with the listed carver as its signature sweep (any scan type). Everything else
// is the real service.
class ListedEngine : public recovery::RecoveryEngine {
public:
    ListedEngine(std::vector<PlannedFile> plan, u32 bufferBytes) : m_plan(std::move(plan)), m_bufferBytes(bufferBytes) {}
    CarverLog log;

protected:
    IBScan* createScanObject(IBDevice* device, BScanType) override
    {
        auto* sweep = new KXDeep(device, this, m_bufferBytes);
        sweep->m_ParserType[0] = PARSER_SIGNATURE;
        if (IBDevice* deep = sweep->GetDeepDevice())
            sweep->AddParser(PARSER_SIGNATURE, new ListedCarver(deep, this, m_plan, &log));
        return sweep;
    }

private:
    std::vector<PlannedFile> m_plan;
    u32 m_bufferBytes;
};

// Collects the service's signals on the test thread. With autoAcknowledge it acknowledges every batch
// after storing it, as the workflow controller does.
class Receiver : public QObject {
public:
    struct Finished {
        bool ok = false;
        bool cancelled = false;
        QString message;
    };
    struct Read {
        int id;
        uint ticket;
        QByteArray data;
        QString extension;
        QString message;
    };

    Receiver(recovery::RecoveryEngine* engine, bool autoAcknowledge) : m_engine(engine), m_auto(autoAcknowledge)
    {
        connect(engine, &recovery::RecoveryEngine::filesFound, this, [this](const recovery::FileBatch& b) {
            found.append(b);
            ++foundBatches;
            batchSizes.push_back(int(b.size()));
            if (m_auto)
                m_engine->acknowledgeBatch();
        });
        connect(engine, &recovery::RecoveryEngine::filesRefreshed, this, [this](const recovery::FileBatch& b) {
            refreshed.append(b);
            ++refreshedBatches;
            if (m_auto)
                m_engine->acknowledgeBatch();
        });
        connect(engine, &recovery::RecoveryEngine::scanFinished, this, [this](bool ok, bool cancelled, const QString& m) {
            finished.push_back({ok, cancelled, m});
        });
        connect(engine, &recovery::RecoveryEngine::progress, this, [this](double f, const QString& phase, qulonglong bytes) {
            progress.push_back({f, phase, bytes});
        });
        connect(engine, &recovery::RecoveryEngine::previewReady, this,
                [this](int id, uint t, const QByteArray& d, const QString& e, const QString& m) {
                    previews.push_back({id, t, d, e, m});
                });
        connect(engine, &recovery::RecoveryEngine::thumbnailReady, this,
                [this](int id, uint t, const QByteArray& d, const QString& e, const QString& m) {
                    thumbnails.push_back({id, t, d, e, m});
                });
        connect(engine, &recovery::RecoveryEngine::recoveryProgress, this,
                [this](int completed, int total) { recoveryProgress.push_back({completed, total}); });
        connect(engine, &recovery::RecoveryEngine::recoveryFinished, this,
                [this](int s, int f, qulonglong bytes, const QStringList& errors) {
                    recovered = {s, f, bytes, errors};
                    ++recoveryFinishedCount;
                });
        connect(engine, &recovery::RecoveryEngine::resumeStateChanged, this,
                [this](bool available, const QString& d) { resumeStates.push_back({available, d}); });
    }

    struct Progress {
        double fraction;
        QString phase;
        qulonglong bytes;
    };
    struct Recovered {
        int success = 0;
        int failed = 0;
        qulonglong bytes = 0;
        QStringList errors;
    };

    recovery::FileBatch found;
    recovery::FileBatch refreshed;
    int foundBatches = 0;
    int refreshedBatches = 0;
    std::vector<int> batchSizes;
    std::vector<Finished> finished;
    std::vector<Progress> progress;
    std::vector<Read> previews;
    std::vector<Read> thumbnails;
    std::vector<std::pair<int, int>> recoveryProgress;
    Recovered recovered;
    int recoveryFinishedCount = 0;
    std::vector<std::pair<bool, QString>> resumeStates;

private:
    recovery::RecoveryEngine* m_engine;
    bool m_auto;
};

using korvel::test::waitUntil;

// The engine service on its own worker thread, torn down the way the controller does it.
template <typename Engine>
class WorkerEngine {
public:
    template <typename... Args>
    explicit WorkerEngine(Args&&... args) : engine(new Engine(std::forward<Args>(args)...))
    {
        engine->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, engine, &QObject::deleteLater);
        thread.start();
    }
    ~WorkerEngine() { shutdown(); }

    // beginShutdown, quit, wait without a limit. Returns after the thread has ended.
    void shutdown()
    {
        if (!thread.isRunning())
            return;
        engine->beginShutdown();
        thread.quit();
        thread.wait();
    }

    template <typename F>
    void queue(F&& call)
    {
        QMetaObject::invokeMethod(engine, std::forward<F>(call), Qt::QueuedConnection);
    }

    Engine* engine;
    QThread thread;
};

}  // namespace korvel::test::scan
