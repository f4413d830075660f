#include "loopback_server.h"

#include "test_tls.h"

#include <QHostAddress>
#include <QSslSocket>

namespace recovery::services::testing {

LoopbackServer::LoopbackServer(Tls tls) : m_tls(tls)
{
}

LoopbackServer::~LoopbackServer()
{
    // Connections go first, while the bookkeeping their signals touch still exists.
    const QList<QTcpSocket*> sockets = findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket* socket : sockets) {
        socket->disconnect();
        delete socket;
    }
}

bool LoopbackServer::start()
{
    // Port 0 lets the system choose a free port; serverPort() reports it afterwards.
    return listen(QHostAddress::LocalHost, 0);
}

QUrl LoopbackServer::url(const QString& path) const
{
    QUrl url;
    // Only Tls::None serves plain http; either certificate mode means https.
    url.setScheme(m_tls == Tls::None ? QStringLiteral("http") : QStringLiteral("https"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(serverPort());
    url.setPath(path);
    return url;
}

QByteArray LoopbackServer::response(int status, const QByteArray& body, const QByteArray& extraHeaders)
{
    // extraHeaders is inserted as it is, so each header in it must end with CRLF.
    return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n" + extraHeaders
        + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void LoopbackServer::answer(QTcpSocket* socket, const QByteArray& bytes)
{
    socket->write(bytes);
    // Closes after the written bytes go out, which matches the Connection: close that response()
    // sends.
    socket->disconnectFromHost();
}

quint16 LoopbackServer::closedPort()
{
    // Binds a free port and releases it at once, returning a port where nothing listens; returns 0
    // if binding fails.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void LoopbackServer::incomingConnection(qintptr descriptor)
{
    // Counted before the descriptor check, so failed adoptions count too.
    ++m_connections;
    // One socket type serves both modes; without TLS it is used as a plain TCP socket.
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Dropping the buffer on disconnect keeps m_pending from holding sockets that are already
    // deleted.
    connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
        m_pending.remove(socket);
        socket->deleteLater();
    });
    // Silent mode accepts and holds connections open without reading or answering them.
    if (m_silent)
        return;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    if (m_tls != Tls::None) {
        const TestTls& tls = TestTls::instance();
        // Trusted uses the server certificate; any other TLS mode uses the untrusted one.
        const bool trusted = m_tls == Tls::Trusted;
        socket->setLocalCertificate(trusted ? tls.serverCertificate : tls.untrustedCertificate);
        socket->setPrivateKey(trusted ? tls.serverKey : tls.untrustedKey);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);  // the server asks no client certificate
        socket->startServerEncryption();
    }
}

void LoopbackServer::readFrom(QTcpSocket* socket)
{
    // Data can arrive in pieces, so it is gathered per socket until the request is complete.
    QByteArray& buffer = m_pending[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    ReceivedRequest request;
    // Lines are split on '\n' and trimmed, which also drops each '\r'.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Header names are lowercased, so lookups such as content-length ignore case.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // With no Content-Length the body is empty.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // Waits for the whole body; for example headers ending at 40 with length 10 need 40 + 4 + 10 =
    // 54 bytes.
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    // Only one request per connection is read; any bytes beyond the body are dropped here.
    buffer.clear();
    m_requests.append(request);
    if (m_handler)
        m_handler(socket, request);
}

}  // namespace recovery::services::testing
