// preview_bench FILE [--encoding NAME] [--thumbnail] [--page N] [--repeat N]
//
// Decodes FILE exactly as the preview does: the preview kind from its extension, the engine service's
// byte limit for that kind (text and unknown kinds cut to it, others refused beyond it), then a
// preview session on a real event loop. Prints one key=value line each: kind, pageCount, encoding,
// invalid, message, text (first 200 characters, newlines as \n), image=WxH when a picture results,
// and last ms (from handing over the bytes to the shown result; with --page or --encoding the time of
// that second decode) and peak_rss_MiB. --repeat N hands the bytes over N times in a row without
// waiting, as a user clicking through files does, and also prints repeat_ms (until the last one is
// shown). Exit status is non-zero only when the tool itself fails (bad arguments, unreadable file).
#include "preview_session.h"
#include "recovery_engine_text.h"
#include "rtf_text.h"
#include "scan_helpers.h"
#include "text_content.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <cstdio>
#include <fstream>
#include <string>

// Leaks inside system libraries (FFmpeg demuxer state, Qt Pdf loader state of a broken document)
// must not turn a sanitized run's exit status into a failure of the tool.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libavutil.so\nleak:libQt6Pdf.so\n";
}

namespace {

double peakRssMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

void print(const char* key, const QString& value)
{
    std::printf("%s=%s\n", key, value.toUtf8().constData());
}

int usage()
{
    std::fprintf(stderr, "usage: preview_bench FILE [--encoding NAME] [--thumbnail] [--page N] [--repeat N]\n");
    return 2;
}

// Runs the event loop until the session has shown its result; milliseconds taken.
qint64 settle(recovery::PreviewSession& session, const QElapsedTimer& clock)
{
    while (session.isBusy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return clock.elapsed();
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    recovery::PreviewSession::useMediaBackend();
    QImageReader::setAllocationLimit(128);
    QGuiApplication app(argc, argv);

    QString path, encoding;
    bool thumbnail = false;
    int page = 0, repeat = 1;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (arg == QLatin1String("--thumbnail"))
            thumbnail = true;
        else if (arg == QLatin1String("--encoding") && hasValue)
            encoding = args[++i];
        else if (arg == QLatin1String("--page") && hasValue)
            page = args[++i].toInt(&ok);
        else if (arg == QLatin1String("--repeat") && hasValue)
            repeat = args[++i].toInt(&ok);
        else if (path.isEmpty() && !arg.startsWith(QLatin1String("--")))
            path = arg;
        else
            return usage();
        if (!ok || repeat < 1)
            return usage();
    }
    if (path.isEmpty())
        return usage();

    const QString suffix = QFileInfo(path).suffix().toLower();
    const QString kind = recovery::previewKind(suffix);
    const quint64 limit = recovery::previewByteLimit(kind);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "preview_bench: cannot read %s\n", qPrintable(path));
        return 1;
    }
    const quint64 size = quint64(file.size());
    QString refusal;
    QByteArray bytes;
    if (size == 0)
        refusal = recovery::trRecovery("文件为空，无法预览。");
    else if (size > limit && kind != QLatin1String("text") && kind != QLatin1String("binary"))
        refusal = recovery::trRecovery("此文件超过 ") + recovery::formatBytes(limit)
            + recovery::trRecovery(" 内存预览上限；为避免占满内存或写入扫描源，未生成临时文件。");
    else
        bytes = file.read(qint64(qMin(size, limit)));

    recovery::PreviewSession session;
    session.setThumbnailMode(thumbnail);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < repeat; ++i)
        session.accept(session.begin(), bytes, suffix, refusal);
    qint64 ms = settle(session, clock);
    const qint64 repeatMs = ms;
    if (page != 0) {
        clock.restart();
        session.showPage(page);
        ms = settle(session, clock);
    }
    if (!encoding.isEmpty()) {
        clock.restart();
        session.setTextEncoding(encoding);
        ms = settle(session, clock);
    }

    // What the text decoders report beside the text.
    QString usedEncoding;
    bool invalid = false;
    if (refusal.isEmpty() && session.getKind() == QLatin1String("text")) {
        const recovery::TextContent content = recovery::readTextContent(bytes, suffix, session.getTextEncoding(), 0);
        usedEncoding = content.encoding;
        invalid = content.invalid || content.binary;
    } else if (refusal.isEmpty() && session.getKind() == QLatin1String("rtf")) {
        recovery::rtfText(bytes, &invalid);
    }

    print("kind", session.getKind());
    std::printf("pageCount=%d\n", session.getPageCount());
    print("encoding", usedEncoding);
    std::printf("invalid=%d\n", invalid ? 1 : 0);
    print("message", session.getMessage());
    QString text = session.getText().left(200);
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    print("text", text);
    const QString url = session.getImageUrl();
    if (!url.isEmpty()) {
        const QImage image = QImage::fromData(
            QByteArray::fromBase64(url.mid(url.indexOf(QLatin1Char(',')) + 1).toLatin1()), "PNG");
        std::printf("image=%dx%d\n", image.width(), image.height());
    }
    if (repeat > 1)
        std::printf("repeat=%d repeat_ms=%lld\n", repeat, static_cast<long long>(repeatMs));
    std::printf("ms=%lld peak_rss_MiB=%.1f\n", static_cast<long long>(ms), peakRssMiB());
    return 0;
}
