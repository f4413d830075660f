#include "feedback_service.h"

#include "loopback_server.h"
#include "qstring_printer.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace recovery::services {
namespace {

using testing::LoopbackServer;
using testing::ReceivedRequest;

const QString kValidTicket = QStringLiteral("FR-0123456789abcdef0123456789abcdef");

// Records the service's signals in the order they arrive.
struct SignalLog {
    explicit SignalLog(FeedbackService& service)
    {
        QObject::connect(&service, &FeedbackService::feedbackBusyChanged, &service,
                         [this, &service] { events << (service.feedbackBusy() ? "busy" : "idle"); });
        QObject::connect(&service, &FeedbackService::feedbackFinished, &service,
                         [this](const QString& result, const QString& ticket) {
                             events << result;
                             lastTicket = ticket;
                         });
    }
    bool waitForResult(int ms = 20000)
    {
        return QTest::qWaitFor([this] { return events.size() >= 3 || (events.size() == 1 && events[0] != "busy"); },
                               ms);
    }
    QStringList events;
    QString lastTicket;
};

QJsonObject jsonOf(const ReceivedRequest& request)
{
    return QJsonDocument::fromJson(request.body).object();
}

class FeedbackServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_locale = QLocale();
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        ASSERT_TRUE(server.start());
    }
    void TearDown() override { QLocale::setDefault(m_locale); }

    void answerWith(const QByteArray& response)
    {
        server.setHandler([response](QTcpSocket* socket, const ReceivedRequest&) {
            LoopbackServer::answer(socket, response);
        });
    }

    LoopbackServer server;

private:
    QLocale m_locale;
};

TEST_F(FeedbackServiceTest, AnswersOfTheService)
{
    LoopbackServer elsewhere;
    ASSERT_TRUE(elsewhere.start());
    const QByteArray ticketBody = R"({"id":")" + kValidTicket.toLatin1() + R"("})";
    const struct {
        const char* name;
        QByteArray response;
        const char* result;
        bool ticket;
    } cases[] = {
        {"201 with a valid ticket", LoopbackServer::response(201, ticketBody), "submitted", true},
        {"201 with an upper-case ticket", LoopbackServer::response(201, ticketBody.toUpper().replace("\"ID\"", "\"id\"")),
         "error", false},
        {"201 without JSON", LoopbackServer::response(201, "created"), "error", false},
        {"200 with a valid ticket", LoopbackServer::response(200, ticketBody), "error", false},
        {"429", LoopbackServer::response(429, R"({"message":"slow down"})"), "limited", false},
        {"500", LoopbackServer::response(500, "{}"), "error", false},
        {"302 is not followed",
         LoopbackServer::response(302, "", "Location: " + elsewhere.url(QStringLiteral("/v1/feedback")).toEncoded() + "\r\n"),
         "error", false},
        {"oversized answer", LoopbackServer::response(201, R"({"id":")" + kValidTicket.toLatin1() + R"(","pad":")"
                                                               + QByteArray(65536, 'p') + R"("})"),
         "error", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(c.response);
        const qsizetype before = server.requests().size();
        FeedbackService service;
        SignalLog log(service);
        service.submitFeedback(server.url(), QStringLiteral("  Preview of a photo stays blank  \n"), false);
        ASSERT_TRUE(log.waitForResult());
        EXPECT_EQ(log.events, (QStringList{"busy", "idle", QString::fromLatin1(c.result)}))
            << "busy ends before the outcome is announced";
        EXPECT_EQ(log.lastTicket, c.ticket ? kValidTicket : QString());
        EXPECT_FALSE(service.feedbackBusy());
        ASSERT_EQ(server.requests().size(), before + 1);
    }
    EXPECT_EQ(elsewhere.connectionCount(), 0) << "a redirect must not be followed";

    const ReceivedRequest& request = server.requests().constFirst();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path, QByteArray("/v1/feedback"));
    EXPECT_EQ(request.headers.value("content-type"), QByteArray("application/json"));
    const QJsonObject body = jsonOf(request);
    EXPECT_EQ(body.keys(), (QStringList{"channel", "contact", "locale", "message", "product_id", "request_id",
                                        "technical_info"}));
    EXPECT_EQ(body.value("product_id").toString(), QStringLiteral("korvel.data_recovery"));
    EXPECT_EQ(body.value("channel").toString(), QStringLiteral("desktop"));
    EXPECT_EQ(body.value("locale").toString(), QStringLiteral("zh-CN"));
    EXPECT_EQ(body.value("message").toString(), QStringLiteral("Preview of a photo stays blank"));
    EXPECT_TRUE(body.value("contact").isString() && body.value("contact").toString().isEmpty());
    EXPECT_TRUE(body.value("technical_info").isString() && body.value("technical_info").toString().isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(body.value("request_id").toString())
                    .hasMatch())
        << body.value("request_id").toString().toStdString();
    EXPECT_FALSE(request.body.contains(' ') && request.body.contains("\": ")) << "compact JSON";
}

TEST_F(FeedbackServiceTest, SlowDripEndsAtTheTimeLimit)
{
    // Headers at once, then one byte of the body every 100 ms: never idle long enough for an
    // inactivity time-out, so only a deadline over the whole exchange ends it.
    server.setHandler([](QTcpSocket* socket, const ReceivedRequest&) {
        socket->write("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{");
        auto* drip = new QTimer(socket);
        QObject::connect(drip, &QTimer::timeout, socket, [socket] { socket->write(" "); });
        drip->start(100);
    });
    FeedbackService service(nullptr, 1500);
    SignalLog log(service);
    service.submitFeedback(server.url(), QStringLiteral("feedback"), true);
    ASSERT_TRUE(log.waitForResult(15000)) << "the submission must end at its time limit";
    EXPECT_EQ(log.events, (QStringList{"busy", "idle", "error"}));
}

TEST_F(FeedbackServiceTest, BasesAndMessagesThatAreRefusedSendNothing)
{
    answerWith(LoopbackServer::response(201, R"({"id":")" + kValidTicket.toLatin1() + R"("})"));
    const QString port = QString::number(server.serverPort());
    const QString base = QStringLiteral("http://127.0.0.1:") + port;
    const struct {
        QString base;
        QString message;
    } refused[] = {
        {base, QStringLiteral("  \n\t \r\n ")},
        {base, QStringLiteral(" ") + QString(6000, QLatin1Char('m'))},
        {QStringLiteral("http://127.0.0.2:") + port, QStringLiteral("hello")},
        {QStringLiteral("http://example.test:") + port, QStringLiteral("hello")},
        {QStringLiteral("http://localhost.:") + port, QStringLiteral("hello")},
        {base + QStringLiteral("/?"), QStringLiteral("hello")},
        {base + QStringLiteral("/?a=1"), QStringLiteral("hello")},
        {base + QStringLiteral("/#part"), QStringLiteral("hello")},
        {QStringLiteral("http://user@127.0.0.1:") + port, QStringLiteral("hello")},
        {QStringLiteral("http://user:secret@127.0.0.1:") + port, QStringLiteral("hello")},
        {QStringLiteral("ftp://127.0.0.1:") + port, QStringLiteral("hello")},
        {QStringLiteral("https:///v1"), QStringLiteral("hello")},
        {QStringLiteral("http://127.0.0.1:99999"), QStringLiteral("hello")},
        {QString(), QStringLiteral("hello")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.base.toStdString() + " / " + QString::number(c.message.size()).toStdString());
        FeedbackService service;
        SignalLog log(service);
        service.submitFeedback(QUrl(c.base), c.message, false);
        EXPECT_EQ(log.events, QStringList{"error"}) << "refused at once, without becoming busy";
        EXPECT_EQ(log.lastTicket, QString());
    }
    QTest::qWait(200);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(FeedbackServiceTest, AcceptedBasesAndTheSubmissionPath)
{
    answerWith(LoopbackServer::response(201, R"({"id":")" + kValidTicket.toLatin1() + R"("})"));
    const QString port = QString::number(server.serverPort());
    const struct {
        QString base;
        QString message;
        QByteArray path;
    } accepted[] = {
        {QStringLiteral("http://127.0.0.1:") + port, QStringLiteral("hello"), "/v1/feedback"},
        {QStringLiteral("http://localhost:") + port + QStringLiteral("/"), QStringLiteral("hello"), "/v1/feedback"},
        {QStringLiteral("http://127.0.0.1:") + port + QStringLiteral("/api///"), QStringLiteral("hello"),
         "/api/v1/feedback"},
        {QStringLiteral("http://127.0.0.1:") + port + QStringLiteral("/svc/"), QString(6000, QLatin1Char('m')),
         "/svc/v1/feedback"},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.base.toStdString());
        FeedbackService service;
        SignalLog log(service);
        service.submitFeedback(QUrl(c.base), c.message, false);
        ASSERT_TRUE(log.waitForResult());
        EXPECT_EQ(log.events.value(2), QStringLiteral("submitted"));
        ASSERT_FALSE(server.requests().isEmpty());
        EXPECT_EQ(server.requests().constLast().path, c.path);
    }

    // HTTPS to any host is accepted and really attempted; this server's certificate is not trusted by
    // the system, so the attempt fails in the handshake instead of being sent.
    LoopbackServer untrusted(LoopbackServer::Tls::Untrusted);
    ASSERT_TRUE(untrusted.start());
    untrusted.setHandler([](QTcpSocket* socket, const ReceivedRequest&) {
        LoopbackServer::answer(socket, LoopbackServer::response(201, "{}"));
    });
    for (const QString& path : {QString(), QStringLiteral("/base//")}) {
        FeedbackService service;
        SignalLog log(service);
        QUrl base = untrusted.url(path);
        service.submitFeedback(base, QStringLiteral("hello"), false);
        ASSERT_TRUE(log.waitForResult());
        EXPECT_EQ(log.events, (QStringList{"busy", "idle", "error"}));
    }
    EXPECT_EQ(untrusted.connectionCount(), 2);
    EXPECT_TRUE(untrusted.requests().isEmpty()) << "nothing is sent over an untrusted connection";
}

TEST_F(FeedbackServiceTest, RequestIdIsKeptWhileThePayloadIsUnchanged)
{
    answerWith(LoopbackServer::response(503, "{}"));
    FeedbackService service;
    SignalLog log(service);
    const auto send = [&](const QString& message, bool includeSystem) {
        log.events.clear();
        service.submitFeedback(server.url(), message, includeSystem);
        EXPECT_TRUE(log.waitForResult());
        return jsonOf(server.requests().constLast());
    };
    const QJsonObject first = send(QStringLiteral("Scan stops at 40 %"), false);
    const QJsonObject retry = send(QStringLiteral("  Scan stops at 40 %\n"), false);  // same once trimmed
    EXPECT_EQ(retry.value("request_id"), first.value("request_id"));

    const QJsonObject changed = send(QStringLiteral("Scan stops at 41 %"), false);
    EXPECT_NE(changed.value("request_id"), first.value("request_id"));

    const QJsonObject withSystem = send(QStringLiteral("Scan stops at 41 %"), true);
    EXPECT_NE(withSystem.value("request_id"), changed.value("request_id"));
    EXPECT_EQ(withSystem.value("technical_info").toString(), service.feedbackSystemInfo());

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QJsonObject english = send(QStringLiteral("Scan stops at 41 %"), true);
    EXPECT_EQ(english.value("locale").toString(), QStringLiteral("en-US"));
    EXPECT_NE(english.value("request_id"), withSystem.value("request_id"));
    EXPECT_EQ(send(QStringLiteral("Scan stops at 41 %"), true).value("request_id"), english.value("request_id"));
}

TEST_F(FeedbackServiceTest, SubmittingWhileBusyChangesNothing)
{
    QTcpSocket* held = nullptr;
    server.setHandler([&held](QTcpSocket* socket, const ReceivedRequest&) { held = socket; });
    FeedbackService service;
    SignalLog log(service);
    service.submitFeedback(server.url(), QStringLiteral("first"), false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held != nullptr; }, 10000));
    service.submitFeedback(server.url(), QStringLiteral("second"), false);
    service.submitFeedback(QUrl(QStringLiteral("http://example.test")), QStringLiteral("third"), false);
    EXPECT_EQ(log.events, QStringList{"busy"});

    LoopbackServer::answer(held, LoopbackServer::response(201, R"({"id":")" + kValidTicket.toLatin1() + R"("})"));
    ASSERT_TRUE(log.waitForResult());
    EXPECT_EQ(log.events, (QStringList{"busy", "idle", "submitted"}));
    QTest::qWait(100);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(FeedbackServiceTest, SystemInfoNamesNothingPersonal)
{
    const FeedbackService service;
    const QStringList lines = service.feedbackSystemInfo().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("Korvel Data Recovery 1.0.1"));
    EXPECT_EQ(lines[1], QStringLiteral("Qt: ") + QString::fromLatin1(qVersion()));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("OS: ")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Architecture: ")) && lines[3].size() > 14);
    EXPECT_EQ(lines[4], QStringLiteral("Language: zh-CN"));
}

TEST(FeedbackCopyAndSaveTest, ComposedTextUpToTheLimit)
{
    FeedbackService service;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString atLimit = QString::fromUtf8("反馈") + QString(31998, QLatin1Char('x'));
    const QString overLimit = atLimit + QLatin1Char('x');
    const QString blanks = QStringLiteral(" \n\t ");
    const QString existing = dir.filePath(QStringLiteral("feedback.txt"));
    QFile seed(existing);
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly) && seed.write("earlier") == 7);
    seed.close();

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_TRUE(service.copyFeedback(atLimit));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), atLimit);
    for (const QString& text : {overLimit, blanks, QString()}) {
        EXPECT_FALSE(service.copyFeedback(text));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), atLimit);
        EXPECT_FALSE(service.saveFeedback(QUrl::fromLocalFile(existing), text));
    }
    const auto content = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    EXPECT_EQ(content(existing), QByteArray("earlier")) << "a refused save leaves the file untouched";

    EXPECT_TRUE(service.saveFeedback(QUrl::fromLocalFile(existing), atLimit));
    EXPECT_EQ(content(existing), atLimit.toUtf8()) << "UTF-8 without a byte-order mark";

    // A host part names a share on another machine; a non-file URL is no file at all.
    QUrl shared = QUrl::fromLocalFile(dir.filePath(QStringLiteral("shared.txt")));
    shared.setHost(QStringLiteral("fileserver"));
    EXPECT_FALSE(service.saveFeedback(shared, atLimit));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("shared.txt"))));
    EXPECT_FALSE(service.saveFeedback(QUrl(QStringLiteral("https://example.test/feedback.txt")), atLimit));
    // A folder that does not exist cannot be written; nothing is created.
    EXPECT_FALSE(service.saveFeedback(QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing/feedback.txt"))),
                                      atLimit));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing"))));
}

}  // namespace
}  // namespace recovery::services
