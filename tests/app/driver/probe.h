// A context object with properties and methods of several types, for the driver's command tests.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

// Properties declared with MEMBER read and write the fields directly, and writes made through the
// property system emit the NOTIFY signal. Plain C++ assignments to the fields emit nothing.
class Probe : public QObject {
    Q_OBJECT
    Q_PROPERTY(int count MEMBER count NOTIFY countChanged)
    Q_PROPERTY(QString label MEMBER label NOTIFY labelChanged)
    Q_PROPERTY(QString readOnly READ readOnly CONSTANT)
    Q_PROPERTY(Probe* child READ child CONSTANT)
public:
    int count = 3;
    QString label = QStringLiteral("start");
    QStringList calls;
    Probe* nested = nullptr;
    QString readOnly() const { return QStringLiteral("fixed"); }
    Probe* child() const { return nested; }
    // Each invokable records its call in calls, so tests can check which calls ran and in what
    // order.
    Q_INVOKABLE int twice(int value) { calls << QStringLiteral("twice"); return value * 2; }
    Q_INVOKABLE void note(const QString& text, bool flag) { calls << text + (flag ? QStringLiteral("!") : QString()); }
    Q_INVOKABLE QVariantMap echo(const QVariant& value) { return {{QStringLiteral("value"), value}}; }
signals:
    void countChanged();
    void labelChanged();
};

