/*
 * Sorts file extensions into display categories and preview kinds through two hash tables, each
 * built once on first use. It also formats byte counts for display and sets a per-kind limit on
 * how many bytes a preview may read. Both lookups lowercase the suffix first. Unknown suffixes
 * fall back to the last category name or to "binary". previewByteLimit takes the same kind names
 * that previewKind returns.
 */
#include "scan_helpers.h"

#include <QHash>
#include <QLocale>

#include <limits>

namespace recovery {
namespace {

using Table = QHash<QString, QString>;

// Each row pairs a UTF-8 value with a space-separated word list, and every word becomes a key to
// that value. If a word appears in two rows, the later row wins, because insert replaces the
// earlier entry. For example, {"pdf", "pdf"} yields the single entry "pdf" → "pdf".
Table buildTable(std::initializer_list<std::pair<const char*, const char*>> rows)
{
    Table table;
    for (const auto& [value, list] : rows) {
        const QString text = QString::fromUtf8(value);
        for (const QString& word : QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            table.insert(word, text);
    }
    return table;
}

const Table& categoryTable()
{
    // This is a function-local static, so it is built once with thread-safe initialisation. Its
    // keys are lowercase, matching the toLower in categoryFor.
    static const Table table = buildTable({
        {"图片", "jpg jpeg png heic heif raw cr2 nef arw dng bmp gif tif tiff webp"},
        {"视频", "mp4 mov avi mkv m4v mpg mpeg 3gp wmv asf webm mts m2ts flv vob ogv"},
        {"文档", "pdf doc dot docx docm dotx dotm xls xlt xlsx xlsm xltx xltm ppt pps pot pptx pptm potx potm "
                 "ppsx ppsm wps wpt et ett dps dpt txt rtf odt ods odp pages numbers key csv tsv md"},
        {"音频", "mp3 wav flac m4a aac ogg aiff aif opus wma amr ape"},
        {"压缩包", "zip rar 7z tar gz bz2"},
    });
    return table;
}

const Table& previewTable()
{
    // The image and text rows cover more suffixes than categoryTable does. A suffix such as "log"
    // previews as text but is still categorised as the last category.
    static const Table table = buildTable({
        {"video", "mp4 mov avi mkv m4v mpg mpeg 3gp wmv asf webm mts m2ts flv vob ogv"},
        {"audio", "mp3 wav flac m4a aac ogg opus aiff aif wma amr ape"},
        {"pdf", "pdf"},
        {"rtf", "rtf"},
        {"office", "doc dot xls xlt ppt pps pot wps wpt et ett dps dpt pages numbers key docx docm dotx dotm "
                   "xlsx xlsm xltx xltm pptx pptm potx potm ppsx ppsm odt ods odp"},
        {"image", "jpg jpeg png bmp gif webp tif tiff heic heif avif raw cr2 nef arw dng ico icns tga svg"},
        {"text", "txt csv tsv log md json xml html htm css js ts cpp c h py ini yaml yml sql srt vtt"},
    });
    return table;
}

}  // namespace

QString formatBytes(quint64 bytes)
{
    // formattedDataSize takes a qint64, so larger counts are clamped. For example, 2^64−1 is shown
    // as the size of 2^63−1. The output has one decimal place in 1024-based units.
    constexpr quint64 largest = static_cast<quint64>(std::numeric_limits<qint64>::max());
    const qint64 value = static_cast<qint64>(bytes > largest ? largest : bytes);
    return QLocale().formattedDataSize(value, 1, QLocale::DataSizeTraditionalFormat);
}

const QStringList& fileCategories()
{
    // The names are also catalog texts: the pages show them translated.
    static const QStringList names = {
        QString::fromUtf8(QT_TRANSLATE_NOOP("Recovery", "图片")),
        QString::fromUtf8(QT_TRANSLATE_NOOP("Recovery", "视频")),
        QString::fromUtf8(QT_TRANSLATE_NOOP("Recovery", "文档")),
        QString::fromUtf8(QT_TRANSLATE_NOOP("Recovery", "音频")),
        QString::fromUtf8(QT_TRANSLATE_NOOP("Recovery", "压缩包")),
        QString::fromUtf8(QT_TRANSLATE_NOOP("Recovery", "其他")),
    };
    return names;
}

QString categoryFor(const QString& extension)
{
    // An unknown or empty extension returns the last name, "其他". Both "JPG" and "jpg" map to "图片".
    // The value is the untranslated catalog text.
    return categoryTable().value(extension.toLower(), fileCategories().constLast());
}

QString previewKind(const QString& suffix)
{
    return previewTable().value(suffix.toLower(), QStringLiteral("binary"));
}

quint64 previewByteLimit(const QString& kind)
{
    if (kind == QLatin1String("audio") || kind == QLatin1String("video"))
        return 268435456;
    if (kind == QLatin1String("pdf") || kind == QLatin1String("image"))
        return 67108864;
    if (kind == QLatin1String("office"))
        return 33554432;
    if (kind == QLatin1String("text") || kind == QLatin1String("rtf"))
        return 2097152;
    // Limits are 256 MiB for audio and video, 64 MiB for pdf and image, 32 MiB for office, and 2
    // MiB for text and rtf. This final 64 KiB applies to "binary" and to any unrecognised kind
    // string.
    return 65536;
}

}  // namespace recovery
