// The legacy Office converter call, driven by stand-in converters (shell scripts run as real child
// processes) for the page-stream rules, the failure paths, cancellation and what the child is given.
#include "legacy_office_converter.h"
#include "office_content.h"

#include "fake_converter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace {

using korvel::test::preview::FakeConverter;
using korvel::test::preview::ole2Document;
using korvel::test::preview::pageStream;
using korvel::test::preview::processAlive;

// Each outcome has one expected user-facing text, and the tests compare these exactly, so a
// changed message in the converter must be changed here as well.
const QString kNotLegacy = QStringLiteral("文件并非可识别的旧版 Office 复合文档，或超过 32 MB 预览限制。");
const QString kMissing = QStringLiteral("此安装缺少文档预览组件，请使用包含 Apache POI 预览组件的完整安装包。");
const QString kNoStart = QStringLiteral("文档预览组件无法启动，请检查安装包或平台签名。");
const QString kStopped = QStringLiteral("文档解析超过时间或内容上限，已安全停止预览。");
const QString kFailed = QStringLiteral("文档解析失败或超出内存限制，原始文件未修改。");
const QString kUnreadable = QStringLiteral("此文档已加密、数据不完整或格式版本尚不支持；不能生成内容预览。");
const QString kInvalid = QStringLiteral("文档预览组件返回了无效数据。");
const QString kNote = QStringLiteral(
    "Apache POI 只读内容预览：正文/幻灯片最多 100 页，表格最多 8 表 × 200 行 × 30 列；不还原完整排版，"
    "不执行宏、外链或公式。");

// Reads its whole input, answers with reply.bin, then ends as the tail says.
QString answering(const QString& tail = {})
{
    // The script drains stdin first so our writes never block on a full pipe, then prints the
    // prepared reply; tail is appended as more shell lines that set how it ends, e.g. "exit 1" or
    // a signal.
    return QStringLiteral("/bin/cat > /dev/null\n/bin/cat reply.bin\n") + tail;
}

// A null counter with expected value 0 turns cancellation off, and the fake's folder serves as the
// component directory.
recovery::OfficeContent convert(const FakeConverter& fake, const QByteArray& data = ole2Document())
{
    return recovery::readLegacyOfficeContent(data, nullptr, 0, fake.dir());
}

// Builds count identical pages; pages(100) is exactly the largest page count the stream rules
// accept.
QList<QByteArray> pages(int count, const QByteArray& text = "<html><body><p>x</p></body></html>")
{
    return QList<QByteArray>(count, text);
}

// One row of the table below: the script the converter runs, the bytes it answers with, and the
// expected outcome.
struct StreamCase {
    const char* name;
    QString body;
    QByteArray reply;
    QString error;       // expected failure text; empty for success
    qsizetype pages;     // expected page count on success
};

TEST(LegacyOfficeConverter, AnswersOfTheConverterAreCheckedAgainstThePageStreamRules)
{
    // A valid one-page stream plus one extra zero byte, for the case that rejects data after the
    // last page.
    QByteArray trailing = pageStream(pages(1));
    trailing.append('\0');
    // Boundaries come in pairs: 100 pages and 256,000-byte pages pass, 101 pages and 256,001 bytes
    // fail. Header faults give the unreadable text, a body that disagrees with its header gives
    // the invalid-data text, and a non-zero exit or a signal fails even with a valid stream.
    const QList<StreamCase> cases = {
        {"one page", answering(), pageStream(pages(1)), {}, 1},
        {"the most pages", answering(), pageStream(pages(100)), {}, 100},
        {"a page of the largest size", answering(), pageStream({QByteArray(256000, 'a')}), {}, 1},
        {"an empty page", answering(), pageStream({QByteArray()}), {}, 1},
        {"valid stream but exit code 1", answering("exit 1"), pageStream(pages(1)), kFailed, 0},
        {"valid stream but killed by a signal", answering("kill -SEGV $$"), pageStream(pages(1)), kFailed, 0},
        {"exit 0 without output", answering(), {}, kUnreadable, 0},
        {"header cut short", answering(), pageStream(pages(1)).left(10), kUnreadable, 0},
        {"wrong magic", answering(), pageStream(pages(1), 1, 0x44505232), kUnreadable, 0},
        {"reserved word not zero", answering(), pageStream(pages(1), 1, 0x44505231, 1), kUnreadable, 0},
        {"page count 0", answering(), pageStream({}, 0), kUnreadable, 0},
        {"page count 101", answering(), pageStream(pages(101)), kUnreadable, 0},
        {"page count far too high", answering(), pageStream(pages(1), 0xFFFFFFFFu), kUnreadable, 0},
        {"two pages declared, one carried", answering(), pageStream(pages(1), 2), kInvalid, 0},
        {"a page over 256,000 bytes", answering(), pageStream({QByteArray(256001, 'a')}), kInvalid, 0},
        {"a page running past the end", answering(), pageStream(pages(1)).chopped(1), kInvalid, 0},
        {"a byte after the last page", answering(), trailing, kInvalid, 0},
    };
    // Each case gets a fresh fake folder, so one case's reply and files cannot leak into the next.
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConverter fake(c.body);
        fake.reply(c.reply);
        const recovery::OfficeContent content = convert(fake);
        EXPECT_EQ(content.error, c.error);
        EXPECT_EQ(content.pages.size(), c.pages);
        // The limits note comes only with success; every failure case expects an empty message.
        EXPECT_EQ(content.message, c.error.isEmpty() ? kNote : QString());
        EXPECT_TRUE(content.embedded.isEmpty());
        EXPECT_TRUE(content.embeddedKind.isEmpty());
    }
}

TEST(LegacyOfficeConverter, PagesAreDecodedAsUtf8InStreamOrder)
{
    FakeConverter fake(answering());
    // The middle page carries the byte 0xFF, which never occurs in valid UTF-8.
    fake.reply(pageStream({QByteArray("<p>第一页 one</p>"), QByteArray("<p>bad \xff byte</p>"),
                           QByteArray("<p>third</p>")}));
    const recovery::OfficeContent content = convert(fake);
    ASSERT_EQ(content.pages.size(), 3);
    EXPECT_EQ(content.pages[0], QStringLiteral("<p>第一页 one</p>"));
    // The invalid byte comes back as U+FFFD; neither the page nor the call fails.
    EXPECT_EQ(content.pages[1], QStringLiteral("<p>bad \uFFFD byte</p>"));
    EXPECT_EQ(content.pages[2], QStringLiteral("<p>third</p>"));
}

// Cases in which no converter may be started at all; the stand-in notes every start.
TEST(LegacyOfficeConverter, RefusedInputAndAMissingComponentStartNothing)
{
    // Each case is refused before launch, either by the input check or because a component file is
    // missing.
    struct Case {
        const char* name;
        QByteArray data;
        const char* removed;  // component file taken away before the call, or null
        QString error;
    };
    QByteArray noSignature = ole2Document();
    // Bytes 0 to 7 hold the compound-file signature; clearing byte 7 breaks it but keeps the
    // length.
    noSignature[7] = '\0';
    // 33,554,433 is 32 × 1024 × 1024 + 1, the first size past the limit.
    const QList<Case> cases = {
        {"no compound-file signature", noSignature, nullptr, kNotLegacy},
        {"shorter than the signature", QByteArray("\xD0\xCF\x11\xE0", 4), nullptr, kNotLegacy},
        {"empty input", QByteArray(), nullptr, kNotLegacy},
        {"one byte over 32 MiB", ole2Document(33554433), nullptr, kNotLegacy},
        {"runtime missing", ole2Document(), "jre/bin/java", kMissing},
        {"main class missing", ole2Document(), "classes/com/korvel/preview/DocumentPreview.class", kMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ": > started" creates the file started as soon as the script runs, so if that file is
        // absent, nothing was launched.
        FakeConverter fake(QStringLiteral(": > started\n") + answering());
        fake.reply(pageStream(pages(1)));
        // Removing the runtime or the main class must give the missing-component text without any
        // launch attempt.
        if (c.removed) {
            ASSERT_TRUE(QFile::remove(fake.path(QString::fromLatin1(c.removed))));
        }
        const recovery::OfficeContent content = convert(fake, c.data);
        EXPECT_EQ(content.error, c.error);
        EXPECT_TRUE(content.pages.isEmpty());
        EXPECT_TRUE(content.message.isEmpty());
        EXPECT_FALSE(QFile::exists(fake.path(QStringLiteral("started"))));
    }

    // A component folder that does not exist at all.
    const recovery::OfficeContent content =
        recovery::readLegacyOfficeContent(ole2Document(), nullptr, 0, QStringLiteral("/nonexistent/document-preview"));
    // A component directory that does not exist gives the same text as one with a file removed.
    EXPECT_EQ(content.error, kMissing);
}

TEST(LegacyOfficeConverter, ACounterMovedBeforeTheStartGivesAnEmptyRecordWithoutAProcess)
{
    FakeConverter fake(QStringLiteral(": > started\n") + answering());
    fake.reply(pageStream(pages(1)));
    // The counter holds 5 but the caller expects 4, as if the preview had already been left. The
    // call then returns an empty record with no error and no message.
    auto counter = std::make_shared<std::atomic<quint32>>(5);
    const recovery::OfficeContent content = recovery::readLegacyOfficeContent(ole2Document(), counter, 4, fake.dir());
    EXPECT_TRUE(content.error.isEmpty());
    EXPECT_TRUE(content.message.isEmpty());
    EXPECT_TRUE(content.pages.isEmpty());
    EXPECT_FALSE(QFile::exists(fake.path(QStringLiteral("started"))));

    // An unchanged counter lets the call run.
    EXPECT_EQ(recovery::readLegacyOfficeContent(ole2Document(), counter, 5, fake.dir()).pages.size(), 1);
}

TEST(LegacyOfficeConverter, AConverterThatCannotBeExecutedGivesTheStartText)
{
    struct Case {
        const char* name;
        QByteArray script;
        QFile::Permissions permissions;
    };
    // Owner read, write and execute, so only the file's content decides whether the start fails.
    const auto rwx = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QList<Case> cases = {
        {"not executable", "#!/bin/sh\nexit 0\n", QFile::ReadOwner | QFile::WriteOwner},
        {"interpreter missing", "#!/nonexistent/interpreter\n", rwx},
        {"not a program", "\x7f" "ELF garbage", rwx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty script body; the program file is then overwritten with each case's bytes.
        FakeConverter fake{QString()};
        fake.writeFile(QStringLiteral("jre/bin/java"), c.script);
        // The first case drops execute permission. The other two keep it, so their failure comes
        // from the interpreter line or the file format.
        QFile::setPermissions(fake.program(), c.permissions);
        // All three fail at launch, before any output, and share the start-failure text.
        EXPECT_EQ(convert(fake).error, kNoStart);
    }
}

TEST(LegacyOfficeConverter, TheConverterGetsTheDocumentItsCommandLineAndNothingOfOurEnvironment)
{
    // Variables that would change what a runtime loads or runs, and one of our own.
    const QList<QByteArray> poison = {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS", "CLASSPATH",
                                      "LD_PRELOAD", "LD_LIBRARY_PATH", "GLIBC_TUNABLES", "KORVEL_TEST_MARKER"};
    // These are set in our own process before the call; the child's environment must contain none
    // of them.
    for (const QByteArray& name : poison)
        qputenv(name.constData(), "poisoned-" + name);

    // The script saves its stdin, its environment, its working directory and each argument on a
    // line of its own, then answers normally.
    FakeConverter fake(QStringLiteral(
        "/bin/cat > input.bin\n"
        "/usr/bin/env > env.txt\n"
        "pwd > cwd.txt\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n"
        "/bin/cat reply.bin\n"));
    fake.reply(pageStream(pages(1)));
    // Every byte value, and more than a pipe holds, so the input is streamed while the child reads.
    QByteArray document = ole2Document(3 * 1024 * 1024 + 7);
    // Starting at 8 keeps the signature. i*31 plus i>>9 runs through all 256 byte values over the
    // 3 MiB + 7 bytes, which is more than a pipe holds, so writing and reading must overlap.
    for (qsizetype i = 8; i < document.size(); ++i)
        document[i] = char(i * 31 + (i >> 9));
    const recovery::OfficeContent content = convert(fake, document);
    // Cleared right after the call so that later tests run with the usual environment.
    for (const QByteArray& name : poison)
        qunsetenv(name.constData());

    EXPECT_EQ(content.pages.size(), 1);
    EXPECT_EQ(fake.read(QStringLiteral("input.bin")), document);
    // canonicalPath resolves symlinks, which matches what pwd prints for the real directory.
    EXPECT_EQ(QString::fromUtf8(fake.read(QStringLiteral("cwd.txt"))).trimmed(), QDir(fake.dir()).canonicalPath());

    const QString dir = fake.dir();
    // The exact runtime options, in order: interpreted mode, fixed heap bounds, two processors, no
    // perf data, no heap dump, no core dump, no shared archive, error file to /dev/null, headless
    // mode, UTF-8, a class path of classes plus every jar in lib, then the main class.
    const QStringList expectedArgs = {
        "-Xint", "-Xms16m", "-Xmx256m", "-XX:ActiveProcessorCount=2", "-XX:-UsePerfData",
        "-XX:-HeapDumpOnOutOfMemoryError", "-XX:-CreateCoredumpOnCrash", "-Xshare:off", "-XX:ErrorFile=/dev/null",
        "-Djava.awt.headless=true", "-Dfile.encoding=UTF-8", "-cp", dir + "/classes:" + dir + "/lib/*",
        "com.korvel.preview.DocumentPreview"};
    EXPECT_EQ(QString::fromUtf8(fake.read(QStringLiteral("args.txt"))).split('\n', Qt::SkipEmptyParts), expectedArgs);

    // The shell may set a few variables of its own (PWD); none of the parent's may arrive.
    const QString env = QString::fromUtf8(fake.read(QStringLiteral("env.txt")));
    for (const QByteArray& name : poison)
        EXPECT_FALSE(env.contains(QString::fromLatin1(name) + '=')) << name.constData();
    const QProcessEnvironment parent = QProcessEnvironment::systemEnvironment();
    // Every variable the child saw must be absent from our own environment, except PWD, which the
    // shell sets itself.
    for (const QString& line : env.split('\n', Qt::SkipEmptyParts)) {
        const QString name = line.section('=', 0, 0);
        EXPECT_TRUE(name == QStringLiteral("PWD") || !parent.contains(name)) << line.toStdString();
    }
}

TEST(LegacyOfficeConverter, TheConverterRunsConfinedInAProcessGroupOfItsOwn)
{
    // ulimit -v, -t, -n and -c report the address-space, CPU-second, open-file and core-size
    // limits; field 5 of /proc/$$/stat is the process group id.
    FakeConverter fake(QStringLiteral(
        "/bin/cat > /dev/null\n"
        "{ echo \"as $(ulimit -v)\"; echo \"cpu $(ulimit -t)\"; echo \"files $(ulimit -n)\";"
        "  echo \"core $(ulimit -c)\"; echo \"pid $$\"; echo \"group $(/usr/bin/awk '{print $5}' /proc/$$/stat)\"; }"
        " > limits.txt\n"
        "/bin/cat reply.bin\n"));
    fake.reply(pageStream(pages(1)));
    ASSERT_EQ(convert(fake).pages.size(), 1);

    QMap<QString, QString> facts;
    // Each line is split at its first space into a key and a value, e.g. "cpu 30" gives cpu → 30.
    for (const QString& line : QString::fromUtf8(fake.read(QStringLiteral("limits.txt"))).split('\n', Qt::SkipEmptyParts))
        facts.insert(line.section(' ', 0, 0), line.section(' ', 1));
    EXPECT_EQ(facts.value("as"), QStringLiteral("4194304"));  // KiB: 4 GiB
    EXPECT_EQ(facts.value("cpu"), QStringLiteral("30"));
    EXPECT_EQ(facts.value("files"), QStringLiteral("64"));
    EXPECT_EQ(facts.value("core"), QStringLiteral("0"));
    EXPECT_FALSE(facts.value("pid").isEmpty());
    // A group id equal to the shell's pid means the child leads its own process group.
    EXPECT_EQ(facts.value("group"), facts.value("pid"));
}

TEST(LegacyOfficeConverter, NothingTheConverterStartedOutlivesTheCall)
{
    // The sleep is put in the background and its pid saved; the script then answers and exits
    // while the sleep is still running.
    FakeConverter fake(QStringLiteral("/bin/sleep 60 &\necho $! > child.txt\n") + answering());
    fake.reply(pageStream(pages(1)));
    // The call succeeds, yet the backgrounded grandchild must be gone afterwards, not only the
    // direct child.
    EXPECT_EQ(convert(fake).pages.size(), 1);
    const qint64 child = fake.read(QStringLiteral("child.txt")).trimmed().toLongLong();
    ASSERT_GT(child, 0);
    // The kill is immediate; reaping by the new parent may take a moment.
    for (int i = 0; i < 100 && processAlive(child); ++i)
        QThread::msleep(10);
    // Checked after waiting up to 100 × 10 ms, one second in all.
    EXPECT_FALSE(processAlive(child));
}

TEST(LegacyOfficeConverter, AConverterThatDoesNotReadItsInputStillAnswers)
{
    // The child is gone before the input is through: writing to its closed pipe must not hurt us.
    FakeConverter fake(QStringLiteral("/bin/cat reply.bin\n"));
    // This script never reads stdin and exits as soon as it has printed the reply.
    fake.reply(pageStream(pages(2)));
    // 16 MiB is far more than a pipe holds, so our later writes meet a closed pipe; the call must
    // still return both pages.
    EXPECT_EQ(convert(fake, ole2Document(16 * 1024 * 1024)).pages.size(), 2);
}

TEST(LegacyOfficeConverter, ADocumentOfExactly32MiBIsHandedOverWhole)
{
    // wc -c reads all of stdin and writes the number of bytes it received.
    FakeConverter fake(QStringLiteral("/usr/bin/wc -c > received.txt\n/bin/cat reply.bin\n"));
    fake.reply(pageStream(pages(1)));
    EXPECT_EQ(convert(fake, ole2Document(33554432)).pages.size(), 1);
    // 33,554,432 is exactly 32 MiB, the largest size accepted, and every byte must arrive.
    EXPECT_EQ(fake.read(QStringLiteral("received.txt")).trimmed(), QByteArray("33554432"));
}

TEST(LegacyOfficeConverter, AConverterThatKeepsWritingIsStoppedOnceItsOutputPasses4MiB)
{
    // The pid is written before exec, so it is the pid of yes, which then writes without end.
    FakeConverter fake(QStringLiteral("echo $$ > pid.txt\nexec /usr/bin/yes korvel\n"));
    QElapsedTimer clock;
    clock.start();
    const recovery::OfficeContent content = convert(fake);
    EXPECT_EQ(content.error, kStopped);
    EXPECT_TRUE(content.pages.isEmpty());
    // The time check shows the stop came from the output cap and not from a run-time limit reached
    // later.
    EXPECT_LT(clock.elapsed(), 10'000) << "stopped by the output limit, not by the run limit";
    // The stopped writer must not outlive the call.
    EXPECT_FALSE(processAlive(fake.read(QStringLiteral("pid.txt")).trimmed().toLongLong()));
}

TEST(LegacyOfficeConverter, CancellingWhileTheConverterRunsKillsItAndGivesAnEmptyRecord)
{
    // As above, after exec the saved pid belongs to the sleeping process.
    FakeConverter fake(QStringLiteral("echo $$ > pid.txt\nexec /bin/sleep 60\n"));
    auto counter = std::make_shared<std::atomic<quint32>>(7);
    // Atomic because the canceller thread writes it and this thread reads it after join.
    std::atomic<qint64> cancelledAt{0};
    QElapsedTimer clock;
    clock.start();
    // The cancel runs on a second thread because the call blocks until the converter ends or is
    // stopped.
    std::thread canceller([&] {
        // Leave the preview once the converter is surely running.
        while (!QFile::exists(fake.path(QStringLiteral("pid.txt"))) && clock.elapsed() < 10'000)
            QThread::msleep(5);
        // The pid file appears just before exec; the 100 ms pause gives exec time to take effect.
        QThread::msleep(100);
        cancelledAt = clock.elapsed();
        // Raising the counter from 7 to 8 breaks the match with the expected value 7, and the
        // running call must notice this.
        counter->fetch_add(1);
    });
    // The expected value 7 matches the counter at the start, so the converter does launch.
    const recovery::OfficeContent content = recovery::readLegacyOfficeContent(ole2Document(), counter, 7, fake.dir());
    const qint64 returnedAt = clock.elapsed();
    canceller.join();

    EXPECT_TRUE(content.error.isEmpty());
    EXPECT_TRUE(content.message.isEmpty());
    EXPECT_TRUE(content.pages.isEmpty());
    // Well within the run limit: the call noticed the counter, it did not run out its time.
    EXPECT_LT(returnedAt - cancelledAt, 5'000);
    // The killed process must be gone once the call returns.
    EXPECT_FALSE(processAlive(fake.read(QStringLiteral("pid.txt")).trimmed().toLongLong()));
}

}  // namespace
