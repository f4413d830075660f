/*
 * Checks how guardNetworkReply, transportFailed and networkFailureMessage classify and word the
 * end of an account request. The table-driven test runs real POSTs against a LoopbackServer
 * scripted per case, each over its own TLS mode, port and proxy, and compares the error code, the
 * three marks the guard leaves as reply properties, and the wording. A second test checks that a
 * deadline running out after the reply has finished changes nothing. The last test builds replies
 * that are already finished, with chosen codes and marks, and shows which wording wins when they
 * meet.
 */
#include "network_request_support.h"

#include "loopback_server.h"
#include "qstring_printer.h"
#include "test_tls.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace recovery::services {
namespace {

using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::TestTls;

// The first two cases sit on either side of the limit: 262144 bytes are read in full, while 262145
// bytes set the too-large mark and cancel the reply.
constexpr qint64 kLimit = 262144;  // what the account client's JSON requests allow

QString text(const char* source)
{
    return QString::fromUtf8(source);
}

const QString kHost = QStringLiteral("127.0.0.1");

// Holds everything read back from the finished reply: the error code, transportFailed, and the
// sent, deadline and too-large marks.
struct Outcome {
    bool transportFailed;
    QNetworkReply::NetworkError error;
    bool requestSent;
    bool deadlineExceeded;
    bool tooLarge;
    QString message;  // empty: the case is an answer, not worded
};

struct GuardCase {
    const char* name;
    LoopbackServer::Tls tls;
    std::function<void(LoopbackServer&)> script;
    int timeoutMs;
    Outcome expected;
    // proxyOnClosedPort sends the request through an HTTP proxy on a port with no listener.
    // closedPort moves the URL itself to such a port, while the started server stays unreached.
    bool proxyOnClosedPort = false;
    bool closedPort = false;
};

QByteArray bodyOf(qint64 size)
{
    return QByteArray(size, 'x');
}

TEST(NetworkRequestSupportTest, GuardsAndWordsRealExchanges)
{
    const TestTls& tls = TestTls::instance();
    ASSERT_TRUE(tls.valid) << tls.error.toStdString();
    using Tls = LoopbackServer::Tls;
    // Builds a script that answers every request with one fixed status and body. Both are captured
    // by value, so the handler stays valid after the table entry that built it.
    const auto answerWith = [](int status, QByteArray body) {
        return [status, body](LoopbackServer& server) {
            server.setHandler([status, body](QTcpSocket* socket, const ReceivedRequest&) {
                LoopbackServer::answer(socket, LoopbackServer::response(status, body));
            });
        };
    };
    const GuardCase cases[] = {
        {"body of exactly the limit", Tls::Trusted, answerWith(200, bodyOf(kLimit)), 10000,
         {false, QNetworkReply::NoError, true, false, false, {}}},
        {"body of one byte over the limit", Tls::Trusted, answerWith(200, bodyOf(kLimit + 1)), 10000,
         {true, QNetworkReply::OperationCanceledError, true, false, true, text("账号服务响应过大，已安全中止请求。")}},
        {"401 with a JSON body is the service's answer", Tls::Trusted,
         answerWith(401, R"({"message":"invalid token"})"), 10000,
         {false, QNetworkReply::AuthenticationRequiredError, true, false, false, {}}},
        {"server stalls after the request", Tls::Trusted,
         [](LoopbackServer& server) { server.setHandler([](QTcpSocket*, const ReceivedRequest&) {}); }, 3000,
         {true, QNetworkReply::OperationCanceledError, true, true, false,
          text("等待账号服务 %1 响应超时。请求已发出，但结果未确认；请检查邮箱/短信，勿连续重复获取验证码。").arg(kHost)}},
        {"TLS never starts", Tls::Trusted, [](LoopbackServer& server) { server.setSilent(true); }, 1000,
         {true, QNetworkReply::OperationCanceledError, false, true, false,
          text("连接账号服务 %1 超时，连接或 TLS 安全握手未完成，尚未发出账号请求。请检查系统代理、网络或服务端 HTTPS 状态。").arg(kHost)}},
        {"untrusted certificate is refused", Tls::Untrusted, answerWith(200, "{}"), 10000,
         {true, QNetworkReply::SslHandshakeFailedError, false, false, false,
          text("无法与 %1 建立可信 HTTPS 连接。请检查系统时间、证书或网络拦截；不会跳过证书校验。").arg(kHost)}},
        {"connection closed mid-body", Tls::Trusted,
         [](LoopbackServer& server) {
             // With a Content-Length of 1000, dropping the last 900 bytes sends the headers plus
             // 100 body bytes before the close. The reply sees the host hang up early, which gives
             // code 2, the %2 in the expected text.
             server.setHandler([](QTcpSocket* socket, const ReceivedRequest&) {
                 const QByteArray full = LoopbackServer::response(200, bodyOf(1000));
                 LoopbackServer::answer(socket, full.left(full.size() - 900));
             });
         },
         10000,
         {true, QNetworkReply::RemoteHostClosedError, true, false, false,
          text("账号服务 %1 连接中断（网络错误 %2），请检查网络后重试。").arg(kHost, QStringLiteral("2"))}},
        {"closed port", Tls::Trusted, {}, 10000,
         {true, QNetworkReply::ConnectionRefusedError, false, false, false,
          text("账号服务 %1 拒绝连接，请确认服务端 HTTPS 端口与网络状态。").arg(kHost)},
         false, true},
        // Qt reports an unreachable proxy with general codes (99 for HTTPS, 1 for plain HTTP); the text
        // must still name the proxy, not the service.
        {"HTTPS through a proxy on a closed port", Tls::Trusted, answerWith(200, "{}"), 10000,
         {true, QNetworkReply::UnknownNetworkError, false, false, false,
          text("系统代理连接失败或需要认证。请检查系统代理设置，再重试登录。")},
         true},
        {"HTTP through a proxy on a closed port", Tls::None, answerWith(200, "{}"), 10000,
         {true, QNetworkReply::ConnectionRefusedError, false, false, false,
          text("系统代理连接失败或需要认证。请检查系统代理设置，再重试登录。")},
         true},
    };

    // Each case gets a fresh server and access manager, so no handler, connection or request
    // record carries over into the next case.
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.tls);
        ASSERT_TRUE(server.start());
        if (c.script)
            c.script(server);
        QUrl url = server.url(QStringLiteral("/v1/auth/login"));
        if (c.closedPort)
            url.setPort(LoopbackServer::closedPort());

        QNetworkAccessManager network;
        // NoProxy is set explicitly, so no proxy setting reaches the loopback traffic. The proxy
        // cases aim at a closed port, so the proxy connection itself fails; Qt then reports 99
        // over HTTPS and 1 over HTTP.
        network.setProxy(c.proxyOnClosedPort
                             ? QNetworkProxy(QNetworkProxy::HttpProxy, kHost, LoopbackServer::closedPort())
                             : QNetworkProxy(QNetworkProxy::NoProxy));
        QNetworkRequest request(url);
        // Trusts only the run's test CA, so the Untrusted server's self-signed certificate fails
        // the handshake instead of being ignored.
        request.setSslConfiguration(tls.clientConfiguration());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply = network.post(request, QByteArray(R"({"email":"a@example.test"})"));
        // The guard is attached before the event loop runs again, so every byte and signal of the
        // exchange passes under its deadline and size limit.
        guardNetworkReply(reply, c.timeoutMs, kLimit);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // Twenty seconds is well above the longest case deadline of 10000 ms. A wait that runs out
        // here means the guard left an exchange open.
        ASSERT_TRUE(finished.wait(20000)) << "the guard must end every exchange";

        const Outcome& e = c.expected;
        EXPECT_EQ(reply->error(), e.error) << reply->errorString().toStdString();
        EXPECT_EQ(transportFailed(reply), e.transportFailed);
        EXPECT_EQ(reply->property(kRequestSentMark).toBool(), e.requestSent);
        EXPECT_EQ(reply->property(kDeadlineExceededMark).toBool(), e.deadlineExceeded);
        EXPECT_EQ(reply->property(kResponseTooLargeMark).toBool(), e.tooLarge);
        // An empty expected message marks a case that is the service's answer, such as the 200 or
        // the 401, and no wording is compared.
        if (!e.message.isEmpty()) {
            EXPECT_EQ(networkFailureMessage(reply), e.message);
        }
        // Only the exactly-the-limit case gets here; the next branch is reached only by the 401,
        // whose JSON body must stay readable.
        if (!e.transportFailed && e.error == QNetworkReply::NoError) {
            EXPECT_EQ(reply->readAll().size(), kLimit) << "an answer of exactly the limit is read in full";
        }
        if (!e.transportFailed && e.error != QNetworkReply::NoError) {
            EXPECT_EQ(reply->readAll(), QByteArray(R"({"message":"invalid token"})"));
        }
        // The reply is deleted while its manager and server are still alive, before both leave
        // scope at the end of the iteration.
        delete reply;
    }
}

// With a 1500 ms deadline, a quick plain-HTTP answer and then an 1800 ms wait, any deadline timer
// still armed would fire after the finish. The reply must keep its clean result.
TEST(NetworkRequestSupportTest, FinishedReplyIsNeverMarkedLate)
{
    LoopbackServer server;
    ASSERT_TRUE(server.start());
    server.setHandler([](QTcpSocket* socket, const ReceivedRequest&) {
        LoopbackServer::answer(socket, LoopbackServer::response(200, R"({"ok":true})"));
    });
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(server.url(QStringLiteral("/healthz")))));
    // The 65536-byte limit is far above the small JSON body, so only the deadline is in play.
    guardNetworkReply(reply.get(), 1500, 65536);
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    ASSERT_TRUE(finished.wait(10000));
    // The wait of 1800 ms outlasts the 1500 ms deadline by 300 ms.
    QTest::qWait(1800);
    EXPECT_FALSE(reply->property(kDeadlineExceededMark).toBool());
    EXPECT_FALSE(transportFailed(reply.get()));
    EXPECT_EQ(reply->readAll(), QByteArray(R"({"ok":true})"));
}

// Outcomes that no loopback server can produce on demand (DNS, proxy time-outs and authentication) are
// set on a reply directly, to check which wording wins when marks and error codes meet.
class FinishedReply : public QNetworkReply {
public:
    // A reply that is complete from the start, with a given error, an optional HTTP status and a
    // URL whose host the wording names.
    FinishedReply(NetworkError error, int status, const QUrl& url)
    {
        setUrl(url);
        setError(error, QString());
        // A status of 0 leaves the HTTP status attribute unset, as for a failure before any answer
        // arrived.
        if (status)
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        setOpenMode(QIODevice::ReadOnly);
        setFinished(true);
    }
    // Nothing runs, so there is nothing to abort.
    void abort() override {}

protected:
    // The reply carries no body; reads report end of data.
    qint64 readData(char*, qint64) override { return -1; }
};

// The cases trace the order of precedence. OperationCanceledError alone gives the plain cancel
// text; with the sent and deadline marks it gives the sent-timeout text; with deadline and
// too-large marks and status 200, too-large wins. NoError with no status is a failure worded as
// code 0, while NoError 200 and InternalServerError 503 are answers. UnknownContentError with a
// 302 is worded as code 299.
TEST(NetworkRequestSupportTest, WordingFollowsMarksBeforeErrorCodes)
{
    const QUrl url(QStringLiteral("https://accounts.example.test/v1/auth/login"));
    const QString host = QStringLiteral("accounts.example.test");
    const QString sentTimeout = text("等待账号服务 %1 响应超时。请求已发出，但结果未确认；请检查邮箱/短信，勿连续重复获取验证码。").arg(host);
    const QString connectTimeout =
        text("连接账号服务 %1 超时，连接或 TLS 安全握手未完成，尚未发出账号请求。请检查系统代理、网络或服务端 HTTPS 状态。").arg(host);
    const QString proxy = text("系统代理连接失败或需要认证。请检查系统代理设置，再重试登录。");
    const QString interrupted = text("账号服务 %1 连接中断（网络错误 %2），请检查网络后重试。");
    const struct {
        QNetworkReply::NetworkError error;
        int status;
        std::vector<const char*> marks;
        bool failed;
        QString message;
    } cases[] = {
        {QNetworkReply::HostNotFoundError, 0, {}, true, text("无法解析账号服务域名 %1，请检查 DNS 或网络连接。").arg(host)},
        {QNetworkReply::TimeoutError, 0, {kRequestSentMark}, true, sentTimeout},
        {QNetworkReply::ProxyTimeoutError, 0, {}, true, connectTimeout},
        {QNetworkReply::ProxyAuthenticationRequiredError, 0, {}, true, proxy},
        {QNetworkReply::ProxyNotFoundError, 0, {}, true, proxy},
        {QNetworkReply::OperationCanceledError, 0, {}, true, text("账号请求已取消，未确认操作结果。")},
        {QNetworkReply::OperationCanceledError, 0, {kRequestSentMark, kDeadlineExceededMark}, true, sentTimeout},
        {QNetworkReply::OperationCanceledError, 200, {kDeadlineExceededMark, kResponseTooLargeMark}, true,
         text("账号服务响应过大，已安全中止请求。")},
        {QNetworkReply::NoError, 0, {}, true, interrupted.arg(host, QStringLiteral("0"))},
        {QNetworkReply::NoError, 200, {}, false, {}},
        {QNetworkReply::InternalServerError, 503, {}, false, {}},
        {QNetworkReply::UnknownContentError, 302, {}, true, interrupted.arg(host, QStringLiteral("299"))},
    };
    for (const auto& c : cases) {
        // The cases have no names, so the trace shows the numeric error and status.
        SCOPED_TRACE(::testing::Message() << "error " << int(c.error) << ", status " << c.status);
        FinishedReply reply(c.error, c.status, url);
        // The marks are set under the same property names that the loopback test reads after the
        // guard has run.
        for (const char* mark : c.marks)
            reply.setProperty(mark, true);
        EXPECT_EQ(transportFailed(&reply), c.failed);
        // Replies that count as answers are not worded, so their message is not compared.
        if (c.failed) {
            EXPECT_EQ(networkFailureMessage(&reply), c.message);
        }
    }
}

}  // namespace
}  // namespace recovery::services
