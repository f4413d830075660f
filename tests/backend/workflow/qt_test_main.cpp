// GoogleTest main with a QGuiApplication on the offscreen platform: the model tests need its timers and
// event processing, the thumbnail tests its fonts, image formats and media back end.
#include "preview_session.h"

#include <QGuiApplication>
#include <QImageReader>

#include <gtest/gtest.h>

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
    QGuiApplication app(argc, argv);
    QImageReader::setAllocationLimit(128);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
