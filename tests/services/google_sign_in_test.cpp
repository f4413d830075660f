/*
 * Drives AccountService's Google sign-in from start to finish against a fake account server, a
 * fake browser and raw TCP clients. The fake server answers the start request with an
 * authorisation address built from an AuthAddress. The service checks that address and hands it to
 * FakeBrowser through the https URL handler. Tests then write callback requests to the service's
 * loopback listener and follow the code exchange, cancelling, timeouts and sign-out. Each failure
 * path is expected to leave the service idle with its listener closed.
 */
#include "account_service.h"

#include "catalog_translator.h"
#include "fake_account_server.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QUrlQuery>

namespace recovery::services {
namespace {

using testing::AccountFixture;
using testing::LoopbackServer;
using testing::ReceivedRequest;
using testing::tokensBody;

const QString kState = QStringLiteral("v2.state-Zq9");
// Made of 43 characters from the letters, digits, '-' and '_'; the static_assert pins that length,
// since the cases of 42 and 44 are made by chopping or appending one character.
const QString kChallenge = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM_-09");
static_assert(sizeof("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM_-09") - 1 == 43);

// Plays the system browser: records every address the client asks to open.
class FakeBrowser : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// What the service puts into the authorisation address; tests spoil one part at a time.
struct AuthAddress {
    // Each default matches what the service accepts, so a case that changes one field tests
    // exactly one check.
    QString scheme = QStringLiteral("https");
    QString host = QStringLiteral("accounts.google.com");
    QString path = QStringLiteral("/o/oauth2/v2/auth");
    QString answerState = kState;
    QString queryState = kState;
    QString responseType = QStringLiteral("code");
    QString redirectUri;  // empty: the one the client sent
    QString method = QStringLiteral("S256");
    QString challenge = kChallenge;
};

// Builds the fake server's reply to the start request: JSON with auth_url and state, where
// auth_url carries the query items the service inspects.
QByteArray startAnswer(const AuthAddress& parts, const ReceivedRequest& request)
{
    // The client's own request body supplies the redirect_uri to echo back, so only the case that
    // sets redirectUri disagrees with it.
    const QJsonObject sent = QJsonDocument::fromJson(request.body).object();
    QUrl url;
    url.setScheme(parts.scheme);
    url.setHost(parts.host);
    url.setPath(parts.path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), QStringLiteral("desktop.apps.example"));
    query.addQueryItem(QStringLiteral("response_type"), parts.responseType);
    query.addQueryItem(QStringLiteral("redirect_uri"),
                       QString::fromLatin1(QUrl::toPercentEncoding(
                           parts.redirectUri.isEmpty() ? sent.value("redirect_uri").toString() : parts.redirectUri)));
    query.addQueryItem(QStringLiteral("state"), parts.queryState);
    query.addQueryItem(QStringLiteral("code_challenge_method"), parts.method);
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(QUrl::toPercentEncoding(parts.challenge)));
    url.setQuery(query);
    // answerState and queryState are separate so a test can make the JSON state differ from the
    // state inside the address.
    const QJsonObject answer{{"auth_url", QString::fromLatin1(url.toEncoded())}, {"state", parts.answerState}};
    return LoopbackServer::response(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

// A raw client of the loopback listener, driven by the event loop so the service can answer meanwhile.
QByteArray sendToListener(quint16 port, const QList<QByteArray>& pieces, int pauseMs = 0)
{
    // Locals captured by reference in the lambdas below; they only live for this call.
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    bool refused = false;
    // An error before any connection and before any data counts as a refusal, so a closed port
    // ends the wait at once instead of after 5 seconds.
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, [&] {
        if (socket.state() != QAbstractSocket::ConnectedState && received.isEmpty())
            refused = true;
    });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // Returns "not connected" when the listener is gone or never answers, which
    // SignOutEndsAWaitingSignIn relies on.
    if (!QTest::qWaitFor([&] { return refused || socket.state() == QAbstractSocket::ConnectedState; }, 5000)
        || refused)
        return "not connected";
    for (const QByteArray& piece : pieces) {
        socket.write(piece);
        socket.flush();
        // The pause lets each piece reach the listener in its own read, which the split delivery
        // case needs.
        if (pauseMs > 0)
            QTest::qWait(pauseMs);
    }
    // The listener is expected to close each connection itself; a socket still open after 5
    // seconds is reported together with whatever was received.
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000))
        return "still open: " + received;
    // Picks up bytes that arrived between the last readyRead and the close.
    received += socket.readAll();
    return received;
}

QByteArray pageOf(const QByteArray& answer)
{
    // Skips the status line and headers: the page starts 4 bytes after the first blank line.
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

class GoogleSignInTest : public AccountFixture {
protected:
    void SetUp() override
    {
        // Without KORVEL_SECRET_SERVICE, the session bus address points at a path that does not
        // exist, so the service never reaches a real desktop session bus; it is set before the
        // fixture's own setup runs.
        if (!qEnvironmentVariableIsSet("KORVEL_SECRET_SERVICE"))
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvel-test-bus");
        AccountFixture::SetUp();
        // Routes every https address the service opens to FakeBrowser::open.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        scriptStart(AuthAddress());
        fake.answer("/v1/auth/oauth/google/callback", 200,
                    tokensBody("google-access", "google-refresh", R"(,"user":{"email":"g@example.com"})"));
        fake.answer("/v1/devices/register", 200, tokensBody("device-access", "device-refresh"));
    }
    void TearDown() override
    {
        // Removed before the fixture tears down, while browser, a member, still exists.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        AccountFixture::TearDown();
    }

    void scriptStart(const AuthAddress& parts)
    {
        // parts is captured by value, so the script stays valid after the caller's AuthAddress
        // goes away.
        fake.answer("/v1/auth/oauth/google/start", [parts](const ReceivedRequest& request) {
            return startAnswer(parts, request);
        });
    }

    // Starts a sign-in and waits until the browser was asked to open the address.
    void startUntilBrowser(AccountService& service)
    {
        // Counting from the current size lets the same service sign in twice, as
        // ExchangeFailedAtTheService does.
        const qsizetype before = browser.opened.size();
        ASSERT_TRUE(service.startGoogleSignIn());
        ASSERT_TRUE(QTest::qWaitFor([&] { return browser.opened.size() > before; }, 10000)) << service.status().toStdString();
        ASSERT_EQ(service.status(), QStringLiteral("请在系统浏览器完成 Google 登录；本窗口会自动接收结果"));
    }

    // The state every failed or cancelled sign-in must leave: not busy, nothing pending, no
    // listener and port 0.
    static void expectIdleAfterFailure(const AccountService& service)
    {
        EXPECT_FALSE(service.busy());
        EXPECT_FALSE(service.oauthPending());
        EXPECT_EQ(service.listenerPort(), 0);
        EXPECT_FALSE(service.listenerListening());
    }

    FakeBrowser browser;
};

TEST_F(GoogleSignInTest, StartSendsTheLoopbackRedirect)
{
    auto service = makeService();
    QSignalSpy pendingSpy(service.get(), &AccountService::oauthPendingChanged);
    // busy, pending and the listener are all set synchronously, before the start request has even
    // reached the server.
    ASSERT_TRUE(service->startGoogleSignIn());
    EXPECT_TRUE(service->busy());
    EXPECT_TRUE(service->oauthPending());
    EXPECT_TRUE(service->listenerListening());
    EXPECT_EQ(service->status(), QStringLiteral("正在连接 Google 线上登录…"));
    ASSERT_TRUE(fake.waitForRequest("/v1/auth/oauth/google/start"));
    const QByteArray expected = R"({"locale":"zh-CN","next":"/desktop","redirect_uri":"http://127.0.0.1:)"
        + QByteArray::number(service->listenerPort()) + R"(/oauth/google/callback"})";
    EXPECT_EQ(fake.requestsFor("/v1/auth/oauth/google/start").first().body, expected);
    // The start request carries no credentials.
    EXPECT_FALSE(fake.requestsFor("/v1/auth/oauth/google/start").first().headers.contains("authorization"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.opened.isEmpty(); }, 10000));
    // Pending changed once, to true; opening the browser does not emit it again.
    EXPECT_EQ(pendingSpy.count(), 1);

    // Refusals at the start leave busy and pending alone.
    EXPECT_FALSE(service->startGoogleSignIn());
    // An empty base address means no account server is configured.
    auto unconfigured = makeService(QString(""));
    EXPECT_FALSE(unconfigured->startGoogleSignIn());
    EXPECT_EQ(unconfigured->status(), QStringLiteral("线上账号服务地址未配置，未发起 Google 登录"));
    EXPECT_FALSE(unconfigured->busy());

    // Holding the login request keeps the password sign-in busy, so the Google start must be
    // refused without touching its status.
    fake.hold("/v1/auth/login");
    auto busy = makeService();
    ASSERT_TRUE(busy->signInWithPassword(QStringLiteral("a@b.cd"), QStringLiteral("pw")));
    const QString status = busy->status();
    EXPECT_FALSE(busy->startGoogleSignIn());
    EXPECT_EQ(busy->status(), status);
    EXPECT_FALSE(busy->oauthPending());
}

TEST_F(GoogleSignInTest, AuthorisationAddressChecks)
{
    using Spoil = std::function<void(AuthAddress&)>;
    // Each case spoils one part of the address; accepted says whether the service still opens the
    // browser.
    const struct {
        const char* name;
        Spoil spoil;
        bool accepted;
    } cases[] = {
        {"as expected", [](AuthAddress&) {}, true},
        {"host in capitals", [](AuthAddress& a) { a.host = QStringLiteral("ACCOUNTS.Google.COM"); }, true},
        {"http", [](AuthAddress& a) { a.scheme = QStringLiteral("http"); }, false},
        {"another host", [](AuthAddress& a) { a.host = QStringLiteral("accounts.google.com.evil.example"); }, false},
        {"path with a trailing slash", [](AuthAddress& a) { a.path += QLatin1Char('/'); }, false},
        {"state without v2.", [](AuthAddress& a) { a.answerState = a.queryState = QStringLiteral("v1.state"); }, false},
        {"state prefix in capitals", [](AuthAddress& a) { a.answerState = a.queryState = QStringLiteral("V2.state"); },
         false},
        {"state differs from the query", [](AuthAddress& a) { a.queryState = QStringLiteral("v2.other"); }, false},
        {"response_type token", [](AuthAddress& a) { a.responseType = QStringLiteral("token"); }, false},
        {"another redirect_uri",
         [](AuthAddress& a) { a.redirectUri = QStringLiteral("http://127.0.0.1:1/oauth/google/callback"); }, false},
        {"method plain", [](AuthAddress& a) { a.method = QStringLiteral("plain"); }, false},
        {"challenge of 42", [](AuthAddress& a) { a.challenge.chop(1); }, false},
        {"challenge of 44", [](AuthAddress& a) { a.challenge += QLatin1Char('x'); }, false},
        {"challenge with =", [](AuthAddress& a) { a.challenge[42] = QLatin1Char('='); }, false},
        {"challenge with +", [](AuthAddress& a) { a.challenge[0] = QLatin1Char('+'); }, false},
    };
    // A new script, browser record and service for each case keep the cases independent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthAddress parts;
        c.spoil(parts);
        scriptStart(parts);
        browser.opened.clear();
        auto service = makeService();
        ASSERT_TRUE(service->startGoogleSignIn());
        // An accepted address leaves the listener running and the sign-in pending.
        if (c.accepted) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.opened.isEmpty(); }, 10000));
            EXPECT_TRUE(service->oauthPending());
            EXPECT_TRUE(service->listenerListening());
            continue;
        }
        // A rejected address ends with one status for every kind of fault, and the browser is
        // never opened.
        ASSERT_TRUE(waitIdle(*service));
        EXPECT_EQ(service->status(), QStringLiteral("线上 Google 登录服务尚未升级到安全版本（PKCE），已停止授权；请部署最新认证服务后重试"));
        expectIdleAfterFailure(*service);
        EXPECT_TRUE(browser.opened.isEmpty());
    }
}

TEST_F(GoogleSignInTest, StartRefusedByTheService)
{
    // A 404 on the start request maps to its own status and frees everything.
    fake.answer("/v1/auth/oauth/google/start", 404, "{}");
    auto service = makeService();
    ASSERT_TRUE(service->startGoogleSignIn());
    ASSERT_TRUE(waitIdle(*service));
    EXPECT_EQ(service->status(), QStringLiteral("线上账号服务暂未部署此功能"));
    expectIdleAfterFailure(*service);
}

TEST_F(GoogleSignInTest, RequestsOnTheListener)
{
    const QByteArray state = kState.toLatin1();
    // 4096 bytes is the longest code accepted; one byte more is refused.
    const QByteArray code4096(4096, 'c');
    // 300 'e' characters followed by an encoded newline, an escape byte and markup; the status
    // keeps only the first 64 characters and then an ellipsis.
    const QByteArray longError = QByteArray(300, 'e') + "%0A%1B<b>";
    const struct {
        const char* name;
        QList<QByteArray> pieces;
        // Empty marks a refusal; otherwise this is the code, percent-decoded, that the exchange
        // must carry, as "4%2F0Axyz" gives "4/0Axyz".
        QByteArray code;  // empty: refused
        QString status;   // for a refusal
    } cases[] = {
        {"valid HTTP/1.1", {"GET /oauth/google/callback?code=4%2F0Axyz&state=" + state + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
         "4/0Axyz", {}},
        {"valid HTTP/1.0", {"GET /oauth/google/callback?state=" + state + "&code=abc HTTP/1.0\r\n\r\n"}, "abc", {}},
        {"split delivery",
         {"GET /oauth/google/call", "back?code=split&state=" + state + " HTTP/1.1\r\nHost: 127.0.0.1\r\n", "\r\n"},
         "split", {}},
        {"code of 4096", {"GET /oauth/google/callback?code=" + code4096 + "&state=" + state + " HTTP/1.1\r\n\r\n"},
         code4096, {}},
        {"code of 4097", {"GET /oauth/google/callback?code=" + code4096 + "c&state=" + state + " HTTP/1.1\r\n\r\n"}, {},
         QStringLiteral("Google 登录状态校验失败，请重新发起")},
        {"empty code", {"GET /oauth/google/callback?code=&state=" + state + " HTTP/1.1\r\n\r\n"}, {},
         QStringLiteral("Google 登录状态校验失败，请重新发起")},
        {"code with a blank", {"GET /oauth/google/callback?code=a%20b&state=" + state + " HTTP/1.1\r\n\r\n"}, {},
         QStringLiteral("Google 登录状态校验失败，请重新发起")},
        {"site icon", {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}, {},
         QStringLiteral("Google 登录状态校验失败，请重新发起")},
        {"access denied", {"GET /oauth/google/callback?error=access_denied&state=" + state + " HTTP/1.1\r\n\r\n"}, {},
         QStringLiteral("Google 未完成授权：access_denied")},
        {"long error value", {"GET /oauth/google/callback?error=" + longError + " HTTP/1.1\r\n\r\n"}, {},
         QStringLiteral("Google 未完成授权：") + QString(64, QLatin1Char('e')) + QChar(0x2026)},
        {"wrong state", {"GET /oauth/google/callback?code=abc&state=v2.guessed HTTP/1.1\r\n\r\n"}, {},
         QStringLiteral("Google 登录状态校验失败，请重新发起")},
        {"no state", {"GET /oauth/google/callback?code=abc HTTP/1.1\r\n\r\n"}, {},
         QStringLiteral("Google 登录状态校验失败，请重新发起")},
        {"POST", {"POST /oauth/google/callback?code=abc&state=" + state + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}, {},
         QStringLiteral("Google 登录状态校验失败，请重新发起")},
        {"HTTP/2.0", {"GET /oauth/google/callback?code=abc&state=" + state + " HTTP/2.0\r\n\r\n"}, {},
         QStringLiteral("Google 登录状态校验失败，请重新发起")},
        {"two blanks in the request line", {"GET  /oauth/google/callback?code=abc&state=" + state + " HTTP/1.1\r\n\r\n"},
         {}, QStringLiteral("Google 登录状态校验失败，请重新发起")},
        {"path with a suffix", {"GET /oauth/google/callback/x?code=abc&state=" + state + " HTTP/1.1\r\n\r\n"}, {},
         QStringLiteral("Google 登录状态校验失败，请重新发起")},
        {"16385 bytes", {"GET /oauth/google/callback?code=" + QByteArray(16385 - 32, 'x')}, {},
         QStringLiteral("Google 登录回调数据异常，请重试")},
    };
    // Each case uses a new service whose listener waits for exactly one callback request.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = makeService();
        startUntilBrowser(*service);
        const quint16 port = service->listenerPort();
        // Counted first so a refusal can be shown to send no exchange at all.
        const qsizetype exchanges = fake.requestsFor("/v1/auth/oauth/google/callback").size();
        const QByteArray answer = sendToListener(port, c.pieces, 50);
        // Every request, accepted or refused, gets a 200 page whose Content-Length equals the
        // page's byte count.
        ASSERT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.left(200).constData();
        EXPECT_TRUE(answer.contains("\r\nContent-Length: " + QByteArray::number(pageOf(answer).size()) + "\r\n"));
        if (c.code.isEmpty()) {
            EXPECT_TRUE(pageOf(answer).contains("Korvel 登录失败"));
            EXPECT_EQ(service->status(), c.status);
            expectIdleAfterFailure(*service);
            // Gives a wrongly started exchange time to show up before the count is checked.
            QTest::qWait(50);
            EXPECT_EQ(fake.requestsFor("/v1/auth/oauth/google/callback").size(), exchanges);
            continue;
        }
        EXPECT_TRUE(pageOf(answer).contains("Korvel 授权已返回"));
        // Pending ends as soon as the callback is accepted, before the exchange completes.
        EXPECT_FALSE(service->oauthPending());
        ASSERT_TRUE(fake.waitForRequest("/v1/auth/oauth/google/callback", int(exchanges + 1)));
        const QJsonObject sent =
            QJsonDocument::fromJson(fake.requestsFor("/v1/auth/oauth/google/callback").last().body).object();
        EXPECT_EQ(sent.value("code").toString().toLatin1(), c.code);
        // The exchange sends back the state and the same redirect_uri that was used at the start.
        EXPECT_EQ(sent.value("state").toString(), kState);
        EXPECT_EQ(sent.value("redirect_uri").toString(),
                  QStringLiteral("http://127.0.0.1:%1/oauth/google/callback").arg(port));
        ASSERT_TRUE(waitIdle(*service));
        EXPECT_TRUE(service->signedIn()) << service->status().toStdString();
        EXPECT_EQ(service->email(), QStringLiteral("g@example.com"));
    }
}

TEST_F(GoogleSignInTest, RequestLimitIsWaitedOnUpToTheLastByte)
{
    auto service = makeService();
    startUntilBrowser(*service);
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, service->listenerPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000));
    // The request line prefix is 32 bytes, so 16384 - 32 = 16352 filler bytes make exactly 16384
    // with no blank line.
    socket.write("GET /oauth/google/callback?code=" + QByteArray(16384 - 32, 'x'));
    // At exactly 16384 bytes the listener keeps waiting and sends nothing.
    QTest::qWait(400);
    EXPECT_TRUE(received.isEmpty());
    EXPECT_TRUE(service->oauthPending()) << "16,384 bytes without the empty line are still waited on";
    // The 16385th byte exceeds the limit, and the listener answers with the failure page and
    // closes.
    socket.write("x");
    ASSERT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_TRUE(pageOf(received).contains("Korvel 登录失败"));
    EXPECT_EQ(service->status(), QStringLiteral("Google 登录回调数据异常，请重试"));
    expectIdleAfterFailure(*service);
}

TEST_F(GoogleSignInTest, AfterTheRedirectTheListenerAnswersNobodyAndCloses)
{
    // Holding the exchange keeps the service busy between the accepted redirect and the session.
    fake.hold("/v1/auth/oauth/google/callback");
    auto service = makeService();
    startUntilBrowser(*service);
    const quint16 port = service->listenerPort();
    const QByteArray redirect = "GET /oauth/google/callback?code=abc&state=" + kState.toLatin1() + " HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(pageOf(sendToListener(port, {redirect})).contains("Korvel 授权已返回"));
    EXPECT_EQ(service->status(), QStringLiteral("Google 授权成功，正在建立 Korvel 会话…"));
    EXPECT_TRUE(service->busy());

    // A second request (a replay by another program) while no sign-in waits: closed without an answer.
    EXPECT_EQ(sendToListener(port, {redirect}), QByteArray());
    // Only the first redirect starts an exchange; the replay adds none.
    ASSERT_TRUE(fake.waitForRequest("/v1/auth/oauth/google/callback"));
    QTest::qWait(100);
    EXPECT_EQ(fake.requestsFor("/v1/auth/oauth/google/callback").size(), 1);

    // Cancelling now changes nothing: the exchange runs to its end.
    service->cancelOAuth();
    EXPECT_EQ(service->status(), QStringLiteral("Google 授权成功，正在建立 Korvel 会话…"));
    EXPECT_TRUE(service->busy());
    // The listener closes on its own after the redirect, even while the exchange is still held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service->listenerListening(); }, 3000));
    EXPECT_EQ(service->listenerPort(), 0);
    fake.release("/v1/auth/oauth/google/callback");
    ASSERT_TRUE(waitIdle(*service));
    EXPECT_TRUE(service->signedIn());
}

TEST_F(GoogleSignInTest, CancelWhileTheStartIsOnItsWay)
{
    fake.hold("/v1/auth/oauth/google/start");
    auto service = makeService();
    ASSERT_TRUE(service->startGoogleSignIn());
    // Waiting for the held request proves the start actually reached the server before the cancel.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.heldCount() == 1; }, 10000));
    service->cancelOAuth();
    EXPECT_EQ(service->status(), QStringLiteral("已取消 Google 登录"));
    expectIdleAfterFailure(*service);

    QSignalSpy statusSpy(service.get(), &AccountService::statusChanged);
    // The late answer to a cancelled start is ignored: no browser, no status change.
    fake.release("/v1/auth/oauth/google/start");
    QTest::qWait(500);
    EXPECT_TRUE(browser.opened.isEmpty());
    EXPECT_EQ(statusSpy.count(), 0);
    expectIdleAfterFailure(*service);

    // Cancelling with nothing pending does nothing.
    service->skipLogin();
    // Cancelling with nothing pending leaves the skip-login status as it is.
    service->cancelOAuth();
    EXPECT_EQ(service->status(), QStringLiteral("已选择免登录使用；文件仍完全在本机处理"));
}

TEST_F(GoogleSignInTest, WaitForTheBrowserEnds)
{
    // With 300 as makeService's second argument, pending must end on its own within the 5-second
    // wait below.
    auto service = makeService(fake.baseUrl(), 300);
    startUntilBrowser(*service);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service->oauthPending(); }, 5000));
    EXPECT_EQ(service->status(), QStringLiteral("Google 登录等待超时，请重新发起登录"));
    expectIdleAfterFailure(*service);
}

TEST_F(GoogleSignInTest, SignOutEndsAWaitingSignIn)
{
    auto service = makeService();
    startUntilBrowser(*service);
    const quint16 port = service->listenerPort();
    service->signOut();
    expectIdleAfterFailure(*service);
    // After sign-out nothing listens on the old port any more.
    EXPECT_EQ(sendToListener(port, {"GET /oauth/google/callback?code=a&state=" + kState.toLatin1() + " HTTP/1.1\r\n\r\n"}),
              "not connected");
}

TEST_F(GoogleSignInTest, ExchangeFailedAtTheService)
{
    // The oauth_exchange_failed code gets its own status rather than the server's message.
    fake.answer("/v1/auth/oauth/google/callback", 400, R"({"code":"oauth_exchange_failed"})");
    auto service = makeService();
    startUntilBrowser(*service);
    sendToListener(service->listenerPort(),
                   {"GET /oauth/google/callback?code=abc&state=" + kState.toLatin1() + " HTTP/1.1\r\n\r\n"});
    ASSERT_TRUE(waitIdle(*service));
    EXPECT_FALSE(service->signedIn());
    EXPECT_EQ(service->status(),
              QStringLiteral("Google 已完成授权，但线上服务未能建立会话。授权码可能已过期，"
                             "或生产环境的 OAuth 客户端配置不一致；请重新发起登录，"
                             "若仍失败请检查线上认证服务版本与 Google 凭据"));
    // status() is read again after an English catalog is installed and comes back in English, so
    // the status follows the language installed when it is read.
    testing::CatalogTranslator english;
    ASSERT_TRUE(english.loadCatalog(QStringLiteral("en_US")));
    ASSERT_TRUE(QCoreApplication::installTranslator(&english));
    EXPECT_EQ(service->status(),
              QStringLiteral("Google authorised the sign-in, but the online service could not set up a session. The "
                             "authorisation code may have expired, or the production OAuth client settings do not "
                             "match; start the sign-in again, and if it still fails, check the authentication service "
                             "version and the Google credentials"));
    QCoreApplication::removeTranslator(&english);

    // Any other failed exchange ends like every other sign-in.
    fake.answer("/v1/auth/oauth/google/callback", 400, R"({"code":"other","message":"Code already used"})");
    startUntilBrowser(*service);
    sendToListener(service->listenerPort(),
                   {"GET /oauth/google/callback?code=abc&state=" + kState.toLatin1() + " HTTP/1.1\r\n\r\n"});
    ASSERT_TRUE(waitIdle(*service));
    EXPECT_EQ(service->status(), QStringLiteral("Code already used"));
}

TEST_F(GoogleSignInTest, BrowserPageLengthInEveryLanguage)
{
    // The empty code stands for the untranslated source texts, so no catalog is installed for it.
    for (const char* code : {"", "zh_TW", "en_US", "ja_JP", "ko_KR", "de_DE", "fr_FR", "it_IT", "es_ES"}) {
        SCOPED_TRACE(code);
        testing::CatalogTranslator catalog;
        if (*code) {
            ASSERT_TRUE(catalog.loadCatalog(QString::fromLatin1(code)));
            ASSERT_TRUE(QCoreApplication::installTranslator(&catalog));
        }
        for (const bool success : {true, false}) {
            const QByteArray answer = AccountService::browserResponse(success);
            const QByteArray page = pageOf(answer);
            // Content-Length must equal the page's UTF-8 byte count in every language, not its
            // character count.
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                          "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: "
                                          + QByteArray::number(page.size()) + "\r\n\r\n<!doctype html>"));
            EXPECT_TRUE(page.endsWith("</p></div></body></html>"));
            EXPECT_FALSE(page.contains(' ' + QByteArray("<"))) << "no white space between tags";
        }
        if (*code)
            QCoreApplication::removeTranslator(&catalog);
    }
}

}  // namespace
}  // namespace recovery::services

#include "google_sign_in_test.moc"
