// Readable Qt values in GoogleTest failure messages.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <ostream>

// GoogleTest picks up this overload for QString values, so a failed comparison prints the text
// between double quotes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Each item gets its own indented, quoted line between braces; an empty list prints only the two
// braces.
inline void PrintTo(const QStringList& texts, std::ostream* out)
{
    *out << "{\n";
    for (const QString& text : texts)
        *out << "  \"" << text.toStdString() << "\"\n";
    *out << "}";
}
