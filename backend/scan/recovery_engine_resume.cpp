// RecoveryEngine: the resume point of a stopped or incomplete scan, and the resumed scan.
#include "recovery_engine.h"
#include "recovery_engine_text.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <deque>
#include <vector>

#include "kx_deep.h"
#include "kx_device.h"
#include "kx_file_manager.h"
#include "kx_recovery.h"

namespace recovery {
namespace {

// Fixed constants of the configuration fingerprint. Scan-state files store fingerprints, so these must
// never change: a different value would refuse every stored raw resume.
constexpr char kFingerprintLabel[] = "KORVEL-SCAN-CONF-1";  // 18 bytes
// Marker hashed before a data file's contents. kAbsent marks a file that does not exist, so an
// empty file and a missing file give different fingerprints.
constexpr char kPresent[] = "PRESENT";                      // 7 bytes
constexpr char kAbsent[] = "MISSING";                       // 7 bytes
// The lengths are passed to the hash as the literals 18 and 7, so this check keeps them in step
// with the strings.
static_assert(sizeof(kFingerprintLabel) - 1 == 18 && sizeof(kPresent) - 1 == 7 && sizeof(kAbsent) - 1 == 7);

constexpr u64 kLargestRecordId = 0x7FFFFFFFFFFFFFFEull;

// A raw signature sweep: a sweep whose parser list is the signature parser alone.
KXDeep* rawSweep(IBScan* scan)
{
    // Any scan that is not a KXDeep, or whose first two parser slots are not signature followed by
    // none, is not a raw sweep and yields null.
    auto* deep = dynamic_cast<KXDeep*>(scan);
    if (!deep || deep->m_ParserType[0] != PARSER_SIGNATURE || deep->m_ParserType[1] != PARSER_NONE)
        return nullptr;
    return deep;
}

// The largest record id below the reserved ones in the device tree (device, children, siblings of
// children), catalogue trees walked without recursion.
u64 largestRecordId(IBDevice* root)
{
    u64 largest = 0;
    // Devices are visited breadth-first, each queuing its children. Each device's file catalogue
    // is then walked with an explicit stack, so a deep tree cannot exhaust the call stack.
    std::deque<IBDevice*> devices{root};
    while (!devices.empty()) {
        IBDevice* device = devices.front();
        devices.pop_front();
        for (IBDevice* child = device->GetChild(); child; child = child->GetBrother())
            devices.push_back(child);
        auto* kx = dynamic_cast<KXDevice*>(device);
        BFileManager* manager = kx ? kx->GetFileManager() : nullptr;
        void* rootId = nullptr;
        // Devices without a file manager or without a root record add nothing.
        if (!manager || !manager->GetRoot(rootId) || !rootId)
            continue;
        std::vector<const BFileInfor*> stack{static_cast<const BFileInfor*>(rootId)};
        while (!stack.empty()) {
            const BFileInfor* record = stack.back();
            stack.pop_back();
            // Ids 5, 12 and 0x7FFFFFFFFFFFFFFF give 12: the last is above the bound and is not
            // counted.
            if (record->m_ID <= kLargestRecordId && record->m_ID > largest)
                largest = record->m_ID;
            for (const BFileInfor* child = record->m_Child; child; child = child->m_Brother)
                stack.push_back(child);
        }
    }
    return largest;
}

}  // namespace

// Hashes with SHA-256 the label and, for each of the three data files, its path, a present or
// missing marker, and the file's full contents when it opens. It returns the hex digest, or an
// empty string when the configuration cannot be read consistently.
QString scanConfigurationFingerprint()
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(QByteArrayView(kFingerprintLabel, 18));
    for (const char* path : {"Data/DeepConfig.txt", "Data/Feature.txt", "Data/UserFeature.txt"}) {
        digest.addData(QByteArrayView(path));
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            digest.addData(QByteArrayView(kPresent, 7));
            if (!digest.addData(&file) || file.error() != QFileDevice::NoError)
                return QString();
        } else if (QFileInfo::exists(file.fileName()) || QFileInfo(file.fileName()).isSymLink()) {
            return QString();
        } else {
            digest.addData(QByteArrayView(kAbsent, 7));
        }
    }
    return QString::fromLatin1(digest.result().toHex());
}

// Records how a later resumeScan may continue. A raw sweep stores its restart offset; any other
// scanner stores kind "rebuild" with offset 0; a non-resumable finish clears the state. The signal
// is emitted in every case, telling whether a resume is offered.
void RecoveryEngine::captureResumeState(bool resumable)
{
    m_resumeState.clear();
    if (resumable && m_device && m_scan) {
        QString kind = QStringLiteral("rebuild");
        quint64 offset = 0;
        QString description =
            trRecovery("此扫描器需要从头重建目录/解析阶段，已有结果保留并去重合并；不是扇区级断点续扫。");
        if (KXDeep* deep = rawSweep(m_scan)) {
            kind = QStringLiteral("raw");
            offset = deep->m_RestartOffset;
            description = trRecovery("从安全检查点继续；重读未完成文件所在扫描块，已有结果去重合并。");
        }
        m_resumeState.insert(QStringLiteral("version"), 1);
        m_resumeState.insert(QStringLiteral("kind"), kind);
        // The offset is stored as decimal text; resumeScan parses it back and uses 0 if it does
        // not parse.
        m_resumeState.insert(QStringLiteral("offset"), QString::number(offset));
        m_resumeState.insert(QStringLiteral("description"), description);
    }
    emit resumeStateChanged(!m_resumeState.isEmpty(), m_resumeState.value(QStringLiteral("description")).toString());
}

void RecoveryEngine::resumeScan()
{
    // Refused while a scan runs, with no device, or with no stored state; the results found so far
    // stay.
    if (m_scanning || !m_device || m_resumeState.isEmpty()) {
        emit scanFinished(false, true, trRecovery("当前状态不能继续扫描，已有结果保留。"));
        return;
    }
    m_scanning = true;
    // The guard clears m_scanning on every return below, including the early failures.
    const auto restore = qScopeGuard([this] { m_scanning = false; });

    bool number = false;
    quint64 offset = m_resumeState.value(QStringLiteral("offset")).toString().toULongLong(&number);
    if (!number)
        offset = 0;
    const bool raw = m_resumeState.value(QStringLiteral("kind")).toString() == QLatin1String("raw");
    // A raw resume skips the region already swept, which is only valid if the signature
    // configuration is unchanged. An empty fingerprint, stored or current, refuses as well.
    if (raw && (m_configuration.isEmpty() || m_configuration != scanConfigurationFingerprint())) {
        emit scanFinished(false, true,
                          trRecovery("扫描特征配置已变化，无法安全跳过之前的扫描区域。已有结果保留，请恢复原配置后续扫，或重新完整扫描。"));
        return;
    }

    // The old scan object is replaced. Result merging is enabled on the device before the new
    // scanner is created.
    KXRecovery::DeleteScanObject(m_scan);
    m_scan = nullptr;
    auto* device = dynamic_cast<KXDevice*>(m_device);
    if (device)
        device->EnableResumeMerge();
    // The deep scanner's shared file index is set to the largest record id already in the device
    // tree before the new scan object is created.
    KXDeep::m_FileIndex = largestRecordId(m_device);

    configureFileTypes();
    m_scan = createScanObject(m_device, scanTypeFor(m_mode));
    if (!m_scan) {
        const bool noFeatures = KXRecovery::ScanCarves(scanTypeFor(m_mode)) && !KXRecovery::CanLoadFeatures();
        emit scanFinished(false, true, noFeatures ? featureFileMissingText() : trRecovery("无法创建续扫解析器，已有结果保留。"));
        return;
    }
    m_batchTimer.restart();
    m_progressTimer.restart();
    if (raw) {
        KXDeep* deep = rawSweep(m_scan);
        // A sweep of a device it could not measure has no sector size; it cannot restart anywhere.
        if (!deep || deep->m_SectorSize == 0) {
            emit scanFinished(false, true, trRecovery("续扫解析器与状态不一致，已有结果保留。"));
            return;
        }
        deep->m_RestartOffset = offset;
        // For example, offset 1048576 with a 512-byte sector size gives part 2048.
        deep->m_Part = offset / deep->m_SectorSize;
        const quint64 size = m_device->GetSize();
        // Progress starts at the checkpoint's share of the device; a device reporting size 0 shows
        // 0.
        emit progress(size ? double(offset) / double(size) : 0.0, trRecovery("正在从检查点继续扫描"), offset);
    } else {
        emit progress(0.0, trRecovery("正在重建解析阶段并合并结果"), offset);
    }
    // The scan runs synchronously on this thread. finishScan then republishes every file and
    // records a new resume state.
    const bool ok = m_scan->Scan();
    finishScan(ok);
}

}  // namespace recovery
