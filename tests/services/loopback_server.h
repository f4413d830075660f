// A scripted HTTP(S) server on 127.0.0.1 for the services tests: it records every complete request it
// receives and hands it to the test's handler, which answers, stalls, drips or hangs up as the case
// needs. Runs on the test thread's event loop.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

namespace recovery::services::testing {

struct ReceivedRequest {
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

class LoopbackServer : public QTcpServer {
public:
    enum class Tls { None, Trusted, Untrusted };
    using Handler = std::function<void(QTcpSocket*, const ReceivedRequest&)>;

    explicit LoopbackServer(Tls tls = Tls::None);
    ~LoopbackServer() override;

    // Listens on 127.0.0.1 with a port chosen by the system.
    bool start();
    QUrl url(const QString& path = QString()) const;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Accept connections but never read, answer or start TLS on them.
    void setSilent(bool silent) { m_silent = silent; }
    const QList<ReceivedRequest>& requests() const { return m_requests; }
    int connectionCount() const { return m_connections; }

    // A complete HTTP/1.1 answer with Content-Length and Connection: close.
    static QByteArray response(int status, const QByteArray& body,
                               const QByteArray& extraHeaders = "Content-Type: application/json\r\n");
    // Answers and closes the connection once the bytes are written.
    static void answer(QTcpSocket* socket, const QByteArray& bytes);

    // A port on 127.0.0.1 that nothing listens on (taken and released again).
    static quint16 closedPort();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void readFrom(QTcpSocket* socket);

    Tls m_tls;
    bool m_silent = false;
    int m_connections = 0;
    Handler m_handler;
    QList<ReceivedRequest> m_requests;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

}  // namespace recovery::services::testing
