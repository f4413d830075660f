/*
 * Drives AccountService against a loopback HTTPS server from AccountFixture and checks what each
 * server answer turns into: the visible status text, signed-in state, tokens, signals and which
 * requests reach the server. Most tests build a service with makeService, start one operation,
 * then wait with waitIdle or QTest::qWaitFor before checking state, because replies arrive through
 * the event loop. The server records every request, so tests check bodies and headers afterwards,
 * and it can answer, hold, release or drop a path. AccountWithSecretService repeats the session
 * tests with a real keyring and checks that no token text reaches the settings file, Qt messages
 * or the diagnostics log.
 */
#include "account_service.h"

#include "catalog_translator.h"
#include "client_settings.h"
#include "credential_store.h"
#include "fake_account_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>

#include <limits>

namespace recovery::services {
namespace {

using testing::AccountFixture;
using testing::LoopbackServer;
using testing::tokensBody;

// Runs each test in this suite with no reachable Secret Service unless KORVEL_SECRET_SERVICE is
// set, so CredentialStore has nowhere to keep tokens.
class AccountServiceTest : public AccountFixture {
protected:
    void SetUp() override
    {
        // No Secret Service in the plain run (each test runs in a process of its own under ctest).
        if (!qEnvironmentVariableIsSet("KORVEL_SECRET_SERVICE"))
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvel-test-bus");
        AccountFixture::SetUp();
    }
};

TEST_F(AccountServiceTest, BaseUrlRule)
{
    // Cases are built from the live server port, so a wrongly accepted address would really reach
    // this server; the count at the end catches that.
    const QString port = QString::number(fake.server.serverPort());
    const struct {
        const char* name;
        QString text;
        bool configured;
        QString refreshEndpoint;
    } cases[] = {
        {"path with trailing slashes", QStringLiteral(" https://127.0.0.1:%1/api/// ").arg(port), true,
         QStringLiteral("https://127.0.0.1:%1/api/v1/auth/refresh").arg(port)},
        {"host only", QStringLiteral("https://127.0.0.1:%1/").arg(port), true,
         QStringLiteral("https://127.0.0.1:%1/v1/auth/refresh").arg(port)},
        {"plain http", QStringLiteral("http://127.0.0.1:%1").arg(port), false, {}},
        {"user info", QStringLiteral("https://user:pw@127.0.0.1:%1").arg(port), false, {}},
        {"query", QStringLiteral("https://127.0.0.1:%1/?x=1").arg(port), false, {}},
        {"fragment", QStringLiteral("https://127.0.0.1:%1#top").arg(port), false, {}},
        {"no host", QStringLiteral("https:///v1"), false, {}},
        {"empty", QString(""), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = makeService(c.text);
        EXPECT_EQ(service->backendConfigured(), c.configured);
        if (c.configured) {
            EXPECT_EQ(service->endpoint(QStringLiteral("/v1/auth/refresh")).toString(), c.refreshEndpoint);
            continue;
        }
        // A rejected address must refuse both network calls at the call itself, without setting
        // the check busy or touching the status, so the spy stays at zero.
        QSignalSpy statusSpy(service.get(), &AccountService::statusChanged);
        EXPECT_FALSE(service->checkConnection());
        EXPECT_FALSE(service->refreshSession());
        EXPECT_FALSE(service->connectionCheckBusy());
        EXPECT_EQ(service->status(), QString());
        EXPECT_EQ(statusSpy.count(), 0);
    }
    // The wait gives any stray connection attempt time to reach the server before the count is
    // read.
    QTest::qWait(100);
    EXPECT_EQ(fake.server.connectionCount(), 0) << "an unusable address must never be contacted";
}

TEST_F(AccountServiceTest, DefaultBuildIsNotConfigured)
{
    // The build's address is empty unless the build sets one; the tests' build does not.
    AccountService service;
    // configuredBaseUrl is static and fixed by the build, so a default-constructed service with it
    // empty is unconfigured, signed out and shows no status.
    EXPECT_EQ(AccountService::configuredBaseUrl(), QString());
    EXPECT_FALSE(service.backendConfigured());
    EXPECT_FALSE(service.signedIn());
    EXPECT_EQ(service.status(), QString());
}

// From the cases, the delay is expiresIn minus 60 seconds in milliseconds, with a 30-second floor:
// 900 gives 840000, 91 gives 31000, and 90 or less, negatives included, gives 30000. The top is
// 2147483000 ms, reached at 2147543 s; 2147544 s would give 2147484000, past the int maximum
// 2147483647, so it is held at the same cap.
TEST_F(AccountServiceTest, RefreshDelayFollowsExpiryAndFitsATimer)
{
    const struct {
        qint64 expiresIn;
        int delayMs;
    } cases[] = {
        {900, 840'000}, {100, 40'000}, {91, 31'000}, {90, 30'000}, {60, 30'000}, {59, 30'000},
        {0, 30'000},    {-500, 30'000}, {2'147'543, 2'147'483'000},
        // Beyond what a timer holds: cut, never wrapped into a negative or tiny delay.
        {2'147'544, 2'147'483'000}, {std::numeric_limits<qint64>::max(), 2'147'483'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiresIn);
        EXPECT_EQ(AccountService::refreshDelayMs(c.expiresIn), c.delayMs);
    }
}

// Each case makes the login endpoint answer one way, then checks the text shown and that no
// session or token was kept, whatever the status code or body shape.
TEST_F(AccountServiceTest, FailedSignInAnswers)
{
    const struct {
        const char* name;
        int status;
        QByteArray body;
        QByteArray extraHeaders;
        QString shown;
    } cases[] = {
        {"429 with a message", 429, R"({"message":"Slow down · 请慢一点"})", "Content-Type: application/json\r\n",
         QStringLiteral("Slow down · 请慢一点")},
        {"429 without a message", 429, "{}", "Content-Type: application/json\r\n",
         QStringLiteral("请求过于频繁，请稍后再试")},
        {"429 with an empty message", 429, R"({"message":""})", "Content-Type: application/json\r\n",
         QStringLiteral("请求过于频繁，请稍后再试")},
        {"500 with an HTML page", 500, "<html><body>Bad gateway</body></html>", "Content-Type: text/html\r\n",
         QStringLiteral("线上账号服务暂时不可用")},
        {"404", 404, "{}", "Content-Type: application/json\r\n", QStringLiteral("线上账号服务暂未部署此功能")},
        {"401", 401, "[]", "Content-Type: application/json\r\n", QStringLiteral("登录信息无效或已过期")},
        {"200 that is not an object", 200, R"(["access_token","refresh_token"])",
         "Content-Type: application/json\r\n", QStringLiteral("登录响应缺少有效令牌")},
        {"200 with one token only", 200, R"({"access_token":"a","refresh_token":""})",
         "Content-Type: application/json\r\n", QStringLiteral("登录响应缺少有效令牌")},
        {"302 is not followed", 302, "", "Location: https://127.0.0.1:1/elsewhere\r\n",
         QStringLiteral("线上账号服务暂时不可用")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer("/v1/auth/login", [&c](const testing::ReceivedRequest&) {
            return LoopbackServer::response(c.status, c.body, c.extraHeaders);
        });
        auto service = makeService();
        QSignalSpy busySpy(service.get(), &AccountService::busyChanged);
        // signInWithPassword returns true once the request is started; busy and the progress text
        // are set before any reply arrives.
        ASSERT_TRUE(service->signInWithPassword(QStringLiteral("  User@Example.COM "), QStringLiteral(" pass word ")));
        EXPECT_TRUE(service->busy());
        EXPECT_EQ(service->status(), QStringLiteral("正在通过线上服务验证密码…"));
        ASSERT_TRUE(waitIdle(*service));
        EXPECT_EQ(service->status(), c.shown);
        EXPECT_FALSE(service->signedIn());
        EXPECT_EQ(service->accessToken(), QString());
        // Exactly two busyChanged signals: one when the request starts and one when the failure is
        // handled.
        EXPECT_EQ(busySpy.count(), 2);
    }
    // Only the last request is inspected: the email arrives trimmed and lower-cased, while the
    // password keeps its spaces.
    const auto sent = fake.requestsFor("/v1/auth/login");
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.last().body, R"({"email":"user@example.com","password":" pass word ","remember":true})");
    EXPECT_EQ(sent.last().headers.value("content-type"), "application/json");
    EXPECT_EQ(sent.last().headers.value("accept"), "application/json");
    EXPECT_FALSE(sent.last().headers.contains("authorization"));
    // No failed answer, not even a 200 with a bad token pair, may go on to device registration.
    EXPECT_TRUE(fake.requestsFor("/v1/devices/register").isEmpty());
}

TEST_F(AccountServiceTest, UnreachableServiceGivesTheTransportText)
{
    // closedPort gives a port with nothing listening, so the connection is refused and the status
    // names the host from the address.
    auto service = makeService(QStringLiteral("https://127.0.0.1:%1").arg(LoopbackServer::closedPort()));
    ASSERT_TRUE(service->signInWithPassword(QStringLiteral("user@example.com"), QStringLiteral("pw")));
    ASSERT_TRUE(waitIdle(*service));
    EXPECT_EQ(service->status(), QStringLiteral("账号服务 127.0.0.1 拒绝连接，请确认服务端 HTTPS 端口与网络状态。"));
    EXPECT_FALSE(service->signedIn());
}

TEST_F(AccountServiceTest, UntrustedCertificateIsNeverIgnored)
{
    // The impostor shows a certificate the client does not trust; its handler would hand out
    // tokens if any request got through.
    LoopbackServer impostor(LoopbackServer::Tls::Untrusted);
    ASSERT_TRUE(impostor.start());
    impostor.setHandler([](QTcpSocket* socket, const testing::ReceivedRequest&) {
        LoopbackServer::answer(socket, LoopbackServer::response(200, tokensBody("stolen", "stolen")));
    });
    auto service = makeService(impostor.url().toString());
    ASSERT_TRUE(service->signInWithPassword(QStringLiteral("user@example.com"), QStringLiteral("secret-password")));
    ASSERT_TRUE(waitIdle(*service));
    EXPECT_EQ(service->status(),
              QStringLiteral("无法与 127.0.0.1 建立可信 HTTPS 连接。请检查系统时间、证书或网络拦截；不会跳过证书校验。"));
    EXPECT_FALSE(service->signedIn());
    // An empty request log shows the handshake failed before the login body was sent.
    EXPECT_TRUE(impostor.requests().isEmpty()) << "the password must never reach an untrusted peer";
}

// Sign-in takes two steps: the login tokens, read at the top level or under a tokens object,
// authorise a device registration whose tokens become the session's.
TEST_F(AccountServiceTest, TokensAtTopLevelOrNested)
{
    const struct {
        const char* name;
        QByteArray loginBody;
    } cases[] = {
        {"top level", tokensBody("sign-in-access", "r1")},
        {"nested", R"({"tokens":)" + tokensBody("sign-in-access", "r1") + "}"},
        {"empty tokens object falls back", R"({"tokens":{},"access_token":"sign-in-access","refresh_token":"r1"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer("/v1/auth/login", 200, c.loginBody);
        fake.answer("/v1/devices/register", 200, tokensBody("device-access", "device-refresh"));
        // The count is taken per case because the server's request log keeps growing across cases.
        const qsizetype before = fake.requestsFor("/v1/devices/register").size();
        auto service = makeService();
        ASSERT_TRUE(service->signInWithPassword(QStringLiteral("user@example.com"), QStringLiteral("pw")));
        ASSERT_TRUE(waitIdle(*service));
        EXPECT_TRUE(service->signedIn());
        EXPECT_EQ(service->accessToken(), QStringLiteral("device-access"));
        const auto registrations = fake.requestsFor("/v1/devices/register");
        ASSERT_EQ(registrations.size(), before + 1);
        // Registration carries the sign-in access token as the bearer, even when an empty tokens
        // object sits beside the top-level tokens.
        EXPECT_EQ(registrations.last().headers.value("authorization"), "Bearer sign-in-access");
    }
}

TEST_F(AccountServiceTest, WithoutSecretServiceTheSessionLastsThisRunAndSaysSo)
{
    if (qEnvironmentVariableIsSet("KORVEL_SECRET_SERVICE"))
        GTEST_SKIP() << "this run has a Secret Service";
    auto service = makeService();
    signInWithTokens(*service, "access-no-store", "refresh-no-store");
    EXPECT_EQ(service->status(), QStringLiteral("已登录，但当前系统不支持安全的持久会话存储"));
    EXPECT_EQ(service->email(), QStringLiteral("user@example.com"));
    EXPECT_EQ(service->displayName(), QStringLiteral("Lin"));
    // Neither token may fall back into the settings file or under the credential key, so nothing
    // of the session outlives this run.
    EXPECT_FALSE(settingsFileText().contains("no-store"));
    EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey()));
}

TEST_F(AccountServiceTest, ReplyAfterSignOutRunsNoCallback)
{
    fake.answer("/v1/auth/login", 200, tokensBody("late-access", "late-refresh"));
    // hold keeps the login request open on the server side, so the test can sign out while the
    // reply is still pending.
    fake.hold("/v1/auth/login");
    auto service = makeService();
    ASSERT_TRUE(service->signInWithPassword(QStringLiteral("user@example.com"), QStringLiteral("pw")));
    // Waiting until the server holds the request makes sure it was sent before signOut runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.heldCount() == 1; }, 10000));

    QSignalSpy accountSpy(service.get(), &AccountService::accountChanged);
    QSignalSpy sessionSpy(service.get(), &AccountService::sessionChanged);
    // Signing out with a request in flight clears busy at once; with no tokens there is no session
    // to end, so only accountChanged fires.
    service->signOut();
    EXPECT_FALSE(service->busy());
    EXPECT_EQ(service->status(), QStringLiteral("已退出登录；扫描、预览和恢复仍可正常使用"));
    EXPECT_EQ(accountSpy.count(), 1) << "signed out without tokens: accountChanged once";
    EXPECT_EQ(sessionSpy.count(), 0) << "no session ended";

    QSignalSpy busySpy(service.get(), &AccountService::busyChanged);
    // Releasing the held reply after sign-out must change nothing: no busy signal, no tokens, no
    // registration, and the status stays put.
    fake.release("/v1/auth/login");
    QTest::qWait(500);
    EXPECT_EQ(busySpy.count(), 0);
    EXPECT_FALSE(service->busy());
    EXPECT_FALSE(service->signedIn());
    EXPECT_EQ(service->accessToken(), QString());
    EXPECT_EQ(service->status(), QStringLiteral("已退出登录；扫描、预览和恢复仍可正常使用"));
    EXPECT_TRUE(fake.requestsFor("/v1/devices/register").isEmpty());
    EXPECT_TRUE(fake.requestsFor("/v1/auth/logout").isEmpty()) << "no session, nothing to tell the service";
}

TEST_F(AccountServiceTest, SignOutTellsTheServiceWithTheBearer)
{
    fake.answer("/v1/auth/logout", 204, "");
    auto service = makeService();
    signInWithTokens(*service, "access-to-end");
    // sync writes pending changes and reloads, so the check reads what was stored and not only
    // this object's cache.
    QSettings().sync();
    EXPECT_EQ(QSettings().value(QStringLiteral("account/email")).toString(), QStringLiteral("user@example.com"));

    QSignalSpy sessionSpy(service.get(), &AccountService::sessionChanged);
    // signOut clears the account in memory and in settings at once; the logout request goes out
    // afterwards, so the test waits for it separately.
    service->signOut();
    EXPECT_FALSE(service->signedIn());
    EXPECT_EQ(service->email(), QString());
    EXPECT_EQ(service->displayName(), QString());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("account/email")));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("account/displayName")));
    EXPECT_EQ(sessionSpy.count(), 1);
    ASSERT_TRUE(fake.waitForRequest("/v1/auth/logout"));
    const auto logout = fake.requestsFor("/v1/auth/logout").first();
    // The logout sends an empty JSON object with the access token of the session that just ended.
    EXPECT_EQ(logout.body, "{}");
    EXPECT_EQ(logout.headers.value("authorization"), "Bearer access-to-end");
}

TEST_F(AccountServiceTest, StatusSignalsOnlyOnVisibleChangeAndOnLanguageSwitch)
{
    // statusChanged fires only when the visible text changes: the second skipLogin and setStatus
    // with the same text add nothing.
    auto service = makeService();
    QSignalSpy spy(service.get(), &AccountService::statusChanged);
    service->skipLogin();
    service->skipLogin();
    service->setStatus(UiText(QStringLiteral("已选择免登录使用；文件仍完全在本机处理")));
    EXPECT_EQ(spy.count(), 1);

    // A third skipLogin, still the same text, puts a known status in place for the language switch
    // without a signal of its own.
    service->skipLogin();
    testing::CatalogTranslator english;
    ASSERT_TRUE(english.loadCatalog(QStringLiteral("en_US")));
    // Installing the translator re-announces the status at once, with no event-loop wait, and
    // status() now returns the English catalog text.
    ASSERT_TRUE(QCoreApplication::installTranslator(&english));
    EXPECT_EQ(spy.count(), 2) << "a language switch re-announces the status";
    EXPECT_EQ(service->status(),
              QStringLiteral("You chose to continue without an account; files are still processed entirely on this computer"));
    // The translator is removed before it leaves scope, because the application keeps only a
    // pointer to it.
    QCoreApplication::removeTranslator(&english);
}

// The check passes only on HTTP 200 with ok as the boolean true and service exactly equal to the
// expected name, letter case included.
TEST_F(AccountServiceTest, HealthCheck)
{
    const struct {
        const char* name;
        int status;
        QByteArray body;
        bool passes;
    } cases[] = {
        {"exact service and ok true", 200, R"({"ok":true,"service":"korvel-server","version":"3"})", true},
        {"service name in other letter case", 200, R"({"ok":true,"service":"Korvel-Server"})", false},
        {"ok given as text", 200, R"({"ok":"true","service":"korvel-server"})", false},
        {"ok false", 200, R"({"ok":false,"service":"korvel-server"})", false},
        {"no JSON", 200, "ok", false},
        {"right body, wrong status", 503, R"({"ok":true,"service":"korvel-server"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer("/healthz", c.status, c.body);
        auto service = makeService();
        QSignalSpy spy(service.get(), &AccountService::connectionCheckChanged);
        // Only one check runs at a time: a second call while busy returns false.
        ASSERT_TRUE(service->checkConnection());
        EXPECT_TRUE(service->connectionCheckBusy());
        EXPECT_EQ(service->connectionStatus(),
                  QStringLiteral("正在检查 127.0.0.1 的 HTTPS 与账号服务，不发送验证码或账号信息…"));
        EXPECT_FALSE(service->checkConnection()) << "one check at a time";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !service->connectionCheckBusy(); }, 10000));
        // Two connectionCheckChanged signals: one when the check starts and one when it ends.
        EXPECT_EQ(spy.count(), 2);
        // The failure text carries the HTTP status, so the 503 case and the 200 cases expect
        // different texts.
        const QString expected = c.passes
            ? QStringLiteral("账号服务连接正常（127.0.0.1）。健康检查通过；短信、邮件投递和 Google 授权仍需在登录时确认。")
            : QStringLiteral("已收到 127.0.0.1 的 HTTP %1 响应，但账号健康检查未通过。请核对服务地址及反向代理配置。")
                  .arg(c.status);
        EXPECT_EQ(service->connectionStatus(), expected);
        EXPECT_EQ(service->status(), QString()) << "the check leaves the account status alone";
        EXPECT_FALSE(service->busy());
    }
    // The check is a plain GET with no cookie or authorization header.
    const auto sent = fake.requestsFor("/healthz");
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_EQ(sent.first().method, "GET");
    EXPECT_FALSE(sent.first().headers.contains("cookie"));
    EXPECT_FALSE(sent.first().headers.contains("authorization"));

    // A refused connection puts the same transport text into connectionStatus as a refused sign-in
    // puts into status.
    auto offline = makeService(QStringLiteral("https://127.0.0.1:%1").arg(LoopbackServer::closedPort()));
    ASSERT_TRUE(offline->checkConnection());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !offline->connectionCheckBusy(); }, 10000));
    EXPECT_EQ(offline->connectionStatus(),
              QStringLiteral("账号服务 127.0.0.1 拒绝连接，请确认服务端 HTTPS 端口与网络状态。"));
}

// With a real Secret Service (the ctest entry runs these under a private keyring daemon).
class AccountWithSecretService : public AccountFixture {
protected:
    // Skips unless KORVEL_SECRET_SERVICE is set; otherwise clears the keyring entry so each test
    // starts with no stored token, then starts capturing Qt messages.
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("KORVEL_SECRET_SERVICE"))
            GTEST_SKIP() << "needs a Secret Service; the ctest entry runs this under a private keyring daemon";
        AccountFixture::SetUp();
        CredentialStore().clear();
        // m_recording is set only here, so TearDown restores the old handler only when it was
        // replaced; a skip returns before this line.
        m_previousHandler = qInstallMessageHandler(&AccountWithSecretService::recordMessage);
        m_recording = true;
        // The buffer is static, so it is emptied here to drop messages from earlier tests.
        messages().clear();
    }
    void TearDown() override
    {
        if (m_recording)
            qInstallMessageHandler(m_previousHandler);
        AccountFixture::TearDown();
    }

    // A function-local static, so the plain function recordMessage can reach it and it outlives
    // every test.
    static QByteArray& messages()
    {
        static QByteArray text;
        return text;
    }
    static void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        messages() += message.toUtf8() + '\n';
    }
    // Everything the application writes where a person or another program could read it.
    static QByteArray everythingWritten()
    {
        QFile log(ClientSettings::diagnosticPath());
        // A missing or unreadable log adds nothing.
        return settingsFileText() + messages() + (log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray());
    }

private:
    QtMessageHandler m_previousHandler = nullptr;
    bool m_recording = false;
};

// The first service signs in and is destroyed; the second must read the refresh token back from
// the keyring and send it unchanged.
TEST_F(AccountWithSecretService, SessionSurvivesARestartAndNoTokenIsWrittenInClear)
{
    ClientSettings settings;
    settings.setDiagnosticsEnabled(true);
    {
        auto service = makeService();
        signInWithTokens(*service, "access-令牌-secret", "refresh-令牌-secret");
        EXPECT_EQ(service->status(), QStringLiteral("线上登录成功"));
        settings.recordEvent(QStringLiteral("app.started"));
    }
    fake.answer("/v1/auth/refresh", 200, tokensBody("access-second", "refresh-second"));
    auto restarted = makeService();
    // Right after construction the email from settings is known but the session is not yet
    // restored; the refresh runs in the background.
    EXPECT_FALSE(restarted->signedIn());
    EXPECT_EQ(restarted->email(), QStringLiteral("user@example.com"));
    QSignalSpy accountSpy(restarted.get(), &AccountService::accountChanged);
    ASSERT_TRUE(fake.waitForRequest("/v1/auth/refresh"));
    EXPECT_EQ(fake.requestsFor("/v1/auth/refresh").first().body,
              QByteArray(R"({"refresh_token":"refresh-令牌-secret"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return restarted->signedIn(); }, 10000));
    EXPECT_EQ(restarted->status(), QStringLiteral("账号会话已恢复"));
    // accountChanged fires once when the refreshed session is in place, and the keyring now holds
    // the new refresh token.
    EXPECT_EQ(accountSpy.count(), 1);
    EXPECT_EQ(CredentialStore().loadRefreshToken(), QStringLiteral("refresh-second"));

    const QByteArray written = everythingWritten();
    // 'secret' matches both first-session tokens, including their non-ASCII parts, so one entry
    // covers them.
    for (const QByteArray secret : {"secret", "access-second", "refresh-second", "login-access", "login-refresh"})
        EXPECT_FALSE(written.contains(secret)) << secret.constData();
}

// A dropped refresh is a transport failure, not a refusal: the stored token stays, and a later
// retry restores the session once the server answers.
TEST_F(AccountWithSecretService, OfflineRefreshKeepsTheTokenAndRetries)
{
    ASSERT_TRUE(CredentialStore().saveRefreshToken(QStringLiteral("kept-refresh")));
    fake.drop("/v1/auth/refresh");
    auto service = makeService(fake.baseUrl(), 540'000, 300);
    ASSERT_TRUE(fake.waitForRequest("/v1/auth/refresh"));
    ASSERT_TRUE(waitIdle(*service));
    EXPECT_FALSE(service->signedIn());
    EXPECT_TRUE(service->status().contains(QStringLiteral("127.0.0.1"))) << service->status().toStdString();
    EXPECT_EQ(CredentialStore().loadRefreshToken(), QStringLiteral("kept-refresh"))
        << "an unreachable service says nothing about the session";

    // The service is back: the retry restores the session.
    fake.drop("/v1/auth/refresh", false);
    // Once dropping is off and an answer is set, the retry scheduled after the failure reaches the
    // server.
    fake.answer("/v1/auth/refresh", 200, tokensBody("a2", "r2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->signedIn(); }, 10000));
    const auto refreshes = fake.requestsFor("/v1/auth/refresh");
    // At least two refreshes, the dropped one and the retry that worked, and the retry still sends
    // the kept token.
    ASSERT_GE(refreshes.size(), 2);
    EXPECT_EQ(refreshes.last().body, R"({"refresh_token":"kept-refresh"})");
    EXPECT_EQ(CredentialStore().loadRefreshToken(), QStringLiteral("r2"));
}

// Unlike a dropped request, a 401 or a 200 without tokens ends the session: the keyring entry and
// the settings key are gone and no retry follows.
TEST_F(AccountWithSecretService, RefreshRefusedOrInvalidEndsTheSession)
{
    const struct {
        const char* name;
        int status;
        QByteArray body;
        QString shown;
    } cases[] = {
        {"401", 401, "{}", QStringLiteral("登录信息无效或已过期")},
        {"200 without tokens", 200, R"({"ok":true})", QStringLiteral("会话刷新响应无效，请重新登录")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(CredentialStore().saveRefreshToken(QStringLiteral("doomed-refresh")));
        fake.answer("/v1/auth/refresh", c.status, c.body);
        const qsizetype before = fake.requestsFor("/v1/auth/refresh").size();
        auto service = makeService(fake.baseUrl(), 540'000, 100);
        // Waits for this case's own request, counted on top of those left from earlier cases.
        ASSERT_TRUE(fake.waitForRequest("/v1/auth/refresh", int(before + 1)));
        ASSERT_TRUE(waitIdle(*service));
        EXPECT_EQ(service->status(), c.shown);
        EXPECT_FALSE(service->signedIn());
        EXPECT_EQ(CredentialStore().loadRefreshToken(), QString());
        EXPECT_FALSE(QSettings().contains(CredentialStore::settingsKey()));
        // The pause leaves time for a retry to arrive if one had been scheduled.
        QTest::qWait(300);
        EXPECT_EQ(fake.requestsFor("/v1/auth/refresh").size(), before + 1) << "no retry after a refusal";
    }
}

// With an http address the service neither contacts the server nor touches the stored token.
TEST_F(AccountWithSecretService, UnusableAddressDoesNotEvenReadTheStoredToken)
{
    ASSERT_TRUE(CredentialStore().saveRefreshToken(QStringLiteral("untouched")));
    auto service = makeService(QStringLiteral("http://127.0.0.1:%1").arg(fake.server.serverPort()));
    QTest::qWait(200);
    EXPECT_EQ(fake.server.connectionCount(), 0);
    EXPECT_EQ(CredentialStore().loadRefreshToken(), QStringLiteral("untouched"));
}

}  // namespace
}  // namespace recovery::services
