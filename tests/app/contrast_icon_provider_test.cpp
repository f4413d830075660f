#include "contrast_icon_provider.h"

#include <QImage>

#include <gtest/gtest.h>


namespace {

using recovery::ContrastIconProvider;

// Sheets from fixtures/ui-icons (built into this test under ":/ui-icons/"):
//   nav-help   512x512, a teal disc centred at (256,256) radius 176 and a dark bar below it
//   wide-sheet 768x512, a red rounded rectangle from (100,75) to (668,437)
//   detail-sheet 512x512, a green disc like nav-help's with a white square from (216,216) to (296,296)
TEST(ContrastIconProvider, RequestedWidthAndColour)
{
    struct Case {
        int requestedWidth;
        int expectedWidth;
    };
    const Case cases[] = {{64, 64}, {0, 256}, {-5, 256}, {4096, 1024}, {1024, 1024}, {1, 1}};
    ContrastIconProvider provider;
    for (const Case& c : cases) {
        QSize size(-1, -1);
        const QImage icon = provider.requestImage(QStringLiteral("nav-help?color=%23000000&region=13,16,229,227"),
                                                  &size, QSize(c.requestedWidth, 0));
        ASSERT_FALSE(icon.isNull()) << c.requestedWidth;
        EXPECT_EQ(icon.width(), c.expectedWidth) << c.requestedWidth;
        EXPECT_EQ(size, icon.size());
        // 229 x 227 units keep their proportion.
        EXPECT_NEAR(double(icon.height()) / icon.width(), 227.0 / 229.0, 2.0 / icon.width() + 0.01);
    }

    QSize size;
    const QImage icon = provider.requestImage(QStringLiteral("nav-help?color=%23000000&region=13,16,229,227"),
                                              &size, QSize(256, 0));
    // The disc's centre is opaque and black now; the sheet's transparent corner stays transparent.
    const QColor centre = icon.pixelColor(icon.width() / 2, int(icon.height() * (256.0 / 512 * 256 - 16) / 227));
    EXPECT_EQ(centre.alpha(), 255);
    EXPECT_EQ(centre.rgb() & 0xffffff, 0u);
    EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0);
}

TEST(ContrastIconProvider, HalfOpaqueColourGivesHalfTransparentPixels)
{
    ContrastIconProvider provider;
    // #80ff0000: red at about half opacity (QColor reads #AARRGGBB).
    const QImage icon = provider.requestImage(QStringLiteral("nav-help?color=%2380ff0000&region=0,0,256,256"),
                                              nullptr, QSize(256, 0));
    ASSERT_FALSE(icon.isNull());
    const QColor centre = icon.pixelColor(128, 128);
    EXPECT_NEAR(centre.alpha(), 128, 2);
    EXPECT_EQ(centre.red(), 255);
    EXPECT_EQ(centre.green(), 0);
    EXPECT_EQ(icon.pixelColor(1, 1).alpha(), 0);
}

// A white detail on a coloured shape stays visible as a hole instead of vanishing into the shape.
TEST(ContrastIconProvider, PaleDetailsStayAsHoles)
{
    ContrastIconProvider provider;
    const QImage icon = provider.requestImage(QStringLiteral("detail-sheet?color=%23000000&region=0,0,256,256"),
                                              nullptr, QSize(256, 0));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixelColor(128, 128).alpha(), 0) << "the white square";
    const QColor shape = icon.pixelColor(128, 70);  // the disc above the square
    EXPECT_EQ(shape.alpha(), 255);
    EXPECT_EQ(shape.rgb() & 0xffffff, 0u);
    EXPECT_EQ(icon.pixelColor(1, 1).alpha(), 0);
}

TEST(ContrastIconProvider, ColourNamesWork)
{
    ContrastIconProvider provider;
    const QImage icon =
        provider.requestImage(QStringLiteral("wide-sheet?color=white&region=0,0,256,170"), nullptr, QSize(100, 0));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.pixelColor(50, icon.height() / 2), QColor(Qt::white));
}

TEST(ContrastIconProvider, RefusedRequestsGiveNullAndLeaveTheSize)
{
    const char* ids[] = {
        "",                                                // no name
        "Nav-help?color=%23000000&region=0,0,10,10",        // upper case
        "nav/help?color=%23000000&region=0,0,10,10",        // slash
        "nav.help?color=%23000000&region=0,0,10,10",        // dot
        "../nav-help?color=%23000000&region=0,0,10,10",     // path
        "no-such-icon?color=%23000000&region=0,0,10,10",    // unknown sheet
        "nav-help",                                         // no query at all
        "nav-help?color=%23000000",                         // no region
        "nav-help?color=%23000000&region=0,0,10",           // three numbers
        "nav-help?color=%23000000&region=0,0,10,10,10",     // five numbers
        "nav-help?color=%23000000&region=0,0,0,10",         // zero width
        "nav-help?color=%23000000&region=0,0,10,0",         // zero height
        "nav-help?color=%23000000&region=250,0,10,10",      // past the right edge
        "nav-help?color=%23000000&region=-1,0,10,10",       // left of the sheet
        "wide-sheet?color=%23000000&region=0,0,256,256",    // the whole width reaches below a landscape sheet
        "nav-help?region=0,0,10,10",                        // no colour
        "nav-help?color=notacolour&region=0,0,10,10",       // bad colour
        "nav-help?color=%23GG0000&region=0,0,10,10",        // bad hex
    };
    ContrastIconProvider provider;
    for (const char* id : ids) {
        QSize size(7, 9);
        EXPECT_TRUE(provider.requestImage(QString::fromUtf8(id), &size, QSize(64, 0)).isNull()) << id;
        EXPECT_EQ(size, QSize(7, 9)) << id;
    }
}

TEST(ContrastIconProvider, EdgesMayTouchAndUnreadableNumbersCountAsZero)
{
    ContrastIconProvider provider;
    QSize size;
    // The whole square sheet.
    EXPECT_FALSE(provider.requestImage(QStringLiteral("nav-help?color=red&region=0,0,256,256"), &size, {}).isNull());
    EXPECT_EQ(size, QSize(256, 256));
    // "x" reads as 0.
    EXPECT_FALSE(provider.requestImage(QStringLiteral("nav-help?color=red&region=x,0,128,128"), &size, {}).isNull());
    // Fractions widen outward to whole pixels: 0.1 unit = 0.5 px -> one pixel, scaled to 256.
    EXPECT_FALSE(provider.requestImage(QStringLiteral("nav-help?color=red&region=0.1,0.1,0.1,0.1"), &size, {}).isNull());
}

}  // namespace
