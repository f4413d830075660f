/*
 * Core of the account client: it holds the service base URL, the tokens, the timers and the
 * remembered email and display name. Every JSON request goes through postJson, which drops any
 * reply sent before m_requestGeneration last changed. A sign-in reply passes finishAuthentication,
 * which applies the tokens in memory and hands over to registerDevice. Token lifetimes arm
 * m_refreshTimer, whose refreshSession trades the refresh token for new ones and persists them
 * through m_credentials. resetSession and signOut clear this state, and a separate health check
 * and the code countdown run beside it.
 */
#include "account_service.h"

#include "network_request_support.h"
#include "service_text.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSysInfo>

#include <limits>

#ifndef KORVEL_ACCOUNT_BASE_URL
// Used by configuredBaseUrl when the build gives no URL. An empty URL has no host, so
// backendConfigured is false and every online operation is refused.
#define KORVEL_ACCOUNT_BASE_URL ""
#endif

namespace recovery::services {

namespace {

// Account requests get a 30-second transfer timeout and at most 256 KiB of parsed body. The health
// check has a 12-second transfer timeout inside a 14-second overall deadline, and reads at most 64
// KiB.
constexpr int kRequestTimeoutMs = 30'000;
constexpr qint64 kJsonLimit = 262'144;
constexpr int kHealthTimeoutMs = 12'000;
constexpr int kHealthDeadlineMs = 14'000;
constexpr qint64 kHealthLimit = 65'536;
// Token lifetime in seconds assumed when a reply has no numeric expires_in. refreshDelayMs turns
// it into a refresh after 840 seconds.
constexpr qint64 kDefaultExpiresIn = 900;

// These must match the keys in account_operations.cpp, which writes them after device
// registration.
const char kEmailKey[] = "account/email";
const char kDisplayNameKey[] = "account/displayName";

bool successful(int status)
{
    return status >= 200 && status <= 299;
}

// Anything that is not a JSON object (invalid JSON, an array or an empty body) becomes an empty
// object, so callers see absent fields rather than an error.
QJsonObject objectOf(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    return document.isObject() ? document.object() : QJsonObject();
}

// "expires_in" as an integer, or the fallback when absent or not a whole number.
qint64 integerOr(const QJsonValue& value, qint64 fallback)
{
    return value.isDouble() ? value.toInteger(fallback) : fallback;
}

}  // namespace

QString AccountService::configuredBaseUrl()
{
    return QStringLiteral(KORVEL_ACCOUNT_BASE_URL);
}

QString AccountService::googleAuthorizationHost()
{
    return QStringLiteral("accounts.google.com");
}

AccountService::AccountService(QObject* parent) : AccountService(Options(), parent)
{
}

AccountService::AccountService(Options options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    if (m_options.baseUrl.isNull())
        m_options.baseUrl = configuredBaseUrl();
    if (!m_options.machineId)
        m_options.machineId = [] { return QSysInfo::machineUniqueId(); };

    // The observer goes on the application object only when this service lives on the
    // application's thread. Its callback re-emits statusChanged.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && thread() == app->thread()) {
        auto* observer = new UiLanguageObserver(this, [this] { emit statusChanged(); });
        app->installEventFilter(observer);
    }

    QString base = m_options.baseUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    m_baseUrl = QUrl(base, QUrl::TolerantMode);

    // Redirects are not followed automatically, so a request stays on the configured URL.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    QSettings settings;
    m_email = settings.value(QLatin1String(kEmailKey)).toString();
    m_displayName = settings.value(QLatin1String(kDisplayNameKey)).toString();

    // m_refreshTimer fires once per token lifetime, and the countdown ticks every second while a
    // code countdown runs. The OAuth wait timer is single-shot with Options::oauthWaitMs, and the
    // watchdog ticks every second.
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &AccountService::refreshSession);
    m_countdownTimer.setInterval(1000);
    connect(&m_countdownTimer, &QTimer::timeout, this, &AccountService::countdownTick);
    m_oauthWaitTimer.setSingleShot(true);
    m_oauthWaitTimer.setInterval(m_options.oauthWaitMs);
    connect(&m_oauthWaitTimer, &QTimer::timeout, this, &AccountService::oauthWaitTimedOut);
    m_listenerWatchdog.setInterval(1000);
    connect(&m_listenerWatchdog, &QTimer::timeout, this, &AccountService::watchdogTick);

    connect(&m_listener, &QTcpServer::newConnection, this, &AccountService::handleOAuthConnection);
    connect(&m_listener, &QTcpServer::acceptError, this, &AccountService::listenerAcceptError);

    // A refresh token stored by an earlier run starts a refresh once the event loop runs, after
    // the constructor has returned and callers have connected their signals.
    if (backendConfigured()) {
        m_refreshToken = m_credentials.loadRefreshToken();
        if (!m_refreshToken.isEmpty())
            QTimer::singleShot(0, this, &AccountService::refreshSession);
    }
}

AccountService::~AccountService()
{
    // Replies still on their way die with the network manager; none may call back into a half-destroyed
    // service meanwhile.
    const QList<QNetworkReply*> replies = m_network.findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        reply->disconnect(this);
    const QList<QTcpSocket*> sockets = m_listener.findChildren<QTcpSocket*>();
    for (QTcpSocket* socket : sockets)
        socket->disconnect(this);
}

// Uses the runtime class name as translation context. The static responseError has to use
// staticMetaObject instead.
UiText AccountService::statusText(const char* source) const
{
    return UiText::translated(metaObject()->className(), source);
}

// Sent with a hyphen, so zh_CN becomes zh-CN.
QString AccountService::locale()
{
    return QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-'));
}

bool AccountService::backendConfigured() const
{
    return m_baseUrl.isValid() && !m_baseUrl.host(QUrl::FullyDecoded).isEmpty() && m_baseUrl.userInfo().isEmpty()
        && !m_baseUrl.hasQuery() && !m_baseUrl.hasFragment() && m_baseUrl.scheme() == QLatin1String("https");
}

QUrl AccountService::endpoint(const QString& path) const
{
    return QUrl(m_baseUrl.toString() + path, QUrl::TolerantMode);
}

// Sends body as compact JSON and calls callback at most once with a status and an object. If
// signOut has bumped the generation since sending, the reply is only freed and the callback never
// runs, so a late answer cannot restore a session. A transport failure forces status 0 and stores
// the network message under message. The bearer header is added only when asked for and a token
// exists.
void AccountService::postJson(const QString& path, const QJsonObject& body, Callback callback, bool bearer)
{
    QNetworkRequest request(endpoint(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(kRequestTimeoutMs);
    if (bearer && !m_accessToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_accessToken.toUtf8());
    QNetworkReply* reply = m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    const qint64 generation = m_requestGeneration;
    guardNetworkReply(reply, kRequestTimeoutMs, kJsonLimit);
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation, callback = std::move(callback)] {
        if (generation != m_requestGeneration) {
            reply->deleteLater();
            return;
        }
        int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QJsonObject answer = objectOf(reply->read(kJsonLimit));
        if (transportFailed(reply)) {
            answer.insert(QStringLiteral("message"), networkFailureMessage(reply));
            status = 0;
        }
        reply->deleteLater();
        if (callback)
            callback(status, answer);
    });
}

// A non-empty server message wins over the status mapping. Status 0 stands for a transport
// failure. 401, 404 and 429 get their own texts, and every other status gets the generic one.
UiText AccountService::responseError(int status, const QJsonObject& body)
{
    const QJsonValue message = body.value(QStringLiteral("message"));
    if (message.isString() && !message.toString().isEmpty())
        return UiText(message.toString());
    const char* context = staticMetaObject.className();
    switch (status) {
    case 0:
        return UiText::translated(context, "网络请求失败");
    case 404:
        return UiText::translated(context, "线上账号服务暂未部署此功能");
    case 429:
        return UiText::translated(context, "请求过于频繁，请稍后再试");
    case 401:
        return UiText::translated(context, "登录信息无效或已过期");
    default:
        return UiText::translated(context, "线上账号服务暂时不可用");
    }
}

// The text is always stored, but statusChanged is emitted only when the rendered string differs,
// so repeating a message does not notify again.
void AccountService::setStatus(const UiText& text)
{
    const bool changed = text.toString() != m_status.toString();
    m_status = text;
    if (changed)
        emit statusChanged();
}

void AccountService::setBusy(bool value)
{
    if (m_busy == value)
        return;
    m_busy = value;
    emit busyChanged();
}

// Refreshes 60 seconds before expiry, but never sooner than 30 seconds: 900 gives 840000 ms, 75
// gives 30000 (15 raised to 30), and 10 gives 30000. The seconds are capped at INT_MAX/1000 before
// multiplying, so the int result cannot overflow.
int AccountService::refreshDelayMs(qint64 expiresIn)
{
    const qint64 seconds = std::max<qint64>(expiresIn < 60 ? 0 : expiresIn - 60, 30);
    constexpr qint64 most = std::numeric_limits<int>::max();
    return int(std::min(seconds, most / 1000) * 1000);
}

// Tokens are read from a nested tokens object, or from the body itself when that object is missing
// or empty. Both tokens must be non-empty, or nothing changes and the result is false. On success
// the refresh timer is armed again. With persist, a failed save still returns true but sets
// m_persistFailed and a warning status.
bool AccountService::applyTokens(const QJsonObject& body, bool persist)
{
    m_persistFailed = false;
    QJsonObject tokens = body.value(QStringLiteral("tokens")).toObject();
    if (tokens.isEmpty())
        tokens = body;
    const QString access = tokens.value(QStringLiteral("access_token")).toString();
    const QString refresh = tokens.value(QStringLiteral("refresh_token")).toString();
    if (access.isEmpty() || refresh.isEmpty())
        return false;
    m_accessToken = access;
    m_refreshToken = refresh;
    m_refreshTimer.start(refreshDelayMs(integerOr(tokens.value(QStringLiteral("expires_in")), kDefaultExpiresIn)));
    if (persist && !m_credentials.saveRefreshToken(m_refreshToken)) {
        m_persistFailed = true;
        setStatus(statusText("已登录，但当前系统不支持安全的持久会话存储"));
    }
    return true;
}

// Keeps the previous email when the reply has none. The display name falls back to the email when
// it is missing or empty.
void AccountService::applyUser(const QJsonObject& user)
{
    const QJsonValue email = user.value(QStringLiteral("email"));
    if (email.isString())
        m_email = email.toString();
    m_displayName = user.value(QStringLiteral("display_name")).toString();
    if (m_displayName.isEmpty())
        m_displayName = m_email;
}

// Shared reply handler of the three sign-ins. A failure clears busy and the session. Success keeps
// busy set, applies the tokens without persisting them and hands over to registerDevice, whose
// reply decides whether the user becomes signed in.
void AccountService::finishAuthentication(int status, const QJsonObject& body)
{
    if (!successful(status)) {
        setBusy(false);
        resetSession(true);
        setStatus(responseError(status, body));
        return;
    }
    if (!applyTokens(body, false)) {
        setBusy(false);
        resetSession(true);
        setStatus(statusText("登录响应缺少有效令牌"));
        return;
    }
    applyUser(body.value(QStringLiteral("user")).toObject());
    registerDevice();
}

// Also clears the stored credentials. With notify false, the caller emits the signals itself after
// clearing more state. With true, the signals fire only when something had been set.
void AccountService::resetSession(bool notify)
{
    m_refreshTimer.stop();
    const bool changed = m_signedIn || !m_accessToken.isEmpty() || !m_refreshToken.isEmpty();
    m_signedIn = false;
    m_accessToken.clear();
    m_refreshToken.clear();
    m_credentials.clear();
    if (notify && changed) {
        emit accountChanged();
        emit sessionChanged();
    }
}

// Called by the timer, the constructor or a caller. It falls back to the stored token when none is
// in memory. It returns false without sending while busy, so a refresh due during a sign-in is
// skipped this round.
bool AccountService::refreshSession()
{
    if (m_busy || !backendConfigured())
        return false;
    if (m_refreshToken.isEmpty())
        m_refreshToken = m_credentials.loadRefreshToken();
    if (m_refreshToken.isEmpty())
        return false;
    setBusy(true);
    setStatus(statusText("正在恢复安全会话…"));
    const QJsonObject body{{QStringLiteral("refresh_token"), m_refreshToken}};
    postJson(
        QStringLiteral("/v1/auth/refresh"), body,
        [this](int status, const QJsonObject& answer) {
            setBusy(false);
            if (status == 0) {
                // The service could not be reached (no network, time-out): that says nothing about the
                // session, so the stored refresh token stays and the refresh is tried again later.
                setStatus(responseError(status, answer));
                // Options::offlineRetryMs sets the retry wait, and negative values become 0.
                m_refreshTimer.start(std::max(0, m_options.offlineRetryMs));
                return;
            }
            // Any non-zero failure status means the service answered and rejected the token, so
            // the session ends.
            if (!successful(status)) {
                resetSession(true);
                setStatus(responseError(status, answer));
                return;
            }
            if (!applyTokens(answer, true)) {
                resetSession(true);
                setStatus(statusText("会话刷新响应无效，请重新登录"));
                return;
            }
            // accountChanged fires only on the change to signed in. sessionChanged fires on every
            // successful refresh, because the tokens have changed.
            const bool wasSignedIn = m_signedIn;
            m_signedIn = true;
            if (!wasSignedIn)
                emit accountChanged();
            emit sessionChanged();
            if (!m_persistFailed)
                setStatus(statusText("账号会话已恢复"));
        },
        false);
    return true;
}

// Bumping m_requestGeneration first discards every reply still in flight, including a pending
// sign-in or refresh, so none can restore the session afterwards. The logout request is sent with
// the current access token before resetSession clears it, and its reply is ignored.
void AccountService::signOut()
{
    ++m_requestGeneration;
    setBusy(false);
    if (m_oauthPending) {
        ++m_requestGeneration;
        clearOAuthState(true);
        setStatus(statusText("已取消 Google 登录"));
    }
    if (!m_accessToken.isEmpty() && backendConfigured())
        postJson(QStringLiteral("/v1/auth/logout"), QJsonObject(), [](int, const QJsonObject&) {}, true);
    resetSession(true);
    m_email.clear();
    m_displayName.clear();
    QSettings settings;
    settings.remove(QLatin1String(kEmailKey));
    settings.remove(QLatin1String(kDisplayNameKey));
    emit accountChanged();
    setStatus(statusText("已退出登录；扫描、预览和恢复仍可正常使用"));
}

// Has its own busy flag, separate from m_busy and the request generation, so only one check runs
// at a time. It is a GET of /healthz with cookies and authentication reuse under manual control.
// It passes only for HTTP 200 with ok true and the expected service name in the body.
bool AccountService::checkConnection()
{
    if (m_connectionCheckBusy || !backendConfigured())
        return false;
    const QString host = m_baseUrl.host(QUrl::FullyDecoded);
    m_connectionCheckBusy = true;
    m_connectionStatus = trRecovery("正在检查 %1 的 HTTPS 与账号服务，不发送验证码或账号信息…").arg(host);
    emit connectionCheckChanged();

    QNetworkRequest request(endpoint(QStringLiteral("/healthz")));
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(kHealthTimeoutMs);
    QNetworkReply* reply = m_network.get(request);
    guardNetworkReply(reply, kHealthDeadlineMs, kHealthLimit);
    connect(reply, &QNetworkReply::finished, this, [this, reply, host] {
        m_connectionCheckBusy = false;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonObject body = objectOf(reply->read(kHealthLimit));
        if (transportFailed(reply)) {
            m_connectionStatus = networkFailureMessage(reply);
        } else if (status == 200 && body.value(QStringLiteral("ok")) == QJsonValue(true)
                   && body.value(QStringLiteral("service")) == QJsonValue(QStringLiteral("korvel-server"))) {
            m_connectionStatus =
                trRecovery("账号服务连接正常（%1）。健康检查通过；短信、邮件投递和 Google 授权仍需在登录时确认。")
                    .arg(host);
        } else {
            m_connectionStatus =
                trRecovery("已收到 %1 的 HTTP %2 响应，但账号健康检查未通过。请核对服务地址及反向代理配置。")
                    .arg(host, QString::number(status));
        }
        reply->deleteLater();
        emit connectionCheckChanged();
    });
    return true;
}

// Called every second by m_countdownTimer. When the count reaches zero, or was already zero, the
// timer stops and one last signal is sent, after which beginCodeRequest accepts requests again.
// Starting from 2, the first tick gives 1 and returns, and the second gives 0 and stops.
void AccountService::countdownTick()
{
    if (m_verificationExpiresIn > 0) {
        --m_verificationExpiresIn;
        if (m_verificationExpiresIn > 0) {
            emit verificationCodeChanged();
            return;
        }
    }
    m_countdownTimer.stop();
    emit verificationCodeChanged();
}

}  // namespace recovery::services
