/*
 * Checks start-up helpers of the application shell with table-driven and file-system cases.
 * fitWindow gets wanted and minimum sizes, frame extras, an optional available area and a frame
 * position, and its size, minimum and position are compared. prepareDataFolder runs twice on a
 * temporary folder to show built-in config files come back and the folder becomes current.
 * takeInstanceLock is checked against a live holder, a read-only folder and paths that cannot hold
 * a lock. onTaskFinished is driven through a QObject exposing state and success, with file URLs
 * routed to a recorder.
 */
#include "shell_setup.h"
#include "window_fit.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <unistd.h>

#include "client_settings.h"

namespace {

using recovery::fitWindow;
using recovery::WindowFitInput;

TEST(WindowFit, Table)
{
    struct Case {
        const char* what;
        WindowFitInput input;
        QSize size;
        QSize minimum;
        std::optional<QPoint> position;
    };
    const QRect large(0, 0, 1920, 1040);
    const QRect small(0, 0, 1024, 600);
    // Input fields in order: wanted size, minimum, extra frame width and height (10, 30),
    // available area, frame position. Worked example: 1356+10 by 738+30 gives a 1366x768 frame. At
    // (1500, 900) on 1920x1040 it is pulled back to (1920-1366, 1040-768) = (554, 272). On
    // 1024x600 the size becomes 1014x570 and the minimum drops to it.
    const Case cases[] = {
        {"large screen: 1366x768 with the frame, kept where it is",
         {{1356, 738}, {800, 500}, 10, 30, large, {100, 50}}, {1356, 738}, {800, 500}, QPoint(100, 50)},
        {"large screen, frame pushed back inside on the right and bottom",
         {{1356, 738}, {800, 500}, 10, 30, large, {1500, 900}}, {1356, 738}, {800, 500}, QPoint(554, 272)},
        {"small screen: fills the available area, minimum lowered",
         {{1356, 738}, {1100, 700}, 10, 30, small, {50, 50}}, {1014, 570}, {1014, 570}, QPoint(0, 0)},
        {"minimum larger than wanted wins on a large screen",
         {{600, 400}, {800, 500}, 10, 30, large, {0, 0}}, {800, 500}, {800, 500}, QPoint(0, 0)},
        {"screen with an offset origin (second monitor left of the first)",
         {{1356, 738}, {800, 500}, 10, 30, QRect(-1920, 0, 1920, 1040), {100, 100}}, {1356, 738}, {800, 500},
         QPoint(-1366, 100)},
        {"available area smaller than the frame margins: sizes unclamped, aligned to the top-left",
         {{1356, 738}, {800, 500}, 10, 30, QRect(0, 0, 8, 20), {40, 40}}, {1356, 738}, {800, 500}, QPoint(0, 0)},
        {"negative wanted size counts as the minimum",
         {{-5, -5}, {200, 100}, 10, 30, large, {10, 10}}, {200, 100}, {200, 100}, QPoint(10, 10)},
        {"no screen: only the size rule", {{1356, 738}, {800, 500}, 10, 30, std::nullopt, {7, 7}},
         {1356, 738}, {800, 500}, std::nullopt},
    };
    for (const Case& c : cases) {
        const recovery::WindowFit fit = fitWindow(c.input);
        EXPECT_EQ(fit.size, c.size) << c.what;
        EXPECT_EQ(fit.minimum, c.minimum) << c.what;
        EXPECT_EQ(fit.framePosition, c.position) << c.what;
    }
}

TEST(DataFolder, ConfigFilesAreRestoredAtEveryStartAndTheFolderBecomesCurrent)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString before = QDir::currentPath();
    // The built-in :/config files are copied into Data/ under the folder, and the folder is made
    // current. That is why the relative path Data/Feature.txt below opens the copy.
    recovery::prepareDataFolder(folder.path());
    EXPECT_EQ(QDir::currentPath(), QDir(folder.path()).canonicalPath());
    QFile builtIn(QStringLiteral(":/config/Feature.txt"));
    ASSERT_TRUE(builtIn.open(QIODevice::ReadOnly));
    const QByteArray feature = builtIn.readAll();
    QFile copy(QStringLiteral("Data/Feature.txt"));  // relative, as the engine opens it
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), feature);
    copy.close();
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("Data/DeepConfig.txt"))));

    // A damaged copy is replaced at the next start; the user's own file is never touched.
    {
        QFile damaged(folder.filePath(QStringLiteral("Data/Feature.txt")));
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("garbage");
        QFile user(folder.filePath(QStringLiteral("Data/UserFeature.txt")));
        ASSERT_TRUE(user.open(QIODevice::WriteOnly));
        user.write("[NODE]\nEXNAME=abc\n[NODE_END]\n");
    }
    // A deleted copy must come back at the next start, not only an overwritten one.
    QFile::remove(folder.filePath(QStringLiteral("Data/DeepConfig.txt")));
    recovery::prepareDataFolder(folder.path());
    QFile restored(folder.filePath(QStringLiteral("Data/Feature.txt")));
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), feature);
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("Data/DeepConfig.txt"))));
    QFile user(folder.filePath(QStringLiteral("Data/UserFeature.txt")));
    ASSERT_TRUE(user.open(QIODevice::ReadOnly));
    EXPECT_EQ(user.readAll(), QByteArray("[NODE]\nEXNAME=abc\n[NODE_END]\n"));
    // Restores the working directory so later tests resolve relative paths as before.
    QDir::setCurrent(before);
}

TEST(InstanceLock, RunningInstanceAndUnwritableFolderAreToldApart)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("client.lock"));
    QLockFile first(path);
    EXPECT_EQ(recovery::takeInstanceLock(first), recovery::InstanceLock::Taken);
    // A live holder (here this process, through the first object) means another instance runs.
    QLockFile second(path);
    EXPECT_EQ(recovery::takeInstanceLock(second), recovery::InstanceLock::HeldByAnother);
    // Releases the lock taken above before the permission case, which uses another path.
    first.unlock();

    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders; the unwritable case needs an ordinary user";
    QDir().mkpath(folder.filePath(QStringLiteral("locked")));
    // The owner may list and enter the folder but not write to it, so no lock file can be created
    // inside.
    QFile::setPermissions(folder.filePath(QStringLiteral("locked")), QFile::ReadOwner | QFile::ExeOwner);
    QLockFile third(folder.filePath(QStringLiteral("locked/client.lock")));
    EXPECT_EQ(recovery::takeInstanceLock(third), recovery::InstanceLock::FolderUnwritable);
}

TEST(InstanceLock, AFolderThatCannotHoldTheLockIsUnwritable)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A regular file named data makes data/client.lock impossible to create. That case, like a
    // folder under /proc, must be reported as unwritable and not as held by another instance.
    QFile notAFolder(folder.filePath(QStringLiteral("data")));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    for (const QString& path : {QStringLiteral("/proc/korvel-no-such-folder/client.lock"),
                                folder.filePath(QStringLiteral("data/client.lock"))}) {
        QLockFile lock(path);
        EXPECT_EQ(recovery::takeInstanceLock(lock), recovery::InstanceLock::FolderUnwritable) << path.toStdString();
    }
}

// A stand-in for the controller: the three members the hook reads and calls.
class FakeController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state MEMBER state)
    Q_PROPERTY(int success MEMBER success)

public:
    // Opening goes through QDesktopServices, so the file URL handler installed by the test
    // receives the URL.
    Q_INVOKABLE void openDestination() { QDesktopServices::openUrl(QUrl::fromLocalFile(QStringLiteral("/dest"))); }
    // Read through the MEMBER properties declared above.
    QString state;
    int success = 0;
};

class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;
public slots:
    // The slot's name is the "open" string given to setUrlHandler.
    void open(const QUrl& url) { opened.append(url); }
};

TEST(TaskFinished, EventAndOpeningTheDestination)
{
    struct Case {
        const char* state;
        bool openAfterSave;
        int success;
        const char* event;
        bool opens;
    };
    // Only the exact state "recovered" logs recovery.completed. Every other state, including the
    // capitalised one, logs scan.completed. The destination opens only when the state is
    // recovered, opening after save is on and success is nonzero.
    const Case cases[] = {
        {"recovered", true, 3, "recovery.completed", true},
        {"recovered", true, 0, "recovery.completed", false},
        {"recovered", false, 3, "recovery.completed", false},
        {"complete", true, 3, "scan.completed", false},
        {"stopped", true, 3, "scan.completed", false},
        {"Recovered", true, 3, "scan.completed", false},
    };
    UrlRecorder recorder;
    // Routes every file URL to the recorder instead of the desktop. It is removed at the end of
    // the test.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    recovery::services::ClientSettings preferences;
    // Diagnostics are enabled so the event is written to the log that each case reads.
    preferences.setDiagnosticsEnabled(true);
    for (const Case& c : cases) {
        recorder.opened.clear();
        // The log is removed per case, so contains() finds only this case's event.
        QFile::remove(recovery::services::ClientSettings::diagnosticPath());
        FakeController controller;
        controller.state = QString::fromLatin1(c.state);
        controller.success = c.success;
        preferences.setOpenAfterSave(c.openAfterSave);
        recovery::onTaskFinished(&controller, preferences);
        EXPECT_EQ(recorder.opened.size(), c.opens ? 1 : 0) << c.state << c.openAfterSave << c.success;
        QFile log(recovery::services::ClientSettings::diagnosticPath());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << c.state;
        EXPECT_TRUE(log.readAll().contains(c.event)) << c.state;
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

}  // namespace

#include "shell_setup_test.moc"
