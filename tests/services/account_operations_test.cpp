/*
 * Drives AccountService against a fake HTTP account server through its sign-in, registration,
 * verification-code, password-reset, device-registration and account-deletion flows. Each test
 * makes a service with makeService, scripts the fake's answer per endpoint path with answer or
 * hold, calls one operation, then waits with waitIdle before reading status, tokens, settings and
 * signal counts. Requests recorded by the fake are compared byte for byte with the expected JSON
 * bodies. The fixture can install an English catalog translator to check that status texts follow
 * a language change, and removes it again in TearDown.
 */
#include "account_service.h"

#include "catalog_translator.h"
#include "fake_account_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSignalSpy>

namespace recovery::services {
namespace {

using testing::AccountFixture;
using testing::tokensBody;

class AccountOperationsTest : public AccountFixture {
protected:
    void SetUp() override
    {
        // Unless the variable is set, the session bus address points at a socket path that does
        // not exist, so the service under test cannot reach a real session bus; it is set before
        // the base fixture's SetUp runs.
        if (!qEnvironmentVariableIsSet("KORVEL_SECRET_SERVICE"))
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvel-test-bus");
        AccountFixture::SetUp();
    }
    void TearDown() override
    {
        // The translator is removed before the fixture is destroyed, since the application keeps a
        // pointer to any installed translator and m_translator is freed with the fixture.
        if (m_translator)
            QCoreApplication::removeTranslator(m_translator.get());
        AccountFixture::TearDown();
    }

    // Tests call this after a status is set to check that the current status is rendered again in
    // English.
    void switchToEnglish()
    {
        m_translator = std::make_unique<testing::CatalogTranslator>();
        ASSERT_TRUE(m_translator->loadCatalog(QStringLiteral("en_US")));
        ASSERT_TRUE(QCoreApplication::installTranslator(m_translator.get()));
    }

private:
    // Owned here so it outlives its installation and can be unregistered in TearDown.
    std::unique_ptr<testing::CatalogTranslator> m_translator;
};

// Under the US locale only e-mail is accepted; under zh_CN phone numbers are too. E-mail is
// trimmed and lower-cased, and its domain needs a dot and a top-level part longer than one letter.
// Phone input loses blanks, brackets and dashes, keeps a leading +, and passes with 6 to 20
// digits, so 5 and 21 digits, letters or an inner + are refused.
TEST_F(AccountOperationsTest, IdentifiersAreCheckedAndNormalised)
{
    const QLocale china(QLocale::Chinese, QLocale::China);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const struct {
        const char* name;
        QLocale locale;
        QString typed;
        QByteArray sent;  // empty: refused
        QString status;
    } cases[] = {
        {"e-mail in capitals with blanks", us, QStringLiteral("  User.Name+Tag@Example.COM "),
         R"({"identifier":"user.name+tag@example.com","locale":"en-US","purpose":"login"})",
         QStringLiteral("验证码已由线上服务发送，请检查邮箱")},
        {"domain without a dot and two letters", us, QStringLiteral("user@example.c"), {},
         QStringLiteral("请输入有效的邮箱地址")},
        {"domain without a dot", us, QStringLiteral("user@localhost"), {}, QStringLiteral("请输入有效的邮箱地址")},
        {"phone outside zh_CN", us, QStringLiteral("+86 (138) 0013-8000"), {}, QStringLiteral("请输入有效的邮箱地址")},
        {"phone with separators under zh_CN", china, QStringLiteral(" +86 (138) 0013-8000 "),
         R"({"identifier":"+8613800138000","locale":"zh-CN","purpose":"login"})",
         QStringLiteral("验证码已由线上服务发送，请检查短信或邮箱")},
        {"5 digits", china, QStringLiteral("12345"), {}, QStringLiteral("请输入有效的邮箱或带国家区号的手机号码")},
        {"6 digits", china, QStringLiteral("123456"), R"({"identifier":"123456","locale":"zh-CN","purpose":"login"})",
         QStringLiteral("验证码已由线上服务发送，请检查短信或邮箱")},
        {"20 digits", china, QString(20, QLatin1Char('9')),
         R"({"identifier":"99999999999999999999","locale":"zh-CN","purpose":"login"})",
         QStringLiteral("验证码已由线上服务发送，请检查短信或邮箱")},
        {"21 digits", china, QString(21, QLatin1Char('9')), {}, QStringLiteral("请输入有效的邮箱或带国家区号的手机号码")},
        {"letters in a number", china, QStringLiteral("13800a38000"), {},
         QStringLiteral("请输入有效的邮箱或带国家区号的手机号码")},
        {"plus sign inside", china, QStringLiteral("86+13800138000"), {},
         QStringLiteral("请输入有效的邮箱或带国家区号的手机号码")},
    };
    // One answer serves every case; the request count taken before each call shows whether that
    // case reached the server.
    fake.answer("/v1/auth/code/send", 200, R"({"expires_in":60})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The default locale decides both which identifiers pass and the locale field of the body,
        // en-US or zh-CN.
        QLocale::setDefault(c.locale);
        const qsizetype before = fake.requestsFor("/v1/auth/code/send").size();
        auto service = makeService();
        const bool sent = service->requestVerificationCode(c.typed);
        EXPECT_EQ(sent, !c.sent.isEmpty());
        if (sent) {
            // While the request is in flight the service is busy and shows the sending text; it
            // changes to the case's status once idle.
            EXPECT_TRUE(service->busy());
            EXPECT_EQ(service->status(), QStringLiteral("正在通过线上服务发送验证码…"));
            ASSERT_TRUE(waitIdle(*service));
            const auto requests = fake.requestsFor("/v1/auth/code/send");
            // Each accepted case must add exactly one request.
            ASSERT_EQ(requests.size(), before + 1);
            EXPECT_EQ(requests.last().body, c.sent);
        }
        EXPECT_EQ(service->status(), c.status);
    }
}

// expires_in is used only as a plain integer: absent, string or fractional values give 60, values
// below 1 become 1 and values above 600 become 600; for example 3600 gives 600 and 45 stays 45.
TEST_F(AccountOperationsTest, CodeCountdownIsClampedAndBlocksNewCodes)
{
    const struct {
        const char* name;
        QByteArray answer;
        int seconds;
    } cases[] = {
        {"absent", "{}", 60},
        {"zero", R"({"expires_in":0})", 1},
        {"negative", R"({"expires_in":-30})", 1},
        {"an hour", R"({"expires_in":3600})", 600},
        {"given as text", R"({"expires_in":"120"})", 60},
        {"fraction", R"({"expires_in":12.5})", 60},
        {"in range", R"({"expires_in":45})", 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.answer("/v1/auth/code/send", 200, c.answer);
        auto service = makeService();
        QSignalSpy spy(service.get(), &AccountService::verificationCodeChanged);
        ASSERT_TRUE(service->requestVerificationCode(QStringLiteral("user@example.com")));
        ASSERT_TRUE(waitIdle(*service));
        EXPECT_EQ(service->verificationExpiresIn(), c.seconds);
        // verificationCodeChanged fires exactly once per accepted code request.
        EXPECT_EQ(spy.count(), 1);
        const QString status = service->status();
        // A second request while the countdown runs returns false and leaves status untouched,
        // even for another identifier.
        EXPECT_FALSE(service->requestVerificationCode(QStringLiteral("other@example.com")));
        EXPECT_EQ(service->status(), status) << "refused silently while the countdown runs";
    }

    // A one-second countdown runs out and lets the next code through.
    fake.answer("/v1/auth/code/send", 200, R"({"expires_in":1})");
    auto service = makeService();
    ASSERT_TRUE(service->requestVerificationCode(QStringLiteral("user@example.com")));
    // Waits until the one-second countdown reaches zero, showing it counts down in real time; only
    // then is a new code accepted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service->busy() && service->verificationExpiresIn() == 0; }, 5000));
    EXPECT_TRUE(service->requestVerificationCode(QStringLiteral("user@example.com")));
    ASSERT_TRUE(waitIdle(*service));

    // A failed code request starts no countdown.
    fake.answer("/v1/auth/code/send", 429, "{}");
    auto refused = makeService();
    ASSERT_TRUE(refused->requestPasswordResetCode(QStringLiteral("user@example.com")));
    EXPECT_EQ(refused->status(), QStringLiteral("正在发送密码重置验证码…"));
    ASSERT_TRUE(waitIdle(*refused));
    EXPECT_EQ(refused->verificationExpiresIn(), 0);
    EXPECT_EQ(refused->status(), QStringLiteral("请求过于频繁，请稍后再试"));
    EXPECT_EQ(fake.requestsFor("/v1/auth/code/send").last().body,
              R"({"identifier":"user@example.com","locale":"zh-CN","purpose":"password_reset"})");
}

// Each case calls one form method on a fresh service. An empty path means the call must return
// false locally with the given status and not become busy; otherwise the request must reach that
// path with the exact body. All four endpoints answer 401, so accepted requests end without a
// session.
TEST_F(AccountOperationsTest, InputRulesOfTheForms)
{
    fake.answer("/v1/auth/login", 401, "{}");
    fake.answer("/v1/auth/register", 401, "{}");
    fake.answer("/v1/auth/password/reset", 401, "{}");
    fake.answer("/v1/auth/code/login", 401, "{}");
    const QString seven = QStringLiteral("1234567");
    const QString eightBlanks(8, QLatin1Char(' '));
    using Call = std::function<bool(AccountService&)>;
    const struct {
        const char* name;
        Call call;
        QByteArray path;  // empty: refused before sending
        QByteArray body;
        QString status;
    } cases[] = {
        {"password sign-in accepts 7 characters",
         [&](AccountService& s) { return s.signInWithPassword(QStringLiteral("A@B.CD"), seven); }, "/v1/auth/login",
         R"({"email":"a@b.cd","password":"1234567","remember":true})", {}},
        {"password sign-in accepts blanks as typed",
         [&](AccountService& s) { return s.signInWithPassword(QStringLiteral("a@b.cd"), QStringLiteral("  ")); },
         "/v1/auth/login", R"({"email":"a@b.cd","password":"  ","remember":true})", {}},
        {"password sign-in needs a password",
         [&](AccountService& s) { return s.signInWithPassword(QStringLiteral("a@b.cd"), QString()); }, {}, {},
         QStringLiteral("请输入有效邮箱和密码")},
        {"registration refuses 7 characters",
         [&](AccountService& s) { return s.registerWithPassword(QStringLiteral("a@b.cd"), seven, QString()); }, {}, {},
         QStringLiteral("注册需要有效邮箱和至少 8 位密码")},
        {"registration takes 8 blanks",
         [&](AccountService& s) {
             // Registration trims the e-mail and display name but keeps eight blanks as the
             // password, which meets the 8-character minimum counted as typed.
             return s.registerWithPassword(QStringLiteral(" A@B.CD"), eightBlanks, QStringLiteral("  Lin  "));
         },
         "/v1/auth/register", R"({"display_name":"Lin","email":"a@b.cd","password":"        "})", {}},
        {"reset refuses 7 characters",
         [&](AccountService& s) { return s.resetPassword(QStringLiteral("a@b.cd"), QStringLiteral("123"), seven); }, {},
         {}, QStringLiteral("请输入有效邮箱、验证码和至少 8 位新密码")},
        {"reset needs a code",
         [&](AccountService& s) { return s.resetPassword(QStringLiteral("a@b.cd"), QStringLiteral(" "), eightBlanks); },
         {}, {}, QStringLiteral("请输入有效邮箱、验证码和至少 8 位新密码")},
        {"reset sends the trimmed code",
         [&](AccountService& s) {
             // The reset code is trimmed to 042 and sent as text, keeping its leading zero.
             return s.resetPassword(QStringLiteral("a@b.cd"), QStringLiteral(" 042 "), QStringLiteral("new pass"));
         },
         "/v1/auth/password/reset", R"({"code":"042","email":"a@b.cd","new_password":"new pass"})", {}},
        {"code sign-in needs a code",
         [&](AccountService& s) { return s.signIn(QStringLiteral("a@b.cd"), QStringLiteral("  ")); }, {}, {},
         QStringLiteral("请输入有效的邮箱/手机号码和验证码")},
        {"code sign-in",
         [&](AccountService& s) { return s.signIn(QStringLiteral("138-0013-8000"), QStringLiteral(" 123456 ")); },
         "/v1/auth/code/login",
         R"({"code":"123456","identifier":"13800138000","locale":"zh-CN","purpose":"login","remember":true})", {}},
        {"reset code only for e-mail",
         [&](AccountService& s) { return s.requestPasswordResetCode(QStringLiteral("13800138000")); }, {}, {},
         QStringLiteral("密码重置仅支持有效邮箱地址")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = makeService();
        // The count is read only for accepted cases so waitForRequest can wait for exactly one
        // more request.
        const qsizetype before = c.path.isEmpty() ? 0 : fake.requestsFor(c.path).size();
        EXPECT_EQ(c.call(*service), !c.path.isEmpty());
        if (c.path.isEmpty()) {
            EXPECT_EQ(service->status(), c.status);
            EXPECT_FALSE(service->busy());
            continue;
        }
        ASSERT_TRUE(fake.waitForRequest(c.path, int(before + 1)));
        EXPECT_EQ(fake.requestsFor(c.path).last().body, c.body);
        ASSERT_TRUE(waitIdle(*service));
    }

    // Busy refuses silently, except the e-mail check of the reset code, which comes first.
    fake.hold("/v1/auth/login");
    auto service = makeService();
    ASSERT_TRUE(service->signInWithPassword(QStringLiteral("a@b.cd"), QStringLiteral("pw")));
    // The held login keeps the service busy for the calls that follow.
    const QString status = service->status();
    EXPECT_FALSE(service->signIn(QStringLiteral("a@b.cd"), QStringLiteral("1")));
    EXPECT_FALSE(service->registerWithPassword(QStringLiteral("x"), QStringLiteral("1"), {}));
    EXPECT_FALSE(service->requestVerificationCode(QStringLiteral("a@b.cd")));
    EXPECT_FALSE(service->refreshSession());
    EXPECT_EQ(service->status(), status);
    EXPECT_FALSE(service->requestPasswordResetCode(QStringLiteral("13800138000")));
    EXPECT_EQ(service->status(), QStringLiteral("密码重置仅支持有效邮箱地址"));

    // Without an address nothing is sent, each form with its own text.
    auto offline = makeService(QString(""));
    EXPECT_FALSE(offline->signInWithPassword(QStringLiteral("a@b.cd"), QStringLiteral("pw")));
    EXPECT_EQ(offline->status(), QStringLiteral("线上账号服务地址未配置，未执行登录"));
    EXPECT_FALSE(offline->registerWithPassword(QStringLiteral("a@b.cd"), QStringLiteral("password"), {}));
    EXPECT_EQ(offline->status(), QStringLiteral("线上账号服务地址未配置，未执行注册"));
    EXPECT_FALSE(offline->resetPassword(QStringLiteral("a@b.cd"), QStringLiteral("1"), QStringLiteral("password")));
    EXPECT_EQ(offline->status(), QStringLiteral("线上账号服务地址未配置，未重置密码"));
    EXPECT_FALSE(offline->requestVerificationCode(QStringLiteral("a@b.cd")));
    EXPECT_EQ(offline->status(), QStringLiteral("线上账号服务地址未配置，未发送验证码"));
}

// signInWithTokens gives the service a session, which a successful reset is expected to end with
// exactly one sessionChanged.
TEST_F(AccountOperationsTest, PasswordResetEndsTheLocalSession)
{
    auto service = makeService();
    signInWithTokens(*service);
    fake.answer("/v1/auth/password/reset", 200, "{}");
    QSignalSpy sessionSpy(service.get(), &AccountService::sessionChanged);
    ASSERT_TRUE(service->resetPassword(QStringLiteral("user@example.com"), QStringLiteral("1"), QStringLiteral("newpass12")));
    EXPECT_EQ(service->status(), QStringLiteral("正在重置密码并撤销旧设备会话…"));
    ASSERT_TRUE(waitIdle(*service));
    EXPECT_FALSE(service->signedIn());
    EXPECT_EQ(service->accessToken(), QString());
    EXPECT_EQ(sessionSpy.count(), 1);
    EXPECT_EQ(service->status(), QStringLiteral("密码已重置，所有旧设备会话已撤销，请使用新密码登录"));
}

TEST_F(AccountOperationsTest, DeviceRegistrationRefusedReadsInTheNewLanguage)
{
    // A code sign-in that returns tokens is followed by device registration using the new access
    // token; a 401 there drops the tokens, so the service ends signed out with one accountChanged
    // signal.
    fake.answer("/v1/auth/code/login", 200, tokensBody("code-access", "code-refresh", R"(,"user":{"email":"u@x.io"})"));
    fake.answer("/v1/devices/register", 401, "{}");
    auto service = makeService();
    QSignalSpy accountSpy(service.get(), &AccountService::accountChanged);
    ASSERT_TRUE(service->signIn(QStringLiteral("u@x.io"), QStringLiteral("123456")));
    EXPECT_EQ(service->status(), QStringLiteral("正在通过线上服务验证账号…"));
    ASSERT_TRUE(waitIdle(*service));
    EXPECT_FALSE(service->signedIn());
    EXPECT_EQ(service->accessToken(), QString());
    EXPECT_EQ(accountSpy.count(), 1) << "the sign-in's tokens were dropped";
    EXPECT_EQ(service->status(), QStringLiteral("设备注册失败：登录信息无效或已过期"));

    const auto registration = fake.requestsFor("/v1/devices/register");
    ASSERT_EQ(registration.size(), 1);
    EXPECT_EQ(registration[0].headers.value("authorization"), "Bearer code-access");
    const QJsonObject body = QJsonDocument::fromJson(registration[0].body).object();
    // The registration body has exactly these four keys, a 64-hex-digit fingerprint and the Qt
    // product type as platform.
    EXPECT_EQ(body.keys(), (QStringList{"app_version", "device_fingerprint", "device_name", "platform"}));
    EXPECT_EQ(body.value("app_version").toString(), QStringLiteral("1.0.1"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(body.value("device_fingerprint").toString()).hasMatch());
    EXPECT_EQ(body.value("platform").toString(), QSysInfo::productType());

    // Installing the translator renders the stored failure again, so statusChanged fires and the
    // status reads in English.
    QSignalSpy statusSpy(service.get(), &AccountService::statusChanged);
    switchToEnglish();
    EXPECT_GE(statusSpy.count(), 1);
    EXPECT_EQ(service->status(), QStringLiteral("Device registration failed: Sign-in data invalid or expired"));
}

TEST_F(AccountOperationsTest, DeviceRegistrationWithoutTokensEndsTheSignIn)
{
    fake.answer("/v1/auth/login", 200, tokensBody("a", "r"));
    // A 200 registration answer that carries only a device id is treated as invalid, and the
    // sign-in it followed is undone.
    fake.answer("/v1/devices/register", 200, R"({"device_id":"d1"})");
    auto service = makeService();
    ASSERT_TRUE(service->signInWithPassword(QStringLiteral("u@x.io"), QStringLiteral("pw")));
    ASSERT_TRUE(waitIdle(*service));
    EXPECT_FALSE(service->signedIn());
    EXPECT_EQ(service->status(), QStringLiteral("设备注册响应无效，请重新登录"));
}

TEST_F(AccountOperationsTest, AccountDeletion)
{
    // Refused while signed out or without an address.
    auto signedOut = makeService();
    EXPECT_FALSE(signedOut->deleteAccount());
    EXPECT_EQ(signedOut->status(), QStringLiteral("请先登录后再删除账号"));
    // A service without a base address has no session either, so it reports the same sign-in-first
    // status.
    auto unconfigured = makeService(QString(""));
    EXPECT_FALSE(unconfigured->deleteAccount());
    EXPECT_EQ(unconfigured->status(), QStringLiteral("请先登录后再删除账号"));

    // A failed deletion leaves everything as it was.
    auto service = makeService();
    signInWithTokens(*service, "delete-access");
    // A 500 with an HTML body leaves the session, e-mail and stored account untouched; a second
    // deleteAccount while the first runs returns false.
    fake.answer("/v1/me", 500, "<html>oops</html>");
    ASSERT_TRUE(service->deleteAccount());
    EXPECT_EQ(service->status(), QStringLiteral("正在永久删除账号…"));
    EXPECT_FALSE(service->deleteAccount()) << "busy";
    ASSERT_TRUE(waitIdle(*service));
    EXPECT_EQ(service->status(), QStringLiteral("账号删除失败：线上账号服务暂时不可用"));
    EXPECT_TRUE(service->signedIn());
    EXPECT_EQ(service->email(), QStringLiteral("user@example.com"));

    // Answered with 204 and no body.
    fake.answer("/v1/me", 204, "");
    QSignalSpy accountSpy(service.get(), &AccountService::accountChanged);
    QSignalSpy sessionSpy(service.get(), &AccountService::sessionChanged);
    ASSERT_TRUE(service->deleteAccount());
    ASSERT_TRUE(waitIdle(*service));
    EXPECT_EQ(service->status(), QStringLiteral("账号及身份信息已永久删除"));
    EXPECT_FALSE(service->signedIn());
    EXPECT_EQ(service->accessToken(), QString());
    EXPECT_EQ(service->email(), QString());
    EXPECT_EQ(service->displayName(), QString());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("account/email")));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("account/displayName")));
    EXPECT_EQ(accountSpy.count(), 1);
    EXPECT_EQ(sessionSpy.count(), 1);
    // The deletion is a DELETE on /v1/me carrying a fixed confirmation body and the session's
    // bearer token.
    const auto deletion = fake.requestsFor("/v1/me").last();
    EXPECT_EQ(deletion.method, "DELETE");
    EXPECT_EQ(deletion.body, R"({"confirmation":"DELETE"})");
    EXPECT_EQ(deletion.headers.value("authorization"), "Bearer delete-access");

    // The deletion's texts keep the language they were made in.
    switchToEnglish();
    EXPECT_EQ(service->status(), QStringLiteral("账号及身份信息已永久删除"));
    // skipLogin sets a new status, which does follow the English catalog.
    service->skipLogin();
    EXPECT_EQ(service->status(),
              QStringLiteral("You chose to continue without an account; files are still processed entirely on this computer"));
}

TEST_F(AccountOperationsTest, SignOutDuringDeletionIgnoresItsAnswer)
{
    auto service = makeService();
    signInWithTokens(*service);
    fake.answer("/v1/me", 204, "");
    // The fake holds the DELETE until release; waiting for heldCount ensures the request reached
    // the fake before signing out, after which the late 204 must change neither status nor busy.
    fake.hold("/v1/me");
    ASSERT_TRUE(service->deleteAccount());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.heldCount() == 1; }, 10000));
    service->signOut();
    const QString signedOut = service->status();
    fake.release("/v1/me");
    // Half a second gives the released answer time to arrive and be ignored.
    QTest::qWait(500);
    EXPECT_EQ(service->status(), signedOut);
    EXPECT_FALSE(service->busy());
}

TEST_F(AccountOperationsTest, FingerprintWithoutMachineIdWritesTheLocalIdOnce)
{
    // With an empty machine id the fingerprint is the SHA-256 hex of a fixed prefix plus a UUID
    // stored once under device/localId; a second service reuses that id and fingerprint, and the
    // raw id does not appear in the fingerprint.
    AccountService::Options options;
    options.baseUrl = fake.baseUrl();
    options.machineId = [] { return QByteArray(); };
    AccountService service(options, nullptr);
    const QString first = service.deviceFingerprint();
    const QByteArray localId = QSettings().value(QStringLiteral("device/localId")).toByteArray();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(QString::fromLatin1(localId))
                    .hasMatch())
        << localId.constData();
    AccountService again(options, nullptr);
    EXPECT_EQ(again.deviceFingerprint(), first);
    EXPECT_EQ(QSettings().value(QStringLiteral("device/localId")).toByteArray(), localId);
    EXPECT_FALSE(first.contains(QString::fromLatin1(localId)));
    EXPECT_EQ(first, QString::fromLatin1(
                         QCryptographicHash::hash("korvel-data-recovery:" + localId, QCryptographicHash::Sha256).toHex()));

    // A machine identifier is used as it is, and no local id is made.
    QSettings().remove(QStringLiteral("device/localId"));
    options.machineId = [] { return QByteArray("machine-42"); };
    AccountService machine(options, nullptr);
    EXPECT_EQ(machine.deviceFingerprint(),
              QString::fromLatin1(
                  QCryptographicHash::hash("korvel-data-recovery:machine-42", QCryptographicHash::Sha256).toHex()));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("device/localId")));
}

}  // namespace
}  // namespace recovery::services
