/*
 * Starts a local-socket server when the environment names one. It reads newline-terminated
 * requests from each client, hands each to DriverCommands and writes back one compact JSON line.
 * While the driver lives, its scripted dialogs are installed in FileAccess; its destructor clears
 * them. The window callback looks up the engine's first root object on every command, so commands
 * always reach the current window.
 */
#include "ui_driver.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include "driver_commands.h"
#include "file_access.h"
#include "scripted_file_dialogs.h"

namespace recovery::driver {

std::unique_ptr<UiDriver> UiDriver::startFromEnvironment(QQmlApplicationEngine& engine)
{
    const QString name = qEnvironmentVariable("KORVEL_UI_DRIVER_SOCKET");
    if (name.isEmpty())
        return nullptr;
    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<UiDriver> driver(new UiDriver(engine));
    if (!driver->listen(name))
        return nullptr;
    // Dialogs are installed only after listening succeeds. On failure the driver is destroyed, and
    // its destructor sets FileAccess's dialogs to null.
    FileAccess::setDialogs(driver->m_dialogs.get());
    return driver;
}

UiDriver::UiDriver(QQmlApplicationEngine& engine)
    : m_dialogs(std::make_unique<ScriptedFileDialogs>())
{
    QQmlApplicationEngine* e = &engine;
    m_commands = std::make_unique<DriverCommands>(
        e,
        [e]() -> QQuickWindow* {
            const QList<QObject*> roots = e->rootObjects();
            // A first root that is not a QQuickWindow gives null.
            return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
        },
        m_dialogs.get());
}

UiDriver::~UiDriver()
{
    // The scripted dialogs die with the driver; nothing may ask them afterwards.
    FileAccess::setDialogs(nullptr);
}

bool UiDriver::listen(const QString& name)
{
    m_server = new QLocalServer(this);
    // UserAccessOption limits connections to the user running the application.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // Removes a leftover socket of the same name, which would otherwise make listen fail.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        qWarning("ui driver: cannot listen on %s: %s", qPrintable(name), qPrintable(m_server->errorString()));
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several pending connections, so all of them are taken.
        while (QLocalSocket* socket = m_server->nextPendingConnection())
            serve(socket);
    });
    return true;
}

void UiDriver::serve(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // Whole lines only; a request arriving in pieces waits in the socket's buffer.
        while (socket->canReadLine()) {
            // The limit sits just above kMaxLine. A read that ends without a line break means the
            // line did not fit, and the connection is refused.
            const QByteArray raw = socket->readLine(kMaxLine + 2);
            if (!raw.endsWith('\n')) {
                refuse(socket);
                return;
            }
            const QByteArray line = raw.trimmed();
            // Blank lines, such as a lone carriage return, get no answer.
            if (line.isEmpty())
                continue;
            const QJsonObject answer = m_commands->run(line);
            socket->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
            socket->flush();
            if (m_commands->quitRequested()) {
                // The quit is deferred to the event loop so the answer just flushed can go out
                // first. Lines still buffered are left unread.
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                return;
            }
        }
        // Once every whole line has been handled, more than kMaxLine bytes without a line break
        // can never become an acceptable line.
        if (socket->bytesAvailable() > kMaxLine)
            refuse(socket);
    });
}

void UiDriver::refuse(QLocalSocket* socket)
{
    // The text is fixed, so this answer carries no id.
    socket->write(R"({"ok":false,"error":"request line too long"})" "\n");
    socket->flush();
    // The disconnect sets off disconnected, and the connection made in serve then deletes the
    // socket later.
    socket->disconnectFromServer();
}

}  // namespace recovery::driver
