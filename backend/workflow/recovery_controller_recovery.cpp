// RecoveryController: the focused file and its preview, the thumbnail switch, the recovery run and
// the scan history.
#include "recovery_controller.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMetaObject>
#include <QSettings>

#include "file_access.h"
#include "recovery_engine.h"
#include "recovery_engine_text.h"
#include "scan_helpers.h"

namespace recovery {
namespace {

// Keeps at most 30 history entries. saveHistory puts the newest first and drops entries from the
// end, so the oldest go first.
constexpr int kHistoryLimit = 30;

}  // namespace

// --- focused file and preview --------------------------------------------------------------------------

void RecoveryController::focusFile(int id)
{
    // Ignored while a scan-state save or load runs. restoreFocus relies on this by calling
    // focusFile only after that work is over.
    if (m_scanStateBusy)
        return;
    m_focused = m_files.get(id);
    // An id with no row gives an empty map, which clears the focused preview instead of focusing
    // anything.
    if (m_focused.isEmpty()) {
        clearFocusedPreview();
        return;
    }
    m_focusedId = id;
    // The ticket from begin travels with the engine request and comes back through onPreviewReady
    // into the session's accept.
    const uint ticket = m_previewSession.begin();
    // The row's thumbnail, possibly empty, stands in until the preview data arrives.
    m_previewUrl = m_focused.value(QStringLiteral("thumbnail")).toString();
    m_previewMessage = trRecovery("正在读取预览…");
    emit changed();
    // The request is handed over through the engine's thread-safe call. Only outside a scan is
    // processing also queued on the worker thread.
    m_engine->requestPreview(id, ticket);
    if (!scanning())
        QMetaObject::invokeMethod(m_engine, [e = m_engine] { e->processPreview(); }, Qt::QueuedConnection);
}

void RecoveryController::onPreviewReady(int id, uint ticket, const QByteArray& data, const QString& extension,
                                        const QString& message)
{
    // Replies for a file that is no longer focused are dropped here. Checking the ticket is left
    // to the session.
    if (id == m_focusedId)
        m_previewSession.accept(ticket, data, extension, message);
}

void RecoveryController::onPreviewChanged()
{
    m_previewUrl = m_previewSession.getImageUrl();
    m_previewMessage = m_previewSession.getMessage();
    emit changed();
}

bool RecoveryController::copyPreviewText(const QString& text)
{
    if (text.isEmpty())
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text, QClipboard::Clipboard);
    return true;
}

// Thumbnails are read only while the results page shows and nothing else needs the worker or the
// decoder: no focused preview in progress, no scan-state work, no recovery.
void RecoveryController::updateThumbnailsEnabled()
{
    // Page 3 is the results page. If any one condition fails, the service is switched off, and
    // setEnabled(false) cancels its active read.
    m_thumbnails.setEnabled(m_page == 3 && !m_scanStateBusy && !m_previewSession.isBusy() &&
                            m_state != QLatin1String("recovering"));
}

// --- recovery ------------------------------------------------------------------------------------------

bool RecoveryController::requestRecovery()
{
    // Refused while busy or with nothing selected. Otherwise the switch goes through setPage,
    // whose page rules still apply.
    if (busy() || m_files.selectedCount() == 0)
        return false;
    setPage(4);
    return true;
}

void RecoveryController::chooseDestination()
{
    if (busy())
        return;
    const QUrl url = FileAccess::chooseDirectory();
    if (!url.isEmpty())
        setDestination(url);
}

void RecoveryController::setDestination(const QUrl& url)
{
    if (busy() || !url.isLocalFile())
        return;
    // Access to the new folder is started before the old folder's access is stopped. A refused
    // grant therefore leaves the previous destination and its access untouched.
    if (FileAccess::startAccess(url)) {
        FileAccess::stopAccess(m_destinationLocation);
        m_destinationLocation = url;
        m_destination = url.toLocalFile();
    } else {
        m_error = trRecovery("未获得保存目录授权");
    }
    emit changed();
}

void RecoveryController::recover(bool preserve, bool skipExisting)
{
    if (busy() || m_files.selectedCount() == 0)
        return;
    // A non-empty text from destinationError stops the run before anything reaches the engine.
    m_error = FileAccess::destinationError(m_source, m_imageSelected, m_destination, m_files.selectedBytes());
    if (!m_error.isEmpty()) {
        emit changed();
        return;
    }
    m_engine->prepare();
    m_state = QStringLiteral("recovering");
    m_progress = 0.0;
    m_recoveryErrors.clear();
    emit changed();
    QMetaObject::invokeMethod(
        m_engine,
        [e = m_engine, ids = m_files.selectedIds(), destination = m_destination, preserve, skipExisting] {
            e->recover(ids, destination, preserve, skipExisting);
        },
        Qt::QueuedConnection);
}

void RecoveryController::onRecoveryProgress(int completed, int total)
{
    // Fraction of files done: 3 of 12 gives 0.25. A total of 0 gives 0 instead of dividing by
    // zero.
    m_progress = total > 0 ? double(completed) / double(total) : 0.0;
    emit progressChanged();
}

void RecoveryController::onRecoveryFinished(int success, int failed, qulonglong bytes, const QStringList& errors)
{
    m_success = success;
    m_failed = failed;
    m_recoveredSize = formatBytes(bytes);
    m_recoveryErrors = errors;
    m_state = QStringLiteral("recovered");
    // Page 5 is set directly, without setPage's rules.
    m_page = 5;
    emit changed();
    emit taskFinished();
}

void RecoveryController::openDestination()
{
    if (!m_destination.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(m_destination));
}

// --- history -------------------------------------------------------------------------------------------

void RecoveryController::saveHistory()
{
    QSettings settings;
    // History is kept unless the preference is turned off. A missing setting counts as on.
    if (!settings.value(QStringLiteral("preferences/rememberHistory"), true).toBool())
        return;
    QVariantMap entry;
    entry.insert(QStringLiteral("date"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    entry.insert(QStringLiteral("name"), m_sourceName);
    entry.insert(QStringLiteral("count"), m_files.count());
    entry.insert(QStringLiteral("status"), m_phase);
    m_history.prepend(entry);
    while (m_history.size() > kHistoryLimit)
        m_history.removeLast();
    // The whole trimmed list is written back under "history" each time.
    settings.setValue(QStringLiteral("history"), m_history);
}

void RecoveryController::clearHistory()
{
    if (busy())
        return;
    m_history.clear();
    QSettings().remove(QStringLiteral("history"));
    emit changed();
}

}  // namespace recovery
