// GoogleTest main with an offscreen QGuiApplication and the settings the shell makes before any
// thread starts: the FFmpeg media back end and the 128 MiB image allocation limit.
#include "preview_session.h"

#include <QGuiApplication>
#include <QImageReader>

#include <gtest/gtest.h>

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
