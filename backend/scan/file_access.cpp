/*
 * Checks and shapes the paths that recovery writes to. A process-wide dialog provider is set
 * through setDialogs and read atomically; it backs the four choose calls, which return an empty
 * URL while none is set. safeName and safeRelativePath turn recovered names into path components
 * limited in characters, UTF-8 bytes and depth. destinationError and scanStateDestinationCheck
 * first judge the resolved folder with directoryError, then compare the source image path with the
 * target, or compare the sets of physical disk numbers that disksFor finds for source and
 * destination. A recovery onto the source disk is refused, while a scan-state file there only
 * carries a risk text.
 */
#include "file_access.h"

#include "file_dialogs.h"
#include "partition_catalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

#include <algorithm>
#include <atomic>

#include "storage_paths.h"

namespace recovery {
namespace {

// Never deleted here, so the object passed to setDialogs must outlive its use; atomic so a choose
// call may read it on another thread than the one that set it.
std::atomic<FileDialogs*> g_dialogs{nullptr};

bool isUnsafeCharacter(QChar c)
{
    // The characters Windows refuses in names, plus every C0 control below 0x20.
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    return c.unicode() < 0x20 || forbidden.contains(c);
}

int utf8Length(char32_t codePoint)
{
    // Bytes a code point takes in UTF-8: U+00E9 takes 2, U+4E2D takes 3, anything at or above
    // U+10000 takes 4.
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// Characters that would be refused as a path component, and UTF-16 halves without their partner
// (which no file system can store faithfully), become "_".
QString replaceUnsafe(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // A well-formed pair is copied whole and the index skips past its low half.
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(name.at(++i));
        } else if (c.isSurrogate() || isUnsafeCharacter(c)) {
            out.append(QLatin1Char('_'));
        } else {
            out.append(c);
        }
    }
    return out;
}

// At most maxUnits UTF-16 units, never ending on the first half of a surrogate pair.
QString leftWhole(const QString& text, qsizetype maxUnits)
{
    if (text.size() <= maxUnits)
        return text;
    qsizetype cut = maxUnits;
    // Example: maxUnits 180 with a high surrogate at unit 179 cuts at 179, dropping the half pair
    // rather than splitting it.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

qsizetype utf8Bytes(const QString& text)
{
    return text.toUtf8().size();
}

bool isDevicePath(const QString& path)
{
    return platform::isDevicePath(path.toStdString());
}

// An "image" that is a device node (a disk or partition opened as if it were an image file) is the
// disk itself: writing below it must pass the same disk checks as a disk source.
bool isImageFile(const QString& source)
{
    const QFileInfo info(source);
    // A path that does not exist also counts as an image file, so only an existing non-file, such
    // as a device node or a folder, goes on to the disk checks.
    return info.isFile() || !info.exists();
}

}  // namespace

QString fitUtf8(const QString& text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype i = 0;
    // Counts bytes as the encoder will write them and stops before the first character that would
    // pass maxBytes: with maxBytes 5, "a中中" counts 1, then 4, then would reach 7, so "a中" is
    // returned.
    while (i < text.size()) {
        const QChar c = text.at(i);
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        // A lone surrogate is written as U+FFFD (3 bytes) by the UTF-8 encoder.
        const int length = pair ? 4 : utf8Length(c.unicode());
        if (bytes + length > maxBytes)
            break;
        bytes += length;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

void FileAccess::setDialogs(FileDialogs* dialogs)
{
    g_dialogs.store(dialogs);
}

QUrl FileAccess::chooseImage()
{
    FileDialogs* dialogs = g_dialogs.load();
    if (!dialogs)
        return {};
    return dialogs->openFile(QCoreApplication::translate("Recovery", "选择未压缩的磁盘镜像"), QUrl(), QCoreApplication::translate("Recovery", "磁盘镜像 (*.img *.raw *.dd *.dmg);;所有文件 (*)"));
}

QUrl FileAccess::chooseDirectory()
{
    FileDialogs* dialogs = g_dialogs.load();
    if (!dialogs)
        return {};
    return dialogs->existingDirectory(QCoreApplication::translate("Recovery", "选择恢复文件保存位置"), QUrl());
}

QUrl FileAccess::chooseSaveScanState()
{
    FileDialogs* dialogs = g_dialogs.load();
    if (!dialogs)
        return {};
    // The preset opens in the home folder; the translated string carries both the separator and
    // the default file name.
    const QUrl preset = QUrl::fromLocalFile(QDir::homePath() + QCoreApplication::translate("Recovery", "/扫描状态.korscan"));
    return dialogs->saveFile(QCoreApplication::translate("Recovery", "保存扫描状态（建议选择其他物理磁盘）"), preset, QCoreApplication::translate("Recovery", "Korvel 扫描状态 (*.korscan)"));
}

QUrl FileAccess::chooseScanState()
{
    FileDialogs* dialogs = g_dialogs.load();
    if (!dialogs)
        return {};
    return dialogs->openFile(QCoreApplication::translate("Recovery", "打开扫描状态（自动识别原扫描源）"), QUrl(), QCoreApplication::translate("Recovery", "Korvel 扫描状态 (*.korscan)"));
}

// Always reports success without touching the URL; stopAccess accordingly has nothing to undo.
bool FileAccess::startAccess(const QUrl&)
{
    return true;
}

void FileAccess::stopAccess(const QUrl&) {}

bool FileAccess::isWithin(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    if (path == folder)
        return true;
    // The root folder already ends with its separator.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

QString FileAccess::safeName(QString name)
{
    name = replaceUnsafe(name);
    // Trailing dots and spaces go before the empty check, so a name made only of dots or spaces
    // becomes "unnamed".
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("unnamed");
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])($|\\.)"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Device names such as "con" or "LPT1.txt" get a leading "_" in any case; "console" does not
    // match, because the reserved word must end the name or be followed by a dot.
    if (reserved.match(name).hasMatch())
        name.prepend(QLatin1Char('_'));
    // Cuts to 180 UTF-16 units first, then to platform::kMaxNameBytes of UTF-8, both times at a
    // whole character.
    return fitUtf8(leftWhole(name, 180), qsizetype(platform::kMaxNameBytes));
}

QString FileAccess::safeRelativePath(const QString& path, qsizetype byteBudget)
{
    QString normalised = path;
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList kept;
    qsizetype bytes = 0;
    for (const QString& part : normalised.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // At most 16 components are kept, and "." and ".." are dropped rather than followed, so
        // the joined result never steps above the folder it is joined to.
        if (kept.size() == 16)
            break;
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        const QString safe = safeName(part);
        // Each component after the first also pays one byte for its "/": with budget 10, "abc"
        // costs 3 and "defgh" costs 6 (total 9), and a third part "x" would need 2 more, so it and
        // everything after it are dropped.
        const qsizetype added = utf8Bytes(safe) + (kept.isEmpty() ? 0 : 1);
        if (bytes + added > byteBudget)
            break;
        bytes += added;
        kept.append(safe);
    }
    return kept.join(QLatin1Char('/'));
}

QString FileAccess::resolveTarget(const QString& path)
{
    if (path.isEmpty() || QDir::isRelativePath(path))
        return {};
    QString current = QDir::cleanPath(path);
    // Links are followed one hop at a time, so a link whose target does not exist yet still leads
    // to the file a write would create.
    for (int hops = 0;; ++hops) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            break;
        if (hops == 40)
            return {};  // a loop, or a chain too long to trust
        current = info.symLinkTarget();
        if (current.isEmpty())
            return {};
    }
    const QFileInfo info(current);
    // An existing target is canonicalised in full; otherwise only its parent folder is and the
    // file name is put back, and if that folder is missing too, the path is returned as reached.
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? current : QDir(folder).filePath(info.fileName());
}

QString directoryError(const QString& folder, quint64 bytes)
{
    // Decide on the folder the path leads to: a symlink is judged by its target.
    const QString resolved = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
    const QFileInfo info(resolved);
    // A missing path, a non-folder or a device path all give the same generic text.
    if (resolved.isEmpty() || !info.isDir() || isDevicePath(resolved))
        return QCoreApplication::translate("Recovery", "请选择可写的保存目录");
    // A read-only volume is told apart before the folder's own access check, which on Linux already
    // fails for it (EROFS) and would hide the cause behind the generic text.
    const QStorageInfo storage(resolved);
    if (!storage.isValid() || !storage.isReady() || storage.isReadOnly()
        || platform::isReadOnlyMount(resolved.toStdString()))
        return QCoreApplication::translate("Recovery", "目标磁盘不可写");
    if (!info.isWritable())
        return QCoreApplication::translate("Recovery", "请选择可写的保存目录");
    const qint64 available = storage.bytesAvailable();
    // An unreadable free-space figure is not treated as a refusal.
    if (available < 0)
        return {};
    if (quint64(available) < bytes)
        return QCoreApplication::translate("Recovery", "目标磁盘可用空间不足");
    return {};
}

QSet<int> disksFor(const QString& text)
{
    // A source that PartitionCatalog recognises yields its one disk number directly; any other
    // absolute path is asked of the platform for the disks that hold it.
    const int disk = PartitionCatalog::sourceDisk(text);
    if (disk >= 0)
        return {disk};
    if (text.isEmpty() || QDir::isRelativePath(text))
        return {};
    const std::optional<std::vector<int>> disks = platform::disksHoldingPath(text.toStdString());
    if (!disks || disks->empty())
        return {};
    QSet<int> numbers;
    for (int number : *disks) {
        // A negative number anywhere makes the whole answer unknown, returned as the empty set.
        if (number < 0)
            return {};
        numbers.insert(number);
    }
    return numbers;
}

QString FileAccess::destinationError(const QString& source, bool image, const QString& destination, quint64 bytes)
{
    const QString directory = directoryError(destination, bytes);
    if (!directory.isEmpty())
        return directory;
    // For an image file, only writing onto the image itself is refused; the disk the image lives
    // on is not compared.
    if (image && isImageFile(source)) {
        const QString target = QFileInfo(destination).canonicalFilePath();
        const QString imagePath = QFileInfo(source).canonicalFilePath();
        if (!imagePath.isEmpty() && target == imagePath)
            return QCoreApplication::translate("Recovery", "保存位置不能是源镜像");
        return {};
    }
    const QSet<int> sourceDisks = disksFor(source);
    const QSet<int> destinationDisks = disksFor(QFileInfo(destination).canonicalFilePath());
    // An unknown side refuses the recovery, since an empty set cannot show that the disks differ.
    if (sourceDisks.isEmpty() || destinationDisks.isEmpty())
        return QCoreApplication::translate(
            "Recovery", "无法确认源与目标位于不同物理磁盘，为保护数据已阻止恢复。请使用磁盘镜像恢复。");
    if (sourceDisks.intersects(destinationDisks))
        return QCoreApplication::translate("Recovery", "目标与扫描源位于同一物理磁盘，请选择另一块磁盘");
    return {};
}

ScanStateVerdict FileAccess::scanStateDestinationCheck(const QString& source, bool image, const QString& path)
{
    ScanStateVerdict verdict;
    const QString invalid = QCoreApplication::translate("Recovery", "请选择有效的扫描状态文件路径");
    // fileName is empty for a path ending in a separator, which names no file.
    if (path.isEmpty() || QDir::isRelativePath(path) || QFileInfo(path).fileName().isEmpty()) {
        verdict.refusal = invalid;
        return verdict;
    }
    // Judge the file the write would reach: a symlink is followed to its target.
    const QString target = resolveTarget(path);
    const QFileInfo targetInfo(target);
    if (target.isEmpty() || targetInfo.isDir()) {
        verdict.refusal = invalid;
        return verdict;
    }
    // An existing target must be a regular file; a FIFO or other special file is refused even if
    // isDevicePath does not report it.
    if (isDevicePath(target) || (targetInfo.exists() && !targetInfo.isFile())) {
        verdict.refusal = QCoreApplication::translate("Recovery", "扫描状态只能保存为普通文件，不能写入设备路径");
        return verdict;
    }
    const QString folder = targetInfo.absolutePath();
    // Passing 0 bytes means free space is not checked for the state file.
    const QString directory = directoryError(folder, 0);
    if (!directory.isEmpty()) {
        verdict.refusal = directory;
        return verdict;
    }
    if (image && isImageFile(source)) {
        const QString imagePath = QFileInfo(source).canonicalFilePath();
        if (!imagePath.isEmpty() && imagePath == target)
            verdict.refusal = QCoreApplication::translate("Recovery", "扫描状态不能覆盖原始磁盘镜像。");
        return verdict;
    }
    const QSet<int> sourceDisks = disksFor(source);
    // The folder is compared rather than the target, which may not exist yet.
    const QSet<int> destinationDisks = disksFor(folder);
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    if (sourceDisks.isEmpty() || destinationDisks.isEmpty()) {
        // Unknown disks only yield a risk text here, whereas destinationError refuses; %1 is the
        // source as given and %2 the absolute path in native separators.
        verdict.risk = (QCoreApplication::translate("Recovery", "扫描源：%1\n保存位置：%2\n无法确认源与目标是否位于不同物理磁盘。\n\n")
                        + QCoreApplication::translate("Recovery", "写入扫描状态仍可能覆盖尚未恢复的数据，建议选择另一块物理磁盘或 U 盘。")
                        + QCoreApplication::translate("Recovery", "是否了解此风险并仍保存到这里？此确认仅对本次保存有效。"))
                           .arg(source, shown);
        return verdict;
    }
    QList<int> shared;
    for (int disk : sourceDisks) {
        if (destinationDisks.contains(disk))
            shared.append(disk);
    }
    if (shared.isEmpty())
        return verdict;
    // Sorted so that the shared disk numbers are listed in ascending order.
    std::sort(shared.begin(), shared.end());
    QStringList numbers;
    for (int disk : shared)
        numbers.append(QString::number(disk));
    verdict.risk =
        (QCoreApplication::translate("Recovery", "扫描源：%1\n保存位置：%2\n两者位于同一物理磁盘（磁盘 %3）。不同盘符可能只是同一硬盘的不同分区。\n\n")
         + QCoreApplication::translate("Recovery", "扫描状态只保存恢复所需的结构和定位信息，但写入状态文件仍可能覆盖该磁盘上尚未恢复的数据。建议选择另一块物理磁盘或 U 盘。\n\n")
         + QCoreApplication::translate("Recovery", "是否了解此风险并仍保存到这里？此确认仅对本次保存有效。"))
            .arg(source, shown, numbers.join(QStringLiteral("、")));
    // Only risk is set on this path; refusal stays empty.
    return verdict;
}

}  // namespace recovery
