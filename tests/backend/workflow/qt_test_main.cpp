// GoogleTest main with a QGuiApplication on the offscreen platform: the model tests need its timers and
// event processing, the thumbnail tests its fonts, image formats and media back end. Settings and data
// folders point into a temporary folder, so no test reads or writes the real user's settings, and the
// process works in a data folder of its own with the built-in feature files, as the application does
// (scans that carve need them).
#include "preview_session.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "fixtures.h"

// Leaks inside system libraries, not ours: FFmpeg keeps a few small demuxer allocations until exit,
// and Qt Pdf drops its loader state when a document fails to load.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libavutil.so\nleak:libQt6Pdf.so\n";
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The media back end is chosen before any thread starts, as the application does.
    recovery::PreviewSession::useMediaBackend();
    QTemporaryDir home;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + QLatin1Char('/') + QLatin1String(name)).toLocal8Bit());
    QDir(home.path()).mkdir(QStringLiteral("Data"));
    const QString config = QString::fromStdString(korvel::test::sourceDir()) + QStringLiteral("/resources/config/");
    for (const char* file : {"Feature.txt", "DeepConfig.txt"})
        QFile::copy(config + QLatin1String(file), home.filePath(QStringLiteral("Data/") + QLatin1String(file)));
    QDir::setCurrent(home.path());
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvel"));
    QCoreApplication::setApplicationName(QStringLiteral("DataRecoveryClient"));
    QImageReader::setAllocationLimit(128);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
