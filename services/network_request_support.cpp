#include "network_request_support.h"

#include "service_text.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <QVariant>

namespace recovery::services {

namespace {

bool marked(const QNetworkReply* reply, const char* mark)
{
    return reply->property(mark).toBool();
}

int httpStatus(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Whether the reply's request was carried by a proxy (set on its manager or chosen by a proxy factory).
bool carriedByProxy(const QNetworkReply* reply)
{
    const QNetworkAccessManager* manager = reply->manager();
    if (!manager)
        return false;
    const QNetworkProxyQuery query(reply->url());
    QList<QNetworkProxy> proxies;
    if (manager->proxy().type() != QNetworkProxy::DefaultProxy)
        proxies = {manager->proxy()};
    else if (manager->proxyFactory())
        proxies = manager->proxyFactory()->queryProxy(query);
    else
        proxies = QNetworkProxyFactory::proxyForQuery(query);
    const QNetworkProxy first = proxies.value(0);
    return first.type() != QNetworkProxy::NoProxy && first.type() != QNetworkProxy::DefaultProxy;
}

// Qt reports a proxy that cannot be reached as a refused connection (plain HTTP through an HTTP proxy)
// or as an unknown network error (HTTPS through an HTTP proxy, any SOCKS proxy), not with its proxy
// codes; without this the user would be sent to check the service when the proxy is at fault.
bool proxyFailed(const QNetworkReply* reply)
{
    switch (reply->error()) {
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return true;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::UnknownNetworkError:
        return !marked(reply, kRequestSentMark) && carriedByProxy(reply);
    default:
        return false;
    }
}

}  // namespace

void guardNetworkReply(QNetworkReply* reply, int timeoutMs, qint64 limit)
{
    // The network layer stops reading once one byte more than the limit is buffered, so an oversized
    // answer is detected without ever holding more of it.
    reply->setReadBufferSize(limit + 1);
    QObject::connect(reply, &QNetworkReply::requestSent, reply,
                     [reply] { reply->setProperty(kRequestSentMark, true); });
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, limit] {
        if (reply->bytesAvailable() > limit && !marked(reply, kResponseTooLargeMark)) {
            reply->setProperty(kResponseTooLargeMark, true);
            reply->abort();
        }
    });
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] {
        if (reply->isFinished())
            return;
        reply->setProperty(kDeadlineExceededMark, true);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    // A reply that already failed before the guard was attached has nothing left to time.
    if (!reply->isFinished())
        timer->start(timeoutMs);
}

bool transportFailed(const QNetworkReply* reply)
{
    if (marked(reply, kResponseTooLargeMark) || marked(reply, kDeadlineExceededMark))
        return true;
    const int status = httpStatus(reply);
    if (status >= 400 && status <= 599)
        return false;
    if (status == 0)
        return true;
    return reply->error() != QNetworkReply::NoError;
}

QString networkFailureMessage(const QNetworkReply* reply)
{
    const QString host = reply->url().host(QUrl::FullyDecoded);
    const QNetworkReply::NetworkError error = reply->error();
    const bool timedOut = marked(reply, kDeadlineExceededMark) || error == QNetworkReply::TimeoutError
        || error == QNetworkReply::ProxyTimeoutError;

    if (marked(reply, kResponseTooLargeMark))
        return trRecovery("账号服务响应过大，已安全中止请求。");
    if (timedOut && marked(reply, kRequestSentMark))
        return trRecovery("等待账号服务 %1 响应超时。请求已发出，但结果未确认；请检查邮箱/短信，勿连续重复获取验证码。")
            .arg(host);
    if (timedOut)
        return trRecovery("连接账号服务 %1 超时，连接或 TLS 安全握手未完成，尚未发出账号请求。请检查系统代理、网络或服务端 HTTPS 状态。")
            .arg(host);
    if (proxyFailed(reply))
        return trRecovery("系统代理连接失败或需要认证。请检查系统代理设置，再重试登录。");
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return trRecovery("账号服务 %1 拒绝连接，请确认服务端 HTTPS 端口与网络状态。").arg(host);
    case QNetworkReply::HostNotFoundError:
        return trRecovery("无法解析账号服务域名 %1，请检查 DNS 或网络连接。").arg(host);
    case QNetworkReply::OperationCanceledError:
        return trRecovery("账号请求已取消，未确认操作结果。");
    case QNetworkReply::SslHandshakeFailedError:
        return trRecovery("无法与 %1 建立可信 HTTPS 连接。请检查系统时间、证书或网络拦截；不会跳过证书校验。").arg(host);
    default:
        // Both values in one substitution, so a host can never be mistaken for the second marker.
        return trRecovery("账号服务 %1 连接中断（网络错误 %2），请检查网络后重试。")
            .arg(host, QString::number(int(error)));
    }
}

}  // namespace recovery::services
