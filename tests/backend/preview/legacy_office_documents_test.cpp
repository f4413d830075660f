// The document-preview converter itself, run through the converter call on legacy Office documents
// that LibreOffice made at test time (tests/fixtures/make_legacy_office.sh).
#include "legacy_office_converter.h"
#include "office_content.h"

#include "fake_converter.h"
#include "fixtures.h"

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// The unreadable-document text and the note that comes with every successful preview; both are
// compared exactly below.
const QString kUnreadable = QStringLiteral("此文档已加密、数据不完整或格式版本尚不支持；不能生成内容预览。");
const QString kNote = QStringLiteral(
    "Apache POI 只读内容预览：正文/幻灯片最多 100 页，表格最多 8 表 × 200 行 × 30 列；不还原完整排版，"
    "不执行宏、外链或公式。");

// The real component folder, fixed at build time by KORVEL_DOCUMENT_PREVIEW_DIR, so these tests
// run the actual converter.
QString componentDir()
{
    return QStringLiteral(KORVEL_DOCUMENT_PREVIEW_DIR);
}

// Returns an empty array when the fixture cannot be opened, and REQUIRE_DOCUMENT then reports
// that.
QByteArray fixture(const char* name)
{
    QFile f(QString::fromStdString(korvel::test::fixturePath(std::string("legacy-office/") + name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Any empty fixture, a zero-byte file included, is passed to KORVEL_ABSENT_FIXTURE with its path
// under legacy-office/.
#define REQUIRE_DOCUMENT(bytes, name)                                                                      \
    do {                                                                                                   \
        if ((bytes).isEmpty())                                                                             \
            KORVEL_ABSENT_FIXTURE(std::string("legacy-office/") + (name));                                 \
    } while (0)

// No cancellation here: a null counter with expected value 0.
recovery::OfficeContent convert(const QByteArray& data)
{
    return recovery::readLegacyOfficeContent(data, nullptr, 0, componentDir());
}

TEST(LegacyOfficeDocuments, WordExcelAndPowerPointComeBackAsPagesWithTheirText)
{
    // present is indexed by page; absent applies to every page.
    struct Case {
        const char* file;
        qsizetype pages;
        // Per page, texts that must appear (already HTML-escaped where the document has markup
        // characters) and texts that must not.
        QList<QStringList> present;
        QStringList absent;
    };
    const QList<Case> cases = {
        {"sample.doc", 1,
         {{"第一段：恢复的旧版文档 Korvel legacy sample",
           "Second paragraph &lt;b&gt;not bold&lt;/b&gt; &amp; &quot;quoted&quot;",
           "<p>表格单元 A1</p>", "<p>Cell B1</p>", "页码 Page 1 end"}},
         // The page field shows its result, never its code; table marks leave no empty paragraph.
         {"PAGE", "<b>", "<p>&nbsp;</p>"}},
        {"sample.xls", 2,
         {{"<h2>库存 Stock</h2>", "<th>A</th><th>B</th></tr>", "<tr><th>1</th><td>名称</td><td>Count</td></tr>",
           "<td>苹果 apple</td><td>21</td>", "<td>a&lt;b&amp;c</td><td>42</td>"},
          {"<h2>Second</h2>", "<th>C</th>", "<td>第二表 C1</td>"}},
         // A formula cell shows its stored result, not the formula.
         {"B2*2", "a<b"}},
        {"sample.ppt", 2,
         {{"1 / 2", "<p>幻灯片标题 Slide title</p>"}, {"2 / 2", "<p>第二页 second &amp; last</p>"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray data = fixture(c.file);
        REQUIRE_DOCUMENT(data, c.file);
        const recovery::OfficeContent content = convert(data);
        EXPECT_EQ(content.error, QString());
        EXPECT_EQ(content.message, kNote);
        ASSERT_EQ(content.pages.size(), c.pages);
        for (qsizetype i = 0; i < c.pages; ++i) {
            const QString& page = content.pages[i];
            // Every page is a complete HTML document that opens with a style block setting the
            // font family.
            EXPECT_TRUE(page.startsWith(QStringLiteral("<html><head><style>body{font-family:"))) << i;
            EXPECT_TRUE(page.endsWith(QStringLiteral("</body></html>"))) << i;
            // value(i) returns an empty list for a page with no expected texts, so there is no
            // out-of-range indexing.
            for (const QString& text : c.present.value(i))
                EXPECT_TRUE(page.contains(text)) << "page " << i << " lacks " << text.toStdString();
            for (const QString& text : c.absent)
                EXPECT_FALSE(page.contains(text)) << "page " << i << " has " << text.toStdString();
        }
    }
}

TEST(LegacyOfficeDocuments, LongDocumentsAndLargeWorkbooksAreCutToThePromisedLimits)
{
    {
        SCOPED_TRACE("long.doc");
        const QByteArray data = fixture("long.doc");
        REQUIRE_DOCUMENT(data, "long.doc");
        const recovery::OfficeContent content = convert(data);
        EXPECT_EQ(content.error, QString());
        // The fixture runs to more than 100 pages, so exactly 100 are kept.
        ASSERT_EQ(content.pages.size(), 100);
        EXPECT_TRUE(content.pages.front().contains(QStringLiteral("<p>段落 1 长文本 long text")));
        // Pages of about 6,000 characters (ten of these paragraphs) follow on without a gap, and the
        // document goes on past the last page shown.
        EXPECT_TRUE(content.pages[0].contains(QStringLiteral("<p>段落 10 ")));
        EXPECT_FALSE(content.pages[0].contains(QStringLiteral("段落 11 ")));
        // Paragraph 11 opens page 2 right after body, so no paragraph is split or lost at the
        // break.
        EXPECT_TRUE(content.pages[1].contains(QStringLiteral("<body><p>段落 11 ")));
        // Paragraph 1200 lies beyond the 100th page.
        EXPECT_FALSE(content.pages.back().contains(QStringLiteral("段落 1200 ")));
    }
    {
        SCOPED_TRACE("wide.xls");
        const QByteArray data = fixture("wide.xls");
        REQUIRE_DOCUMENT(data, "wide.xls");
        const recovery::OfficeContent content = convert(data);
        EXPECT_EQ(content.error, QString());
        // Eight pages, one per worksheet, the largest number the note allows.
        ASSERT_EQ(content.pages.size(), 8);
        const QString& wide = content.pages[0];
        EXPECT_TRUE(wide.contains(QStringLiteral("<h2>S1</h2>")));
        // AD is the 30th column letter and AE the 31st, so the header stops at the 30-column
        // limit.
        EXPECT_TRUE(wide.contains(QStringLiteral("<th>AD</th></tr>")));
        EXPECT_FALSE(wide.contains(QStringLiteral("<th>AE</th>")));
        EXPECT_TRUE(wide.contains(QStringLiteral("<tr><th>2</th><td>R2C1</td>")));
        EXPECT_TRUE(wide.contains(QStringLiteral("<td>R2C30</td></tr></table>")));
        const QString& tall = content.pages[1];
        // Row 200 closes the table and row 201 is absent: the 200-row limit.
        EXPECT_TRUE(tall.contains(QStringLiteral("<tr><th>200</th><td>R200C1</td></tr></table>")));
        EXPECT_FALSE(tall.contains(QStringLiteral("R201C")));
        EXPECT_TRUE(content.pages.back().contains(QStringLiteral("<h2>S8</h2>")));
    }
}

TEST(LegacyOfficeDocuments, DamagedAndEncryptedDocumentsGiveTheUnreadableText)
{
    // The branch below reads keep as a code: -2 halves the data, -4 keeps three quarters, and any
    // other value keeps the whole file.
    struct Case {
        const char* name;
        const char* file;
        qsizetype keep;  // bytes kept of the file; -1 for all of it
    };
    const QList<Case> cases = {
        {"Word cut in half", "sample.doc", -2},
        {"Word cut at three quarters", "sample.doc", -4},
        {"Excel cut in half", "sample.xls", -2},
        {"PowerPoint cut in half", "sample.ppt", -2},
        {"password-protected Word", "encrypted.doc", -1},
        {"password-protected Excel", "encrypted.xls", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray data = fixture(c.file);
        REQUIRE_DOCUMENT(data, c.file);
        // For a 10,000-byte file, -2 keeps 5,000 bytes and -4 keeps 7,500.
        if (c.keep == -2)
            data.truncate(data.size() / 2);
        else if (c.keep == -4)
            data.truncate(data.size() * 3 / 4);
        const recovery::OfficeContent content = convert(data);
        EXPECT_EQ(content.error, kUnreadable);
        EXPECT_TRUE(content.pages.isEmpty());
    }

    // Random bytes behind the compound-file signature, of a few sizes.
    QRandomGenerator random(16);
    for (qsizetype size : {qsizetype(512), qsizetype(4096), qsizetype(65536 + 3)}) {
        SCOPED_TRACE(size);
        QByteArray data = korvel::test::preview::ole2Document(size);
        // Starting at 8 leaves the signature intact, so the input passes the check before launch
        // and reaches the converter.
        for (qsizetype i = 8; i < size; ++i)
            data[i] = char(random.generate());
        const recovery::OfficeContent content = convert(data);
        EXPECT_EQ(content.error, kUnreadable);
        EXPECT_TRUE(content.pages.isEmpty());
    }
}

TEST(LegacyOfficeDocuments, RuntimeOptionsInOurEnvironmentDoNotReachTheConverter)
{
    const QByteArray data = fixture("sample.doc");
    REQUIRE_DOCUMENT(data, "sample.doc");
    // Each of these would stop the runtime from starting (or starting the converter) if it arrived.
    const QList<QByteArray> poison = {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS", "_JAVA_OPTIONS"};
    // Each variable gets an option name that no runtime accepts.
    for (const QByteArray& name : poison)
        qputenv(name.constData(), "-XX:+NoSuchOption");
    // A class path that would hide the converter's classes if it reached the child.
    qputenv("CLASSPATH", "/nonexistent");
    const recovery::OfficeContent content = convert(data);
    for (const QByteArray& name : poison)
        qunsetenv(name.constData());
    qunsetenv("CLASSPATH");
    // Success shows that none of these settings reached the child.
    EXPECT_EQ(content.error, QString());
    EXPECT_EQ(content.pages.size(), 1);
}

}  // namespace
