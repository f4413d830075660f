// Pumps the test thread's events until a condition holds, for tests that wait on queued signals of
// worker threads. False after the safety limit (a hang guard, not a measurement: the limit is generous).
// Header-only, so the Qt-free test support library does not link Qt.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace korvel::test {

inline bool waitUntil(const std::function<bool()>& condition, int limitMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    QCoreApplication::processEvents();
    return true;
}

}  // namespace korvel::test
