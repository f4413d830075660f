// A stand-in for the online account service: a loopback HTTPS server with a certificate of the test CA
// that answers per path from a script, can hold an answer back until the test releases it, and keeps
// every request so tests can check the exact JSON the client sent. The fixture trusts the test CA
// through the default TLS configuration, keeps settings in a fresh state and sets a known locale.
#pragma once

#include "account_service.h"
#include "loopback_server.h"
#include "qstring_printer.h"
#include "test_tls.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace recovery::services::testing {

class FakeAccountServer {
public:
    using Answer = std::function<QByteArray(const ReceivedRequest&)>;

    FakeAccountServer() : server(LoopbackServer::Tls::Trusted)
    {
        server.setHandler([this](QTcpSocket* socket, const ReceivedRequest& request) {
            const QByteArray path = request.path.split('?').first();
            if (m_held.contains(path)) {
                m_waiting.append({path, QPointer<QTcpSocket>(socket), request});
                return;
            }
            if (m_dropped.contains(path)) {
                socket->abort();
                return;
            }
            const auto found = m_answers.constFind(path);
            LoopbackServer::answer(socket, found != m_answers.cend() ? (*found)(request)
                                                                    : LoopbackServer::response(404, "{}"));
        });
    }

    bool start() { return server.start(); }
    QString baseUrl(const QString& prefix = QString()) const { return server.url(prefix).toString(); }

    void answer(const QByteArray& path, int status, const QByteArray& body)
    {
        m_answers.insert(path, [status, body](const ReceivedRequest&) { return LoopbackServer::response(status, body); });
    }
    void answer(const QByteArray& path, Answer answer) { m_answers.insert(path, std::move(answer)); }
    // Requests for the path wait until release().
    void hold(const QByteArray& path) { m_held.insert(path); }
    // Requests for the path are cut off without an answer.
    void drop(const QByteArray& path, bool dropped = true)
    {
        if (dropped)
            m_dropped.insert(path);
        else
            m_dropped.remove(path);
    }
    // Answers the held requests for the path with what is scripted now.
    void release(const QByteArray& path)
    {
        m_held.remove(path);
        const auto waiting = m_waiting;
        m_waiting.clear();
        for (const Waiting& held : waiting) {
            if (held.path != path) {
                m_waiting.append(held);
                continue;
            }
            const auto found = m_answers.constFind(path);
            if (held.socket)
                LoopbackServer::answer(held.socket, found != m_answers.cend() ? (*found)(held.request)
                                                                             : LoopbackServer::response(404, "{}"));
        }
    }
    int heldCount() const { return int(m_waiting.size()); }

    QList<ReceivedRequest> requestsFor(const QByteArray& path) const
    {
        QList<ReceivedRequest> found;
        for (const ReceivedRequest& request : server.requests()) {
            if (request.path == path)
                found.append(request);
        }
        return found;
    }
    bool waitForRequest(const QByteArray& path, int count = 1, int ms = 10000) const
    {
        return QTest::qWaitFor([&] { return requestsFor(path).size() >= count; }, ms);
    }

    LoopbackServer server;

private:
    QHash<QByteArray, Answer> m_answers;
    QSet<QByteArray> m_held;
    QSet<QByteArray> m_dropped;
    struct Waiting {
        QByteArray path;
        QPointer<QTcpSocket> socket;
        ReceivedRequest request;
    };
    QList<Waiting> m_waiting;
};

// Session answers as the service gives them.
inline QByteArray tokensBody(const QByteArray& access, const QByteArray& refresh, const QByteArray& extra = {})
{
    return R"({"access_token":")" + access + R"(","refresh_token":")" + refresh + R"(","expires_in":900)" + extra
        + "}";
}

class AccountFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_locale = QLocale();
        m_tls = QSslConfiguration::defaultConfiguration();
        m_restore = true;
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        const TestTls& tls = TestTls::instance();
        ASSERT_TRUE(tls.valid) << tls.error.toStdString();
        QSslConfiguration::setDefaultConfiguration(tls.clientConfiguration());
        QSettings settings;
        settings.clear();
        settings.sync();
        ASSERT_TRUE(fake.start());
    }
    void TearDown() override
    {
        // A test skipped before SetUp ran has nothing to restore.
        if (!m_restore)
            return;
        QSslConfiguration::setDefaultConfiguration(m_tls);
        QLocale::setDefault(m_locale);
    }

    std::unique_ptr<AccountService> makeService(const QString& base, int oauthWaitMs = 540'000,
                                                int offlineRetryMs = 60'000)
    {
        AccountService::Options options;
        options.baseUrl = base;
        options.oauthWaitMs = oauthWaitMs;
        options.offlineRetryMs = offlineRetryMs;
        return std::make_unique<AccountService>(options, nullptr);
    }
    std::unique_ptr<AccountService> makeService() { return makeService(fake.baseUrl()); }

    static bool waitIdle(const AccountService& service, int ms = 10000)
    {
        return QTest::qWaitFor([&] { return !service.busy(); }, ms);
    }

    // Signs in with a password and the device registration that follows; the registration's tokens
    // become the session.
    void signInWithTokens(AccountService& service, const QByteArray& access = "registered-access",
                          const QByteArray& refresh = "registered-refresh")
    {
        fake.answer("/v1/auth/login", 200,
                    tokensBody("login-access", "login-refresh",
                               R"(,"user":{"email":"user@example.com","display_name":"Lin"})"));
        fake.answer("/v1/devices/register", 200, R"({"tokens":)" + tokensBody(access, refresh) + "}");
        ASSERT_TRUE(service.signInWithPassword(QStringLiteral("user@example.com"), QStringLiteral("password1")));
        ASSERT_TRUE(waitIdle(service));
        ASSERT_TRUE(service.signedIn()) << service.status().toStdString();
    }

    static QByteArray settingsFileText()
    {
        QSettings settings;
        settings.sync();
        QFile file(settings.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    FakeAccountServer fake;

private:
    QLocale m_locale;
    QSslConfiguration m_tls;
    bool m_restore = false;
};

}  // namespace recovery::services::testing
