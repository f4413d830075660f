/*
 * Sends a user's feedback message as JSON to "/v1/feedback" under a base address given by the
 * caller, and copies or saves a composed report on this machine. submitFeedback checks the message
 * and the base, then builds the body. It reuses the request identifier when the payload is
 * identical and posts through a manager made for that one request. It reports "submitted",
 * "limited" or "error" through feedbackFinished. The busy flag turns away a second submission
 * until the reply finishes. The answer is capped in size and in total time, and redirects are not
 * followed, so a redirect ends as "error".
 */
#include "feedback_service.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

namespace recovery::services {

namespace {

// Message and composed-text limits count UTF-16 units; the answer limit counts bytes.
constexpr qsizetype kMaxMessageLength = 6000;
constexpr qsizetype kMaxComposedLength = 32000;
constexpr qint64 kMaxAnswerBytes = 65536;

// "en_US" becomes "en-US".
QString localeName()
{
    return QLocale().name().replace(QLatin1Char('_'), QLatin1Char('-'));
}

// Credentials, a query or a fragment are refused because submissionUrl copies the base whole and
// changes only its path, so those parts would travel with every request.
bool acceptableBase(const QUrl& base)
{
    if (!base.isValid() || base.host().isEmpty() || !base.userInfo().isEmpty() || base.hasQuery()
        || base.hasFragment())
        return false;
    const QString scheme = base.scheme();
    if (scheme == QLatin1String("https"))
        return true;
    // Plain HTTP only to this machine, where the traffic never leaves it.
    const QString host = base.host();
    return scheme == QLatin1String("http")
        && (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost"));
}

QUrl submissionUrl(const QUrl& base)
{
    QString path = base.path(QUrl::FullyDecoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QUrl url = base;
    url.setPath(path + QLatin1String("/v1/feedback"), QUrl::DecodedMode);
    return url;
}

bool composedTextAcceptable(const QString& text)
{
    return !text.trimmed().isEmpty() && text.size() <= kMaxComposedLength;
}

}  // namespace

// The one time limit serves both as the transfer timeout (no bytes moving) and as the deadline for
// the whole exchange.
FeedbackService::FeedbackService(QObject* parent, int timeLimitMs) : QObject(parent), m_timeLimitMs(timeLimitMs)
{
}

void FeedbackService::submitFeedback(const QUrl& apiBase, const QString& message, bool includeSystem)
{
    // A call while busy is ignored without emitting feedbackFinished, so the caller gets no answer
    // for it.
    if (m_feedbackBusy)
        return;
    const QString trimmed = message.trimmed();
    // Emptiness is judged on the trimmed text but length on the untrimmed message, so heavy
    // padding can push a short message over 6000 and get it refused.
    if (trimmed.isEmpty() || message.size() > kMaxMessageLength || !acceptableBase(apiBase)) {
        emit feedbackFinished(QStringLiteral("error"), QString());
        return;
    }

    QJsonObject body{
        {QStringLiteral("product_id"), QStringLiteral("korvel.data_recovery")},
        {QStringLiteral("locale"), localeName()},
        {QStringLiteral("channel"), QStringLiteral("desktop")},
        {QStringLiteral("message"), trimmed},
        {QStringLiteral("contact"), QString()},
        {QStringLiteral("technical_info"), includeSystem ? feedbackSystemInfo() : QString()},
    };
    // The same report sent again keeps its identifier, so the service can tell a retry from a new one.
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // The payload is compared before request_id is inserted, so the identifier itself never makes
    // two payloads differ.
    if (payload != m_lastPayload || m_requestId.isEmpty()) {
        m_lastPayload = payload;
        m_requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    body.insert(QStringLiteral("request_id"), m_requestId);

    QNetworkRequest request(submissionUrl(apiBase));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_timeLimitMs);

    // Replies are children of their manager, so the later deleteLater of this manager also
    // disposes of the reply and its deadline timer.
    auto* network = new QNetworkAccessManager(this);
    QNetworkReply* reply = network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The buffer holds one byte more than the cap, so the readyRead check can see an answer over
    // 65536 bytes and abort it.
    reply->setReadBufferSize(kMaxAnswerBytes + 1);
    connect(reply, &QIODevice::readyRead, reply, [reply] {
        if (reply->bytesAvailable() > kMaxAnswerBytes)
            reply->abort();
    });
    // The transfer timeout only fires when nothing moves; a service that keeps dripping bytes would hold
    // the form busy for ever without this deadline over the whole exchange.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
    deadline->start(m_timeLimitMs);

    setBusy(true);
    connect(reply, &QNetworkReply::finished, this, [this, reply, network] {
        // Status is 0 when no HTTP answer arrived, for example after an abort or when the host
        // cannot be reached.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool answered = reply->error() == QNetworkReply::NoError && status == 201;
        // An aborted reply is closed and has nothing left to read.
        const QJsonDocument answer =
            QJsonDocument::fromJson(reply->isOpen() ? reply->read(kMaxAnswerBytes) : QByteArray());
        // A missing or non-string "id" becomes empty, which fails the pattern below.
        const QString id = answer.isObject() ? answer.object().value(QLatin1String("id")).toString() : QString();
        static const QRegularExpression ticketPattern(QStringLiteral("^FR-[a-f0-9]{32}$"));

        // Busy is cleared before emitting, so a handler of feedbackFinished can submit again at
        // once.
        setBusy(false);
        // A 201 with a well-formed id gives "submitted". A 429 gives "limited", since Qt reports
        // 429 as an error and answered is false. Anything else gives "error", including a 200, or
        // a 201 with a bad id.
        if (answered && ticketPattern.match(id).hasMatch())
            emit feedbackFinished(QStringLiteral("submitted"), id);
        else if (!answered && status == 429)
            emit feedbackFinished(QStringLiteral("limited"), QString());
        else
            emit feedbackFinished(QStringLiteral("error"), QString());
        network->deleteLater();
    });
}

QString FeedbackService::feedbackSystemInfo() const
{
    return QStringLiteral("Korvel Data Recovery %1\nQt: %2\nOS: %3 %4\nArchitecture: %5\nLanguage: %6")
        .arg(QCoreApplication::applicationVersion(), QString::fromLatin1(qVersion()), QSysInfo::productType(),
             QSysInfo::productVersion(), QSysInfo::currentCpuArchitecture(), localeName());
}

bool FeedbackService::copyFeedback(const QString& text)
{
    // Without a QGuiApplication there is no clipboard to write to, so copying fails.
    if (!composedTextAcceptable(text) || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    return true;
}

bool FeedbackService::saveFeedback(const QUrl& destination, const QString& text)
{
    // A host part would name a network share; only a file on this machine is written.
    if (!destination.isLocalFile() || !destination.host().isEmpty() || !composedTextAcceptable(text))
        return false;
    // QSaveFile writes to a temporary file and replaces the destination only at commit, so a
    // failed or short write leaves any existing file untouched.
    QSaveFile file(destination.toLocalFile());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Emits even when the value is unchanged.
void FeedbackService::setBusy(bool busy)
{
    m_feedbackBusy = busy;
    emit feedbackBusyChanged();
}

}  // namespace recovery::services
