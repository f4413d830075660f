#include "client_settings.h"
#include "feedback_service.h"

#include "loopback_server.h"
#include "settings_fixture.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace recovery::services {
namespace {

using testing::LoopbackServer;
using testing::ReceivedRequest;

using DiagnosticsPrivacyTest = testing::FreshSettings;

// A session that handles files and account data with distinctive names, the way the shell and the
// pages drive these services; afterwards the log must hold nothing but event lines.
TEST_F(DiagnosticsPrivacyTest, LogNeverHoldsPathsNamesOrAccountData)
{
    const QString marker = QStringLiteral("Zebraquokka7781");
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString feedbackFile = work.filePath(marker + QStringLiteral("-feedback.txt"));

    ClientSettings settings;
    settings.setDiagnosticsEnabled(true);
    settings.recordEvent(QStringLiteral("app.started"));
    QSettings().setValue(QStringLiteral("account/email"), marker + QStringLiteral("@example.test"));
    QSettings().setValue(QStringLiteral("account/displayName"), marker);

    LoopbackServer server;
    ASSERT_TRUE(server.start());
    server.setHandler([](QTcpSocket* socket, const ReceivedRequest&) {
        LoopbackServer::answer(socket, LoopbackServer::response(201, R"({"id":"FR-0123456789abcdef0123456789abcdef"})"));
    });
    FeedbackService feedback;
    QSignalSpy finished(&feedback, &FeedbackService::feedbackFinished);
    const QString report = QStringLiteral("Recovered /home/user/Pictures/%1.jpg is empty; account %1@example.test")
                               .arg(marker);
    feedback.submitFeedback(server.url(), report, true);
    ASSERT_TRUE(finished.wait(20000));
    ASSERT_TRUE(feedback.saveFeedback(QUrl::fromLocalFile(feedbackFile), report));

    // What the shell records after a scan and a recovery of those files, plus names that carry paths.
    settings.recordEvent(QStringLiteral("scan.completed"));
    settings.recordEvent(QStringLiteral("recovery.completed"));
    settings.recordEvent(QStringLiteral("recovery.completed ") + feedbackFile);
    settings.recordEvent(QStringLiteral("/home/user/Pictures/") + marker + QStringLiteral(".jpg"));
    settings.legalDocument(marker);
    settings.setOpenAfterSave(true);

    const QByteArray log = logContent();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_FALSE(log.contains(marker.toUtf8())) << log.toStdString();
    EXPECT_FALSE(log.contains('/')) << log.toStdString();
    EXPECT_FALSE(log.contains('@')) << log.toStdString();
    const QList<QByteArray> lines = log.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 3);
    for (const QByteArray& line : lines)
        EXPECT_EQ(line.split(' ').size(), 3) << line.toStdString();
}

}  // namespace
}  // namespace recovery::services
