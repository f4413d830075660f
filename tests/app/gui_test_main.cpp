// GoogleTest main with a QGuiApplication on the offscreen platform, for the shell's Gui-side objects.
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
