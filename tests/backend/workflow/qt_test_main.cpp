// GoogleTest main with a QGuiApplication on the offscreen platform: the model tests need its timers and
// event processing, the thumbnail tests its fonts and image formats.
#include <QGuiApplication>
#include <QImageReader>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QImageReader::setAllocationLimit(128);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
