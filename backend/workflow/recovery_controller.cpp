// RecoveryController: life cycle, pages, scenarios, sources, categories, scan control, the intake of
// the engine service's reports, a new task and shutdown.
#include "recovery_controller.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QSettings>
#include <QThread>

#include <cmath>

#include "file_access.h"
#include "recovery_engine.h"
#include "recovery_engine_text.h"
#include "scan_helpers.h"

namespace recovery {
namespace {

// The scenario titles in index order, translated now.
QStringList scenarioTitles()
{
    // Index 0 doubles as the fallback in selectScenario for an index outside the list.
    return {trRecovery("智能诊断"), trRecovery("误删除文件"), trRecovery("清空回收站"), trRecovery("磁盘被格式化"), trRecovery("分区丢失"), trRecovery("设备无法访问")};
}

bool isWorkflowPage(int page)
{
    // Only these pages are remembered in m_lastWorkflowPage, so returnToRecovery never lands on
    // history, help, settings, about or account.
    return page >= 0 && page <= 5;
}

// Pages that exist: the workflow pages 0 to 5, history 6, help 7, settings 8, about 10, account 11.
bool isPage(int page)
{
    return (page >= 0 && page <= 8) || page == 10 || page == 11;
}

}  // namespace

// The engine service is made without a parent, which moveToThread requires; the worker thread's
// finished signal deletes it later.
RecoveryController::RecoveryController(QObject* parent) : RecoveryController(new RecoveryEngine, parent) {}

RecoveryController::RecoveryController(RecoveryEngine* engine, QObject* parent)
    : QObject(parent),
      m_thumbnails(m_files),
      m_navigation(&m_directoryModel),
      m_workerThread(std::make_unique<QThread>()),
      m_engine(engine),
      m_scenario(trRecovery("智能诊断")),
      m_categories(fileCategories())
{
    // Registering FileBatch under its qualified name lets the engine's batch signals cross from
    // the worker thread to this thread as queued calls.
    qRegisterMetaType<FileBatch>("recovery::FileBatch");
    m_results.setSourceModel(&m_files);
    connect(&m_results, &FileFilter::countChanged, this, &RecoveryController::onResultsCountChanged);
    // Path deltas of new or refreshed rows grow the folder tree, and a model reset (clear or
    // resetForCategories) empties it.
    connect(&m_files, &FileModel::pathsChanged, &m_directoryModel, &DirectoryModel::addPaths);
    connect(&m_files, &FileModel::modelReset, &m_directoryModel, &DirectoryModel::clear);
    // Every general change also re-emits progressChanged, so progress bindings refresh with the
    // rest.
    connect(this, &RecoveryController::changed, this, &RecoveryController::progressChanged);
    m_history = QSettings().value(QStringLiteral("history")).toList();

    // The move happens before the thread starts, and connectEngine runs before start as well, so
    // no early report of the worker misses its receiver.
    m_engine->moveToThread(m_workerThread.get());
    connect(m_workerThread.get(), &QThread::finished, m_engine, &QObject::deleteLater);
    connect(m_engine, &RecoveryEngine::devicesReady, this, &RecoveryController::onDevicesReady);
    // Pairs with the acknowledgeBatch calls that end onFilesFound and onFilesRefreshed.
    m_engine->enableBatchFlowControl();
    connectEngine();
    m_workerThread->start(QThread::InheritPriority);
}

RecoveryController::~RecoveryController()
{
    // Thumbnails are switched off and their signals cut first, so no read request is forwarded to
    // an engine that is shutting down.
    m_thumbnails.setEnabled(false);
    disconnect(&m_thumbnails, nullptr, this, nullptr);
    m_engine->beginShutdown();
    m_workerThread->quit();
    // The wait is bounded by kShutdownWaitMs.
    if (!m_workerThread->wait(QDeadlineTimer(kShutdownWaitMs))) {
        // The worker is stuck in a call that does not look at the stop flag (a read on a device that
        // stopped answering). Waiting longer could hang the application for ever, so the thread is
        // left to finish on its own: it deletes the engine service and then itself. Recovered files
        // are committed one by one, so nothing already written is lost; the file being copied is
        // discarded as on any cancellation.
        QThread* thread = m_workerThread.release();
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        // If the thread finished between the timeout and the connect, its finished signal has
        // already gone, so deletion is queued here instead.
        if (thread->isFinished())
            thread->deleteLater();
    }
    // Each location that got access through FileAccess gives it back.
    FileAccess::stopAccess(m_imageLocation);
    FileAccess::stopAccess(m_destinationLocation);
    FileAccess::stopAccess(m_scanStateLocation);
}

void RecoveryController::connectEngine()
{
    connect(m_engine, &RecoveryEngine::filesFound, this, &RecoveryController::onFilesFound);
    connect(m_engine, &RecoveryEngine::filesRefreshed, this, &RecoveryController::onFilesRefreshed);
    connect(m_engine, &RecoveryEngine::progress, this, &RecoveryController::onProgress);
    connect(m_engine, &RecoveryEngine::scanFinished, this, &RecoveryController::onScanFinished);
    connect(m_engine, &RecoveryEngine::previewReady, this, &RecoveryController::onPreviewReady);
    connect(&m_previewSession, &PreviewSession::changed, this, &RecoveryController::onPreviewChanged);
    // The ticket is passed on unchanged, and the answer comes back through thumbnailReady into
    // ThumbnailService::accept.
    connect(&m_thumbnails, &ThumbnailService::readRequested, this,
            [this](int id, uint ticket) { m_engine->requestThumbnail(id, ticket); });
    connect(&m_thumbnails, &ThumbnailService::readCancelled, this, [this] { m_engine->cancelThumbnail(); });
    connect(m_engine, &RecoveryEngine::thumbnailReady, &m_thumbnails, &ThumbnailService::accept);
    connect(this, &RecoveryController::changed, this, &RecoveryController::updateThumbnailsEnabled);
    // Thumbnails start disabled; updateThumbnailsEnabled decides after every changed signal.
    m_thumbnails.setEnabled(false);
    connect(m_engine, &RecoveryEngine::scanStateLoaded, this, &RecoveryController::onScanStateLoaded);
    connect(m_engine, &RecoveryEngine::resumeStateChanged, this, &RecoveryController::onResumeStateChanged);
    connect(m_engine, &RecoveryEngine::scanStateFinished, this, &RecoveryController::onScanStateFinished);
    connect(m_engine, &RecoveryEngine::scanStateConfirmationRequired, this,
            &RecoveryController::onScanStateConfirmationRequired);
    connect(m_engine, &RecoveryEngine::recoveryProgress, this, &RecoveryController::onRecoveryProgress);
    connect(m_engine, &RecoveryEngine::recoveryFinished, this, &RecoveryController::onRecoveryFinished);
}

// --- derived properties --------------------------------------------------------------------------------

bool RecoveryController::busy() const
{
    static const QStringList busyStates = {QStringLiteral("scanning"), QStringLiteral("paused"),
                                           QStringLiteral("stopping"), QStringLiteral("recovering"),
                                           QStringLiteral("enumerating")};
    // Saving or loading a scan state counts as busy whatever m_state says.
    return m_scanStateBusy || busyStates.contains(m_state);
}

bool RecoveryController::scanning() const
{
    // Recovering and enumerating are busy but not scanning.
    return m_state == QLatin1String("scanning") || m_state == QLatin1String("paused") ||
           m_state == QLatin1String("stopping");
}

bool RecoveryController::canBrowseAccount() const
{
    // Same rule as the page 11 exception in setPage: the account page is reachable during a scan,
    // not during recovery, enumeration or scan state work.
    return !busy() || (scanning() && !m_scanStateBusy);
}

bool RecoveryController::workflowStateAllowsSave() const
{
    return m_state == QLatin1String("complete") || m_state == QLatin1String("stopped") ||
           m_state == QLatin1String("error");
}

bool RecoveryController::canSaveScanState() const
{
    // Stopped with no files yet but resume data present still allows a save.
    return !busy() && (m_files.count() > 0 || m_canResume) && workflowStateAllowsSave();
}

bool RecoveryController::canResumeScan() const
{
    return !busy() && m_canResume && (m_state == QLatin1String("stopped") || m_state == QLatin1String("error"));
}

void RecoveryController::setResultsViewState(const QVariantMap& state)
{
    // An identical state emits nothing, avoiding a round of binding updates.
    if (state == m_resultsViewState)
        return;
    m_resultsViewState = state;
    emit changed();
}

// --- pages ---------------------------------------------------------------------------------------------

void RecoveryController::setPage(int page)
{
    if (busy()) {
        // While busy only the results page, or the account page during a scan without scan state
        // work, can be entered; both also pass isPage.
        if (page != 3 && !(page == 11 && scanning() && !m_scanStateBusy))
            return;
    } else if (!isPage(page)) {
        return;
    }
    if (page != 3) {
        // Emitted while m_page is still 3, so the results view can store its state before it is
        // left.
        if (m_page == 3)
            emit captureResultsViewState();
        m_previewSession.pause();
    }
    // The page being left is recorded before it is overwritten.
    if (isWorkflowPage(m_page))
        m_lastWorkflowPage = m_page;
    m_page = page;
    emit changed();
}

void RecoveryController::returnToRecovery()
{
    // From a workflow page this only re-sets the same page; elsewhere it goes back to the last
    // workflow page.
    setPage(isWorkflowPage(m_page) ? m_page : m_lastWorkflowPage);
}

void RecoveryController::selectScenario(int index)
{
    if (busy())
        return;
    // Index 6 opens history rather than picking a scenario.
    if (index == 6) {
        setPage(6);
        return;
    }
    const QStringList titles = scenarioTitles();
    m_scenario = index >= 0 && index < titles.size() ? titles[index] : titles[0];
    // Indexes 1 and 2 give mode 1, index 3 gives mode 2, every other index mode 0; for example
    // index 4 gives 0.
    m_scanMode = index == 1 || index == 2 ? 1 : index == 3 ? 2 : 0;
    // Set directly, not through setPage, so m_lastWorkflowPage is left as it was.
    m_page = 1;
    refreshDevices();
    emit changed();
}

// --- sources and categories ----------------------------------------------------------------------------

void RecoveryController::refreshDevices()
{
    if (busy())
        return;
    // The enumerating state makes busy() true until onDevicesReady sets idle; enumerate itself
    // runs on the worker thread.
    m_state = QStringLiteral("enumerating");
    emit changed();
    QMetaObject::invokeMethod(m_engine, [e = m_engine] { e->enumerate(); }, Qt::QueuedConnection);
}

void RecoveryController::onDevicesReady(const QVariantList& devices)
{
    m_devices = devices;
    m_state = QStringLiteral("idle");
    emit changed();
}

void RecoveryController::selectDevice(int index)
{
    if (busy() || index < 0 || index >= m_devices.size())
        return;
    // A device replaces any image, so the image's access is ended first.
    FileAccess::stopAccess(m_imageLocation);
    m_imageLocation.clear();
    const QVariantMap row = m_devices[index].toMap();
    m_source = row.value(QStringLiteral("source")).toString();
    m_sourceName = row.value(QStringLiteral("name")).toString();
    m_imageSelected = false;
    emit changed();
}

void RecoveryController::chooseImage()
{
    if (busy())
        return;
    FileAccess::stopAccess(m_imageLocation);
    m_imageLocation.clear();
    m_source.clear();
    m_sourceName.clear();
    // Image mode is set even if the dialog is cancelled; the source is then empty, so startScan
    // refuses.
    m_imageSelected = true;
    emit changed();
    const QUrl url = FileAccess::chooseImage();
    if (!url.isEmpty())
        setImage(url);
}

bool RecoveryController::setImage(const QUrl& url)
{
    if (busy() || !url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile())
        return false;
    // On failure the previous image location, its access and the source stay as they were.
    if (!FileAccess::startAccess(url)) {
        m_error = trRecovery("未获得镜像访问授权");
        emit changed();
        return false;
    }
    FileAccess::stopAccess(m_imageLocation);
    m_imageLocation = url;
    m_source = url.toLocalFile();
    m_sourceName = QFileInfo(m_source).fileName();
    m_imageSelected = true;
    emit changed();
    return true;
}

void RecoveryController::toggleCategory(const QString& category)
{
    if (busy() || !fileCategories().contains(category))
        return;
    if (m_categories.contains(category))
        m_categories.removeAll(category);
    else
        m_categories.append(category);
    emit changed();
}

void RecoveryController::allCategories(bool all)
{
    if (busy())
        return;
    m_categories = all ? fileCategories() : QStringList();
    emit changed();
}

// --- scan control --------------------------------------------------------------------------------------

void RecoveryController::startScan()
{
    if (busy() || m_source.isEmpty() || m_categories.isEmpty())
        return;
    m_resultsViewState.clear();
    // The model is reset to the chosen categories and the filter and search cleared before any
    // batch of the new scan can arrive.
    m_files.resetForCategories(m_categories);
    m_results.filter(QString(), QString());
    m_results.search(QString());
    m_focusedId = -1;
    m_previewSession.clear();
    m_focused.clear();
    m_previewUrl.clear();
    m_error.clear();
    m_state = QStringLiteral("scanning");
    m_phase = trRecovery("正在打开扫描源");
    m_progress = 0.0;
    m_page = 3;
    m_engine->prepare();
    emit changed();
    // The lambda holds copies of the scan settings, so changes after posting do not reach this
    // scan.
    QMetaObject::invokeMethod(
        m_engine,
        [e = m_engine, source = m_source, image = m_imageSelected, mode = m_scanMode, categories = m_categories] {
            e->scan(source, image, mode, categories);
        },
        Qt::QueuedConnection);
}

void RecoveryController::togglePause()
{
    // Only scanning and paused switch into each other; any other state returns without emitting.
    if (m_state == QLatin1String("scanning")) {
        m_engine->pause(true);
        m_state = QStringLiteral("paused");
    } else if (m_state == QLatin1String("paused")) {
        m_engine->pause(false);
        m_state = QStringLiteral("scanning");
    } else {
        return;
    }
    emit changed();
}

void RecoveryController::stop()
{
    if (!busy())
        return;
    // Cancel goes to the engine in every busy state, but only a scan changes state here; the
    // others keep theirs until the engine reports.
    m_engine->cancel();
    if (scanning())
        m_state = QStringLiteral("stopping");
    emit changed();
}

void RecoveryController::resumeScan()
{
    // Resume needs resume data and a scan that ended stopped or with an error, the same test as
    // canResumeScan.
    if (busy() || !m_canResume ||
        (m_state != QLatin1String("stopped") && m_state != QLatin1String("error")))
        return;
    m_previewSession.pause();
    m_error.clear();
    m_state = QStringLiteral("scanning");
    m_phase = trRecovery("正在准备继续扫描");
    m_page = 3;
    // Set directly, so returnToRecovery later comes back to the results page.
    m_lastWorkflowPage = 3;
    m_engine->prepare();
    emit changed();
    QMetaObject::invokeMethod(m_engine, [e = m_engine] { e->resumeScan(); }, Qt::QueuedConnection);
}

void RecoveryController::onResumeStateChanged(bool available, const QString& description)
{
    m_canResume = available;
    m_resumeDescription = description;
    emit changed();
}

// --- intake --------------------------------------------------------------------------------------------

void RecoveryController::onProgress(double fraction, const QString& phase, qulonglong)
{
    // For example 1.3 gives 1, -0.2 gives 0.
    m_progress = fraction > 1.0 ? 1.0 : (fraction > 0.0 ? fraction : 0.0);  // NaN fails both tests: 0
    m_phase = phase;
    emit progressChanged();
}

void RecoveryController::onFilesFound(const FileBatch& batch)
{
    m_files.append(batch);
    // The acknowledgement follows the append, so it is sent only once the batch is in the model.
    m_engine->acknowledgeBatch();
}

void RecoveryController::onFilesRefreshed(const FileBatch& batch)
{
    m_files.refresh(batch);
    // A refresh can drop the focused file; get then returns an empty map, the preview is cleared,
    // and the loop below is skipped because the id is now -1.
    if (m_focusedId >= 0 && m_files.get(m_focusedId).isEmpty()) {
        clearFocusedPreview();
        emit changed();
    }
    if (m_focusedId >= 0) {
        for (const RecoveredFile& file : batch) {
            if (file.id != m_focusedId)
                continue;
            const QVariantMap now = m_files.get(m_focusedId);
            // Only a real difference in the focused file's data emits changed.
            if (now != m_focused) {
                m_focused = now;
                emit changed();
            }
            break;
        }
    }
    m_engine->acknowledgeBatch();
}

void RecoveryController::onResultsCountChanged()
{
    // When the filter or search no longer shows the focused file, its preview is dropped.
    if (m_focusedId >= 0 && !m_results.acceptsId(m_focusedId))
        clearFocusedPreview();
}

void RecoveryController::clearFocusedPreview()
{
    m_engine->cancelPreview();
    m_focusedId = -1;
    m_focused.clear();
    m_previewSession.clear();
}

void RecoveryController::onScanFinished(bool ok, bool cancelled, const QString& message)
{
    // Thumbnail retries and the folder tree flush happen before the state change, so views see
    // them with the final state.
    m_thumbnails.retryFailures();
    m_directoryModel.flush();
    // Cancelled wins over ok: ok true with cancelled true gives stopped.
    m_state = cancelled ? QStringLiteral("stopped") : ok ? QStringLiteral("complete") : QStringLiteral("error");
    m_phase = message;
    if (m_state == QLatin1String("complete"))
        m_progress = 1.0;
    else if (m_state == QLatin1String("error"))
        m_error = message;
    // History is saved for every ending, stopped and error included, before the change signals.
    saveHistory();
    emit changed();
    emit taskFinished();
}

// --- task ----------------------------------------------------------------------------------------------

void RecoveryController::newTask()
{
    if (busy())
        return;
    m_resultsViewState.clear();
    m_engine->cancelPreview();
    m_page = 0;
    m_lastWorkflowPage = 0;
    m_state = QStringLiteral("idle");
    m_progress = 0.0;
    m_files.clear();
    m_focused.clear();
    m_focusedId = -1;
    m_previewSession.clear();
    m_error.clear();
    emit changed();
    // The engine service's reset is queued after the model is cleared, and it runs on the worker
    // thread.
    QMetaObject::invokeMethod(m_engine, [e = m_engine] { e->reset(); }, Qt::QueuedConnection);
}

void RecoveryController::dismissError()
{
    m_error.clear();
    emit changed();
}

}  // namespace recovery
