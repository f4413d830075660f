/*
 * Converts QVariant values from properties and QML into JSON. It tries, in order: scalar, color
 * and geometry types, QObject pointers, lists, maps and string conversion. If none fits, it gives
 * the type name in angle brackets. Depth and element counts are capped so an answer stays bounded.
 * The reverse direction relies wholly on QJsonValue::toVariant.
 */
#include "variant_json.h"

#include <QColor>
#include <QJSValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QUrl>

namespace recovery::driver {
namespace {

constexpr int kMaxDepth = 12;
constexpr qsizetype kMaxElements = 10000;

}  // namespace

QJsonValue toJson(const QVariant& value, int depth)
{
    // Depth starts at 0 for the top value, so values down to 12 levels are converted. Anything
    // deeper becomes a marker string rather than an error.
    if (depth > kMaxDepth)
        return QStringLiteral("<nested too deeply>");
    if (!value.isValid() || value.isNull())
        return QJsonValue::Null;
    const int type = value.typeId();
    // A QJSValue is unwrapped to a plain variant first, and this unwrapping uses up one level of
    // depth.
    if (type == qMetaTypeId<QJSValue>())
        return toJson(value.value<QJSValue>().toVariant(), depth + 1);
    switch (type) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // JSON numbers are doubles, so each integer type is widened to a 64-bit integer and then
        // to double. The result is exact for magnitudes up to 2^53.
        return double(value.toLongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QUrl:
        return value.toUrl().toString();
    case QMetaType::QColor:
        // HexArgb keeps the alpha. For example, opaque red becomes #ffff0000.
        return value.value<QColor>().name(QColor::HexArgb);
    case QMetaType::QPointF:
    case QMetaType::QPoint: {
        const QPointF p = value.toPointF();
        return QJsonObject{{QStringLiteral("x"), p.x()}, {QStringLiteral("y"), p.y()}};
    }
    case QMetaType::QSizeF:
    case QMetaType::QSize: {
        const QSizeF s = value.toSizeF();
        return QJsonObject{{QStringLiteral("width"), s.width()}, {QStringLiteral("height"), s.height()}};
    }
    case QMetaType::QRectF:
    case QMetaType::QRect: {
        const QRectF r = value.toRectF();
        return QJsonObject{{QStringLiteral("x"), r.x()}, {QStringLiteral("y"), r.y()},
                           {QStringLiteral("width"), r.width()}, {QStringLiteral("height"), r.height()}};
    }
    default:
        break;
    }
    // A QObject pointer is described only by its class and object name and is never expanded, so
    // object graphs cannot recurse here.
    if (value.metaType().flags().testFlag(QMetaType::PointerToQObject)) {
        const QObject* object = value.value<QObject*>();
        if (!object)
            return QJsonValue::Null;
        return QJsonObject{{QStringLiteral("className"), QString::fromLatin1(object->metaObject()->className())},
                           {QStringLiteral("objectName"), object->objectName()}};
    }
    // QByteArray is kept out of the list branch, so it is not turned into an array.
    if (value.canConvert<QVariantList>() && type != QMetaType::QByteArray) {
        QJsonArray array;
        for (const QVariant& item : value.toList()) {
            // Lists longer than kMaxElements are cut after 10000 items, with no marker to show the
            // cut.
            if (array.size() >= kMaxElements)
                break;
            array.append(toJson(item, depth + 1));
        }
        return array;
    }
    if (value.canConvert<QVariantMap>()) {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        // QVariantMap iterates in key order, so a cut map keeps its first 10000 keys in that
        // order.
        for (auto it = map.cbegin(); it != map.cend() && object.size() < kMaxElements; ++it)
            object.insert(it.key(), toJson(it.value(), depth + 1));
        return object;
    }
    if (value.canConvert<QString>())
        return value.toString();
    // A type that has no conversion becomes, for example, "<SomeType>".
    return QStringLiteral("<%1>").arg(QString::fromLatin1(value.typeName()));
}

QVariant fromJson(const QJsonValue& value)
{
    // JSON objects become QVariantMap, arrays QVariantList and numbers double. No color or
    // geometry type is rebuilt, so setting such properties relies on the receiver's own
    // conversion.
    return value.toVariant();
}

}  // namespace recovery::driver
