// Decoding real files by preview kind, run on a pool thread as the preview session runs it: what each
// kind shows (picture size in both boxes, page or frame count, text) and says, and how hostile input
// ends (bounded, with the user's message).
#include "decode_bytes.h"
#include "legacy_office_converter.h"
#include "office_content.h"
#include "preview_samples.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace recovery;
using korvel::test::imageOfUrl;
using korvel::test::readPreviewSample;

namespace {

// Each message below is compared with exact equality, except one prefix check and the text note
// (which has the encoding name appended), so any change to a wording in the decoder must be copied
// here.
const QString kImageNote = QStringLiteral("图片预览；可显示不代表文件完整。");
const QString kImageSizeRefusal = QStringLiteral("图像尺寸过大、数据不完整或当前解码器不支持该格式。");
const QString kFrameRefusal = QStringLiteral("无法读取此图像页或帧。");
const QString kPdfNote = QStringLiteral("PDF 只读预览；不执行文档脚本或外部链接。");
const QString kPdfEncrypted = QStringLiteral("PDF 已加密，暂不提供密码解锁预览。");
const QString kPdfBroken = QStringLiteral("PDF 无法解析，数据可能不完整。");
const QString kTextNote = QStringLiteral("文本内容预览（最多 2 MB）；HTML/XML 显示源文本，不执行脚本或加载外链。");
const QString kTextDamaged = QStringLiteral("内容可能损坏、不是纯文本或编码不匹配。请尝试切换文本编码；预览不会修改原文件。");
const QString kRtfNote = QStringLiteral("RTF 文本提取（最多 10 万字符）；按文档代码页解码，不还原复杂排版，不执行嵌入对象。");
const QString kRtfBadHeader = QStringLiteral("RTF 文件头无效，无法提取内容。");
const QString kHexNote = QStringLiteral("此格式尚无内容渲染器，以下仅为文件头十六进制检查，不代表文档预览。");

// Runs the decoder on a pool thread of its own, as a preview session does.
Decoded decodeOnPool(const QByteArray& bytes, const QString& kind, const QString& suffix, int page = 0,
                     bool thumbnail = false, const QString& encoding = {})
{
    // A private pool capped at one thread runs the decode off the test thread. The fresh counter,
    // starting at zero on every call, keeps one decode from seeing another's state.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    auto counter = std::make_shared<std::atomic<quint32>>(0);
    // The lambda captures by value, so the task owns its copies of the arguments. result() blocks
    // until the decode finishes, before the pool leaves scope.
    return QtConcurrent::run(&pool, [=] {
               return decodeBytes(bytes, kind, suffix, page, counter, 0, thumbnail, encoding);
           }).result();
}

Decoded decodeSample(const std::string& file, const QString& kind, int page = 0, bool thumbnail = false,
                     const QString& encoding = {})
{
    // The suffix is the text after the last dot, e.g. "letter.pdf" gives "pdf" and "report.pages"
    // gives "pages".
    const QString suffix = QString::fromStdString(file).section(QLatin1Char('.'), -1);
    return decodeOnPool(readPreviewSample(file), kind, suffix, page, thumbnail, encoding);
}

// One parameterised image case. When `shown` is a default QSize, it is invalid and so empty, and
// the test then expects no picture at all.
struct ImageCase {
    const char* file;
    // Index of the frame or page asked for. The GIF cases use an index past the end to reach the
    // frame refusal.
    int page;
    // Chooses the 280x200 thumbnail box instead of the preview box.
    bool thumbnail;
    QSize shown;        // size of the decoded picture; empty when none results
    // The count the decoder reports. It is 0 when the header is refused before reading, and 1 when
    // a single image passed the size check even though it failed later.
    int pageCount;
    QString message;    // exact, or the start of it when `messageIsPrefix`
    bool messageIsPrefix = false;
};

// Lets gtest name a failing parameter by file, page and box instead of printing the struct's raw
// bytes.
void PrintTo(const ImageCase& c, std::ostream* out)
{
    *out << c.file << " page " << c.page << (c.thumbnail ? " thumbnail" : " preview");
}

// Empty fixture; it exists only to carry ImageCase parameters.
class ImageDecoding : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageDecoding, ShowsTheFittedPictureOrSaysWhyNot)
{
    const ImageCase& c = GetParam();
    KORVEL_REQUIRE_PREVIEW_SAMPLE(c.file);
    const Decoded result = decodeSample(c.file, QStringLiteral("image"), c.page, c.thumbnail);
    // Turns the returned data URL back into an image. An empty URL gives a null image, which the
    // no-picture cases expect.
    const QImage shown = imageOfUrl(result.imageUrl);
    if (c.shown.isEmpty())
        EXPECT_TRUE(shown.isNull()) << shown.width() << "x" << shown.height();
    else
        EXPECT_EQ(shown.size(), c.shown);
    EXPECT_EQ(result.pageCount, c.pageCount);
    if (c.messageIsPrefix)
        EXPECT_TRUE(result.message.startsWith(c.message)) << result.message.toStdString();
    else
        EXPECT_EQ(result.message, c.message);
    // No image case ever produces text, whether or not it succeeds.
    EXPECT_TRUE(result.text.isEmpty());
}

// Pictures scale by the smaller of the box-to-image ratios, and the width is cut down to a whole
// pixel. For example, 64x48 in 280x200 gives a factor of min(4.375, 4.17) = 4.17, so 266.7 becomes
// 266 and the result is 266x200. A 3:2 picture in 1600 wide gives 1066.7, which becomes 1066.
INSTANTIATE_TEST_SUITE_P(
    Samples, ImageDecoding,
    ::testing::Values(
        // 64x48 photo: fills the 1600x1200 preview box and the 280x200 thumbnail box (aspect kept).
        ImageCase{"photo.jpg", 0, false, {1600, 1200}, 1, kImageNote},
        ImageCase{"photo.jpg", 0, true, {266, 200}, 1, kImageNote},
        // Orientation tag 6: shown upright (48x64) and still inside both boxes.
        ImageCase{"rotated.jpg", 0, false, {900, 1200}, 1, kImageNote},
        ImageCase{"rotated.jpg", 0, true, {150, 200}, 1, kImageNote},
        // A 16x16 icon is enlarged to the box.
        ImageCase{"icon.png", 0, false, {1200, 1200}, 1, kImageNote},
        ImageCase{"icon.png", 0, true, {200, 200}, 1, kImageNote},
        ImageCase{"wide.png", 0, false, {1600, 400}, 1, kImageNote},
        ImageCase{"wide.png", 0, true, {280, 70}, 1, kImageNote},
        ImageCase{"plain.bmp", 0, false, {1600, 1066}, 1, kImageNote},
        ImageCase{"plain.webp", 0, false, {1600, 1066}, 1, kImageNote},
        ImageCase{"plain.tif", 0, true, {280, 186}, 1, kImageNote},
        // Five GIF frames: any frame can be shown; one past the end cannot.
        ImageCase{"frames.gif", 0, false, {1600, 1200}, 5, kImageNote},
        ImageCase{"frames.gif", 4, false, {1600, 1200}, 5, kImageNote},
        ImageCase{"frames.gif", 2, true, {266, 200}, 5, kImageNote},
        ImageCase{"frames.gif", 7, false, {}, 5, kFrameRefusal},
        // No Qt reader for these formats on this platform.
        ImageCase{"photo.heic", 0, false, {}, 0, kImageSizeRefusal},
        ImageCase{"photo.avif", 0, false, {}, 0, kImageSizeRefusal},
        // Headers that claim hostile sizes are refused before any pixel is allocated.
        ImageCase{"claims_65535.png", 0, false, {}, 0, kImageSizeRefusal},
        ImageCase{"claims_65535.jpg", 0, false, {}, 0, kImageSizeRefusal},
        ImageCase{"pixels_80000001.png", 0, false, {}, 0, kImageSizeRefusal},
        // Exactly 80,000,000 pixels passes the size check; its missing data then fails to decode.
        ImageCase{"pixels_80000000.png", 0, false, {}, 1, QStringLiteral("图像解码失败："), true}));

// Empty bytes, plain text and a bare PNG signature with no chunks all end the same way as an
// oversized header: no URL and the same refusal message.
TEST(ImageDecoding, BytesThatAreNoPictureGetTheUnsupportedMessage)
{
    for (const QByteArray& bytes : {QByteArray(), QByteArray("not a picture at all"),
                                    QByteArray("\x89PNG\r\n\x1a\n", 8)}) {
        const Decoded result = decodeOnPool(bytes, QStringLiteral("image"), QStringLiteral("png"));
        EXPECT_TRUE(result.imageUrl.isEmpty());
        EXPECT_EQ(result.message, kImageSizeRefusal);
    }
}

// A companion sample holds the page count as text. At least two pages are needed so that the first
// and last pages can differ.
TEST(PdfDecoding, RendersEachPageIntoItsBoxAndCountsPages)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("letter.pdf.pages");
    const int pages = readPreviewSample("letter.pdf.pages").trimmed().toInt();
    ASSERT_GE(pages, 2) << "the letter should fill several pages";

    const Decoded first = decodeSample("letter.pdf", QStringLiteral("pdf"));
    EXPECT_EQ(first.pageCount, pages);
    EXPECT_EQ(first.message, kPdfNote);
    const QImage firstImage = imageOfUrl(first.imageUrl);
    // A portrait page fills the 1400x1400 box by its height.
    EXPECT_EQ(firstImage.height(), 1400);
    EXPECT_GT(firstImage.width(), 900);
    EXPECT_LT(firstImage.width(), 1400);

    // The last page is index pages - 1. It shares the first page's size, while its different
    // content gives a different URL.
    const Decoded last = decodeSample("letter.pdf", QStringLiteral("pdf"), pages - 1);
    EXPECT_EQ(imageOfUrl(last.imageUrl).size(), firstImage.size());
    EXPECT_NE(last.imageUrl, first.imageUrl) << "another page shows other text";

    // In the 280x200 thumbnail box a portrait page is bounded by the height of 200.
    const Decoded thumbnail = decodeSample("letter.pdf", QStringLiteral("pdf"), 0, true);
    EXPECT_EQ(imageOfUrl(thumbnail.imageUrl).height(), 200);
    EXPECT_LE(imageOfUrl(thumbnail.imageUrl).width(), 280);

    // Out-of-range indexes, including -1, still report the full page count. They get no picture
    // and an empty message rather than an error.
    for (int outside : {pages, pages + 1, -1}) {
        const Decoded none = decodeSample("letter.pdf", QStringLiteral("pdf"), outside);
        EXPECT_EQ(none.pageCount, pages);
        EXPECT_TRUE(none.imageUrl.isEmpty());
        EXPECT_TRUE(none.message.isEmpty()) << none.message.toStdString();
    }
}

TEST(PdfDecoding, EncryptedDamagedAndHostileDocumentsEndWithAMessage)
{
    struct Case {
        const char* file;
        QString message;
    };
    // Have lets the loop pass over absent samples, so the cases whose files are present still run.
    korvel::test::PreviewSamples samples;
    for (const Case& c : {Case{"encrypted.pdf", kPdfEncrypted}, Case{"cut.pdf", kPdfBroken},
                          Case{"cyclic.pdf", kPdfBroken}}) {
        SCOPED_TRACE(c.file);
        if (!samples.Have(c.file))
            continue;
        const Decoded result = decodeSample(c.file, QStringLiteral("pdf"));
        EXPECT_TRUE(result.imageUrl.isEmpty());
        EXPECT_EQ(result.message, c.message);
    }
    // A PDF header with nothing after it counts as broken and reports zero pages. The empty suffix
    // shows that the kind, not the suffix, selects the PDF path.
    const Decoded garbage = decodeOnPool(QByteArray("%PDF-1.4\nnothing else"), QStringLiteral("pdf"), {});
    EXPECT_EQ(garbage.message, kPdfBroken);
    EXPECT_EQ(garbage.pageCount, 0);
    KORVEL_SKIP_IF_PARTIAL(samples);
}

TEST(TextDecoding, ShowsTheTextAndNamesItsEncoding)
{
    struct Case {
        const char* file;
        QString encoding;   // the user's choice; empty for automatic detection
        const char* expected;
        QString named;
    };
    korvel::test::PreviewSamples samples;
    // An empty encoding asks for detection. A named one is the user's choice, and the message
    // repeats it.
    for (const Case& c : {Case{"utf8.txt", {}, "passage.expected", QStringLiteral("UTF-8")},
                          Case{"utf16le_bom.txt", {}, "passage.expected", QStringLiteral("UTF-16LE")},
                          Case{"gbk.txt", QStringLiteral("GBK"), "passage.expected", QStringLiteral("GBK")},
                          Case{"shiftjis.txt", QStringLiteral("Shift_JIS"), "japanese.expected",
                               QStringLiteral("Shift_JIS")}}) {
        SCOPED_TRACE(c.file);
        if (!samples.Have(c.file))
            continue;
        const Decoded result = decodeSample(c.file, QStringLiteral("text"), 0, false, c.encoding);
        EXPECT_EQ(result.text, korvel::test::readPreviewSampleText(c.expected));
        // The message is the note, one space, then the encoding name, e.g. the note followed by "
        // UTF-16LE".
        EXPECT_EQ(result.message, kTextNote + QLatin1Char(' ') + c.named);
        EXPECT_EQ(result.pageCount, 0);
        EXPECT_TRUE(result.imageUrl.isEmpty());
    }
    KORVEL_SKIP_IF_PARTIAL(samples);
}

TEST(TextDecoding, AnArchiveUnderATextNameIsCalledDamaged)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("archive.txt");
    // An archive's bytes under the text kind yield no text, only the damaged-content hint.
    const Decoded result = decodeSample("archive.txt", QStringLiteral("text"));
    EXPECT_TRUE(result.text.isEmpty());
    EXPECT_EQ(result.message, kTextDamaged);
}

TEST(RtfDecoding, ExtractsBodyTextAndRefusesAnotherHeader)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("note.rtf");
    // Only body text is kept. The accented word shows that the document's code page was applied.
    const Decoded note = decodeSample("note.rtf", QStringLiteral("rtf"));
    EXPECT_TRUE(note.text.contains(QStringLiteral("Recovered été note"))) << note.text.toStdString();
    EXPECT_TRUE(note.text.contains(QStringLiteral("Second")));
    EXPECT_FALSE(note.text.contains(QStringLiteral("Arial"))) << "the font table is no body text";
    EXPECT_EQ(note.message, kRtfNote);

    // An RTF whose header is refused yields empty text and the header message instead of the
    // extraction note.
    const Decoded upper = decodeSample("upper.rtf", QStringLiteral("rtf"));
    EXPECT_TRUE(upper.text.isEmpty());
    EXPECT_EQ(upper.message, kRtfBadHeader);
}

TEST(OfficeDecoding, DocumentsBecomePagesOfHtml)
{
    struct Case {
        const char* file;
        QString firstPageHolds;
        int minPages;
    };
    korvel::test::PreviewSamples samples;
    for (const Case& c : {Case{"letter.docx", QStringLiteral("Paragraph 0:"), 1},
                          Case{"sheet.xlsx", QStringLiteral("Row19"), 1},
                          Case{"slides.pptx", QStringLiteral("Korvel slide 1"), 3}}) {
        SCOPED_TRACE(c.file);
        if (!samples.Have(c.file))
            continue;
        // An office document becomes a list of HTML pages. `text` mirrors the first page, and
        // `pageCount` matches the list's length.
        const Decoded result = decodeSample(c.file, QStringLiteral("office"));
        EXPECT_GE(result.pageCount, c.minPages) << result.message.toStdString();
        EXPECT_EQ(result.pageCount, result.pages.size());
        EXPECT_EQ(result.text, result.pages.value(0));
        EXPECT_TRUE(result.text.contains(c.firstPageHolds)) << result.text.left(400).toStdString();
        EXPECT_TRUE(result.embedded.isEmpty());
    }
    KORVEL_SKIP_IF_PARTIAL(samples);
}

TEST(OfficeDecoding, DamagedContainerShowsTheReadersError)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("letter.docx");
    const QByteArray docx = readPreviewSample("letter.docx");
    // Cutting the container in half leaves no pages and no text, only a non-empty message.
    const Decoded result = decodeOnPool(docx.left(docx.size() / 2), QStringLiteral("office"),
                                        QStringLiteral("docx"));
    EXPECT_TRUE(result.pages.isEmpty());
    EXPECT_EQ(result.pageCount, 0);
    EXPECT_TRUE(result.text.isEmpty());
    EXPECT_FALSE(result.message.isEmpty());
}

TEST(OfficeDecoding, CompoundFilesGoToTheLegacyConverterWhateverTheirName)
{
    // Eight signature bytes and 1024 zero bytes, given a "docx" suffix. The result must carry the
    // legacy converter's error and not the one readOfficeContent gives for that suffix, so the
    // bytes, not the name, choose the reader.
    QByteArray compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    compound.append(QByteArray(1024, '\0'));
    const Decoded result = decodeOnPool(compound, QStringLiteral("office"), QStringLiteral("docx"));
    const OfficeContent legacy = readLegacyOfficeContent(compound, nullptr, 0);
    ASSERT_FALSE(legacy.error.isEmpty());
    EXPECT_EQ(result.message, legacy.error);
    EXPECT_NE(result.message, readOfficeContent(compound, QStringLiteral("docx"), false).error);
    EXPECT_TRUE(result.pages.isEmpty());
}

TEST(OfficeDecoding, AnEmbeddedSnapshotIsDecodedInThePlaceOfPages)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("report.pages");
    KORVEL_REQUIRE_PREVIEW_SAMPLE("letter.pdf.pages");
    const int pages = readPreviewSample("letter.pdf.pages").trimmed().toInt();
    // Page index 1 of this package is its embedded PDF. The PDF's own bytes come back in
    // `embedded`, its page count replaces the office page count, and its first page is rendered in
    // the 1400 box.
    const Decoded second = decodeSample("report.pages", QStringLiteral("office"), 1);
    EXPECT_EQ(second.embeddedKind, QStringLiteral("pdf"));
    EXPECT_EQ(second.embedded, readPreviewSample("letter.pdf"));
    EXPECT_EQ(second.pageCount, pages);
    EXPECT_EQ(imageOfUrl(second.imageUrl).height(), 1400);
    EXPECT_TRUE(second.pages.isEmpty());
    // The shown snapshot carries the document's note, not the PDF's.
    EXPECT_TRUE(second.message.startsWith(QStringLiteral("iWork"))) << second.message.toStdString();

    // An index equal to the PDF's page count is one past its last page.
    const Decoded outside = decodeSample("report.pages", QStringLiteral("office"), pages);
    EXPECT_TRUE(outside.imageUrl.isEmpty());
    EXPECT_TRUE(outside.message.isEmpty()) << "no picture: the PDF's own (empty) message stays";
    EXPECT_EQ(outside.embeddedKind, QStringLiteral("pdf"));
}

TEST(HexDump, ShowsTheFirst4096BytesSixteenALine)
{
    KORVEL_REQUIRE_PREVIEW_SAMPLE("ten.bin");
    // Each line is an eight-digit hex offset, two spaces and space-separated bytes. The last line
    // also ends with a line break, even when it is shorter than 16 bytes.
    const Decoded ten = decodeSample("ten.bin", QStringLiteral("binary"));
    EXPECT_EQ(ten.text, QStringLiteral("00000000  f0 f1 f2 f3 f4 f5 f6 f7 f8 f9\n"));
    EXPECT_EQ(ten.message, kHexNote);
    EXPECT_EQ(ten.pageCount, 0);

    // Only the first 4096 bytes are dumped: 4096 / 16 = 256 lines. The last line starts at 255 *
    // 16 = 4080 = 0xff0.
    const QByteArray noise = readPreviewSample("noise.bin");
    ASSERT_GT(noise.size(), 4096);
    // Any kind without a renderer dumps, whatever its name.
    for (const QString& kind : {QStringLiteral("binary"), QStringLiteral("archive"), QStringLiteral("IMAGE")}) {
        const Decoded dump = decodeOnPool(noise, kind, QStringLiteral("bin"));
        const QStringList lines = dump.text.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 257) << "256 lines and the empty rest after the last line break";
        EXPECT_TRUE(lines.last().isEmpty());
        EXPECT_EQ(lines[255].left(10), QStringLiteral("00000ff0  "));
        // The second line starts at offset 0x10 and holds bytes 16 to 31 in lowercase hex.
        EXPECT_EQ(lines[1], QStringLiteral("00000010  ") + QString::fromLatin1(noise.mid(16, 16).toHex(' ')));
    }
    // Empty input gives an empty dump, not a line holding only an offset.
    EXPECT_TRUE(decodeOnPool(QByteArray(), QStringLiteral("binary"), {}).text.isEmpty());
}

TEST(ImageUrl, IsAPngDataUrlOrEmpty)
{
    // A null image gives an empty URL. Any other image is encoded as a base64 PNG data URL that
    // decodes back to the same size and pixels.
    EXPECT_TRUE(imageUrl(QImage()).isEmpty());
    QImage red(3, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString url = imageUrl(red);
    ASSERT_TRUE(url.startsWith(QStringLiteral("data:image/png;base64,")));
    const QImage back = imageOfUrl(url);
    EXPECT_EQ(back.size(), QSize(3, 2));
    // The pixel at (2, 1) is the last one, so the check also covers the end of the encoded data.
    EXPECT_EQ(back.pixelColor(2, 1), QColor(Qt::red));
}

}  // namespace
