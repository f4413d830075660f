// RecoveryController: saving the scan to a scan-state file and loading one, with the risk question,
// the description the controller adds, and the restoration of the view and the focused file.
#include "recovery_controller.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>

#include "file_access.h"
#include "recovery_engine.h"
#include "recovery_engine_text.h"

namespace recovery {
namespace {

// What identifies the focused file again after a load: name, folder, size and modified text.
QVariantMap focusedFileRecord(const QVariantMap& row)
{
    // No focused file gives an empty record, which restoreFocus treats as nothing to restore.
    if (row.isEmpty())
        return {};
    // The size is stored as decimal text because restoreFocus compares it with QString::number of
    // each row's bytes.
    return {
        {QStringLiteral("name"), row.value(QStringLiteral("fileName")).toString()},
        {QStringLiteral("path"), row.value(QStringLiteral("filePath")).toString()},
        {QStringLiteral("bytes"), QString::number(row.value(QStringLiteral("bytes")).toULongLong())},
        {QStringLiteral("modified"), row.value(QStringLiteral("modified")).toString()},
    };
}

}  // namespace

void RecoveryController::chooseSaveScanState()
{
    // Checked before the chooser opens, so no dialog appears when saving is not allowed;
    // saveScanStateTo checks again.
    if (!canSaveScanState())
        return;
    const QUrl url = FileAccess::chooseSaveScanState();
    if (!url.isEmpty())
        saveScanStateTo(url);
}

bool RecoveryController::saveScanStateTo(const QUrl& url)
{
    if (!canSaveScanState() || !url.isLocalFile())
        return false;
    // Emitted before the metadata is built, so a directly connected handler can update
    // resultsViewState in time for it to be copied into "view".
    emit captureResultsViewState();
    if (!FileAccess::startAccess(url)) {
        emit scanStateCompleted(false, trRecovery("未获得扫描状态保存位置的访问权限。"));
        return false;
    }
    m_scanStateLocation = url;
    // From here until onScanStateFinished, or a declined confirmation, the controller counts as
    // doing scan-state work. The focused preview is paused for that time.
    m_scanStateBusy = true;
    m_previewSession.pause();
    emit changed();

    const QVariantMap metadata = {
        {QStringLiteral("categories"), m_categories},
        {QStringLiteral("scenario"), m_scenario},
        {QStringLiteral("progress"), m_progress},
        {QStringLiteral("state"), m_state},
        {QStringLiteral("image"), m_imageSelected},
        {QStringLiteral("sourceName"), m_sourceName},
        {QStringLiteral("savedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("view"), m_resultsViewState},
        {QStringLiteral("filter"), m_results.snapshot()},
        {QStringLiteral("focusedFile"), focusedFileRecord(m_focused)},
    };
    // Kept so that confirmScanStateSave can resend the same metadata after the user answers.
    m_pendingSaveMetadata = metadata;
    QMetaObject::invokeMethod(
        m_engine,
        [e = m_engine, path = url.toLocalFile(), source = m_source, image = m_imageSelected, metadata] {
            // The first attempt passes false as its last argument. Only a confirmed retry passes
            // true, together with an empty source.
            e->saveScanState(path, source, image, metadata, false);
        },
        Qt::QueuedConnection);
    return true;
}

void RecoveryController::onScanStateConfirmationRequired(const QString& path, const QString& message)
{
    // Only a question about the save in progress, for the same local path, is passed on to the
    // interface.
    if (!m_scanStateBusy || path != m_scanStateLocation.toLocalFile())
        return;
    m_pendingSavePath = path;
    emit scanStateConfirmationRequired(message);
}

void RecoveryController::confirmScanStateSave(bool accepted)
{
    // Acts only while a question is pending. The pending path and metadata are cleared before
    // either branch, so a second answer does nothing.
    if (!m_scanStateBusy || m_pendingSavePath.isEmpty())
        return;
    const QString path = m_pendingSavePath;
    const QVariantMap metadata = m_pendingSaveMetadata;
    m_pendingSavePath.clear();
    m_pendingSaveMetadata.clear();
    if (accepted) {
        // Accepted: the save is resent, and the busy state lasts until onScanStateFinished.
        QMetaObject::invokeMethod(
            m_engine, [e = m_engine, path, metadata] { e->saveScanState(path, QString(), false, metadata, true); },
            Qt::QueuedConnection);
        return;
    }
    // Declined: onScanStateFinished will not come, so busy ends here and access to the location is
    // stopped here.
    m_scanStateBusy = false;
    FileAccess::stopAccess(m_scanStateLocation);
    m_scanStateLocation.clear();
    emit changed();
}

void RecoveryController::chooseLoadScanState()
{
    if (busy())
        return;
    const QUrl url = FileAccess::chooseScanState();
    if (!url.isEmpty())
        loadScanStateFrom(url);
}

bool RecoveryController::loadScanStateFrom(const QUrl& url)
{
    if (busy() || !url.isLocalFile())
        return false;
    if (!FileAccess::startAccess(url)) {
        emit scanStateCompleted(false, trRecovery("未获得扫描状态文件的读取权限。"));
        return false;
    }
    m_scanStateLocation = url;
    m_scanStateBusy = true;
    m_scanStateLoading = true;
    m_previewSession.pause();
    // Pending preview and thumbnail reads are cancelled on the engine before the load is queued,
    // so they do not compete with it for the worker.
    m_engine->cancelPreview();
    m_engine->cancelThumbnail();
    emit changed();
    QMetaObject::invokeMethod(
        m_engine,
        [e = m_engine, path = url.toLocalFile(), source = m_imageSelected ? m_source : QString(),
         image = m_imageSelected] { e->loadScanState(path, source, image, true); },
        Qt::QueuedConnection);
    return true;
}

void RecoveryController::onScanStateLoaded(const QVariantMap& metadata)
{
    const QStringList categories = metadata.value(QStringLiteral("categories")).toStringList();
    // The file model is reset for the loaded categories before the filter and view are restored.
    m_files.resetForCategories(categories);
    m_results.restore(metadata.value(QStringLiteral("filter")).toMap());
    m_resultsViewState = metadata.value(QStringLiteral("view")).toMap();
    // The focused-file record is held until onScanStateFinished, when the loaded rows are in the
    // model.
    m_focusRestore = metadata.value(QStringLiteral("focusedFile")).toMap();
    m_focusRestorePending = true;
    m_categories = categories;

    const QString source = metadata.value(QStringLiteral("source")).toString();
    // Only a different source ends access to the old image location. With the same source the
    // access stays held.
    if (source != m_source) {
        FileAccess::stopAccess(m_imageLocation);
        m_imageLocation.clear();
    }
    m_source = source;
    m_imageSelected = metadata.value(QStringLiteral("image"), false).toBool();
    m_sourceName = metadata.contains(QStringLiteral("sourceName"))
                       ? metadata.value(QStringLiteral("sourceName")).toString()
                       : m_source;
    // The mode is clamped to 0..3: 7 becomes 3, -1 becomes 0, and a missing value gives 0.
    m_scanMode = qBound(0, metadata.value(QStringLiteral("mode"), 0).toInt(), 3);

    m_focused.clear();
    m_focusedId = -1;
    m_previewSession.clear();
    m_scenario = metadata.contains(QStringLiteral("scenario")) ? metadata.value(QStringLiteral("scenario")).toString()
                                                               : trRecovery("已加载扫描状态");
    const double progress = metadata.value(QStringLiteral("progress"), 1.0).toDouble();
    // Missing progress counts as 1.0, then the value is clamped to 0..1: 1.4 gives 1.0 and -0.2
    // gives 0.0.
    m_progress = progress > 1.0 ? 1.0 : (progress > 0.0 ? progress : 0.0);
    const bool complete = metadata.value(QStringLiteral("state")).toString() == QLatin1String("complete");
    // Any saved state other than "complete", including none, loads as "stopped".
    m_state = complete ? QStringLiteral("complete") : QStringLiteral("stopped");
    m_phase = complete ? trRecovery("扫描完成（已加载状态）") : trRecovery("扫描已停止（已加载状态，可恢复已发现的文件）");
    // Page 3 is set directly rather than through setPage, which would refuse pages while busy.
    m_page = 3;
    m_lastWorkflowPage = 3;
    m_error.clear();
    emit changed();
}

void RecoveryController::onScanStateFinished(bool success, const QString& message)
{
    m_pendingSavePath.clear();
    m_pendingSaveMetadata.clear();
    // Busy is cleared before restoreFocus runs, because focusFile ignores calls while
    // m_scanStateBusy is true.
    m_scanStateBusy = false;
    m_directoryModel.flush();
    FileAccess::stopAccess(m_scanStateLocation);
    m_scanStateLocation.clear();
    if (m_focusRestorePending) {
        m_focusRestorePending = false;
        restoreFocus();
    }
    // Loading is cleared only after the focus restore, so anything reacting during restoreFocus
    // still sees a load in progress.
    m_scanStateLoading = false;
    emit changed();
    emit scanStateCompleted(success, message);
}

// The focused file comes back only when exactly one row carries the recorded name, folder, size and
// modified text; with two the record is ambiguous and nothing is focused.
void RecoveryController::restoreFocus()
{
    const QVariantMap record = m_focusRestore;
    // The record is cleared at once, so a later finish cannot restore it again.
    m_focusRestore.clear();
    int match = -1;
    bool ambiguous = false;
    if (!record.isEmpty()) {
        const QString name = record.value(QStringLiteral("name")).toString();
        const QString path = record.value(QStringLiteral("path")).toString();
        const QString bytes = record.value(QStringLiteral("bytes")).toString();
        const QString modified = record.value(QStringLiteral("modified")).toString();
        for (int row = 0; row < m_files.count(); ++row) {
            if (m_files.nameAt(row) != name || m_files.pathAt(row) != path ||
                QString::number(m_files.bytesAt(row)) != bytes ||
                m_files.fileAt(row).modified != modified)
                continue;
            // A second row with the same four values ends the search and leaves no file focused.
            if (match >= 0) {
                ambiguous = true;
                break;
            }
            match = m_files.idAt(row);
        }
    }
    // Emitted whether or not a file is then focused.
    emit resultsViewRestored();
    if (match >= 0 && !ambiguous)
        focusFile(match);
}

}  // namespace recovery
