// File dialogs that answer from a queue the test driver fills, without any window: each request takes
// the oldest queued answer (an empty URL is a cancel) and is remembered with its caption, so a test can
// check which dialog was asked for. With nothing queued a request is answered as a cancel.
#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>

#include "file_dialogs.h"

namespace recovery::driver {

class ScriptedFileDialogs final : public FileDialogs {
public:
    struct Request {
        QString kind;  // "openFile", "saveFile" or "existingDirectory"
        QString caption;
        QUrl answer;
    };

    QUrl openFile(const QString& caption, const QUrl& preset, const QString& filter) override;
    QUrl saveFile(const QString& caption, const QUrl& preset, const QString& filter) override;
    QUrl existingDirectory(const QString& caption, const QUrl& preset) override;

    void queue(const QUrl& answer);
    int pending() const;
    QList<Request> requests() const;

private:
    QUrl answer(const QString& kind, const QString& caption);

    mutable QMutex m_mutex;
    QList<QUrl> m_answers;
    QList<Request> m_requests;
};

}  // namespace recovery::driver
