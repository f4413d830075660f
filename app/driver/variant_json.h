// Values of Qt properties and QML expressions as JSON for the test driver, and back. Nesting and list
// lengths are bounded, so a self-referencing or huge value cannot make an answer grow without end.
#pragma once

#include <QJsonValue>
#include <QVariant>

namespace recovery::driver {

QJsonValue toJson(const QVariant& value, int depth = 0);
QVariant fromJson(const QJsonValue& value);

}  // namespace recovery::driver
