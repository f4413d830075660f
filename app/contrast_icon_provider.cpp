#include "contrast_icon_provider.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QUrlQuery>

namespace recovery {

namespace {

const QRegularExpression& safeName()
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9-]+$"));
    return pattern;
}

constexpr int kDefaultWidth = 256;

// Our drawings mark their details (a check mark in a disc, the question mark of the help icon, a
// lock's keyhole) in white or a pale tint on a coloured shape. Filled with one colour as they are,
// those details vanish into the shape; so pale pixels become transparent first, and the details stay
// as holes through which the background shows. Edges between a detail and its shape keep part of
// their alpha, so the holes stay smooth.
void ClearPaleDetails(QImage& icon)
{
    for (int y = 0; y < icon.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(icon.scanLine(y));
        for (int x = 0; x < icon.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            if (alpha == 0)
                continue;
            // Premultiplied: the colour of the pixel itself is the channel over its alpha.
            const double lightness =
                (0.299 * qRed(line[x]) + 0.587 * qGreen(line[x]) + 0.114 * qBlue(line[x])) / alpha;
            const double keep = qBound(0.0, (0.92 - lightness) / 0.2, 1.0);
            line[x] = qPremultiply(qRgba(0, 0, 0, qRound(alpha * keep)));
        }
    }
}
constexpr int kMaximumWidth = 1024;

}  // namespace

ContrastIconProvider::ContrastIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage ContrastIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const qsizetype mark = id.indexOf(QLatin1Char('?'));
    const QString name = mark < 0 ? id : id.left(mark);
    if (!safeName().match(name).hasMatch())
        return {};
    const QImage sheet(QStringLiteral(":/ui-icons/") + name + QStringLiteral(".png"));
    if (sheet.isNull())
        return {};
    const QUrlQuery query(mark < 0 ? QString() : id.mid(mark + 1));

    const QStringList parts = query.queryItemValue(QStringLiteral("region"), QUrl::PrettyDecoded)
                                  .split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (parts.size() != 4)
        return {};
    double numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const double value = parts[i].toDouble(&ok);
        numbers[i] = ok ? value : 0.0;
    }
    const double unit = sheet.width() / 256.0;
    const QRect rect =
        QRectF(numbers[0] * unit, numbers[1] * unit, numbers[2] * unit, numbers[3] * unit).toAlignedRect();
    if (rect.isEmpty() || !sheet.rect().contains(rect))
        return {};

    QImage icon = sheet.copy(rect).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QColor colour = QColor::fromString(query.queryItemValue(QStringLiteral("color"), QUrl::FullyDecoded));
    if (!colour.isValid())
        return {};
    ClearPaleDetails(icon);
    {
        QPainter painter(&icon);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(icon.rect(), colour);
    }
    const int target = requestedSize.width() <= 0 ? kDefaultWidth : qMin(requestedSize.width(), kMaximumWidth);
    icon = icon.scaledToWidth(target, Qt::SmoothTransformation);
    if (size)
        *size = icon.size();
    return icon;
}

}  // namespace recovery
