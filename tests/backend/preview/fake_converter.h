// A stand-in for the document-preview component: a temporary component folder whose "runtime" is a
// small shell script, run by the converter call as a real child process. The script's body decides
// what the "converter" does (read its input, answer, sleep, crash); reply() gives it bytes to answer
// with, and files it writes land in the folder for the test to read.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>

#include <csignal>
#include <initializer_list>

#include <gtest/gtest.h>

namespace korvel::test::preview {

class FakeConverter {
public:
    // body: shell commands run with the component folder as working directory; "$@" holds the
    // converter's arguments.
    explicit FakeConverter(const QString& body)
    {
        EXPECT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkpath(QStringLiteral("jre/bin"));
        QDir(m_dir.path()).mkpath(QStringLiteral("classes/com/korvel/preview"));
        writeFile(QStringLiteral("classes/com/korvel/preview/DocumentPreview.class"), QByteArray());
        writeFile(QStringLiteral("jre/bin/java"), ("#!/bin/sh\n" + body + "\n").toUtf8());
        QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString dir() const { return m_dir.path(); }
    QString program() const { return m_dir.filePath(QStringLiteral("jre/bin/java")); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // The bytes `cat reply.bin` writes.
    void reply(const QByteArray& bytes) const { writeFile(QStringLiteral("reply.bin"), bytes); }

    QByteArray read(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void writeFile(const QString& name, const QByteArray& bytes) const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

private:
    QTemporaryDir m_dir;
};

// A page stream as the converter writes it: magic, reserved word, count, then length-prefixed pages.
inline QByteArray pageStream(const QList<QByteArray>& pages, quint32 count, quint32 magic = 0x44505231,
                             quint32 reserved = 0)
{
    QByteArray out;
    auto word = [&out](quint32 v) {
        char b[4];
        qToBigEndian(v, b);
        out.append(b, 4);
    };
    word(magic);
    word(reserved);
    word(count);
    for (const QByteArray& page : pages) {
        word(quint32(page.size()));
        out += page;
    }
    return out;
}

inline QByteArray pageStream(const QList<QByteArray>& pages)
{
    return pageStream(pages, quint32(pages.size()));
}

// A minimal legacy document as far as the caller can tell: the compound-file signature and some bytes.
inline QByteArray ole2Document(qsizetype size = 4096)
{
    QByteArray data(size, '\x5a');
    data.replace(0, 8, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    return data;
}

// True while a process with this id exists and is not a zombie waiting to be reaped.
inline bool processAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line.at(close + 2) != 'Z' && line.at(close + 2) != 'X';
}

}  // namespace korvel::test::preview
