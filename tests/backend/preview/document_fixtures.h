// Reading the document fixtures of fixtures/make_documents.sh, and readable QString values in
// GoogleTest failure messages.
#pragma once

#include "fixtures.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace korvel::test {

// The bytes of documents/<name>, or of the ZIP variant documents/zip/<name>; empty when absent.
inline QByteArray documentBytes(const QString& name)
{
    const QString folder = QString::fromStdString(fixtureDir()) + "/documents/";
    QFile file(folder + name);
    if (!file.exists())
        file.setFileName(folder + "zip/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool haveDocuments()
{
    return !fixtureDir().empty() && QFile::exists(QString::fromStdString(fixtureDir()) + "/documents/sample.docx");
}

}  // namespace korvel::test

#define KORVEL_REQUIRE_DOCUMENTS()                                                                  \
    do {                                                                                            \
        if (!::korvel::test::haveDocuments())                                                       \
            KORVEL_ABSENT_FIXTURE("documents");                                                     \
    } while (0)
