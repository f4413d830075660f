/*
 * Produces thumbnails for the files views have on screen, one file at a time. Views report visible
 * ids through watch, and the single-shot kick timer then runs kick. kick requests data for the
 * lowest watched id not yet cached. accept feeds that data into a thumbnail-mode preview session.
 * The decoded output, or the first video frame, is rendered by thumbnailImage on a one-thread
 * pool. finish caches the result, empty for a failure, in a use-stamped cache, pushes it into the
 * file model and kicks again. A ticket bumped on every start, finish and cancel makes late
 * replies, frames, errors and renders for an abandoned file harmless.
 */
#include "thumbnail_service.h"

#include <QFutureWatcher>
#include <QVideoSink>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "file_model.h"
#include "scan_helpers.h"
#include "thumbnail_image.h"

namespace recovery {

ThumbnailService::ThumbnailService(FileModel& files, QObject* parent) : QObject(parent), m_files(files)
{
    m_renderPool.setMaxThreadCount(1);
    m_session.setThumbnailMode(true);
    m_kickTimer.setSingleShot(true);
    m_kickTimer.setInterval(kKickDelayMs);
    m_watchdog.setSingleShot(true);
    // When the active file takes too long, the watchdog finishes it with an empty thumbnail, which
    // is cached as a failure.
    m_watchdog.setInterval(kWatchdogMs);
    // A video under inspection stays silent.
    m_session.getPlayer()->setAudioOutput(nullptr);

    connect(&m_kickTimer, &QTimer::timeout, this, &ThumbnailService::kick);
    connect(&m_watchdog, &QTimer::timeout, this, [this] { finish(QString()); });
    connect(&m_session, &PreviewSession::changed, this, &ThumbnailService::decoded);
    // The player reports some errors from inside setSourceDevice; finishing clears the session, which
    // must not reload the player while it is still in that call, so the failure is handled on the next
    // turn of the event loop (for the read that was active when it was reported).
    connect(m_session.getPlayer(), &QMediaPlayer::errorOccurred, this, [this] {
        if (m_activeId < 0)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, ticket = m_ticket] {
                if (ticket == m_ticket && m_activeId >= 0)
                    finish(QString());
            },
            Qt::QueuedConnection);
    });
    // A model reset cancels the active read and empties the cache, since the cached thumbnails
    // belong to the rows before the reset.
    connect(&m_files, &QAbstractItemModel::modelAboutToBeReset, this, &ThumbnailService::clear);
    // New rows re-arm the kick timer, so watched ids that had no row yet get another chance.
    connect(&m_files, &FileModel::countChanged, &m_kickTimer, qOverload<>(&QTimer::start));
}

ThumbnailService::~ThumbnailService()
{
    // The final readCancelled reaches nobody.
    disconnect(this, nullptr, nullptr, nullptr);
    cancelActive();
    m_kickTimer.stop();
    m_cache.clear();
    m_cacheBytes = 0;
    // Blocks until any render still on the pool is done, before members it may report back to are
    // destroyed.
    m_renderPool.waitForDone();
}

void ThumbnailService::watch(QObject* owner, int id, bool visible)
{
    if (!owner)
        return;
    // Each owner is connected to destroyed only once. When it goes, its watched id is dropped and
    // the queue reconsidered.
    if (!m_owners.contains(owner)) {
        m_owners.insert(owner);
        connect(owner, &QObject::destroyed, this, [this, owner] {
            m_owners.remove(owner);
            m_watched.remove(owner);
            m_kickTimer.start();
        });
    }
    // A negative id or an invisible view removes the owner's entry. A visible id that is already
    // cached gets a fresh stamp, so it counts as recently used when trimCache evicts.
    if (id >= 0 && visible) {
        m_watched.insert(owner, id);
        auto entry = m_cache.find(id);
        if (entry != m_cache.end())
            entry->stamp = ++m_useClock;
    } else {
        m_watched.remove(owner);
    }
    m_kickTimer.start();
}

void ThumbnailService::setEnabled(bool enabled)
{
    // Repeated values do nothing. Disabling cancels the active read but keeps the cache.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    if (enabled)
        m_kickTimer.start();
    else
        cancelActive();
}

void ThumbnailService::retryFailures()
{
    // Failures are cached as empty URLs. Removing them lets kick request those files again.
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (it->url.isEmpty())
            it = m_cache.erase(it);
        else
            ++it;
    }
    m_kickTimer.start();
}

void ThumbnailService::clear()
{
    cancelActive();
    m_kickTimer.stop();
    m_cache.clear();
    m_cacheBytes = 0;
}

QList<int> ThumbnailService::watchedIds() const
{
    QList<int> ids = m_watched.values();
    std::sort(ids.begin(), ids.end());
    return ids;
}

void ThumbnailService::kick()
{
    if (!m_enabled)
        return;
    const QList<int> ids = watchedIds();
    if (m_activeId >= 0) {
        // The active read goes on while its file is still watched. Otherwise it is dropped so a
        // visible file can be served.
        if (ids.contains(m_activeId))
            return;
        cancelActive();
    }
    if (m_rendering)
        return;  // its completion starts the kick timer again
    for (int id : ids) {
        if (m_cache.contains(id))
            continue;
        const QVariantMap row = m_files.get(id);
        if (row.isEmpty())
            continue;
        const QString kind = previewKind(row.value(QStringLiteral("extension")).toString());
        // Audio and binary files are never cached, so each kick passes over them again.
        if (kind == QLatin1String("audio") || kind == QLatin1String("binary"))
            continue;
        m_activeId = id;
        ++m_ticket;
        // Signals are blocked around begin, so a changed emitted while the session resets does not
        // reach decoded.
        const bool wasBlocked = m_session.blockSignals(true);
        m_sessionGeneration = m_session.begin();
        m_session.blockSignals(wasBlocked);
        m_watchdog.start();
        // Only one file is requested per kick; finish restarts the timer for the next.
        emit readRequested(id, m_ticket);
        return;
    }
}

void ThumbnailService::accept(int id, uint ticket, const QByteArray& data, const QString& extension,
                              const QString& message)
{
    if (id != m_activeId || ticket != m_ticket || m_activeId < 0)
        return;
    // A non-empty message means the read failed, and the file is cached as a failure.
    if (!message.isEmpty()) {
        finish(QString());
        return;
    }
    if (previewKind(extension) == QLatin1String("video")) {
        // Frames are tagged with the current ticket, so onFrame drops frames that arrive after
        // this file is over.
        auto sink = std::make_unique<QVideoSink>();
        dropSink();
        const uint frameTicket = m_ticket;
        connect(sink.get(), &QVideoSink::videoFrameChanged, this,
                [this, frameTicket](const QVideoFrame& frame) { onFrame(frameTicket, frame); });
        m_sink = std::move(sink);
        m_session.getPlayer()->setVideoSink(m_sink.get());
    }
    m_session.accept(m_sessionGeneration, data, extension, QString());
    // m_activeId is checked again in case decoded already finished the file during the session's
    // accept.
    if (m_activeId >= 0 && m_session.getKind() == QLatin1String("video"))
        m_session.getPlayer()->play();
}

void ThumbnailService::onFrame(uint ticket, const QVideoFrame& frame)
{
    // The first valid frame is used and playback is paused. Frames that arrive while a render runs
    // are dropped.
    if (ticket != m_ticket || m_activeId < 0 || m_rendering || !frame.isValid())
        return;
    m_session.getPlayer()->pause();
    render(QString(), QString(), false, frame);
}

void ThumbnailService::decoded()
{
    if (m_activeId < 0 || m_session.isBusy() || m_rendering)
        return;
    const QString kind = m_session.getKind();
    if (kind == QLatin1String("video"))
        return;  // the first frame, the player's error or the watchdog ends the file
    // Office output is laid out as HTML, everything else as plain text. An image URL wins over
    // text, and neither present caches a failure.
    const bool html = kind == QLatin1String("office");
    if (!m_session.getImageUrl().isEmpty())
        render(m_session.getImageUrl(), m_session.getText(), html, QVideoFrame());
    else if (m_session.getText().isEmpty())
        finish(QString());
    else
        render(QString(), m_session.getText(), html, QVideoFrame());
}

void ThumbnailService::render(const QString& imageUrl, const QString& text, bool html, const QVideoFrame& frame)
{
    // The captured ticket lets the completion see that the file was cancelled or replaced
    // meanwhile. The result is then dropped and the timer restarted, because kick returns early
    // while rendering.
    const uint ticket = m_ticket;
    m_rendering = true;
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, ticket] {
        const QString result = watcher->result();
        watcher->deleteLater();
        m_rendering = false;
        if (ticket != m_ticket || m_activeId < 0) {
            m_kickTimer.start();
            return;
        }
        finish(result);
    });
    watcher->setFuture(QtConcurrent::run(&m_renderPool, thumbnailImage, imageUrl, text, html, frame));
}

void ThumbnailService::finish(const QString& url)
{
    if (m_activeId < 0)
        return;
    const int id = m_activeId;
    m_cache.insert(id, Entry{url, ++m_useClock});
    m_activeId = -1;
    ++m_ticket;
    // The byte count treats each URL character as two bytes: a 40000-character URL adds 80000.
    m_cacheBytes += 2 * qint64(url.size());
    m_watchdog.stop();
    emit readCancelled();
    m_session.clear();
    dropSink();
    m_files.setThumbnail(id, url);
    trimCache();
    m_kickTimer.start();
}

void ThumbnailService::trimCache()
{
    // Evicts the entry with the oldest stamp that no view is watching, and clears its thumbnail in
    // the model. This repeats until both limits hold, or until only watched entries remain.
    while (m_cache.size() > kMaximumEntries || m_cacheBytes > kMaximumBytes) {
        const QList<int> watched = m_watched.values();
        const QSet<int> shown(watched.begin(), watched.end());
        auto oldest = m_cache.end();
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
            if (shown.contains(it.key()))
                continue;
            if (oldest == m_cache.end() || it->stamp < oldest->stamp)
                oldest = it;
        }
        if (oldest == m_cache.end())
            return;  // every cached file is on screen
        const int id = oldest.key();
        m_cacheBytes -= 2 * qint64(oldest->url.size());
        m_cache.erase(oldest);
        m_files.setThumbnail(id, QString());
    }
}

void ThumbnailService::cancelActive()
{
    // Nothing is cached for the abandoned file, so kick may request it again later.
    ++m_ticket;
    m_activeId = -1;
    m_watchdog.stop();
    emit readCancelled();
    m_session.clear();
    dropSink();
}

void ThumbnailService::dropSink()
{
    if (!m_sink)
        return;
    // The player is stopped and detached before the sink is destroyed, so it is not left holding a
    // deleted sink.
    m_session.getPlayer()->stop();
    m_session.getPlayer()->setVideoSink(nullptr);
    m_sink.reset();
}

}  // namespace recovery
