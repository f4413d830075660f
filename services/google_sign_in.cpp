// Google sign-in: the account service runs the authorisation-code exchange with PKCE; this side checks
// the authorisation address it hands out, opens it in the system browser and receives the browser's
// redirect on a listener bound to 127.0.0.1. Nothing but the exact redirect carrying the state of this
// flow is accepted, so no other local program can finish or steal the sign-in; anything else on the
// listener ends the flow.
#include "account_service.h"

#include "service_text.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QUrlQuery>

#include <memory>

namespace recovery::services {

namespace {

// The exact path the browser's redirect must carry; startGoogleSignIn also appends it to the
// redirect address it sends to the service.
const QString kCallbackPath = QStringLiteral("/oauth/google/callback");
// Bytes one browser connection may buffer before the flow is ended, so a client on the listener
// cannot make it hold an unbounded request.
constexpr qsizetype kMaxBrowserRequest = 16'384;
constexpr qsizetype kMaxOAuthCode = 4'096;
// A 32-byte SHA-256 digest is 256 bits, which is 43 base64url characters at 6 bits each (256 / 6
// rounds up to 43) once padding is left off.
constexpr int kChallengeLength = 43;

// Any 2xx code counts as success: 204 passes, while 199 and 300 do not.
bool successful(int status)
{
    return status >= 200 && status <= 299;
}

// The first query item with that name, fully decoded; an absent item reads as an empty string.
QString queryValue(const QUrl& url, const QString& name)
{
    return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
}

// The unpadded base64url form of a SHA-256 digest.
bool validChallenge(const QString& challenge)
{
    if (challenge.size() != kChallengeLength)
        return false;
    // Only the 64 base64url characters pass, so the '+', '/' and '=' of padded standard base64 are
    // refused.
    for (const QChar c : challenge) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_'
            || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Used to refuse an authorisation code that contains any whitespace.
bool containsSpace(const QString& text)
{
    for (const QChar c : text) {
        if (c.isSpace())
            return true;
    }
    return false;
}

// Google's error value as shown to the user: only printable characters, cut to a sane length, so a
// request on the listener cannot flood or garble the status line.
QString shownOAuthError(const QString& value)
{
    QString shown;
    for (const QChar c : value) {
        if (c.isPrint())
            shown += c;
    }
    // The length is counted after filtering, so dropped control characters do not use it up; a
    // longer value keeps kShownOAuthErrorLength characters plus an ellipsis.
    if (shown.size() > AccountService::kShownOAuthErrorLength)
        shown = shown.left(AccountService::kShownOAuthErrorLength) + QChar(0x2026);
    return shown;
}

// Several pieces, each translated by itself, shown one after the other.
UiText joinedTexts(std::initializer_list<UiText> pieces)
{
    // For two pieces the pattern is "%1%2". Each arg fills the lowest remaining marker, so the
    // pieces land in order and each is still looked up again when the text is read.
    QString pattern;
    for (size_t i = 1; i <= pieces.size(); ++i)
        pattern += QLatin1Char('%') + QString::number(i);
    UiText text(pattern);
    for (const UiText& piece : pieces)
        text = text.arg(piece);
    return text;
}

}  // namespace

// The page the browser receives whether or not the redirect was accepted. The length header counts
// the UTF-8 bytes of the finished page, so translated multibyte wording is measured correctly.
// "no-store" and "close" keep the browser from caching the page or reusing the connection.
QByteArray AccountService::browserResponse(bool success)
{
    const QByteArray title = (success ? trRecovery("Korvel 授权已返回") : trRecovery("Korvel 登录失败")).toUtf8();
    const QByteArray message =
        (success ? trRecovery("授权已返回 Korvel，可以关闭此窗口。") : trRecovery("授权未完成，请返回 Korvel 重试。"))
            .toUtf8();
    const QByteArray page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title
        + "</title><style>body{font-family:system-ui;margin:48px;color:#202725}"
          ".card{max-width:540px;padding:28px;border:1px solid #dfe4e1;border-radius:14px}</style></head>"
          "<body><div class=\"card\"><h1>"
        + title + "</h1><p>" + message + "</p></div></body></html>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
           "Connection: close\r\nContent-Length: "
        + QByteArray::number(page.size()) + "\r\n\r\n" + page;
}

// Emits only on a real change, so repeated clears do not notify the interface again.
void AccountService::setOAuthPending(bool pending)
{
    if (m_oauthPending == pending)
        return;
    m_oauthPending = pending;
    emit oauthPendingChanged();
}

// Binds to the loopback address only, bypassing any proxy. Port 0 lets the system choose a free
// port, and serverPort reports the port actually bound. A result of 0 counts as failure.
bool AccountService::listenForOAuthCallback(quint16 port)
{
    m_listener.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    if (!m_listener.listen(QHostAddress(QHostAddress::LocalHost), port))
        return false;
    m_listenerPort = m_listener.serverPort();
    return m_listenerPort != 0;
}

bool AccountService::startGoogleSignIn()
{
    if (m_busy)
        return false;
    if (!backendConfigured()) {
        setStatus(statusText("线上账号服务地址未配置，未发起 Google 登录"));
        return false;
    }
    m_listener.close();
    m_listenerPort = 0;
    if (!listenForOAuthCallback(0)) {
        setStatus(statusText("无法建立安全的本机登录回调，请检查防火墙后重试"));
        return false;
    }
    m_redirectUri = QStringLiteral("http://127.0.0.1:%1%2").arg(m_listenerPort).arg(kCallbackPath);
    setBusy(true);
    setOAuthPending(true);
    // While the flow is pending, the watchdog rebinds the listener if it stops listening (see
    // watchdogTick).
    m_listenerWatchdog.start();
    setStatus(statusText("正在连接 Google 线上登录…"));
    const QJsonObject body{{QStringLiteral("locale"), locale()},
                           {QStringLiteral("redirect_uri"), m_redirectUri},
                           {QStringLiteral("next"), QStringLiteral("/desktop")}};
    postJson(QStringLiteral("/v1/auth/oauth/google/start"), body,
             [this](int status, const QJsonObject& answer) { googleStartAnswered(status, answer); }, false);
    return true;
}

// Every condition must hold: https, the host googleAuthorizationHost names (case-insensitive), the
// exact path, a state starting with "v2." that the URL itself echoes, a code response type, our
// own redirect address, and an S256 challenge of valid form. A URL without a challenge is
// therefore refused.
bool AccountService::acceptableAuthorizationUrl(const QUrl& url, const QString& state) const
{
    return url.isValid() && url.scheme() == QLatin1String("https")
        && url.host().compare(googleAuthorizationHost(), Qt::CaseInsensitive) == 0
        && url.path(QUrl::FullyDecoded) == QLatin1String("/o/oauth2/v2/auth")
        && state.startsWith(QLatin1String("v2.")) && queryValue(url, QStringLiteral("response_type")) == QLatin1String("code")
        && queryValue(url, QStringLiteral("state")) == state
        && queryValue(url, QStringLiteral("redirect_uri")) == m_redirectUri
        && queryValue(url, QStringLiteral("code_challenge_method")) == QLatin1String("S256")
        && validChallenge(queryValue(url, QStringLiteral("code_challenge")));
}

void AccountService::googleStartAnswered(int status, const QJsonObject& body)
{
    if (!successful(status)) {
        clearOAuthState(true);
        setStatus(responseError(status, body));
        return;
    }
    // Parsed in tolerant mode; an address that still fails to parse is invalid and is refused by
    // the check below.
    const QUrl url(body.value(QStringLiteral("auth_url")).toString(), QUrl::TolerantMode);
    const QString state = body.value(QStringLiteral("state")).toString();
    if (!acceptableAuthorizationUrl(url, state)) {
        clearOAuthState(true);
        setStatus(joinedTexts({statusText("线上 Google 登录服务尚未升级到安全版本（PKCE），已停止授权；"),
                               statusText("请部署最新认证服务后重试")}));
        return;
    }
    // Stored only after the checks pass, so the redirect is later compared with a state that the
    // checked address itself carried.
    m_expectedState = state;
    // The wait timer starts before the browser opens; when it fires, oauthWaitTimedOut ends the
    // flow.
    m_oauthWaitTimer.start();
    if (QDesktopServices::openUrl(url)) {
        setStatus(statusText("请在系统浏览器完成 Google 登录；本窗口会自动接收结果"));
    } else {
        clearOAuthState(true);
        setStatus(statusText("无法打开系统浏览器完成 Google 登录"));
    }
}

// Each accepted socket gets its own buffer, shared with its readyRead handler, and deletes itself
// once disconnected. The handler's context is the socket, so the handler goes with it.
void AccountService::handleOAuthConnection()
{
    while (QTcpSocket* socket = m_listener.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] { readOAuthRequest(socket, *buffer); });
    }
}

// Data arriving while no flow is pending is dropped. Reads accumulate until the blank line ending
// the headers. More than 16,384 bytes ends the flow, and any body after the headers is ignored.
void AccountService::readOAuthRequest(QTcpSocket* socket, QByteArray& buffer)
{
    if (!m_oauthPending) {
        socket->disconnectFromHost();
        return;
    }
    buffer += socket->readAll();
    if (buffer.size() > kMaxBrowserRequest) {
        socket->write(browserResponse(false));
        socket->disconnectFromHost();
        clearOAuthState(true);
        setStatus(statusText("Google 登录回调数据异常，请重试"));
        return;
    }
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    // The request line, e.g. "GET /oauth/google/callback?code=x&state=y HTTP/1.1", splits on
    // spaces into method, target and protocol; anything other than exactly three pieces is
    // refused.
    const QList<QByteArray> pieces = buffer.left(buffer.indexOf("\r\n")).split(' ');
    const QUrl target = QUrl::fromEncoded(pieces.value(1), QUrl::TolerantMode);
    const QString code = queryValue(target, QStringLiteral("code"));
    const QString state = queryValue(target, QStringLiteral("state"));
    const QString error = queryValue(target, QStringLiteral("error"));
    const QByteArray protocol = pieces.value(2);
    const bool accepted = pieces.size() == 3 && pieces[0] == "GET"
        && (protocol == "HTTP/1.1" || protocol == "HTTP/1.0") && target.path(QUrl::FullyDecoded) == kCallbackPath
        && error.isEmpty() && !code.isEmpty() && code.size() <= kMaxOAuthCode && !containsSpace(code)
        && !state.isEmpty() && state == m_expectedState;

    // The page is sent in either case and flushed before disconnecting, so the browser still
    // receives it.
    socket->write(browserResponse(accepted));
    socket->flush();
    socket->disconnectFromHost();
    if (accepted) {
        completeGoogleSignIn(code, state);
        return;
    }
    // Any refused request ends the flow; a stray local request cannot leave it waiting.
    clearOAuthState(true);
    if (!error.isEmpty())
        setStatus(statusText("Google 未完成授权：%1").arg(shownOAuthError(error)));
    else
        setStatus(statusText("Google 登录状态校验失败，请重新发起"));
}

void AccountService::completeGoogleSignIn(const QString& code, const QString& state)
{
    m_oauthWaitTimer.stop();
    m_listenerWatchdog.stop();
    // Kept before clearing because the code exchange must present the same redirect address that
    // the authorisation used.
    const QString redirectUri = m_redirectUri;
    m_expectedState.clear();
    m_redirectUri.clear();
    setOAuthPending(false);
    // The browser may still be finishing its connection; the listener goes a moment later, unless a new
    // sign-in already uses it.
    QTimer::singleShot(1000, this, [this] {
        if (!m_oauthPending) {
            m_listener.close();
            m_listenerPort = 0;
        }
    });
    setStatus(statusText("Google 授权成功，正在建立 Korvel 会话…"));
    const QJsonObject body{{QStringLiteral("code"), code},
                           {QStringLiteral("state"), state},
                           {QStringLiteral("redirect_uri"), redirectUri}};
    postJson(
        QStringLiteral("/v1/auth/oauth/google/callback"), body,
        [this](int status, const QJsonObject& answer) {
            // Only a failed answer carrying the code oauth_exchange_failed gets its own message
            // here; every other answer goes to finishAuthentication.
            if (!successful(status) && answer.value(QStringLiteral("code")).toString() == QLatin1String("oauth_exchange_failed")) {
                setBusy(false);
                resetSession(true);
                setStatus(joinedTexts({statusText("Google 已完成授权，但线上服务未能建立会话。授权码可能已过期，"),
                                       statusText("或生产环境的 OAuth 客户端配置不一致；请重新发起登录，"),
                                       statusText("若仍失败请检查线上认证服务版本与 Google 凭据")}));
                return;
            }
            finishAuthentication(status, answer);
        },
        false);
}

void AccountService::cancelOAuth()
{
    // Acts only while a flow is pending.
    if (!m_oauthPending)
        return;
    ++m_requestGeneration;
    clearOAuthState(true);
    setStatus(statusText("已取消 Google 登录"));
}

// Undoes every part of a flow: the timers, the listener and its port, the state, the redirect
// address and the pending flag. Every caller shown passes true.
void AccountService::clearOAuthState(bool releaseBusy)
{
    m_oauthWaitTimer.stop();
    m_listenerWatchdog.stop();
    m_listener.close();
    m_listenerPort = 0;
    m_expectedState.clear();
    m_redirectUri.clear();
    setOAuthPending(false);
    if (releaseBusy)
        setBusy(false);
}

void AccountService::oauthWaitTimedOut()
{
    clearOAuthState(true);
    setStatus(statusText("Google 登录等待超时，请重新发起登录"));
}

void AccountService::watchdogTick()
{
    // Acts only when a flow is pending, a port was assigned and the listener has stopped
    // listening. It rebinds that same port because the redirect address already names it; if that
    // fails, the flow ends.
    if (!m_oauthPending || m_listenerPort == 0 || m_listener.isListening())
        return;
    if (!listenForOAuthCallback(m_listenerPort)) {
        clearOAuthState(true);
        setStatus(statusText("本机 Google 登录回调已中断且无法恢复，请重新发起登录"));
    }
}

void AccountService::listenerAcceptError()
{
    // Only reports the problem; the flow stays open.
    if (m_oauthPending)
        setStatus(statusText("本机 Google 登录回调暂时异常，正在自动恢复…"));
}

}  // namespace recovery::services
