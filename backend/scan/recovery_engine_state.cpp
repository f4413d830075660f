// RecoveryEngine: saving the current results to a scan-state file and loading one back.
//
// Both slots run on the worker thread. A save writes through QSaveFile, so a file already at the path
// changes only when a whole, verified file replaces it. A load checks the whole file before it looks
// at any source, tests every candidate source against the stored fingerprint, and touches the
// current session only once the stored results have been rebuilt: every failure keeps what is shown.
#include "recovery_engine.h"
#include "recovery_engine_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <vector>

#include "file_access.h"
#include "kx_device.h"
#include "kx_device_enum.h"
#include "kx_file.h"
#include "kx_file_infor.h"
#include "kx_file_manager.h"
#include "kx_recovery.h"
#include "kx_scan_state.h"
#include "scan_helpers.h"
#include "scan_state_file.h"

namespace recovery {
namespace {

constexpr quint64 kResumeAlignment = 67108864;  // resume offsets are whole sweep buffers (64 MiB)

// The codec's last failure in the user's language. Its stage and reason are the engine's own texts
// (catalog keys); each is translated before the sentence is made, so no Chinese fragment is left in it.
QString codecError()
{
    const QString reason = trRecovery(KXScanState::LastErrorReason());
    const char* stage = KXScanState::LastErrorStage();
    if (!stage || !*stage)
        return reason;
    return trRecovery("%1（阶段：%2）").arg(reason, trRecovery(stage));
}

bool isImageKind(BDeviceType kind)
{
    return kind == BDT_IMAGE || kind == BDT_DISK_IMAGE || kind == BDT_VOLUME_IMAGE;
}

// The partition that holds a source: its key, or a volume mounted on it (bare or as a device path).
const PartitionSource* partitionHolding(const QList<PartitionSource>& partitions, const QString& source)
{
    for (const PartitionSource& partition : partitions) {
        if (partition.key() == source)
            return &partition;
        for (const QString& volume : partition.volumes) {
            if (source.compare(volume, Qt::CaseInsensitive) == 0
                || source.compare(QStringLiteral("\\\\.\\") + volume, Qt::CaseInsensitive) == 0)
                return &partition;
        }
    }
    return nullptr;
}

// An image path a load may open: absolute, local, and a regular file (a FIFO would block the open,
// a device node is no image).
bool usableImagePath(const QString& path)
{
    if (path.isEmpty() || QDir::isRelativePath(path) || QDir::fromNativeSeparators(path).startsWith(QLatin1String("//")))
        return false;
    return QFileInfo(path).isFile();
}

// Releases a device held for a candidate test when the scope ends.
struct HeldDevice {
    IBDevice* device = nullptr;
    ~HeldDevice() { reset(); }
    void reset(IBDevice* next = nullptr)
    {
        if (device)
            device->Release();
        device = next;
    }
    IBDevice* take()
    {
        IBDevice* d = device;
        device = nullptr;
        return d;
    }
};

}  // namespace

void RecoveryEngine::saveScanState(QString path, QString, bool, QVariantMap metadata, bool riskConfirmed)
{
    const QString source = m_source;
    const bool image = m_sourceIsImage;

    metadata.insert(QStringLiteral("image"), image);
    metadata.insert(QStringLiteral("categories"), m_categories);
    metadata.insert(QStringLiteral("resume"), m_resumeState);
    metadata.insert(QStringLiteral("mode"), m_mode);
    metadata.insert(QStringLiteral("configuration"), m_configuration);
    metadata.insert(QStringLiteral("source"), image ? QFileInfo(source).absoluteFilePath() : source);
    QString name = m_device ? toQString(m_device->GetShowName()).trimmed() : QString();
    if (name.isEmpty())
        name = image ? QFileInfo(source).fileName() : source;
    metadata.insert(QStringLiteral("sourceName"), name);
    QString kind;
    if (image)
        kind = QStringLiteral("image");
    else if (source.startsWith(QLatin1String("partition:")))
        kind = QStringLiteral("partition");
    else if (PartitionCatalog::sourceDisk(source) >= 0)
        kind = QStringLiteral("physical");
    else
        kind = QStringLiteral("volume");
    metadata.insert(QStringLiteral("sourceKind"), kind);
    QVariantMap holder;
    if (!image) {
        const QList<PartitionSource> partitions = PartitionCatalog::enumerate();
        if (const PartitionSource* partition = partitionHolding(partitions, source)) {
            holder.insert(QStringLiteral("identity"), partition->identity);
            holder.insert(QStringLiteral("offset"), QString::number(partition->offset));
            holder.insert(QStringLiteral("length"), QString::number(partition->length));
        }
    }
    metadata.insert(QStringLiteral("sourcePartition"), holder);

    if (m_scanning || !m_device) {
        emit scanStateFinished(false, trRecovery("当前没有可保存的稳定扫描状态，请先完成或停止扫描。"));
        return;
    }
    const ScanStateVerdict verdict = FileAccess::scanStateDestinationCheck(source, image, path);
    if (!verdict.refusal.isEmpty()) {
        emit scanStateFinished(false, verdict.refusal);
        return;
    }
    if (!verdict.risk.isEmpty() && !riskConfirmed) {
        emit scanStateConfirmationRequired(path, verdict.risk);
        return;
    }
    // Write the file the check judged: through a symlink to its target, never over the link itself.
    const QString target = FileAccess::resolveTarget(path);
    if (target.isEmpty()) {
        emit scanStateFinished(false, trRecovery("请选择有效的扫描状态文件路径"));
        return;
    }
    IBScan* scan = m_scan;
    IBDevice* device = m_device;
    const ScanStateSaveResult result = writeScanStateFile(
        target, path, metadata,
        [scan, device](IBFile* stream) { return scan ? scan->Save(stream) : device->Save(stream); }, codecError,
        &m_abort);
    emit scanStateFinished(result.ok, result.message);
}

void RecoveryEngine::loadScanState(QString path, QString source, bool image, bool automatic)
{
    auto fail = [this](const QString& text) { emit scanStateFinished(false, text); };
    if (m_scanning) {
        fail(trRecovery("请先完成或停止当前扫描。"));
        return;
    }
    QFile file;
    const QString openError = openScanStateFile(path, file);
    if (!openError.isEmpty()) {
        fail(openError);
        return;
    }
    ScanStateLayout layout;
    QString error;
    switch (checkScanStateFile(file, automatic, image, &m_abort, layout, error)) {
    case ScanStateCheck::Aborted:
        return;
    case ScanStateCheck::Refused:
        fail(error);
        return;
    case ScanStateCheck::Accepted:
        break;
    }
    image = layout.image;
    QVariantMap map = layout.description;

    // The sources that may be the scanned one.
    QStringList candidates;
    if (!automatic) {
        candidates.append(source);
    } else if (image) {
        QString recorded = map.value(QStringLiteral("source")).toString();
        if (recorded.isEmpty())
            recorded = source;
        if (recorded.isEmpty()) {
            fail(trRecovery("此旧版状态文件未记录原始镜像位置。请选择一次原始镜像后加载，再另存新版；新版无需预先选择。"));
            return;
        }
        if (!usableImagePath(recorded)) {
            fail(trRecovery("找不到状态文件记录的本地原始镜像，或路径不是普通本地文件：\n") + recorded
                 + trRecovery("\n请连接原存储设备或将镜像放回原位置后重试。当前结果已保留。"));
            return;
        }
        candidates.append(recorded);
    } else {
        IBDeviceEnum* devices = KXRecovery::GetDeviceEnum();
        // The session's own device is not in the enumerator's list (the session took it out), so a
        // refresh that releases vanished devices cannot free the results still shown.
        if (devices)
            devices->EnumLocalDevice();
        m_partitions = PartitionCatalog::enumerate();
        const QString kind = map.value(QStringLiteral("sourceKind")).toString();
        const QVariantMap holder = map.value(QStringLiteral("sourcePartition")).toMap();
        if (!holder.isEmpty()) {
            candidates = PartitionCatalog::matchingSnapshotSources(m_partitions, holder);
        } else {
            BList<IBDevice*>* list = nullptr;
            if (devices && devices->GetDeivceList(&list) && list) {
                for (u32 i = 0; i < list->Count(); ++i) {
                    IBDevice* device = list->Get(i);
                    if (!device || isImageKind(device->GetType()))
                        continue;
                    const QString name = toQString(device->GetName());
                    const int disk = PartitionCatalog::sourceDisk(name);
                    if (kind.isEmpty() || (kind == QLatin1String("physical") && disk >= 0)
                        || (kind == QLatin1String("volume") && disk < 0))
                        candidates.append(name);
                }
            }
            if (kind.isEmpty() || kind == QLatin1String("partition")) {
                for (const PartitionSource& partition : std::as_const(m_partitions))
                    candidates.append(partition.key());
            }
        }
        candidates.removeDuplicates();
        // A volume already covered by its partition is tested once, as the partition.
        for (const PartitionSource& partition : std::as_const(m_partitions)) {
            if (!candidates.contains(partition.key()))
                continue;
            for (const QString& volume : partition.volumes) {
                candidates.removeAll(volume);
                candidates.removeAll(QStringLiteral("\\\\.\\") + volume);
            }
        }
    }

    // Test the candidates.
    HeldDevice match;
    QString matchedSource = automatic ? QString() : source;
    QString lastFingerprintFailure;
    QString lastOpenFailure;
    for (const QString& candidate : std::as_const(candidates)) {
        if (m_abort.load())
            return;
        HeldDevice opened;
        if (image) {
            if (!usableImagePath(candidate))
                continue;
            KXDevice* device = KXDevice::GetInstance(BDT_VOLUME_IMAGE);
            if (!device)
                continue;
            BFile imageFile(toBString(candidate), false);
            opened.reset(device);
            if (!device->Open(&imageFile))
                continue;
        } else if (candidate.startsWith(QLatin1String("partition:"))) {
            const PartitionSource* partition = nullptr;
            for (const PartitionSource& p : std::as_const(m_partitions)) {
                if (p.key() == candidate && PartitionCatalog::isCurrent(p)) {
                    partition = &p;
                    break;
                }
            }
            if (!partition)
                continue;
            KXDevice* device = KXDevice::GetInstance(BDT_VOLUME);
            if (!device)
                continue;
            opened.reset(device);
            BFile partitionFile(toBString(partition->devicePath()), false);
            if (!device->Open(&partitionFile)) {
                lastOpenFailure = trRecovery("无法以只读方式打开分区，请确认已允许管理员权限且设备可访问。");
                continue;
            }
            if (!PartitionCatalog::containsFileSystem(*partition, device->GetSize())) {
                lastOpenFailure = trRecovery("文件系统范围无效或超出当前分区范围。");
                continue;
            }
        } else {
            IBDeviceEnum* devices = KXRecovery::GetDeviceEnum();
            BList<IBDevice*>* list = nullptr;
            if (!devices || !devices->GetDeivceList(&list) || !list)
                continue;
            for (u32 i = 0; i < list->Count() && !opened.device; ++i) {
                IBDevice* device = list->Get(i);
                if (device && toQString(device->GetName()) == candidate)
                    opened.reset(device->Clone());
            }
            if (!opened.device)
                continue;
        }

        if (!automatic) {
            // The header comparison inside the load checks an explicitly chosen source.
            match.reset(opened.take());
            break;
        }
        ScanStateStream stream;
        if (!stream.open(file, layout)) {
            fail(trRecovery("无法读取扫描状态内容。"));
            return;
        }
        auto* live = dynamic_cast<KXDevice*>(opened.device);
        const bool matches = live && KXScanState::MatchesSource(stream.file(), live);
        if (!stream.error().isEmpty()) {
            // The file's own blocks are broken: no source can match it, so none is tried further.
            fail(trRecovery("无法加载扫描状态：") + codecError() + stream.error() + trRecovery("。当前结果已保留。"));
            return;
        }
        if (!matches) {
            lastFingerprintFailure = codecError();
            continue;
        }
        if (match.device) {
            fail(trRecovery("有多个磁盘与状态文件的源校验相同，无法安全地唯一匹配。请断开重复克隆的设备后重试。当前结果已保留。"));
            return;
        }
        match.reset(opened.take());
        matchedSource = candidate;
    }

    QString name = map.value(QStringLiteral("sourceName")).toString().trimmed();
    if (name.isEmpty())
        name = map.value(QStringLiteral("source")).toString().trimmed();
    if (name.isEmpty())
        name = trRecovery("旧版状态未记录名称");
    if (!match.device) {
        fail(trRecovery("未找到可访问且校验一致的原始磁盘或镜像。\n记录的扫描源：") + name
             + trRecovery("\n请确认原设备连接及管理员权限，不要重新扫描或格式化。\n")
             + (lastFingerprintFailure.isEmpty() ? lastOpenFailure : lastFingerprintFailure)
             + trRecovery("\n当前结果已保留。"));
        return;
    }

    // Rebuild the stored results before anything of the session changes.
    ScanStateStream stream;
    if (!stream.open(file, layout)) {
        fail(trRecovery("无法读取扫描状态内容。"));
        return;
    }
    KXDevice* tree = KXScanState::Load(stream.file(), dynamic_cast<KXDevice*>(match.device));
    const QString loadError = codecError();
    if (!tree || !stream.finish()) {
        if (tree)
            tree->Release();
        fail(trRecovery("无法加载扫描状态：") + loadError + stream.error() + trRecovery("。当前结果已保留。"));
        return;
    }

    reset();
    m_device = tree;
    m_ownsDevice = true;
    m_imageDevice = false;
    m_source = matchedSource;
    m_sourceIsImage = image;
    map.insert(QStringLiteral("source"), matchedSource);
    map.insert(QStringLiteral("image"), image);
    map.insert(QStringLiteral("sourceName"), name);
    m_categories = layout.categories;
    m_cancel.exchange(false);
    m_pause.exchange(false);
    m_mode = map.value(QStringLiteral("mode")).toInt();
    m_configuration = map.value(QStringLiteral("configuration")).toString();
    m_resumeState = map.value(QStringLiteral("resume")).toMap();
    if (!resumePointFits(m_resumeState, m_mode, tree->GetSize()))
        m_resumeState.clear();
    const QString resumeDescription = m_resumeState.value(QStringLiteral("description")).toString();
    emit resumeStateChanged(!m_resumeState.isEmpty(), resumeDescription);
    emit scanStateLoaded(map);

    replayLoadedResults();
    flush();
    QString message = trRecovery("已加载扫描状态，可继续预览并选择文件恢复。未自动重新扫描磁盘。");
    if (!m_resumeState.isEmpty())
        message += trRecovery("\n可点击“继续扫描”：") + resumeDescription;
    emit scanStateFinished(true, message);
    // match releases the live device: the loaded tree holds clones of its own.
}

bool RecoveryEngine::resumePointFits(const QVariantMap& resume, int mode, quint64 deviceSize)
{
    if (resume.isEmpty() || resume.value(QStringLiteral("version")).toInt() != 1 || mode < 0 || mode > 3)
        return false;
    bool ok = false;
    const quint64 offset = resume.value(QStringLiteral("offset")).toString().toULongLong(&ok, 10);
    if (!ok || offset >= deviceSize || offset % kResumeAlignment != 0)
        return false;
    const QString kind = resume.value(QStringLiteral("kind")).toString();
    return kind == QLatin1String("rebuild") || (kind == QLatin1String("raw") && mode == 3);
}

void RecoveryEngine::replayLoadedResults()
{
    // Breadth-first over the devices, then an explicit stack over each catalogue: catalogues hold
    // millions of records, too many for recursion.
    std::vector<IBDevice*> devices{m_device};
    for (size_t i = 0; i < devices.size(); ++i) {
        for (IBDevice* child = devices[i]->GetChild(); child; child = child->GetBrother())
            devices.push_back(child);
    }
    std::vector<BFileInfor*> stack;
    for (IBDevice* device : devices) {
        if (m_abort.load())
            return;
        auto* engineDevice = dynamic_cast<KXDevice*>(device);
        BFileManager* manager = engineDevice ? engineDevice->GetFileManager() : nullptr;
        void* root = nullptr;
        if (!manager || !manager->GetRoot(root) || !root)
            continue;
        stack.assign(1, static_cast<BFileInfor*>(root));
        while (!stack.empty()) {
            if (m_abort.load())
                return;
            BFileInfor* record = stack.back();
            stack.pop_back();
            for (BFileInfor* child = record->m_Child; child; child = child->m_Brother)
                stack.push_back(child);
            Callback(device, CALLBACK_FILE, record);
        }
    }
}

}  // namespace recovery
