/*
 * Pins down the scan helpers' formatting and lookup tables. Byte counts become locale-aware text
 * in powers of 1024, the file categories form a fixed list, and a file extension selects a
 * category and a preview kind. Each preview kind also has an exact byte limit. The fixture
 * switches the process-wide default locale for the size-text tests and restores it afterwards.
 */
#include "scan_helpers.h"

#include <gtest/gtest.h>

#include "qstring_printer.h"

#include <QLocale>

#include <limits>

namespace recovery {
namespace {

// Size texts follow the process's default locale; pin it so the expected texts are fixed.
class ScanHelpersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saves the default locale before changing it, so TearDown can restore it and later tests
        // in the process start from the same locale.
        m_saved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

TEST_F(ScanHelpersTest, FormatBytesUsesPowersOf1024WithOneDecimal)
{
    // With en_US pinned, 1023 keeps the thousands separator and stays in bytes, while 1024 is the
    // first count shown in kB; 1536 / 1024 gives 1.5.
    const struct {
        quint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1023, "1,023 bytes"},
        {1024, "1.0 kB"},
        {1536, "1.5 kB"},
        {1048576, "1.0 MB"},
        {5368709120ull, "5.0 GB"},
        // Counts above the largest signed value are clamped to it instead of wrapping negative.
        {std::numeric_limits<quint64>::max(), "8.0 EB"},
        {9223372036854775807ull, "8.0 EB"},
    };
    // Both large cases end at 2^63 - 1 bytes. That is just under 8 × 1024^6, so one decimal rounds
    // it to 8.0 EB.
    for (const auto& c : cases)
        EXPECT_EQ(formatBytes(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST_F(ScanHelpersTest, FormatBytesFollowsTheDefaultLocaleAtTheCall)
{
    // The locale is read at each call: after switching to German, the same 1536 bytes use a
    // decimal comma. TearDown still restores the saved locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(formatBytes(1536), QStringLiteral("1,5 kB"));
}

TEST(ScanHelpers, CategoriesInOrderAndLastIsTheDefault)
{
    const QStringList expected = {QStringLiteral("图片"), QStringLiteral("视频"), QStringLiteral("文档"),
                                  QStringLiteral("音频"), QStringLiteral("压缩包"), QStringLiteral("其他")};
    // The order is fixed, and the last entry is the fallback category.
    EXPECT_EQ(fileCategories(), expected);
    // Equal addresses show that every call returns a reference to one shared list, not a new copy.
    EXPECT_EQ(&fileCategories(), &fileCategories());
    EXPECT_EQ(categoryFor(QStringLiteral("no-such-extension")), fileCategories().constLast());
}

TEST(ScanHelpers, CategoryAndPreviewKindTable)
{
    // Lookup ignores case ("JPG", "M2TS", "Pages") but takes the extension as given, so a leading
    // dot or an empty text gets the last category and the binary kind. Category and kind are
    // chosen separately: svg or json can preview as image or text while staying in the fallback
    // category.
    const struct {
        const char* extension;
        const char* category;
        const char* kind;
    } cases[] = {
        {"JPG", "图片", "image"},   {"jpeg", "图片", "image"},  {"dng", "图片", "image"},
        {"webp", "图片", "image"},  {"svg", "其他", "image"},   {"ico", "其他", "image"},
        {"avif", "其他", "image"},  {"tga", "其他", "image"},   {"icns", "其他", "image"},
        {"mp4", "视频", "video"},   {"M2TS", "视频", "video"},  {"ogv", "视频", "video"},
        {"pdf", "文档", "pdf"},     {"rtf", "文档", "rtf"},     {"docx", "文档", "office"},
        {"Pages", "文档", "office"}, {"key", "文档", "office"},  {"ett", "文档", "office"},
        {"TXT", "文档", "text"},    {"csv", "文档", "text"},    {"md", "文档", "text"},
        {"json", "其他", "text"},   {"xml", "其他", "text"},    {"log", "其他", "text"},
        {"html", "其他", "text"},   {"mp3", "音频", "audio"},   {"opus", "音频", "audio"},
        {"aif", "音频", "audio"},   {"zip", "压缩包", "binary"}, {"bz2", "压缩包", "binary"},
        {"exe", "其他", "binary"},  {"", "其他", "binary"},     {".jpg", "其他", "binary"},
    };
    for (const auto& c : cases) {
        const QString extension = QString::fromUtf8(c.extension);
        EXPECT_EQ(categoryFor(extension), QString::fromUtf8(c.category)) << c.extension;
        EXPECT_EQ(previewKind(extension), QString::fromUtf8(c.kind)) << c.extension;
    }
}

TEST(ScanHelpers, PreviewByteLimitsAreExactAndCaseSensitive)
{
    // Only the exact lower-case kind names get their limits: 256 MiB for audio and video, 64 MiB
    // for pdf and image, 32 MiB for office, and 2 MiB for text and rtf. Anything else, including
    // "Audio" and the empty text, gets the 64 KiB binary limit.
    const struct {
        const char* kind;
        quint64 limit;
    } cases[] = {
        {"audio", 268435456}, {"video", 268435456}, {"pdf", 67108864}, {"image", 67108864},
        {"office", 33554432}, {"text", 2097152},    {"rtf", 2097152},  {"binary", 65536},
        {"Audio", 65536},     {"", 65536},          {"texts", 65536},
    };
    for (const auto& c : cases)
        EXPECT_EQ(previewByteLimit(QString::fromUtf8(c.kind)), c.limit) << c.kind;
}

}  // namespace
}  // namespace recovery
