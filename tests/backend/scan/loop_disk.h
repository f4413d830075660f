// Loop-device disks and mounts for the scan-source tests (root only): an image file partitioned with
// sfdisk, attached with its partitions exposed, file systems made and mounted with the real tools.
// Every object undoes what it set up, in reverse order.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>

namespace scantest {

struct Result {
    bool ok = false;
    QByteArray out;
};

inline Result run(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000))
        return {};
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            process.readAllStandardOutput()};
}

inline bool isRoot()
{
    return run(QStringLiteral("id"), {QStringLiteral("-u")}).out.trimmed() == "0";
}

// A sparse image of `bytes`, partitioned by an sfdisk script and attached as a loop device.
class LoopDisk {
public:
    LoopDisk(const QString& image, qint64 bytes, const QByteArray& script, const QList<int>& partitions)
        : m_image(image)
    {
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(bytes))
            return;
        file.close();
        if (!run(QStringLiteral("sfdisk"), {QStringLiteral("-q"), image}, script).ok)
            return;
        const Result attached = run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("-P"),
                                                               QStringLiteral("--show"), image});
        if (!attached.ok)
            return;
        m_device = QString::fromUtf8(attached.out.trimmed());
        m_ok = waitForPartitions(partitions);
    }

    ~LoopDisk()
    {
        if (!m_device.isEmpty())
            run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_device});
        QFile::remove(m_image);
    }

    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    bool ok() const { return m_ok; }
    QString device() const { return m_device; }
    QString partition(int number) const { return m_device + QStringLiteral("p") + QString::number(number); }

    // The table as sfdisk reports it: {"label", "id", "partitions": [{"node", "start", "size", "uuid", ...}]}.
    QJsonObject table() const
    {
        const Result dump = run(QStringLiteral("sfdisk"), {QStringLiteral("--json"), m_device});
        return QJsonDocument::fromJson(dump.out).object().value(QStringLiteral("partitiontable")).toObject();
    }

    // Re-reads the partitions into the kernel after the table was rewritten through the device.
    bool waitForPartitions(const QList<int>& numbers) const
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            bool all = true;
            for (int number : numbers)
                all = all && QFileInfo::exists(partition(number));
            if (all)
                return true;
            run(QStringLiteral("partx"), {QStringLiteral("-a"), m_device});
            QThread::msleep(50);
        }
        return false;
    }

private:
    QString m_image;
    QString m_device;
    bool m_ok = false;
};

// A file system mounted at a new folder; unmounted and the folder removed on destruction.
class Mount {
public:
    Mount(const QString& source, const QString& mountPoint, const QString& type, const QString& options = {})
        : m_point(mountPoint)
    {
        QDir().mkpath(mountPoint);
        QStringList args = {QStringLiteral("-t"), type};
        if (!options.isEmpty())
            args << QStringLiteral("-o") << options;
        args << source << mountPoint;
        m_ok = run(QStringLiteral("mount"), args).ok;
    }
    ~Mount()
    {
        if (m_ok)
            run(QStringLiteral("umount"), {m_point});
        QDir().rmdir(m_point);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    bool ok() const { return m_ok; }
    QString path() const { return m_point; }

private:
    QString m_point;
    bool m_ok = false;
};

inline bool makeExt4(const QString& device)
{
    return run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), device}).ok;
}

}  // namespace scantest
