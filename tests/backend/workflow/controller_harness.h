// Helpers for the workflow controller tests: scripted file dialogs, a gate that holds the controller's
// worker thread, waiting on the event loop and a fresh
// settings store per test. Everything runs on the test thread except the gate's wait.
#pragma once

#include "qt_wait.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>
#include <QSemaphore>
#include <QSettings>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "file_access.h"
#include "file_dialogs.h"
#include "recovery_controller.h"
#include "recovery_engine.h"

namespace korvel::test::workflow {

// Answers every dialog from a queue (an empty URL once the queue is empty) and records the captions.
class ScriptedDialogs final : public recovery::FileDialogs {
public:
    ScriptedDialogs() { recovery::FileAccess::setDialogs(this); }
    ~ScriptedDialogs() override { recovery::FileAccess::setDialogs(nullptr); }

    QUrl openFile(const QString& caption, const QUrl&, const QString&) override { return next(caption); }
    QUrl saveFile(const QString& caption, const QUrl&, const QString&) override { return next(caption); }
    QUrl existingDirectory(const QString& caption, const QUrl&) override { return next(caption); }

    QList<QUrl> answers;
    QStringList captions;

private:
    QUrl next(const QString& caption)
    {
        captions << caption;
        return answers.isEmpty() ? QUrl() : answers.takeFirst();
    }
};

using korvel::test::waitUntil;

// Holds the engine's worker thread inside a queued call until released, so that work queued after it
// waits and the controller stays in the state that work would end.
class WorkerGate {
public:
    explicit WorkerGate(recovery::RecoveryEngine* engine)
    {
        QMetaObject::invokeMethod(engine, [this] {
            m_entered.release();
            m_open.acquire();
        }, Qt::QueuedConnection);
        m_entered.acquire();
    }
    ~WorkerGate() { release(); }
    void release()
    {
        if (!m_released.exchange(true))
            m_open.release();
    }

private:
    QSemaphore m_entered;
    QSemaphore m_open;
    std::atomic<bool> m_released{false};
};

// An empty settings store for the test (the test main points the settings folder at a temporary one).
inline void clearSettings()
{
    QSettings settings;
    settings.clear();
    settings.sync();
}

// A controller over its own engine service, whose pointer the test keeps to hold the worker or to
// play the engine's reports.
struct ControllerRig {
    recovery::RecoveryEngine* engine = new recovery::RecoveryEngine;
    std::unique_ptr<recovery::RecoveryController> controller =
        std::make_unique<recovery::RecoveryController>(engine, nullptr);
};

}  // namespace korvel::test::workflow
