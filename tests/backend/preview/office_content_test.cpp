/*
 * Checks readOfficeContent on whole documents. It takes a file's bytes, a suffix and a thumbnail
 * flag, and returns an OfficeContent holding an error, a message, HTML pages and optional embedded
 * bytes with their kind. Real documents must come back with their text HTML-escaped and the note
 * for their family. Crafted containers cover the container deciding the format over the suffix,
 * missing or damaged parts, embedded snapshots and the size caps. The last test checks worksheet
 * order, the marker for a missing shared string, and the paragraph and slide caps.
 */
#include "office_content.h"

#include "document_fixtures.h"

#include <gtest/gtest.h>

using recovery::OfficeContent;
using recovery::readOfficeContent;

namespace {

// Each document family has its own note, and a result's message must equal one of these exactly.
const QString kWordNote = "安全只读预览：显示正文文本；复杂浮动版式、批注、宏和嵌入对象不执行。";
const QString kSheetNote = "安全只读预览：最多显示 8 个工作表、每表 200 行 × 30 列；公式不计算、外链和宏不执行。";
const QString kSlideNote = "安全只读预览：显示每页可提取文本；动画、音视频、宏和外部链接不执行。";
const QString kOdfNote = "OpenDocument 文本内容预览；不还原完整页面排版、图表、公式或动画。";
const QString kIWorkXmlNote = "旧版 iWork XML 文本内容预览；不还原完整排版、表格和动画。";
const QString kThumbnailNote = "文档内嵌首页快照，可能与当前正文不同步。";

// Real documents LibreOffice wrote, read for a full preview.
TEST(OfficeContent, RealDocuments)
{
    // Runs before any documentBytes call in each test of this file.
    KORVEL_REQUIRE_DOCUMENTS();
    struct Case {
        const char* file;
        const char* suffix;
        QString message;
        int pages;
        QStringList texts;  // each must appear (HTML-escaped) in the pages
    };
    const QStringList sampleTexts = {"Korvel 数据恢复", "简体中文：找回丢失的文件", "日本語：ファイルを復元する",
                                     "Русский: восстановление данных", "Markup &lt;b&gt; &amp; %2 stays\tliteral"};
    // sample.odt expects the same texts except the last one, where the tab drops out:
    // "staysliteral" instead of "stays\tliteral".
    const Case cases[] = {
        {"sample.docx", "docx", kWordNote, 1, sampleTexts},
        // OpenDocument paragraphs are the character data of their elements: a tab element adds none.
        {"sample.odt", "odt", kOdfNote, 1,
         QStringList(sampleTexts.mid(0, 4)) << "Markup &lt;b&gt; &amp; %2 staysliteral"},
        {"sheets.xlsx", "xlsx", kSheetNote, 3,
         {"<h2>工作表 1</h2>", "名称", "report.docx", "4096", "a&lt;b&gt;", "2.5", "D1 text", "third"}},
        {"slides.pptx", "pptx", kSlideNote, 3,
         {"幻灯片 1", "<p>第一页标题</p>", "<p>First slide body</p>", "此页没有可显示的文本内容。",
          "<p>Third &amp; last</p>"}},
        // OpenDocument spreadsheets and presentations are read for their paragraphs.
        {"sheets.ods", "ods", kOdfNote, 1, {"名称", "report.docx", "D1 text", "third"}},
        {"slides.odp", "odp", kOdfNote, 1, {"第一页标题", "Third &amp; last"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // false asks for the full text preview rather than an embedded snapshot.
        const OfficeContent content = readOfficeContent(korvel::test::documentBytes(c.file), c.suffix, false);
        EXPECT_TRUE(content.error.isEmpty()) << content.error.toStdString();
        EXPECT_EQ(content.message, c.message);
        EXPECT_EQ(content.pages.size(), c.pages);
        EXPECT_TRUE(content.embedded.isEmpty());
        // A text may land on any page, so the search runs over all pages joined together.
        const QString all = content.pages.join('\n');
        for (const QString& text : c.texts)
            EXPECT_TRUE(all.contains(text)) << text.toStdString();
    }
    // The second sheet's only cell is D1: four columns, one row.
    const OfficeContent sheets = readOfficeContent(korvel::test::documentBytes("sheets.xlsx"), "xlsx", false);
    ASSERT_EQ(sheets.pages.size(), 3);
    // The header runs to D, and row 1 holds three empty cells before the text of D1.
    EXPECT_TRUE(sheets.pages[1].contains("<th>D</th></tr><tr><th>1</th><td></td><td></td><td></td><td>D1 text</td></tr>"));
}

TEST(OfficeContent, ContainersAndPaths)
{
    KORVEL_REQUIRE_DOCUMENTS();
    struct Case {
        const char* file;
        const char* suffix;
        bool thumbnail;
        QString error;
        QString message;
        int pages;
        // The expected leading bytes of embedded, empty when nothing should be embedded.
        QByteArray embeddedStart;
        const char* embeddedKind;
    };
    const QByteArray jpeg("\xff\xd8\xff\xe0jpeg-bytes");
    // The same thumbnails.zip gives a snapshot with the flag set and text pages without it. The
    // damaged-JPEG container is expected to yield a PNG instead. valid.zip is read as Word
    // whatever its suffix, and a pages value of -1 leaves the page count unchecked.
    const Case cases[] = {
        {"thumbnails.zip", "docx", true, "", kThumbnailNote, 0, jpeg, "image"},
        {"thumbnail-jpeg-damaged.zip", "docx", true, "", kThumbnailNote, 0, "\x89PNG", "image"},
        {"thumbnails.zip", "docx", false, "", kWordNote, 1, {}, ""},
        {"sample.odt", "odt", true, "", kThumbnailNote, 0, "\x89PNG", "image"},
        // The container decides over the extension.
        {"valid.zip", "odt", false, "", kWordNote, 1, {}, ""},
        {"valid.zip", "docm", false, "", kWordNote, 1, {}, ""},
        {"unknown-parts.zip", "wps", false, "此文档的内部格式尚不支持；WPS 专有格式不等同于 Office 兼容格式。", "", 0, {}, ""},
        {"empty.zip", "docx", false, "Office 容器缺少必要条目：word/document.xml", kWordNote, 0, {}, ""},
        {"trailing-byte.zip", "docx", false, "Office 容器缺少 ZIP 中央目录", "", 0, {}, ""},
        {"workbook-12.zip", "xlsx", false, "", kSheetNote, 8, {}, ""},
        {"workbook-no-shared.zip", "xlsx", false, "", kSheetNote, 1, {}, ""},
        {"workbook-bad-shared.zip", "xlsx", false, "XLSX 共享字符串解析失败：", kSheetNote, 0, {}, ""},
        {"workbook-no-sheets.zip", "xlsx", false, "Office 文档中没有可安全显示的页面", kSheetNote, 0, {}, ""},
        {"slides-150.zip", "pptx", false, "", kSlideNote, 100, {}, ""},
        {"slides-7th-damaged.zip", "pptx", false, "Office XML CRC 校验失败：ppt/slides/slide7.xml", kSlideNote, -1, {},
         ""},
        {"odt-12000.zip", "odt", false, "", kOdfNote, -1, {}, ""},
        {"odt-truncated-xml.zip", "odt", false, "OpenDocument XML 数据不完整：", kOdfNote, -1, {}, ""},
        {"iwork-preview-jpg.zip", "pages", false, "",
         "iWork 内嵌封面快照（非全部页面）；快照可能不是最新内容，不代表源文件完整。", 0, jpeg, "image"},
        {"iwork-quicklook-pdf.zip", "numbers", false, "",
         "iWork 内嵌 PDF 快照预览；快照可能不是最新内容，不代表源文件完整。", 0, "%PDF-1.4", "pdf"},
        {"iwork-nothing.zip", "key", false,
         "此 iWork 文件没有可用快照或可解析的 XML 正文；当前未实现 IWA 全文渲染。", kIWorkXmlNote, 0, {}, ""},
        {"iwork-index-xml.zip", "key", false, "", kIWorkXmlNote, 1, {}, ""},
        {"iwork-bad-xml.zip", "pages", false, "iWork XML 数据损坏。", kIWorkXmlNote, 0, {}, ""},
        {"bomb.zip", "docx", false, "Office XML 超出安全预览限制", kWordNote, 0, {}, ""},
    };
    for (const Case& c : cases) {
        // The trace names file, suffix and mode, because the same fixture appears under several of
        // them.
        SCOPED_TRACE(std::string(c.file) + " as " + c.suffix + (c.thumbnail ? " thumbnail" : ""));
        const OfficeContent content = readOfficeContent(korvel::test::documentBytes(c.file), c.suffix, c.thumbnail);
        // Error texts that end in the XML reader's own words are compared up to them.
        if (c.error.endsWith(QString::fromUtf8("：")) && !c.error.contains('/'))
            EXPECT_TRUE(content.error.startsWith(c.error) && content.error.size() > c.error.size())
                << content.error.toStdString();
        else
            EXPECT_EQ(content.error, c.error);
        EXPECT_EQ(content.message, c.message);
        // The page count is checked only for cases expecting success and a count of 0 or more.
        if (c.pages >= 0 && c.error.isEmpty()) {
            EXPECT_EQ(content.pages.size(), c.pages);
        }
        // startsWith an empty prefix always holds, so the next line separately requires embedded
        // to be empty exactly when no prefix is expected.
        EXPECT_TRUE(content.embedded.startsWith(c.embeddedStart));
        EXPECT_EQ(content.embedded.isEmpty(), c.embeddedStart.isEmpty());
        EXPECT_EQ(content.embeddedKind, c.embeddedKind);
    }
}

TEST(OfficeContent, OrderAndCaps)
{
    KORVEL_REQUIRE_DOCUMENTS();
    // Worksheets in number order, titled by their position among those shown.
    const OfficeContent order = readOfficeContent(korvel::test::documentBytes("workbook-order.zip"), "xlsx", false);
    ASSERT_EQ(order.pages.size(), 3);
    const char* sheets[] = {"sheet 1", "sheet 2", "sheet 10"};
    for (int i = 0; i < 3; ++i) {
        // Titles count 1, 2, 3 by position, while the contents show sheets 1, 2 and 10 in numeric
        // order, so sheet 10 comes after sheet 2.
        EXPECT_TRUE(order.pages[i].contains(QString("<h2>工作表 %1</h2>").arg(i + 1)));
        EXPECT_TRUE(order.pages[i].contains(sheets[i]));
        EXPECT_TRUE(order.pages[i].contains("<td>shared</td>"));
    }
    // Without a shared-string part the shared cell shows the marker.
    const OfficeContent noShared =
        readOfficeContent(korvel::test::documentBytes("workbook-no-shared.zip"), "xlsx", false);
    ASSERT_EQ(noShared.pages.size(), 1);
    // A shared-string cell in a workbook with no shared-string part shows this marker instead of
    // text.
    EXPECT_TRUE(noShared.pages[0].contains("<td>[无效共享字符串]</td>"));

    // Only the first 10,000 paragraphs of an OpenDocument body are collected.
    const OfficeContent odt = readOfficeContent(korvel::test::documentBytes("odt-12000.zip"), "odt", false);
    const QString all = odt.pages.join(QString());
    // p9999 is kept and p10000 dropped, so the cut falls at the 10,000-paragraph cap.
    EXPECT_TRUE(all.contains("<p>p9999</p>"));
    EXPECT_FALSE(all.contains("<p>p10000</p>"));

    const OfficeContent slides = readOfficeContent(korvel::test::documentBytes("slides-150.zip"), "pptx", false);
    // 150 slides give 100 pages, the last one titled slide 100.
    ASSERT_EQ(slides.pages.size(), 100);
    EXPECT_TRUE(slides.pages[99].contains("幻灯片 100") && slides.pages[99].contains("<p>slide 100</p>"));

    const OfficeContent keynote = readOfficeContent(korvel::test::documentBytes("iwork-index-xml.zip"), "key", false);
    ASSERT_EQ(keynote.pages.size(), 1);
    // Both paragraphs appear, in document order.
    EXPECT_TRUE(keynote.pages[0].contains("<p>Keynote text</p><p>second</p>"));
}

}  // namespace
