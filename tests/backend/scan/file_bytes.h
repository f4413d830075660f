// Whole-file reads and writes for the back-end tests.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace korvel::test::scan {

// The file's bytes; empty when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the file with bytes; false unless every byte was written.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace korvel::test::scan
