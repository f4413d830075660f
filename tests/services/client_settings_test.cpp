/*
 * Exercises ClientSettings in a fresh settings store and data folder from FreshSettings:
 * preference defaults, persistence, reset and the diagnostics log. Log tests read the file
 * directly through logContent and diagnosticPath and match each line against kLogLine, so only a
 * time, an event name and the version may appear. Several tests place links, folders, pipes or a
 * file where the log or data folder should be, and expect recordEvent and clearDiagnostics to
 * refuse without following, blocking or emitting changed.
 */
#include "client_settings.h"

#include "qstring_printer.h"
#include "settings_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace recovery::services {
namespace {

using ClientSettingsTest = testing::FreshSettings;

// The five preference keys, all of which a single write must store.
const char* const kKeys[] = {"preferences/preserveDirectories", "preferences/skipExisting",
                             "preferences/openAfterSave", "preferences/rememberHistory", "preferences/diagnostics"};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only when the whole buffer was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// One diagnostics line: UTC time with seconds and Z, the event, the application version.
const QRegularExpression kLogLine(QStringLiteral(
    "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ (app\\.started|scan\\.completed|recovery\\.completed) 1\\.0\\.1$"));

// The log must end in a newline, which is chopped before splitting, so "a\nb\n" gives exactly two
// lines; the ASSERT leaves only this helper, not the calling test.
void expectOnlyEventLines(const QByteArray& log, int count)
{
    ASSERT_TRUE(log.endsWith('\n')) << log.toStdString();
    const QStringList lines = QString::fromUtf8(log.chopped(1)).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), count);
    for (const QString& line : lines)
        EXPECT_TRUE(kLogLine.match(line).hasMatch()) << line.toStdString();
}

TEST_F(ClientSettingsTest, FirstStartReadsDefaultsAndWritesNothing)
{
    ClientSettings settings;
    EXPECT_TRUE(settings.preserveDirectories());
    EXPECT_FALSE(settings.skipExisting());
    EXPECT_FALSE(settings.openAfterSave());
    EXPECT_TRUE(settings.rememberHistory());
    EXPECT_FALSE(settings.diagnosticsEnabled());
    EXPECT_EQ(settings.diagnosticsSize(), QStringLiteral("0 B"));
    EXPECT_EQ(settings.version(), QStringLiteral("1.0.1"));
    EXPECT_EQ(settings.status(), QString());

    settings.recordEvent(QStringLiteral("app.started"));
    EXPECT_FALSE(QFileInfo::exists(dataFolder())) << "diagnostics are off: not even the folder is made";
    EXPECT_FALSE(QFileInfo::exists(settingsFile())) << "reading the preferences must not write them";
}

TEST_F(ClientSettingsTest, EveryWriteStoresAllFiveKeysAndPersists)
{
    {
        ClientSettings settings;
        QSignalSpy changed(&settings, &ClientSettings::changed);
        // Even a write that keeps the current value emits changed and stores every key, so the
        // first write pins all five values.
        settings.setSkipExisting(false);  // the current value
        EXPECT_EQ(changed.count(), 1);
        QSettings store;
        for (const char* key : kKeys)
            EXPECT_TRUE(store.contains(QLatin1String(key))) << key;
    }
    {
        ClientSettings settings;
        settings.setPreserveDirectories(false);
        settings.setSkipExisting(true);
        settings.setOpenAfterSave(true);
        settings.setRememberHistory(false);
        settings.setDiagnosticsEnabled(true);
    }
    // On disk, not only in this process's settings cache.
    const QByteArray file = readFile(settingsFile());
    for (const char* entry : {"preserveDirectories=false", "skipExisting=true", "openAfterSave=true",
                              "rememberHistory=false", "diagnostics=true"})
        EXPECT_TRUE(file.contains(entry)) << entry << " missing from\n" << file.toStdString();

    const ClientSettings reread;
    EXPECT_FALSE(reread.preserveDirectories());
    EXPECT_TRUE(reread.skipExisting());
    EXPECT_TRUE(reread.openAfterSave());
    EXPECT_FALSE(reread.rememberHistory());
    EXPECT_TRUE(reread.diagnosticsEnabled());
}

TEST_F(ClientSettingsTest, StoredTextsReadAsBooleans)
{
    {
        QSettings store;
        // Stored as text rather than as booleans, as a hand-edited file would hold them.
        store.setValue(QStringLiteral("preferences/preserveDirectories"), QStringLiteral("false"));
        store.setValue(QStringLiteral("preferences/diagnostics"), QStringLiteral("true"));
    }
    const ClientSettings settings;
    EXPECT_FALSE(settings.preserveDirectories());
    EXPECT_TRUE(settings.diagnosticsEnabled());
    EXPECT_TRUE(settings.rememberHistory()) << "a missing key keeps its default";
}

TEST_F(ClientSettingsTest, ResetRestoresDefaultsAndKeepsTheLog)
{
    ClientSettings settings;
    settings.setSkipExisting(true);
    settings.setRememberHistory(false);
    settings.setDiagnosticsEnabled(true);
    settings.recordEvent(QStringLiteral("app.started"));
    const QByteArray log = logContent();
    ASSERT_FALSE(log.isEmpty());

    QSignalSpy changed(&settings, &ClientSettings::changed);
    // resetDefaults emits changed once and writes the defaults back: rememberHistory reads true
    // from the store afterwards.
    settings.resetDefaults();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(settings.diagnosticsEnabled());
    EXPECT_FALSE(settings.skipExisting());
    EXPECT_TRUE(settings.rememberHistory());
    EXPECT_EQ(settings.status(), QString::fromUtf8("已恢复默认设置；账号、扫描记录和恢复文件保持不变"));
    EXPECT_EQ(logContent(), log) << "a reset does not touch the diagnostics log";
    EXPECT_EQ(QSettings().value(QStringLiteral("preferences/rememberHistory")).toBool(), true);
    EXPECT_EQ(QSettings().value(QStringLiteral("preferences/diagnostics")).toBool(), false);
}

// Eight names under both settings give sixteen runs; only the three exact names with diagnostics
// on write a line, while a case change, a trailing space, an embedded newline with a path or an
// unknown name is refused.
TEST_F(ClientSettingsTest, OnlyTheThreeKnownEventsAreRecordedAndOnlyWhenOn)
{
    const struct {
        const char* name;
        bool known;
    } events[] = {
        {"app.started", true},        {"scan.completed", true},  {"recovery.completed", true},
        {"App.Started", false},       {"", false},               {"scan.completed ", false},
        {"scan.completed\n/home/user/secret.jpg", false},        {"recovery.failed", false},
    };
    for (bool enabled : {false, true}) {
        for (const auto& event : events) {
            SCOPED_TRACE(::testing::Message() << "diagnostics " << enabled << ", event \"" << event.name << '"');
            // The data folder is removed before each run, so whether the file exists reflects this
            // run alone.
            QDir(dataFolder()).removeRecursively();
            ClientSettings settings;
            settings.setDiagnosticsEnabled(enabled);
            QSignalSpy changed(&settings, &ClientSettings::changed);
            settings.recordEvent(QString::fromUtf8(event.name));
            const bool written = enabled && event.known;
            EXPECT_EQ(changed.count(), written ? 1 : 0);
            EXPECT_EQ(QFileInfo::exists(ClientSettings::diagnosticPath()), written);
            if (written) {
                expectOnlyEventLines(logContent(), 1);
                EXPECT_TRUE(logContent().contains(' ' + QByteArray(event.name) + ' '));
                // diagnosticsSize gives the byte count followed by " B".
                EXPECT_EQ(settings.diagnosticsSize(), QString::number(logContent().size()) + QStringLiteral(" B"));
            }
        }
    }
}

// The limit is 262144 bytes: a file of exactly that size gets the new line appended, while one
// byte more, 262145, makes the log start over with only the new line.
TEST_F(ClientSettingsTest, LogRestartsOnlyOncePastItsLimit)
{
    ClientSettings settings;
    settings.setDiagnosticsEnabled(true);
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    const QString path = ClientSettings::diagnosticPath();
    for (const qint64 size : {qint64(262144), qint64(262145)}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(writeFile(path, QByteArray(size, 'o')));
        settings.recordEvent(QStringLiteral("scan.completed"));
        const QByteArray log = logContent();
        if (size == 262144) {
            EXPECT_TRUE(log.startsWith(QByteArray(size, 'o'))) << "a log of exactly the limit is appended to";
            expectOnlyEventLines(log.mid(size), 1);
        } else {
            expectOnlyEventLines(log, 1);
        }
    }
}

// Two links, one to a file whose content must survive and one dangling whose target must not
// appear; in both, recordEvent writes nothing and clearDiagnostics fails and leaves the link.
TEST_F(ClientSettingsTest, SymbolicLinkAtTheLogPathIsNeverFollowed)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString target = outside.filePath(QStringLiteral("target.txt"));
    const QString missingTarget = outside.filePath(QStringLiteral("missing.txt"));
    ASSERT_TRUE(writeFile(target, "keep me\n"));
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    const QString path = ClientSettings::diagnosticPath();

    for (const QString& linkTarget : {target, missingTarget}) {
        SCOPED_TRACE(linkTarget.toStdString());
        // The previous round's link is removed first, because QFile::link does not overwrite an
        // existing entry.
        QFile::remove(path);
        ASSERT_TRUE(QFile::link(linkTarget, path));
        ClientSettings settings;
        settings.setDiagnosticsEnabled(true);
        QSignalSpy changed(&settings, &ClientSettings::changed);
        settings.recordEvent(QStringLiteral("app.started"));
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(readFile(target), QByteArray("keep me\n"));
        EXPECT_FALSE(QFileInfo::exists(missingTarget)) << "a dangling link must not create its target";

        settings.clearDiagnostics();
        EXPECT_EQ(settings.status(), QString::fromUtf8("无法清除诊断日志"));
        EXPECT_TRUE(QFileInfo(path).isSymLink()) << "the link stays in place";
        EXPECT_EQ(readFile(target), QByteArray("keep me\n"));
    }
}

TEST_F(ClientSettingsTest, ClearingTheLog)
{
    const QString cleared = QString::fromUtf8("已清除本地诊断日志，不影响扫描结果和恢复文件");
    ClientSettings settings;
    QSignalSpy changed(&settings, &ClientSettings::changed);
    settings.clearDiagnostics();
    EXPECT_EQ(settings.status(), cleared) << "no log is a cleared log";
    EXPECT_EQ(changed.count(), 1);

    settings.setDiagnosticsEnabled(true);
    settings.recordEvent(QStringLiteral("recovery.completed"));
    ASSERT_NE(settings.diagnosticsSize(), QStringLiteral("0 B"));
    // After a real event, clearing deletes the file and the size drops back to "0 B".
    settings.clearDiagnostics();
    EXPECT_EQ(settings.status(), cleared);
    EXPECT_FALSE(QFileInfo::exists(ClientSettings::diagnosticPath()));
    EXPECT_EQ(settings.diagnosticsSize(), QStringLiteral("0 B"));
}

// One settings object faces three broken paths in turn; changed must stay at zero, and each case
// is undone before the next.
TEST_F(ClientSettingsTest, UnwritableOrOddLogPathsFailSilently)
{
    ClientSettings settings;
    settings.setDiagnosticsEnabled(true);
    QSignalSpy changed(&settings, &ClientSettings::changed);

    // The log path is a folder.
    ASSERT_TRUE(QDir().mkpath(ClientSettings::diagnosticPath()));
    settings.recordEvent(QStringLiteral("app.started"));
    EXPECT_EQ(changed.count(), 0);
    QDir(dataFolder()).removeRecursively();

    // A named pipe would block the writer until someone reads it; it is left alone.
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    // Needs the mkfifo command; a nonzero exit stops the test here.
    ASSERT_EQ(QProcess::execute(QStringLiteral("mkfifo"), {ClientSettings::diagnosticPath()}), 0);
    settings.recordEvent(QStringLiteral("app.started"));
    EXPECT_EQ(changed.count(), 0);
    QDir(dataFolder()).removeRecursively();

    // The data folder cannot be made because a file stands in its place.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(dataFolder()).absolutePath()));
    ASSERT_TRUE(writeFile(dataFolder(), "not a folder"));
    settings.recordEvent(QStringLiteral("app.started"));
    EXPECT_EQ(changed.count(), 0);
    QFile::remove(dataFolder());
}

}  // namespace
}  // namespace recovery::services
