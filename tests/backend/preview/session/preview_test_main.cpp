// GoogleTest main with an offscreen QGuiApplication and the settings the shell makes before any
// thread starts: the FFmpeg media back end and the 128 MiB image allocation limit.
#include "preview_session.h"

#include <QGuiApplication>
#include <QImageReader>

#include <gtest/gtest.h>

// Leaks inside system libraries, not ours: FFmpeg keeps a few small demuxer allocations until exit,
// and Qt Pdf drops its loader state when a document fails to load (a few bytes per broken PDF).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libavutil.so\nleak:libQt6Pdf.so\n";
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    recovery::PreviewSession::useMediaBackend();
    QImageReader::setAllocationLimit(128);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
