// Makes the small pictures the results page shows for found files, on demand and one file at a time:
// of the files that an item on screen currently shows, the one with the lowest id that has no cached
// result and whose kind can be pictured is read next. The bytes come from the engine service by a
// ticketed request; a private preview session in thumbnail mode decodes them; the picture is rendered
// on a private one-thread pool and written into the file's row of the file model, and kept in a cache
// of at most 192 entries and 12 MiB. A failed file is not read again until the failures are retried.
//
// User-interface thread only. Every asynchronous answer (the engine's bytes, a video frame, a render
// result) is checked against the ticket, which changes whenever a read starts, ends or is given up.
// The owner wires readRequested/readCancelled to the engine service and its thumbnailReady to accept.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QTimer>
#include <QVideoFrame>

#include <memory>

#include "preview_session.h"

class QVideoSink;

namespace recovery {

class FileModel;

class ThumbnailService : public QObject {
    Q_OBJECT

public:
    struct Entry {
        QString url;  // empty for a failed file
        qint64 stamp = 0;
    };

    static constexpr int kMaximumEntries = 192;
    static constexpr qint64 kMaximumBytes = 12'582'912;
    static constexpr int kKickDelayMs = 80;
    static constexpr int kWatchdogMs = 25'000;

    explicit ThumbnailService(FileModel& files, QObject* parent = nullptr);
    ~ThumbnailService() override;

    // One showing item's wish: the file it shows now, and whether it is on screen.
    Q_INVOKABLE void watch(QObject* owner, int id, bool visible);

    void setEnabled(bool enabled);
    void retryFailures();
    void accept(int id, uint ticket, const QByteArray& data, const QString& extension, const QString& message);
    void clear();

    // For tests: the cache as it stands and the active file (-1 for none).
    const QHash<int, Entry>& cache() const { return m_cache; }
    qint64 cacheBytes() const { return m_cacheBytes; }
    int activeId() const { return m_activeId; }
    PreviewSession& session() { return m_session; }
    // Tests shorten the waits.
    void setWatchdogInterval(int ms) { m_watchdog.setInterval(ms); }
    void setKickDelay(int ms) { m_kickTimer.setInterval(ms); }

signals:
    void readRequested(int id, uint ticket);
    void readCancelled();

private:
    void kick();
    void decoded();
    void render(const QString& imageUrl, const QString& text, bool html, const QVideoFrame& frame);
    void finish(const QString& url);
    void trimCache();
    void cancelActive();
    void dropSink();
    void onFrame(uint ticket, const QVideoFrame& frame);
    QList<int> watchedIds() const;

    FileModel& m_files;
    PreviewSession m_session;
    std::unique_ptr<QVideoSink> m_sink;
    QThreadPool m_renderPool;
    QTimer m_kickTimer;
    QTimer m_watchdog;
    QHash<QObject*, int> m_watched;
    QSet<QObject*> m_owners;
    QHash<int, Entry> m_cache;
    qint64 m_cacheBytes = 0;
    qint64 m_useClock = 0;
    uint m_ticket = 0;
    quint32 m_sessionGeneration = 0;
    int m_activeId = -1;
    bool m_enabled = true;
    bool m_rendering = false;
};

}  // namespace recovery
