// The driver's socket: requests that arrive together or in pieces are answered in order, one line each;
// an over-long line ends only its own connection; the file-access seam answers from the driver's queue
// while it runs and is released when it stops; without the environment variable nothing starts.
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "file_access.h"
#include "qt_wait.h"
#include "ui_driver.h"

namespace {

using korvel::test::waitUntil;
using recovery::driver::UiDriver;

// The function waits up to ten seconds for a whole line. On a timeout it returns an empty object,
// so field checks fail instead of hanging.
QJsonObject answer(QLocalSocket& socket)
{
    if (!waitUntil([&] { return socket.canReadLine(); }, 10000))
        return {};
    return QJsonDocument::fromJson(socket.readLine()).object();
}

class UiDriverSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The title "probe window" is what the hello answer is checked against.
        engine.loadData("import QtQuick\nWindow { width: 100; height: 80; title: \"probe window\" }");
        ASSERT_EQ(engine.rootObjects().size(), 1);
        name = folder.filePath(QStringLiteral("driver.socket"));
        // The socket lives inside the temporary folder. The variable is removed right after start
        // so that UiDriverStart sees it unset.
        qputenv("KORVEL_UI_DRIVER_SOCKET", name.toLocal8Bit());
        driver = UiDriver::startFromEnvironment(engine);
        qunsetenv("KORVEL_UI_DRIVER_SOCKET");
        ASSERT_NE(driver, nullptr);
    }

    void connect(QLocalSocket& socket)
    {
        socket.connectToServer(name);
        ASSERT_TRUE(waitUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }, 10000));
    }

    // Members are destroyed in reverse order: the driver first, then the engine, then the folder
    // holding the socket.
    QTemporaryDir folder;
    QString name;
    QQmlApplicationEngine engine;
    std::unique_ptr<UiDriver> driver;
};

TEST_F(UiDriverSocketTest, AnswersRequestsInOrderWhetherTheyArriveTogetherOrInPieces)
{
    QLocalSocket socket;
    connect(socket);
    // One write carries two whole requests, an empty line and half of a third. The empty line
    // draws no answer, because the next answer carries id 2.
    socket.write("{\"cmd\":\"hello\",\"id\":1}\n\n{\"cmd\":\"window\",\"id\":2}\n{\"cmd\":\"he");
    socket.flush();
    QJsonObject first = answer(socket);
    EXPECT_EQ(first.value("id").toInt(), 1);
    EXPECT_EQ(first.value("title").toString(), "probe window");
    EXPECT_EQ(answer(socket).value("id").toInt(), 2);
    // The always-false condition just runs the event loop for 100 ms, giving the driver time to
    // answer early by mistake.
    waitUntil([] { return false; }, 100);
    EXPECT_FALSE(socket.canReadLine());  // the third request is not complete yet
    socket.write("llo\",\"id\":3}\n");
    socket.flush();
    EXPECT_EQ(answer(socket).value("id").toInt(), 3);
}

TEST_F(UiDriverSocketTest, AnOverLongLineEndsOnlyItsConnection)
{
    QLocalSocket hostile;
    connect(hostile);
    // That is 100 bytes more than the limit, with no newline.
    hostile.write(QByteArray(UiDriver::kMaxLine + 100, 'x'));
    hostile.flush();
    const QJsonObject refusal = answer(hostile);
    // The default of true makes a missing "ok" count as a failure.
    EXPECT_FALSE(refusal.value("ok").toBool(true));
    EXPECT_TRUE(waitUntil([&] { return hostile.state() == QLocalSocket::UnconnectedState; }, 10000));

    QLocalSocket next;
    connect(next);
    next.write("{\"cmd\":\"hello\"}\n");
    next.flush();
    EXPECT_TRUE(answer(next).value("ok").toBool());
}

TEST_F(UiDriverSocketTest, TheFileAccessSeamAnswersFromTheQueueUntilTheDriverStops)
{
    QLocalSocket socket;
    connect(socket);
    socket.write("{\"cmd\":\"queueDialogAnswer\",\"path\":\"/tmp/disk.img\"}\n");
    socket.flush();
    ASSERT_TRUE(answer(socket).value("ok").toBool());
    EXPECT_EQ(recovery::FileAccess::chooseImage(), QUrl::fromLocalFile("/tmp/disk.img"));
    EXPECT_EQ(recovery::FileAccess::chooseDirectory(), QUrl());  // nothing queued: a cancel
    // Stopping the driver releases the seam, so the next call no longer reads the queue.
    driver.reset();
    EXPECT_EQ(recovery::FileAccess::chooseImage(), QUrl());
}

TEST(UiDriverStart, NothingStartsWithoutTheEnvironmentVariable)
{
    qunsetenv("KORVEL_UI_DRIVER_SOCKET");
    QQmlApplicationEngine engine;
    EXPECT_EQ(UiDriver::startFromEnvironment(engine), nullptr);
}

}  // namespace
