// RecoveryEngine: the recovery copy of found files into a new folder under the destination.
//
// Every file is written through a QSaveFile: bytes go to a temporary file beside the target, which
// takes the target's name only when the whole file was copied, so a failure or a cancel never leaves
// a partial file under a recovered name.
#include "recovery_engine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <functional>

#include "file_access.h"

namespace recovery {
namespace {

constexpr quint64 kCopyChunk = 4ull << 20;
constexpr int kMaxErrorLines = 200;
// Limits of a Linux file system: one name component, one whole path (bytes of UTF-8).
constexpr qsizetype kMaxNameBytes = 255;
constexpr qsizetype kMaxPathBytes = 4095;
// QSaveFile writes beside the target under the target's name plus ".XXXXXX"; the target's name must
// leave room for that, or the temporary file could not be created at all.
constexpr qsizetype kSaveFileSuffixBytes = 7;
constexpr qsizetype kMaxTargetBytes = kMaxNameBytes - kSaveFileSuffixBytes;

QString trRecovery(const char* text)
{
    return QCoreApplication::translate("Recovery", text);
}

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

// Copies one file through a temporary file; false (the temporary discarded) on any failure or a
// cancel seen during or right after the copy.
bool copyFile(const QString& target, quint64 size, const std::atomic<bool>& cancel,
              const std::function<bool(quint64, quint64, QByteArray&)>& read)
{
    QSaveFile out(target);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    for (quint64 offset = 0; offset < size; offset += kCopyChunk) {
        if (cancel.load())
            return false;  // QSaveFile discards the temporary file when destroyed uncommitted
        const quint64 length = qMin(kCopyChunk, size - offset);
        if (!read(offset, length, chunk) || quint64(chunk.size()) != length)
            return false;
        if (out.write(chunk) != chunk.size())
            return false;
    }
    if (cancel.load())
        return false;
    return out.commit();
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

    int success = 0;
    int failed = 0;
    quint64 bytes = 0;
    QStringList errors;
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
            usable = QDir().mkpath(folder);
            const QString canonical = QFileInfo(folder).canonicalFilePath();
            usable = usable && FileAccess::isWithin(root, canonical);
            folder = canonical;
        }

        const QString safe = FileAccess::safeName(file.name);
        const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
        const QString base = dot < 0 ? safe : safe.left(dot);
        const QString ext = dot < 0 ? QString() : safe.mid(dot + 1);
        const qsizetype nameBudget =
            qMin(kMaxTargetBytes, kMaxPathBytes - utf8Bytes(folder) - 1 - kSaveFileSuffixBytes);
        QString target = folder + QLatin1Char('/') + composeName(base, QString(), ext, nameBudget);

        if (usable && QFileInfo::exists(target)) {
            if (skipExisting) {
                ++failed;
                errors.append(file.name + trRecovery("：已跳过同名文件"));
                emit recoveryProgress(success + failed, total);
                continue;
            }
            for (quint64 n = 1;; ++n) {
                target = folder + QLatin1Char('/') +
                         composeName(base, QStringLiteral(" (%1)").arg(n), ext, nameBudget);
                if (!QFileInfo::exists(target))
                    break;
            }
        }

        if (usable && copyFile(target, file.bytes, m_cancel, readChunk(id))) {
            ++success;
            bytes += file.bytes;
        } else {
            if (errors.size() < kMaxErrorLines)
                errors.append(file.name + trRecovery("：读取或写入失败（可能数据损坏 / 空间不足）"));
            ++failed;
        }
        emit recoveryProgress(success + failed, total);
    }
    emit recoveryFinished(success, failed, bytes, errors);
}

}  // namespace recovery
