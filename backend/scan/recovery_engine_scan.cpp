// RecoveryEngine: the scan run, the engine callback, file descriptions and the batch flow.
#include "recovery_engine.h"
#include "recovery_engine_text.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QScopeGuard>

#include "kx_device.h"
#include "kx_device_enum.h"
#include "kx_file.h"
#include "kx_file_manager.h"
#include "kx_recovery.h"
#include "scan_helpers.h"

namespace recovery {
namespace {

constexpr int kBatchFiles = 256;          // a flush happens once more than 255 files are pending
constexpr qint64 kBatchMilliseconds = 150;
constexpr qint64 kProgressMilliseconds = 100;
// Under flow control, at most four published batches may be outstanding before publish blocks.
constexpr int kMaxBatchesInFlight = 4;
constexpr int kPauseStepMilliseconds = 100;

// Returns the text after the last dot, or an empty string when there is none: "a.tar.gz" gives
// "gz" and ".bashrc" gives "bashrc".
QString suffixOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

}  // namespace

IBScan* RecoveryEngine::createScanObject(IBDevice* device, BScanType type)
{
    return KXRecovery::CreateScanObject(device, this, type, BFS_UNKNOWN);
}

// Returns the device for an image file, a partition key or a listed disk name, or null if none
// matches. A partition or disk device also sets m_ownsDevice; an image does not.
IBDevice* RecoveryEngine::openSource(const QString& source, bool image)
{
    IBDeviceEnum* devices = KXRecovery::GetDeviceEnum();
    if (!devices || source.isEmpty())
        return nullptr;
    if (image) {
        BFile file(toBString(source), false);
        return devices->AddDevice(&file, BDT_VOLUME_IMAGE, true);
    }
    if (source.startsWith(QLatin1String("partition:"))) {
        for (const PartitionSource& partition : std::as_const(m_partitions)) {
            if (partition.key() != source)
                continue;
            // A partition whose catalogue entry is no longer current is refused. So is one whose
            // opened volume size cannot hold the recorded file system; that device is released
            // first.
            if (!PartitionCatalog::isCurrent(partition))
                return nullptr;
            BFile file(toBString(partition.devicePath()), false);
            KXDevice* device = KXDevice::GetInstance(BDT_VOLUME);
            if (!device)
                return nullptr;
            if (!device->Open(&file) || !PartitionCatalog::containsFileSystem(partition, device->GetSize())) {
                device->Release();
                return nullptr;
            }
            m_ownsDevice = true;
            device->SetShowName(toBString(partition.name));
            return device;
        }
        return nullptr;
    }
    // A disk scanned earlier in this session is no longer listed (see below): when the name is not
    // found, the list is refreshed once, which lists that disk again as a new device.
    for (int pass = 0; pass < 2; ++pass) {
        // The second pass re-enumerates local devices before searching the list again.
        if (pass == 1)
            devices->EnumLocalDevice();
        BList<IBDevice*>* list = nullptr;
        if (!devices->GetDeivceList(&list) || !list)
            return nullptr;
        for (u32 i = 0; i < list->Count(); ++i) {
            IBDevice* device = list->Get(i);
            if (device && toQString(device->GetName()) == source) {
                // The session takes the device out of the enumerator's list: a later refresh of the
                // source list releases listed devices that have gone, and the results shown still
                // point into this device's catalogue. The next refresh lists the disk again as a new
                // device.
                devices->MoveDevice(device);
                m_ownsDevice = true;
                return device;
            }
        }
    }
    return nullptr;
}

// Runs a whole scan synchronously: it resets state, records the source and fingerprint for a later
// resume, opens the source, builds a scanner for the mode and runs it. Engine callbacks feed files
// and progress until finishScan. A failure before scanning emits scanFinished with cancelled
// false.
void RecoveryEngine::scan(QString source, bool image, int mode, QStringList categories)
{
    const bool wasScanning = m_scanning;
    m_scanning = true;
    // Restores the previous flag rather than false, so a call made while a scan is already flagged
    // does not clear that flag.
    const auto restore = qScopeGuard([this, wasScanning] { m_scanning = wasScanning; });

    reset();
    m_imageDevice = image;
    m_source = source;
    m_sourceIsImage = image;
    m_categories = categories;
    m_mode = mode;
    // Taken at scan start, so resumeScan can tell whether the signature files changed since.
    m_configuration = scanConfigurationFingerprint();

    m_device = openSource(source, image);
    if (!m_device) {
        emit scanFinished(false, false,
                          trRecovery("无法以只读方式打开扫描源。请检查授权、设备连接，或选择未压缩的 RAW / IMG 镜像。"));
        return;
    }
    configureFileTypes();
    m_scan = createScanObject(m_device, scanTypeFor(mode));
    if (!m_scan) {
        const bool noFeatures = KXRecovery::ScanCarves(scanTypeFor(mode)) && !KXRecovery::CanLoadFeatures();
        emit scanFinished(false, false,
                          noFeatures ? featureFileMissingText() : trRecovery("当前文件系统不支持此扫描方式，请选择智能诊断。"));
        return;
    }
    m_batchTimer.restart();
    m_progressTimer.restart();
    emit progress(0.0, trRecovery("正在扫描"), 0);
    const bool ok = m_scan->Scan();
    finishScan(ok);
}

// Requests every type in the feature list. JPG, BMP, DOC and XLS are compared case-insensitively
// and added when absent, so these four are always included.
void RecoveryEngine::configureFileTypes()
{
    BList<BString> types;
    KXRecovery::GetFeatureExName(&types);
    for (const char16_t* wanted : {u"JPG", u"BMP", u"DOC", u"XLS"}) {
        const BString name(wanted);
        bool present = false;
        for (u32 i = 0; i < types.Count() && !present; ++i)
            present = types.Get(i).ICmp(name) == 0;
        if (!present)
            types.Add(name);
    }
    KXRecovery::SetScanFileType(&types);
}

void RecoveryEngine::Callback(IBDevice*, BCallbackType type, void* argument)
{
    // Every callback first serves pending previews and thumbnails, and blocks here while the scan
    // is paused.
    checkpoint();
    if (!argument)
        return;
    if (type == CALLBACK_FILE) {
        // A file id already reported is ignored, so each id gets exactly one handle.
        if (m_reported.contains(argument))
            return;
        void* owner = nullptr;
        KXRecovery::GetFileManagerFromFileID(argument, &owner);
        auto* manager = static_cast<IBFileManager*>(static_cast<BFileManager*>(owner));
        u32 attributes = 0;
        // A file whose attributes cannot be read is kept; only a known directory is skipped.
        if (manager && (!manager->fzGetFileAttributes(argument, attributes) || !(attributes & BFA_DIRECTORY))) {
            const QString category = categoryFor(suffixOf(toQString(manager->GetShortFileName(argument))));
            if (m_categories.contains(category)) {
                m_reported.insert(argument);
                m_handles.append(Handle{argument, manager});
                // The new handle's position in m_handles is the file's id, so ids are dense and
                // index straight into the list.
                m_pending.append(describe(int(m_handles.size() - 1)));
            }
        }
        // Files that do not match still trigger this check. A batch goes out at 256 pending files
        // or after 150 ms since the last flush.
        if (m_pending.size() >= kBatchFiles || m_batchTimer.elapsed() > kBatchMilliseconds)
            flush();
    } else if (type == CALLBACK_PROGRESS) {
        // Progress reports closer than 100 ms apart are dropped, and so is their flush.
        if (m_progressTimer.elapsed() <= kProgressMilliseconds)
            return;
        const auto* report = static_cast<const BScanProgress*>(argument);
        QString phase;
        if (report->m_Phase == PHASE_ATTACH)
            phase = trRecovery("正在整理目录");
        else if (report->m_Phase == PHASE_LOAD)
            phase = trRecovery("正在统计文件");
        else
            phase = trRecovery("正在扫描");
        const double fraction = report->m_Total ? double(report->m_Done) / double(report->m_Total) : 0.0;
        // A byte position is reported only in the sweep phase; the attach and load phases report
        // 0.
        const qulonglong bytes = report->m_Phase == PHASE_SCAN ? report->m_Done : 0;
        emit progress(fraction, phase, bytes);
        m_progressTimer.restart();
        flush();
    }
}

// Builds the displayed record. The path has backslashes turned to slashes, the trailing file name
// removed and empty segments dropped: "\Docs\\a.txt" for name "a.txt" becomes "Docs".
RecoveredFile RecoveryEngine::describe(int index)
{
    const Handle& handle = m_handles.at(index);
    IBFileManager* manager = handle.manager;
    RecoveredFile file;
    file.id = index;
    file.name = toQString(manager->GetShortFileName(handle.fileId));
    file.extension = suffixOf(file.name).toLower();

    QString path = toQString(manager->GetShowPath(handle.fileId, true));
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString tail = QLatin1Char('/') + file.name;
    if (path.endsWith(tail))
        path.chop(tail.size());
    path = path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
    file.path = path.isEmpty() ? trRecovery("丢失路径") : path;

    file.category = categoryFor(file.extension);
    file.bytes = manager->GetFileSize(handle.fileId);
    u32 attributes = 0;
    // The deleted flag and modified time keep their defaults when the manager cannot supply
    // attributes or times.
    if (manager->fzGetFileAttributes(handle.fileId, attributes))
        file.deleted = (attributes & BFA_DELETED) != 0;
    BString created, modified;
    if (manager->GetFileTime(handle.fileId, created, modified))
        file.modified = toQString(modified);
    return file;
}

// Emits one batch, waiting while four batches are in flight under flow control; m_batchesInFlight
// is only raised here. Returns false without emitting once m_released is set.
bool RecoveryEngine::publish(const FileBatch& batch, bool refresh)
{
    QMutexLocker lock(&m_batchMutex);
    while (!m_released) {
        if (!m_flowControl || m_batchesInFlight < kMaxBatchesInFlight) {
            if (m_flowControl)
                ++m_batchesInFlight;
            // The mutex is released before emitting, so it is not held while receivers run.
            lock.unlock();
            if (refresh)
                emit filesRefreshed(batch);
            else
                emit filesFound(batch);
            return true;
        }
        m_batchCondition.wait(&m_batchMutex);
    }
    return false;
}

void RecoveryEngine::flush()
{
    // The pending list is cleared even when publish returns false after release.
    if (!m_pending.isEmpty()) {
        publish(m_pending, false);
        m_pending.clear();
    }
    m_batchTimer.restart();
}

// After a final flush, describes every handle again and republishes all of them as refreshes in
// batches of 256; an abort stops this. It then records the resume state and reports the outcome.
void RecoveryEngine::finishScan(bool ok)
{
    flush();

    FileBatch batch;
    batch.reserve(kBatchFiles);
    for (int i = 0; i < m_handles.size() && !m_abort.load(); ++i) {
        batch.append(describe(i));
        if (batch.size() == kBatchFiles) {
            publish(batch, true);
            batch.clear();
        }
    }
    if (!batch.isEmpty() && !m_abort.load())
        publish(batch, true);

    const bool cancelled = m_cancel.load();
    // A stopped or failed scan is resumable; a complete one clears the resume state.
    captureResumeState(cancelled || !ok);
    QString message;
    if (cancelled)
        message = trRecovery("扫描已停止，可恢复已发现的文件");
    else if (ok)
        message = trRecovery("扫描完成");
    else
        message = trRecovery("扫描未能完整完成；已发现的文件仍可尝试恢复");
    emit scanFinished(ok, cancelled, message);
}

// Runs on the scan thread at each callback. It serves a pending preview and one thumbnail step.
// While paused and not cancelled, it then sleeps in steps of at most 100 ms until a request
// arrives or work is pending, and loops to serve it.
void RecoveryEngine::checkpoint()
{
    for (;;) {
        const qint64 word = m_pendingPreview.exchange(-1);
        if (word >= 0)
            preview(int(quint32(quint64(word) & 0xFFFFFFFFu)), uint(quint64(word) >> 32));
        processThumbnail();
        if (!m_pause.load() || m_cancel.load())
            return;
        {
            QMutexLocker lock(&m_requestMutex);
            QDeadlineTimer deadline(kPauseStepMilliseconds, Qt::PreciseTimer);
            // The condition is rechecked after every wake, so a missed notification costs at most
            // one 100 ms step.
            while (m_pause.load() && !m_cancel.load() && m_pendingPreview.load() < 0 &&
                   m_pendingThumbnail.load() < 0 && m_thumbnailId < 0 && !deadline.hasExpired())
                m_requestCondition.wait(&m_requestMutex, deadline);
        }
        if (m_cancel.load())
            return;
    }
}

}  // namespace recovery
