// The test driver's endpoint: a local socket, named by the environment variable
// KORVEL_UI_DRIVER_SOCKET, that takes one JSON request per line and answers each with one JSON line
// (see driver_commands.h). While it runs, the file dialogs answer from the driver's queue instead of
// showing a window. Only test builds link it; without the variable nothing starts.
#pragma once

#include <QObject>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QQmlApplicationEngine;

namespace recovery::driver {

class DriverCommands;
class ScriptedFileDialogs;

class UiDriver final : public QObject {
    Q_OBJECT
public:
    // Starts listening when the environment names a socket; otherwise (or when the socket cannot be
    // made, which is reported) returns nothing.
    static std::unique_ptr<UiDriver> startFromEnvironment(QQmlApplicationEngine& engine);
    ~UiDriver() override;

    // Longest request line accepted; a longer one ends the connection.
    static constexpr qsizetype kMaxLine = 1 << 20;

private:
    explicit UiDriver(QQmlApplicationEngine& engine);
    bool listen(const QString& name);
    void serve(QLocalSocket* socket);
    static void refuse(QLocalSocket* socket);

    std::unique_ptr<ScriptedFileDialogs> m_dialogs;
    std::unique_ptr<DriverCommands> m_commands;
    QLocalServer* m_server = nullptr;
};

}  // namespace recovery::driver
