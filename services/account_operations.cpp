// The user-facing account operations: one-time codes, the three sign-ins, password reset, deletion and
// the device registration that completes every sign-in.
#include "account_service.h"

#include "network_request_support.h"
#include "service_text.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QUuid>

namespace recovery::services {

namespace {

// Each request gets a 30-second transfer timeout, which is also the deadline given to
// guardNetworkReply. At most 256 KiB of a reply body is read and parsed as JSON.
constexpr int kRequestTimeoutMs = 30'000;
constexpr qint64 kJsonLimit = 262'144;
// Countdown in seconds after a code is sent. kCountdownDefault is used when the reply has no
// numeric expires_in, and kCountdownMax caps a larger server value, so expires_in 3600 gives 600
// ticks.
constexpr qint64 kCountdownDefault = 60;
constexpr qint64 kCountdownMax = 600;

// These are the same QSettings keys as in account_service.cpp, which reads them at construction
// and removes them on sign-out, so the two copies must stay equal.
const char kEmailKey[] = "account/email";
const char kDisplayNameKey[] = "account/displayName";
// Holds a random UUID created once when Options supplies no machine id, so the fingerprint stays
// the same across runs.
const char kLocalIdKey[] = "device/localId";
// Fixed product prefix of the device fingerprint: 21 ASCII characters ending with ":".
const char kFingerprintPrefix[] = "korvel-data-recovery:";
// sizeof counts the terminating NUL, hence the minus one.
static_assert(sizeof(kFingerprintPrefix) - 1 == 21);

// Any 2xx status counts as success. postJson reports a transport failure as status 0, so it never
// passes.
bool successful(int status)
{
    return status >= 200 && status <= 299;
}

const QRegularExpression& emailPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9._%+\\-]+@[A-Z0-9.\\-]+\\.[A-Z]{2,}$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// An optional leading + and then 6 to 20 digits. It is applied to the normalized form, so "+1
// (555) 123-4567" becomes "+15551234567" (11 digits) and matches.
const QRegularExpression& phonePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\+?[0-9]{6,20}$"));
    return pattern;
}

// The email form sent to the password endpoints. Unlike normalizedIdentifier, it lower-cases
// whether or not an @ is present.
QString lowerEmail(const QString& email)
{
    return email.trimmed().toLower();
}

}  // namespace

// Phone-number sign-in is offered only when the default QLocale name is exactly zh_CN. Under any
// other locale, only emails pass validIdentifier.
bool AccountService::phoneCodeLoginAvailable() const
{
    return QLocale().name() == QLatin1String("zh_CN");
}

bool AccountService::validEmail(const QString& text) const
{
    return emailPattern().match(text.trimmed()).hasMatch();
}

// An email is accepted under any locale. A phone number is accepted only when
// phoneCodeLoginAvailable is true, and it is checked after normalization.
bool AccountService::validIdentifier(const QString& text) const
{
    if (validEmail(text))
        return true;
    return phoneCodeLoginAvailable() && phonePattern().match(normalizedIdentifier(text)).hasMatch();
}

// Text containing @ is treated as an email and only lower-cased. Anything else loses whitespace,
// hyphens and parentheses, so " (555) 12-34 " becomes "5551234". Blank input gives an empty
// string.
QString AccountService::normalizedIdentifier(const QString& text) const
{
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty() && trimmed.contains(QLatin1Char('@')))
        return trimmed.toLower();
    static const QRegularExpression separators(QStringLiteral("[\\s\\-()]"));
    return QString(trimmed).remove(separators);
}

// Shared by the login and password-reset code requests. It refuses while any request is busy or
// while the previous code's countdown is above zero, so a new code cannot be requested until
// countdownTick reaches zero. True only means the request was sent; the outcome arrives in the
// callback.
bool AccountService::beginCodeRequest(const QString& identifier, const QString& purpose)
{
    if (m_busy || m_verificationExpiresIn > 0)
        return false;
    if (!validIdentifier(identifier)) {
        setStatus(phoneCodeLoginAvailable() ? statusText("请输入有效的邮箱或带国家区号的手机号码") : statusText("请输入有效的邮箱地址"));
        return false;
    }
    if (!backendConfigured()) {
        setStatus(statusText("线上账号服务地址未配置，未发送验证码"));
        return false;
    }
    setBusy(true);
    setStatus(purpose == QLatin1String("password_reset") ? statusText("正在发送密码重置验证码…")
                                                         : statusText("正在通过线上服务发送验证码…"));
    // Decided before sending, so the callback can pick its message without validating again. A
    // phone number gives false.
    const bool email = validEmail(identifier);
    const QJsonObject body{{QStringLiteral("identifier"), normalizedIdentifier(identifier)},
                           {QStringLiteral("purpose"), purpose},
                           {QStringLiteral("locale"), locale()}};
    // Sent without a bearer token. On success the countdown is clamped to 1..600 seconds:
    // expires_in 0 gives 1, 90 gives 90, and a missing or non-numeric value gives 60.
    // m_countdownTimer then lowers it once a second.
    postJson(
        QStringLiteral("/v1/auth/code/send"), body,
        [this, email](int status, const QJsonObject& answer) {
            setBusy(false);
            if (!successful(status)) {
                setStatus(responseError(status, answer));
                return;
            }
            const QJsonValue expires = answer.value(QStringLiteral("expires_in"));
            const qint64 seconds = expires.isDouble() ? expires.toInteger(kCountdownDefault) : kCountdownDefault;
            m_verificationExpiresIn = int(std::clamp<qint64>(seconds, 1, kCountdownMax));
            m_countdownTimer.start();
            emit verificationCodeChanged();
            setStatus(email ? statusText("验证码已由线上服务发送，请检查邮箱") : statusText("验证码已由线上服务发送，请检查短信或邮箱"));
        },
        false);
    return true;
}

bool AccountService::requestVerificationCode(const QString& identifier)
{
    return beginCodeRequest(identifier, QStringLiteral("login"));
}

// Reset codes go by email only, so phone identifiers are rejected here, before the shared checks,
// even under zh_CN.
bool AccountService::requestPasswordResetCode(const QString& email)
{
    if (!validEmail(email)) {
        setStatus(statusText("密码重置仅支持有效邮箱地址"));
        return false;
    }
    return beginCodeRequest(email, QStringLiteral("password_reset"));
}

// The code is trimmed both for the emptiness check and in the body. finishAuthentication takes the
// reply and, on success, leaves the service busy until registerDevice's reply arrives.
bool AccountService::signIn(const QString& identifier, const QString& verificationCode)
{
    if (m_busy)
        return false;
    if (!validIdentifier(identifier) || verificationCode.trimmed().isEmpty()) {
        setStatus(phoneCodeLoginAvailable() ? statusText("请输入有效的邮箱/手机号码和验证码") : statusText("请输入有效的邮箱地址和验证码"));
        return false;
    }
    if (!backendConfigured()) {
        setStatus(statusText("线上账号服务地址未配置，未执行登录"));
        return false;
    }
    setBusy(true);
    setStatus(statusText("正在通过线上服务验证账号…"));
    const QJsonObject body{{QStringLiteral("identifier"), normalizedIdentifier(identifier)},
                           {QStringLiteral("code"), verificationCode.trimmed()},
                           {QStringLiteral("purpose"), QStringLiteral("login")},
                           {QStringLiteral("locale"), locale()},
                           {QStringLiteral("remember"), true}};
    postJson(QStringLiteral("/v1/auth/code/login"), body,
             [this](int status, const QJsonObject& answer) { finishAuthentication(status, answer); }, false);
    return true;
}

// The password is sent exactly as typed. Only its non-emptiness is checked here.
bool AccountService::signInWithPassword(const QString& email, const QString& password)
{
    if (m_busy)
        return false;
    if (!validEmail(email) || password.isEmpty()) {
        setStatus(statusText("请输入有效邮箱和密码"));
        return false;
    }
    if (!backendConfigured()) {
        setStatus(statusText("线上账号服务地址未配置，未执行登录"));
        return false;
    }
    setBusy(true);
    setStatus(statusText("正在通过线上服务验证密码…"));
    const QJsonObject body{{QStringLiteral("email"), lowerEmail(email)},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("remember"), true}};
    postJson(QStringLiteral("/v1/auth/login"), body,
             [this](int status, const QJsonObject& answer) { finishAuthentication(status, answer); }, false);
    return true;
}

// The password must have at least 8 UTF-16 code units (QString::size). The reply goes through
// finishAuthentication like a sign-in, so a new account ends up signed in with its device
// registered.
bool AccountService::registerWithPassword(const QString& email, const QString& password, const QString& displayName)
{
    if (m_busy)
        return false;
    if (!validEmail(email) || password.size() < 8) {
        setStatus(statusText("注册需要有效邮箱和至少 8 位密码"));
        return false;
    }
    if (!backendConfigured()) {
        setStatus(statusText("线上账号服务地址未配置，未执行注册"));
        return false;
    }
    setBusy(true);
    setStatus(statusText("正在创建线上账号…"));
    const QJsonObject body{{QStringLiteral("email"), lowerEmail(email)},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("display_name"), displayName.trimmed()}};
    postJson(QStringLiteral("/v1/auth/register"), body,
             [this](int status, const QJsonObject& answer) { finishAuthentication(status, answer); }, false);
    return true;
}

// On success, resetSession(true) drops the tokens and stored credentials, but the remembered email
// and display name stay. The user must then sign in with the new password.
bool AccountService::resetPassword(const QString& email, const QString& verificationCode, const QString& newPassword)
{
    if (m_busy)
        return false;
    if (!validEmail(email) || verificationCode.trimmed().isEmpty() || newPassword.size() < 8) {
        setStatus(statusText("请输入有效邮箱、验证码和至少 8 位新密码"));
        return false;
    }
    if (!backendConfigured()) {
        setStatus(statusText("线上账号服务地址未配置，未重置密码"));
        return false;
    }
    setBusy(true);
    setStatus(statusText("正在重置密码并撤销旧设备会话…"));
    const QJsonObject body{{QStringLiteral("email"), lowerEmail(email)},
                           {QStringLiteral("code"), verificationCode.trimmed()},
                           {QStringLiteral("new_password"), newPassword}};
    postJson(
        QStringLiteral("/v1/auth/password/reset"), body,
        [this](int status, const QJsonObject& answer) {
            setBusy(false);
            if (!successful(status)) {
                setStatus(responseError(status, answer));
                return;
            }
            resetSession(true);
            setStatus(statusText("密码已重置，所有旧设备会话已撤销，请使用新密码登录"));
        },
        false);
    return true;
}

// Only the status text changes; no session state is touched.
void AccountService::skipLogin()
{
    setStatus(statusText("已选择免登录使用；文件仍完全在本机处理"));
}

// The second half of every sign-in, called by finishAuthentication once the tokens are in memory
// but not yet persisted. The request carries the bearer access token. Only after
// applyTokens(answer, true) accepts the reply is m_signedIn set and the email and display name
// saved. Any failure drops the whole session, and busy is cleared on every path.
void AccountService::registerDevice()
{
    const QJsonObject body{{QStringLiteral("device_fingerprint"), deviceFingerprint()},
                           {QStringLiteral("device_name"), QHostInfo::localHostName()},
                           {QStringLiteral("platform"), QSysInfo::productType()},
                           {QStringLiteral("app_version"), QCoreApplication::applicationVersion()}};
    postJson(
        QStringLiteral("/v1/devices/register"), body,
        [this](int status, const QJsonObject& answer) {
            setBusy(false);
            if (!successful(status)) {
                resetSession(true);
                setStatus(statusText("设备注册失败：%1").arg(responseError(status, answer)));
                return;
            }
            if (!applyTokens(answer, true)) {
                resetSession(true);
                setStatus(statusText("设备注册响应无效，请重新登录"));
                return;
            }
            m_signedIn = true;
            QSettings settings;
            settings.setValue(QLatin1String(kEmailKey), m_email);
            settings.setValue(QLatin1String(kDisplayNameKey), m_displayName);
            emit accountChanged();
            emit sessionChanged();
            // When persisting failed, applyTokens has already set a warning status; skipping the
            // success text keeps that warning visible.
            if (!m_persistFailed)
                setStatus(statusText("线上登录成功"));
        },
        true);
}

// Hex SHA-256 (64 characters) of the fixed prefix followed by the machine id from Options. When
// that id is empty, the UUID stored under kLocalIdKey is used instead. Only the hash goes into the
// request body, and the same machine and settings always give the same value.
QString AccountService::deviceFingerprint()
{
    QByteArray identifier = m_options.machineId();
    if (identifier.isEmpty()) {
        QSettings settings;
        identifier = settings.value(QLatin1String(kLocalIdKey)).toByteArray();
        if (identifier.isEmpty()) {
            identifier = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
            settings.setValue(QLatin1String(kLocalIdKey), identifier);
        }
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(kFingerprintPrefix) + identifier, QCryptographicHash::Sha256).toHex());
}

// Needs a signed-in session with an access token and a configured backend. It sends a raw DELETE
// with a fixed confirmation body, because postJson only posts. The captured generation lets
// signOut invalidate the reply before deletionFinished acts on it.
bool AccountService::deleteAccount()
{
    if (m_busy || !m_signedIn || m_accessToken.isEmpty() || !backendConfigured()) {
        setStatus(UiText(trRecovery("请先登录后再删除账号")));
        return false;
    }
    setBusy(true);
    setStatus(UiText(trRecovery("正在永久删除账号…")));
    QNetworkRequest request(endpoint(QStringLiteral("/v1/me")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Authorization", "Bearer " + m_accessToken.toUtf8());
    request.setTransferTimeout(kRequestTimeoutMs);
    QNetworkReply* reply = m_network.sendCustomRequest(request, "DELETE", QByteArrayLiteral(R"({"confirmation":"DELETE"})"));
    const qint64 generation = m_requestGeneration;
    guardNetworkReply(reply, kRequestTimeoutMs, kJsonLimit);
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] { deletionFinished(reply, generation); });
    return true;
}

// A changed generation means signOut ran in the meantime, so the reply is only freed. A transport
// failure gives status 0, and the network message is put into the body so responseError shows it.
void AccountService::deletionFinished(QNetworkReply* reply, qint64 generation)
{
    if (generation != m_requestGeneration) {
        reply->deleteLater();
        return;
    }
    const bool failed = transportFailed(reply);
    const int status = failed ? 0 : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonDocument document = QJsonDocument::fromJson(reply->read(kJsonLimit));
    QJsonObject body = document.isObject() ? document.object() : QJsonObject();
    if (status == 0)
        body.insert(QStringLiteral("message"), networkFailureMessage(reply));
    reply->deleteLater();
    setBusy(false);
    if (!successful(status)) {
        setStatus(UiText(trRecovery("账号删除失败：%1").arg(responseError(status, body).toString())));
        return;
    }
    // Clears the session without signalling, then removes the stored identity, so accountChanged
    // and sessionChanged are each emitted once, after everything is cleared.
    resetSession(false);
    m_email.clear();
    m_displayName.clear();
    QSettings settings;
    settings.remove(QLatin1String(kEmailKey));
    settings.remove(QLatin1String(kDisplayNameKey));
    emit accountChanged();
    emit sessionChanged();
    setStatus(UiText(trRecovery("账号及身份信息已永久删除")));
}

}  // namespace recovery::services
