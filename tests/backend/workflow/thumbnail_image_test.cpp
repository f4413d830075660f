/*
 * Tests `recovery::thumbnailImage`, which turns a PNG data URL, plain or HTML text, or a video
 * frame into a PNG data URL thumbnail, or into empty text when nothing can be drawn. Helpers build
 * the inputs (`dataUrl`, `frameOf`, `filled`) and decode the output (`decoded`), and colour probes
 * check what was painted. The tests cover the size rules, the frame taking priority over the
 * picture and text, the cut-off lengths for text, rejected inputs, and HTML that must never fetch
 * local, remote or resource URLs it names.
 */
#include "thumbnail_image.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QVideoFrameFormat>

#include <gtest/gtest.h>

namespace {

using recovery::thumbnailImage;

// Every thumbnail is expected to carry exactly this prefix, so `decoded` can strip it by length.
const QString kPrefix = QStringLiteral("data:image/png;base64,");

QString dataUrl(const QImage& image)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return kPrefix + QString::fromLatin1(buffer.data().toBase64());
}

QImage decoded(const QString& thumbnail)
{
    // `EXPECT_TRUE` does not stop the test: with a wrong prefix the image stays null, so the size
    // checks that follow also fail. The first 40 characters are printed to show what came back
    // instead.
    EXPECT_TRUE(thumbnail.startsWith(kPrefix)) << thumbnail.left(40).toStdString();
    QImage image;
    image.loadFromData(QByteArray::fromBase64(thumbnail.mid(kPrefix.size()).toLatin1()), "PNG");
    return image;
}

QImage filled(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QVideoFrame frameOf(const QImage& source)
{
    // ARGB32 stores each pixel in 4 bytes, which on a little-endian machine run B, G, R, A and so
    // match `Format_BGRA8888` byte for byte.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRA8888));
    // The frame must be mapped before `bits(0)` may be written, and unmapped afterwards so the
    // data is kept.
    frame.map(QVideoFrame::WriteOnly);
    for (int y = 0; y < image.height(); ++y)
        memcpy(frame.bits(0) + y * frame.bytesPerLine(0), image.constScanLine(y), size_t(image.width()) * 4);
    frame.unmap();
    return frame;
}

bool hasColourNear(const QImage& image, QColor colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The tolerance is below 30 per channel, so blended or scaled pixels still count. For
            // example, (10, 5, 240) is near blue, but (40, 0, 255) is not.
            if (qAbs(c.red() - colour.red()) < 30 && qAbs(c.green() - colour.green()) < 30 &&
                qAbs(c.blue() - colour.blue()) < 30)
                return true;
        }
    return false;
}

bool allWhite(const QImage& image)
{
    // Three tests must all hold: no near-black pixel, a white centre, and every pixel exactly
    // white. An empty thumbnail decodes to a null image of size 0, so only its centre check can
    // fail it.
    return !hasColourNear(image, Qt::black) && image.pixelColor(image.width() / 2, image.height() / 2) == Qt::white &&
           [&] {
               for (int y = 0; y < image.height(); ++y)
                   for (int x = 0; x < image.width(); ++x)
                       if (image.pixelColor(x, y) != Qt::white)
                           return false;
               return true;
           }();
}

TEST(ThumbnailImage, PictureSizesFitTheBox)
{
    struct Case {
        QSize picture;
        QSize thumbnail;
    };
    // The box is 280×200, and the scale is the smaller of 280/w and 200/h. For 400×300 that is
    // min(0.7, 0.667), and 300 × 0.667 = 200.1 gives 266×200. For 1000×100 it is 0.28, giving
    // 280×28. A 16×16 picture is scaled up by 12.5 to 200×200.
    const Case cases[] = {
        {{16, 16}, {200, 200}},     // small pictures are enlarged
        {{1000, 100}, {280, 28}},
        {{400, 300}, {266, 200}},
        {{280, 200}, {280, 200}},
    };
    for (const Case& c : cases) {
        const QImage out = decoded(thumbnailImage(dataUrl(filled(c.picture.width(), c.picture.height(), Qt::red)),
                                                  {}, false, {}));
        EXPECT_EQ(out.size(), c.thumbnail) << c.picture.width() << "x" << c.picture.height();
        // A red centre shows the picture itself was drawn, not just an empty image of the right
        // size.
        EXPECT_EQ(out.pixelColor(out.width() / 2, out.height() / 2), QColor(Qt::red));
    }
}

TEST(ThumbnailImage, TextIsLaidOutAsThePageTop)
{
    // Text with no picture is drawn as a 150×200 page, with the first line in CJK characters.
    const QImage plain = decoded(thumbnailImage({}, QStringLiteral("第一页\nFirst page of a found letter"), false, {}));
    EXPECT_EQ(plain.size(), QSize(150, 200));
    EXPECT_FALSE(allWhite(plain)) << "the text is drawn";
    const QImage html = decoded(thumbnailImage({}, QStringLiteral("<h1>Report</h1><p>body</p>"), true, {}));
    EXPECT_EQ(html.size(), QSize(150, 200));
    EXPECT_FALSE(allWhite(html));
}

TEST(ThumbnailImage, TextLimits)
{
    // Plain text is cut at 6,000 code units: the rest never reaches the layout.
    QString tail = QString(6000, QLatin1Char('\n')) + QStringLiteral("tail");
    // The text is 6,000 newlines followed by "tail". If anything past code unit 6,000 reached the
    // layout, the two thumbnails would differ.
    EXPECT_EQ(thumbnailImage({}, tail, false, {}), thumbnailImage({}, tail.left(6000), false, {}));

    // HTML is taken up to 60,000 code units: a comment of 7,000 units hides nothing after it, while the
    // cut copy is an unclosed comment and draws nothing.
    const QString html = QStringLiteral("<!--") + QString(7000, QLatin1Char('x')) +
                         QStringLiteral("--><p style='font-size:60px'>VISIBLE</p>");
    EXPECT_FALSE(allWhite(decoded(thumbnailImage({}, html, true, {}))));
    // The first 6,000 units hold only "<!--" and the x's, so the comment is never closed.
    EXPECT_TRUE(allWhite(decoded(thumbnailImage({}, html.left(6000), true, {}))));
    const QString longHtml = QStringLiteral("<!--") + QString(70000, QLatin1Char('x')) +
                             QStringLiteral("--><p style='font-size:60px'>VISIBLE</p>");
    // Here the comment's closing mark lies beyond unit 70,000, so the first 60,000 units are all
    // comment.
    EXPECT_TRUE(allWhite(decoded(thumbnailImage({}, longHtml, true, {})))) << "past 60,000 units nothing is read";
}

TEST(ThumbnailImage, FrameComesFirst)
{
    const QImage out = decoded(thumbnailImage(dataUrl(filled(40, 40, Qt::red)), QStringLiteral("text"), false,
                                              frameOf(filled(64, 32, Qt::blue))));
    // The 64×32 frame is scaled by min(280/64, 200/32) = 4.375 to 280×140. The 40×40 red picture
    // would have given 200×200.
    EXPECT_EQ(out.size(), QSize(280, 140));
    EXPECT_TRUE(hasColourNear(out, Qt::blue));
    EXPECT_FALSE(hasColourNear(out, Qt::red));
}

TEST(ThumbnailImage, NothingUsableGivesTheEmptyText)
{
    EXPECT_TRUE(thumbnailImage({}, {}, false, {}).isEmpty());
    EXPECT_TRUE(thumbnailImage({}, {}, true, QVideoFrame()).isEmpty());
    EXPECT_TRUE(thumbnailImage(QStringLiteral("data:image/png;base64"), {}, false, {}).isEmpty()) << "no comma";
    EXPECT_TRUE(thumbnailImage(QStringLiteral("data:image/png;base64,bm90IGFuIGltYWdl"), {}, false, {}).isEmpty());
    // An unusable image URL does not fall through to the text.
    EXPECT_TRUE(thumbnailImage(QStringLiteral("junk"), QStringLiteral("text"), false, {}).isEmpty());
    // Characters outside the alphabet are skipped, further commas included.
    const QString url = dataUrl(filled(10, 10, Qt::green));
    QString spaced = url;
    spaced.insert(kPrefix.size() + 4, QStringLiteral(" ,\n"));
    // The 10×10 green picture is scaled up by 20 to 200×200, so that size proves the inserted
    // space, comma and newline were ignored.
    EXPECT_EQ(decoded(thumbnailImage(spaced, {}, false, {})).size(), QSize(200, 200));
}

TEST(ThumbnailImage, HtmlNeverLoadsWhatItNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString redPng = dir.filePath(QStringLiteral("red.png"));
    ASSERT_TRUE(filled(400, 400, Qt::red).save(redPng));
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    // Counts every TCP connection, so any attempt by the HTML renderer to fetch the stylesheet or
    // `pic.png` shows up.
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] { ++connections; });
    const QString remote = QStringLiteral("http://127.0.0.1:%1/").arg(listener.serverPort());

    const QString html = QStringLiteral("<html><head><link rel='stylesheet' href='%1style.css'></head><body>"
                                        "<img src='%2' width=300 height=300><img src='%1pic.png'>"
                                        "<img src='qrc:/anything.png'><p>caption</p></body></html>")
                             .arg(remote, QUrl::fromLocalFile(redPng).toString());
    const QImage out = decoded(thumbnailImage({}, html, true, {}));
    // Pumps the event loop for about 200 ms, so a connection started during rendering can reach
    // `newConnection` before the count is read.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(connections, 0);
    EXPECT_FALSE(listener.hasPendingConnections());
    // The file image is declared 300×300 on a 150×200 page, so a loaded red picture would surely
    // leave red pixels.
    EXPECT_FALSE(hasColourNear(out, Qt::red)) << "the local picture was not read";
}

}  // namespace
