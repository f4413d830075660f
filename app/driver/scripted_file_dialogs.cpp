/*
 * Answers the three dialog kinds from a first-in, first-out queue of URLs and logs every request
 * with the answer it got. One mutex guards both the queue and the log, so queue, pending and
 * requests may run alongside the dialog calls.
 */
#include "scripted_file_dialogs.h"

#include <QMutexLocker>

namespace recovery::driver {

QUrl ScriptedFileDialogs::openFile(const QString& caption, const QUrl&, const QString&)
{
    // The preset location and the filter are ignored; only the kind and the caption reach the log.
    return answer(QStringLiteral("openFile"), caption);
}

QUrl ScriptedFileDialogs::saveFile(const QString& caption, const QUrl&, const QString&)
{
    return answer(QStringLiteral("saveFile"), caption);
}

QUrl ScriptedFileDialogs::existingDirectory(const QString& caption, const QUrl&)
{
    return answer(QStringLiteral("existingDirectory"), caption);
}

void ScriptedFileDialogs::queue(const QUrl& answer)
{
    QMutexLocker lock(&m_mutex);
    m_answers << answer;
}

int ScriptedFileDialogs::pending() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_answers.size());
}

QList<ScriptedFileDialogs::Request> ScriptedFileDialogs::requests() const
{
    QMutexLocker lock(&m_mutex);
    // The list is copied out while the lock is held.
    return m_requests;
}

QUrl ScriptedFileDialogs::answer(const QString& kind, const QString& caption)
{
    QMutexLocker lock(&m_mutex);
    // An empty queue gives an empty URL, which is a cancel. The request is logged either way, so a
    // test can still see a dialog it queued nothing for.
    const QUrl url = m_answers.isEmpty() ? QUrl() : m_answers.takeFirst();
    m_requests << Request{kind, caption, url};
    return url;
}

}  // namespace recovery::driver
