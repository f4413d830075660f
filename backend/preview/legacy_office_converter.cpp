#include "legacy_office_converter.h"

#include "child_process.h"
#include "office_content.h"
#include "preview_text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtEndian>

namespace recovery {

namespace {

constexpr qsizetype kMaxDocumentBytes = 33'554'432;
constexpr int kStartWaitMs = 3'000;
constexpr int kPollStepMs = 50;
constexpr qint64 kRunLimitMs = 15'000;
constexpr qsizetype kMaxOutputBytes = 4'194'304;
constexpr int kKillWaitMs = 1'000;
constexpr quint32 kStreamMagic = 0x44505231;  // "DPR1"
constexpr quint32 kMaxPages = 100;
constexpr quint32 kMaxPageBytes = 256'000;

// What the converter's runtime may take of the machine besides its own heap limit. The runtime
// reserves far more address space than it touches (about 2.5 GB with a 256 MB heap), so the cap is
// set well above that; the processor time allows the wall-clock limit on two processors.
constexpr platform::ChildProcessLimits kChildLimits{4ull << 30, 30, 64};

const char kOle2Signature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

bool abandoned(const std::shared_ptr<std::atomic<quint32>>& counter, quint32 snapshot)
{
    return counter && counter->load(std::memory_order_acquire) != snapshot;
}

QStringList converterArguments(const QString& componentDir)
{
    return {
        QStringLiteral("-Xint"),
        QStringLiteral("-Xms16m"),
        QStringLiteral("-Xmx256m"),
        QStringLiteral("-XX:ActiveProcessorCount=2"),
        QStringLiteral("-XX:-UsePerfData"),
        QStringLiteral("-XX:-HeapDumpOnOutOfMemoryError"),
        QStringLiteral("-XX:-CreateCoredumpOnCrash"),
        QStringLiteral("-Xshare:off"),
        QStringLiteral("-XX:ErrorFile=/dev/null"),
        QStringLiteral("-Djava.awt.headless=true"),
        QStringLiteral("-Dfile.encoding=UTF-8"),
        QStringLiteral("-cp"),
        componentDir + QStringLiteral("/classes:") + componentDir + QStringLiteral("/lib/*"),
        QStringLiteral("com.korvel.preview.DocumentPreview"),
    };
}

// Reads one big-endian word at *offset and advances it; false when fewer than four bytes are left.
bool readWord(const QByteArray& buffer, qsizetype* offset, quint32* value)
{
    if (buffer.size() - *offset < 4)
        return false;
    *value = qFromBigEndian<quint32>(buffer.constData() + *offset);
    *offset += 4;
    return true;
}

// Fills `pages` and `message`, or `error`, from the converter's standard output.
void parsePageStream(const QByteArray& buffer, OfficeContent* content)
{
    qsizetype offset = 0;
    quint32 magic = 0, reserved = 0, count = 0;
    if (!readWord(buffer, &offset, &magic) || !readWord(buffer, &offset, &reserved)
        || !readWord(buffer, &offset, &count) || magic != kStreamMagic || reserved != 0
        || count - 1u > kMaxPages - 1u) {
        content->error = trPreview("此文档已加密、数据不完整或格式版本尚不支持；不能生成内容预览。");
        return;
    }
    QStringList pages;
    for (quint32 i = 0; i < count; ++i) {
        quint32 length = 0;
        if (!readWord(buffer, &offset, &length) || length > kMaxPageBytes || length > buffer.size() - offset)
            break;
        pages.append(QString::fromUtf8(buffer.constData() + offset, qsizetype(length)));
        offset += qsizetype(length);
    }
    if (pages.size() != qsizetype(count) || offset != buffer.size()) {
        content->error = trPreview("文档预览组件返回了无效数据。");
        return;
    }
    content->pages = std::move(pages);
    content->message = trPreview(
        "Apache POI 只读内容预览：正文/幻灯片最多 100 页，表格最多 8 表 × 200 行 × 30 列；不还原完整排版，"
        "不执行宏、外链或公式。");
}

// Ends the converter and anything it started, then waits for it to be gone.
void stopConverter(QProcess& process)
{
    platform::KillProcessGroup(process.processId());
    process.kill();
    process.waitForFinished(kKillWaitMs);
}

}  // namespace

QString legacyOfficeComponentDir()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/document-preview");
}

OfficeContent readLegacyOfficeContent(const QByteArray& data,
                                      const std::shared_ptr<std::atomic<quint32>>& cancelCounter,
                                      quint32 cancelSnapshot)
{
    return readLegacyOfficeContent(data, cancelCounter, cancelSnapshot, legacyOfficeComponentDir());
}

OfficeContent readLegacyOfficeContent(const QByteArray& data,
                                      const std::shared_ptr<std::atomic<quint32>>& cancelCounter,
                                      quint32 cancelSnapshot, const QString& componentDir)
{
    OfficeContent content;
    if (data.size() > kMaxDocumentBytes || !data.startsWith(QByteArrayView(kOle2Signature, 8))) {
        content.error = trPreview("文件并非可识别的旧版 Office 复合文档，或超过 32 MB 预览限制。");
        return content;
    }

    const QString program = componentDir + QStringLiteral("/jre/bin/java");
    const QString mainClass = componentDir + QStringLiteral("/classes/com/korvel/preview/DocumentPreview.class");
    if (!QFileInfo(program).isFile() || !QFileInfo(mainClass).isFile()) {
        content.error = trPreview("此安装缺少文档预览组件，请使用包含 Apache POI 预览组件的完整安装包。");
        return content;
    }
    if (abandoned(cancelCounter, cancelSnapshot))
        return content;

    QProcess process;
    // Nothing of our own environment reaches the converter: on Linux far more variables than the
    // runtime's option variables can change what a program loads or does (LD_*, GLIBC_TUNABLES, ...),
    // and the converter needs none of them.
    process.setProcessEnvironment(QProcessEnvironment());
    process.setWorkingDirectory(componentDir);
    process.setStandardErrorFile(QProcess::nullDevice());
    const qint64 parentPid = QCoreApplication::applicationPid();
    process.setChildProcessModifier([parentPid] { platform::ConfineChildProcess(kChildLimits, parentPid); });

    QElapsedTimer clock;
    clock.start();
    process.start(program, converterArguments(componentDir), QIODevice::ReadWrite);
    if (!process.waitForStarted(kStartWaitMs)) {
        stopConverter(process);
        content.error = trPreview("文档预览组件无法启动，请检查安装包或平台签名。");
        return content;
    }
    const qint64 pid = process.processId();

    process.write(data);
    process.closeWriteChannel();

    QByteArray output;
    for (;;) {
        if (process.state() == QProcess::NotRunning) {
            output += process.readAllStandardOutput();
            if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
                || output.size() > kMaxOutputBytes) {
                content.error = trPreview("文档解析失败或超出内存限制，原始文件未修改。");
            } else {
                parsePageStream(output, &content);
            }
            break;
        }
        process.waitForFinished(kPollStepMs);
        output += process.readAllStandardOutput();
        const bool cancelled = abandoned(cancelCounter, cancelSnapshot);
        if (cancelled || clock.elapsed() > kRunLimitMs || output.size() > kMaxOutputBytes) {
            stopConverter(process);
            content = OfficeContent();
            if (!cancelled)
                content.error = trPreview("文档解析超过时间或内容上限，已安全停止预览。");
            break;
        }
    }
    // Whatever the converter started goes with it: its group outlives the converter only while such a
    // process is left, so the group's number cannot have been handed to anyone else.
    platform::KillProcessGroup(pid);
    return content;
}

}  // namespace recovery
