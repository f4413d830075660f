// RecoveryEngine: the recovery copy of found files into a new folder under the destination.
//
// Every file is written to a temporary file beside its target and renamed onto a free name only when
// the whole file was copied, so a failure or a cancel never leaves a partial file under a recovered
// name and never replaces an existing file. Files are not forced to disk one by one (with many small
// files that costs more than the copy): one flush of the destination's file system at the end makes
// the whole batch durable, and nothing counts as recovered unless that flush succeeded.
#include "recovery_engine.h"
#include "recovery_engine_text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <functional>
#include <string>

#include "atomic_file.h"
#include "file_access.h"

namespace recovery {
namespace {

constexpr quint64 kCopyChunk = 4ull << 20;
constexpr int kMaxErrorLines = 200;
// Limits of a Linux file system: one name component, one whole path (bytes of UTF-8).
constexpr qsizetype kMaxNameBytes = 255;
constexpr qsizetype kMaxPathBytes = 4095;
// The temporary file is named after the target plus a short suffix; the target's name must leave
// room for that, or the temporary file could not be created at all.
constexpr qsizetype kTempSuffixBytes = qsizetype(platform::kAtomicFileSuffixBytes);
constexpr qsizetype kMaxTargetBytes = kMaxNameBytes - kTempSuffixBytes;
// Renames retried when the chosen name was taken while the file was being written.
constexpr int kMaxCommitRetries = 1000;

qsizetype utf8Bytes(const QString& text)
{
    return text.toUtf8().size();
}

// base + suffix + (".ext" when ext is set) within maxBytes; the base gives way, the extension stays
// unless it alone does not fit.
QString composeName(const QString& base, const QString& suffix, const QString& ext, qsizetype maxBytes)
{
    QString tail = suffix;
    if (!ext.isEmpty())
        tail += QLatin1Char('.') + ext;
    if (utf8Bytes(tail) >= maxBytes)
        return fitUtf8(base + tail, maxBytes);
    return fitUtf8(base, maxBytes - utf8Bytes(tail)) + tail;
}

std::string nativePath(const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// Copies one file into out's temporary file; false on any failure or a cancel seen during or right
// after the copy (out then still holds the temporary, which it removes when destroyed).
bool writeTemporary(platform::AtomicFile& out, const QString& target, quint64 size, const std::atomic<bool>& cancel,
                    const std::function<bool(quint64, quint64, QByteArray&)>& read)
{
    if (!out.open(nativePath(target)))
        return false;
    QByteArray chunk;
    for (quint64 offset = 0; offset < size; offset += kCopyChunk) {
        if (cancel.load())
            return false;
        const quint64 length = qMin(kCopyChunk, size - offset);
        if (!read(offset, length, chunk) || quint64(chunk.size()) != length)
            return false;
        if (!out.write(chunk.constData(), size_t(chunk.size())))
            return false;
    }
    return !cancel.load();
}

}  // namespace

void RecoveryEngine::recover(QList<int> ids, QString destination, bool preserve, bool skipExisting)
{
    const int total = int(ids.size());
    // The destination was checked when it was chosen; it may have changed since (unmounted, turned
    // read-only, now the source). Free space is left to the copy itself: every file that fits is kept
    // and each one that does not is reported.
    const QString refusal = FileAccess::destinationError(m_source, m_sourceIsImage, destination, 0);
    if (!refusal.isEmpty()) {
        emit recoveryFinished(0, total, 0, {refusal});
        return;
    }
    const QString folderName = QStringLiteral("Korvel Data Recovery ") +
                               QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                               QLatin1Char('-') +
                               QString::fromLatin1(QUuid::createUuid().toByteArray(QUuid::Id128)).left(8);
    QDir destinationDir(destination);
    if (destination.isEmpty() || !destinationDir.mkdir(folderName)) {
        emit recoveryFinished(0, total, 0, {trRecovery("无法创建恢复目录")});
        return;
    }
    const QString root = QFileInfo(destinationDir.filePath(folderName)).canonicalFilePath();
    // Opened before anything is written, so that a write-back error of any copied file is reported
    // by the final flush.
    platform::FileSystemFlush flusher;
    flusher.open(nativePath(root.isEmpty() ? destinationDir.filePath(folderName) : root));

    int success = 0;
    int failed = 0;
    quint64 bytes = 0;
    QStringList errors;
    QHash<QString, QString> madeFolders;  // folder as composed -> its checked canonical path
    const auto readChunk = [this](int id) {
        return [this, id](quint64 offset, quint64 length, QByteArray& out) {
            return readBytes(id, offset, length, out);
        };
    };

    for (int id : std::as_const(ids)) {
        if (m_cancel.load()) {
            failed = total - success;
            errors.append(trRecovery("任务已取消；未完成的临时文件已丢弃"));
            break;
        }
        // Skipped and invalid files count as done too, so the progress always reaches the total.
        if (id < 0 || id >= m_handles.size()) {
            ++failed;
            emit recoveryProgress(success + failed, total);
            continue;
        }
        const RecoveredFile file = describe(id);

        // Room for "/" + a file name below the folder, within the path limit.
        QString folder = root;
        bool usable = !root.isEmpty();
        if (usable && preserve) {
            const qsizetype budget = kMaxPathBytes - utf8Bytes(root) - 2 - kMaxNameBytes;
            const QString relative = FileAccess::safeRelativePath(file.path, qMax<qsizetype>(budget, 0));
            if (!relative.isEmpty())
                folder = root + QLatin1Char('/') + relative;
        }
        if (usable) {
            // Each folder is made and checked once per run: the folders are this run's own, below
            // a folder it has just made, and thousands of small files often share one.
            const auto known = madeFolders.constFind(folder);
            if (known != madeFolders.cend()) {
                folder = *known;
            } else {
                const QString composed = folder;
                usable = QDir().mkpath(folder);
                const QString canonical = QFileInfo(folder).canonicalFilePath();
                usable = usable && FileAccess::isWithin(root, canonical);
                folder = canonical;
                if (usable)
                    madeFolders.insert(composed, canonical);
            }
        }

        const QString safe = FileAccess::safeName(file.name);
        const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
        const QString base = dot < 0 ? safe : safe.left(dot);
        const QString ext = dot < 0 ? QString() : safe.mid(dot + 1);
        const qsizetype nameBudget =
            qMin(kMaxTargetBytes, kMaxPathBytes - utf8Bytes(folder) - 1 - kTempSuffixBytes);
        // The name itself, or with " (n)" when n > 0.
        const auto numbered = [&](quint64 n) {
            const QString suffix = n == 0 ? QString() : QStringLiteral(" (%1)").arg(n);
            return folder + QLatin1Char('/') + composeName(base, suffix, ext, nameBudget);
        };
        quint64 number = 0;
        QString target = numbered(0);
        const auto nextFreeName = [&] {
            do
                target = numbered(++number);
            while (QFileInfo::exists(target));
        };
        const auto skip = [&] {
            ++failed;
            errors.append(file.name + trRecovery("：已跳过同名文件"));
            emit recoveryProgress(success + failed, total);
        };

        if (usable && QFileInfo::exists(target)) {
            if (skipExisting) {
                skip();
                continue;
            }
            nextFreeName();
        }

        // Renamed without replacing: a name taken while the file was written (by anyone) is never
        // overwritten; the file then takes the next free number, or is skipped like any clash.
        platform::AtomicFile out;
        bool written = usable && writeTemporary(out, target, file.bytes, m_cancel, readChunk(id));
        bool skipped = false;
        for (int attempt = 0; written; ++attempt) {
            const platform::AtomicFile::Commit result = out.commit(nativePath(target), true);
            if (result == platform::AtomicFile::Commit::Done)
                break;
            if (result != platform::AtomicFile::Commit::TargetExists || attempt >= kMaxCommitRetries) {
                written = false;
            } else if (skipExisting) {
                written = false;
                skipped = true;
            } else {
                nextFreeName();
            }
        }
        out.discard();  // the temporary of a failed or skipped copy

        if (skipped) {
            skip();
        } else if (written) {
            ++success;
            bytes += file.bytes;
            emit recoveryProgress(success + failed, total);
        } else {
            if (errors.size() < kMaxErrorLines)
                errors.append(file.name + trRecovery("：读取或写入失败（可能数据损坏 / 空间不足）"));
            ++failed;
            emit recoveryProgress(success + failed, total);
        }
    }

    // Nothing is reported as recovered before it is on the disk. When the flush fails it is not
    // known which files made it, so none counts; the files stay where they are (they are whole
    // under their names, and may well be intact).
    if (success > 0 && !flusher.flush()) {
        failed += success;
        success = 0;
        bytes = 0;
        errors.append(trRecovery("无法确认恢复的文件已写入磁盘"));
    }
    emit recoveryFinished(success, failed, bytes, errors);
}

}  // namespace recovery
