/*
 * Turns a video frame, an image data URL or a text into a thumbnail. The chosen picture is scaled
 * into a 280 x 200 box, keeping its aspect ratio, and returned as a PNG data URL. Text is laid out
 * one page at a time by a LocalDocument, whose loadResource returns an empty value for every
 * request.
 */
#include "thumbnail_image.h"

#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

namespace recovery {

namespace {

// The layout font: the application's default font in the Simplified Chinese family, which covers Latin
// and the CJK scripts alike (the desktop's Noto CJK family under its Windows name's role).
const char* const kFontFamily = "Noto Sans CJK SC";
constexpr int kFontPixelSize = 16;
constexpr int kDocumentMargin = 20;
constexpr int kPageWidth = 420;
constexpr int kPageHeight = 560;
// Text is cut before layout, to 60000 characters of HTML or 6000 of plain text. Only the first
// page is drawn anyway.
constexpr qsizetype kLongestHtml = 60000;
constexpr qsizetype kLongestPlainText = 6000;
constexpr int kBoxWidth = 280;
constexpr int kBoxHeight = 200;

QImage layOutText(const QString& text, bool html)
{
    LocalDocument document;
    QFont font = QGuiApplication::font();
    font.setFamily(QString::fromLatin1(kFontFamily));
    font.setPixelSize(kFontPixelSize);
    document.setDefaultFont(font);
    document.setDocumentMargin(kDocumentMargin);
    document.setPageSize(QSizeF(kPageWidth, kPageHeight));
    if (html)
        document.setHtml(text.left(kLongestHtml));
    else
        document.setPlainText(text.left(kLongestPlainText));

    // A white page of 420 x 560. drawContents clips to that rectangle, so text past the first page
    // is not drawn.
    QImage canvas(kPageWidth, kPageHeight, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    document.drawContents(&painter, QRectF(0, 0, kPageWidth, kPageHeight));
    return canvas;
}

QImage decodeImageUrl(const QString& url)
{
    // Everything after the first comma is decoded as base64. A URL without a comma, or bytes no
    // image reader accepts, gives a null image.
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    if (comma < 0)
        return {};
    const QByteArray bytes = QByteArray::fromBase64(url.mid(comma + 1).toLatin1());
    QImage image;
    image.loadFromData(bytes);
    return image;
}

}  // namespace

LocalDocument::~LocalDocument() = default;

QVariant LocalDocument::loadResource(int, const QUrl&)
{
    return {};
}

QString thumbnailImage(QString imageUrl, QString text, bool html, QVideoFrame frame)
{
    QImage picture;
    if (frame.isValid())
        picture = frame.toImage();
    else if (!imageUrl.isEmpty())
        picture = decodeImageUrl(imageUrl);
    else if (!text.isEmpty())
        picture = layOutText(text, html);
    if (picture.isNull())
        return {};

    // A 420 x 560 text page scales to 150 x 200, since the height limit is the tighter one.
    const QImage scaled =
        picture.scaled(kBoxWidth, kBoxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!scaled.save(&buffer, "PNG"))
        return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(buffer.data().toBase64());
}

}  // namespace recovery
