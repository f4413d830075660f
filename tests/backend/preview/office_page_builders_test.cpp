/*
 * Tests the page builders one by one, outside any container. paginateParagraphs packs escaped
 * paragraphs into pages of up to 6,000 characters, at most 200 pages. extractDocxPages turns Word
 * body XML into those pages. extractSharedStrings and spreadsheetPage render a worksheet as a
 * capped table, and presentationPage renders one slide. The cases pin the caps, the literal
 * handling of markup and %-placeholders, the error prefixes on malformed XML, and how entity
 * expansion, external entities and deep nesting are handled.
 */
#include "office_page_builders.h"

#include "document_fixtures.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace recovery::office;

namespace {

// The body paginateParagraphs gives when there are no paragraphs at all.
const QString kNoText = "<p style='color:#78877f'>文档中没有可显示的文本内容。</p>";

// Wraps a body in the page frame with no extra style, which is the form text pages are expected
// in.
QString textPage(const QString& body)
{
    return recovery::officePage(QString(), body);
}

// A worksheet's cells as rows of texts, read back from the page's table.
QList<QStringList> tableOf(const QString& page)
{
    QList<QStringList> rows;
    // The lazy .*? keeps each match to one row; neither pattern handles nested rows or cells.
    static const QRegularExpression row("<tr>(.*?)</tr>");
    // t[hd] matches header and data cells alike, so the column letters and the row-number column
    // come back as cells too.
    static const QRegularExpression cell("<t[hd]>(.*?)</t[hd]>");
    for (auto r = row.globalMatch(page); r.hasNext();) {
        QStringList cells;
        const QString content = r.next().captured(1);
        for (auto c = cell.globalMatch(content); c.hasNext();)
            cells << c.next().captured(1);
        rows << cells;
    }
    return rows;
}

TEST(OfficePageBuilders, Pagination)
{
    struct Case {
        const char* name;
        QStringList paragraphs;
        QStringList pages;  // bodies
    };
    // 3,000 + 3,000 fill a page exactly; 7,000 is more than a page holds.
    const QString a3000(3000, 'a'), b3000(3000, 'b'), c7000(7000, 'c');
    // a3000 and b3000 fill 6,000 characters, so "x" opens page two. c7000 gets a page of its own,
    // cut to 6,000, with its neighbours on separate pages. Empty paragraphs become a non-breaking
    // space, and <, %1 and %2 survive literally.
    const Case cases[] = {
        {"no paragraphs", {}, {kNoText}},
        {"only empty paragraphs", {"", ""}, {"<p>&nbsp;</p><p>&nbsp;</p>"}},
        {"6,000 fit, the next starts a page", {a3000, b3000, "x"},
         {"<p>" + a3000 + "</p><p>" + b3000 + "</p>", "<p>x</p>"}},
        {"long paragraph stands alone, cut", {"s", c7000, "t"},
         {"<p>s</p>", "<p>" + QString(6000, 'c') + "</p>", "<p>t</p>"}},
        {"markup characters stay literal", {"a<b & %2 %1"}, {"<p>a&lt;b &amp; %2 %1</p>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList expected;
        for (const QString& body : c.pages)
            expected << textPage(body);
        EXPECT_EQ(paginateParagraphs(c.paragraphs), expected);
    }
    // More than 200 pages' worth: exactly 200 pages, the rest dropped.
    const QStringList many(450, QString(4000, 'm'));
    // Each 4,000-character paragraph plus the next would pass 6,000, so each takes a page: 450
    // pages' worth, of which the first 200 are kept.
    const QStringList pages = paginateParagraphs(many);
    ASSERT_EQ(pages.size(), 200);
    EXPECT_EQ(pages.last(), textPage("<p>" + QString(4000, 'm') + "</p>"));
}

TEST(OfficePageBuilders, WordBodies)
{
    QString error;
    // A w:p nested inside another w:p. Each paragraph, nested or empty, becomes its own p, with
    // w:tab giving a tab and w:br a newline.
    const QByteArray nested =
        "<w:document xmlns:w='urn:w'><w:body><w:p><w:r><w:t>outer </w:t><w:tab/><w:t>a</w:t></w:r>"
        "<w:p><w:r><w:t>inner</w:t><w:br/></w:r></w:p><w:r><w:t>after</w:t></w:r></w:p><w:p/></w:body></w:document>";
    EXPECT_EQ(extractDocxPages(nested, &error),
              QStringList{textPage("<p>outer \ta</p><p>inner\n</p><p>after</p><p>&nbsp;</p>")});
    EXPECT_TRUE(error.isEmpty());

    struct Broken {
        const char* name;
        QByteArray xml;
    };
    // The entity case builds e from ten d, d from ten c, and so on down to a ten-character a. Each
    // &e; is then 100,000 characters and the five of them 500,000, and this must be refused with
    // an error.
    const Broken broken[] = {
        {"truncated", "<w:document xmlns:w='urn:w'><w:body><w:p><w:t>cut"},
        {"mismatched tags", "<a><b></a>"},
        {"entity expansion", "<!DOCTYPE d [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
                             "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
                             "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>]><p><t>&e;&e;&e;&e;&e;</t></p>"},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        error.clear();
        // Every broken input gives no pages and an error holding the prefix followed by the XML
        // reader's text.
        EXPECT_TRUE(extractDocxPages(b.xml, &error).isEmpty());
        EXPECT_TRUE(error.startsWith("DOCX XML 解析失败：")) << error.toStdString();
        EXPECT_GT(error.size(), QString("DOCX XML 解析失败：").size());
    }
}

// An external entity is never fetched: its reference contributes nothing.
TEST(OfficePageBuilders, ExternalEntitiesAreNotFollowed)
{
    QString error;
    // The entity names a local file, and none of that file's text may appear.
    const QStringList pages = extractDocxPages(
        "<!DOCTYPE d [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><p><t>a&x;b</t></p>", &error);
    EXPECT_FALSE(pages.join(QString()).contains("root:"));
    // The result is either pages or an error, never both and never neither.
    EXPECT_TRUE(pages.isEmpty() == !error.isEmpty());
}

TEST(OfficePageBuilders, DeepNestingIsBounded)
{
    // 10,000 nested elements around one paragraph.
    QByteArray xml = QByteArray("<x>").repeated(10000) + "<p><t>deep</t></p>" + QByteArray("</x>").repeated(10000);
    QString error;
    // 10,000 wrapper levels around the paragraph still yield it, with no error.
    EXPECT_EQ(extractDocxPages(xml, &error), QStringList{textPage("<p>deep</p>")});
    EXPECT_TRUE(error.isEmpty());
    // 100,000 levels inside one text run: the reader's own element-text call would recurse once per
    // level and overflow the stack.
    const QByteArray slide =
        "<sld><t>" + QByteArray("<x>").repeated(100000) + "deep" + QByteArray("</x>").repeated(100000) + "</t></sld>";
    // presentationPage must still find the text 100,000 levels deep inside one run.
    EXPECT_TRUE(presentationPage(slide, 1, &error).contains("<p>deep</p>"));
}

TEST(OfficePageBuilders, SharedStrings)
{
    QString error;
    // Empty XML gives an empty list and leaves error empty.
    EXPECT_TRUE(extractSharedStrings({}, &error).isEmpty());
    EXPECT_TRUE(error.isEmpty());
    const QByteArray xml = "<sst><si><t>plain</t></si><si><r><t>ri</t></r><r><t>ch</t></r><rPh><t>ph</t></rPh></si>"
                           "<si/><t>outside</t></sst>";
    // Rich runs are joined into one string, phonetic runs included ("ri" + "ch" + "ph"). An empty
    // si gives an empty string, and a t outside any si is skipped.
    EXPECT_EQ(extractSharedStrings(xml, &error), QStringList({"plain", "richph", ""}));
    // A document cut off inside an si gives no strings and the shared-string error prefix.
    EXPECT_TRUE(extractSharedStrings("<sst><si><t>x</t>", &error).isEmpty());
    EXPECT_TRUE(error.startsWith("XLSX 共享字符串解析失败：")) << error.toStdString();
}

TEST(OfficePageBuilders, WorksheetCellsAndReferences)
{
    // Indices 0 and 1 are valid; 2, -1 and non-numbers are not.
    const QStringList shared = {"zero", "one"};
    struct Case {
        const char* name;
        QByteArray sheetData;  // inside <sheetData>
        QList<QStringList> table;
    };
    // The header row of a one-column table: the row-number column "#", then column A.
    const QStringList headA = {"#", "A"};
    // An empty expected table marks the two cases that are checked by hand after the loop.
    const Case cases[] = {
        {"empty sheet", "", {headA, {"1", ""}}},
        {"AD5 is the last shown column, AE5 is not", "<row r='5'><c r='AD5'><v>ad</v></c><c r='AE5'><v>ae</v></c></row>",
         {}},
        {"digits-only reference is ignored, b3 is column B", "<row r='3'><c r='12'><v>x</v></c><c r='b3'><v>b</v></c></row>",
         {{"#", "A", "B"}, {"1", "", ""}, {"2", "", ""}, {"3", "", "b"}}},
        {"row without r counts on", "<row r='7'><c r='A7'><v>7</v></c></row><row><c r='A'><v>8</v></c></row>", {}},
        {"shared strings and their invalid indices",
         "<row r='1'><c r='A1' t='s'><v>1</v></c><c r='B1' t='s'><v>x</v></c><c r='C1' t='s'><v>-1</v></c>"
         "<c r='D1' t='s'><v>2</v></c></row>",
         {{"#", "A", "B", "C", "D"}, {"1", "one", "[无效共享字符串]", "[无效共享字符串]", "[无效共享字符串]"}}},
        {"inline strings; t of other types ignored",
         "<row r='1'><c r='A1' t='inlineStr'><is><t>in</t><r><t>line</t></r></is></c>"
         "<c r='B1' t='str'><f>1+1</f><v>2</v><is><t>no</t></is></c></row>",
         {{"#", "A", "B"}, {"1", "inline", "2"}}},
        {"text is escaped", "<row r='1'><c r='A1' t='inlineStr'><is><t>&lt;b&gt;%2</t></is></c></row>",
         {headA, {"1", "&lt;b&gt;%2"}}},
        {"overlong letter run", "<row r='1'><c r='AAAAAAAAAAAAAAAAAAAAAA1'><v>x</v></c></row>", {headA, {"1", ""}}},
        {"non-ASCII letter", "<row r='1'><c r='\xC3\xA9" "1'><v>x</v></c></row>", {headA, {"1", ""}}},
        {"largest row number", "<row r='2147483647'><c r='A1'><v>x</v></c></row><row><c r='A'><v>y</v></c></row>",
         {headA, {"1", ""}}},
        {"smallest row number", "<row r='-2147483648'><c r='A1'><v>x</v></c></row>", {headA, {"1", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QString page =
            spreadsheetPage("<worksheet><sheetData>" + c.sheetData + "</sheetData></worksheet>", shared, "T", &error);
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        // Compares only the part before the title, that is, the page frame with the worksheet
        // style.
        EXPECT_TRUE(page.startsWith(recovery::officePage(recovery::kWorksheetPageStyle, "<h2>T</h2>").section("<h2>", 0, 0)));
        const QList<QStringList> table = tableOf(page);
        if (!c.table.isEmpty()) {
            EXPECT_EQ(table, c.table);
            continue;
        }
        // Header plus rows 1 to 5, and 31 header cells: "#", then the 30 columns A to AD, with AE
        // cut.
        if (QByteArray(c.name).startsWith("AD5")) {
            ASSERT_EQ(table.size(), 6);
            EXPECT_EQ(table[0].size(), 31);
            EXPECT_EQ(table[0].last(), "AD");
            EXPECT_EQ(table[5].last(), "ad");
            EXPECT_FALSE(page.contains(">ae<"));
        } else {
            // Row 7, then a row without r, which is counted as 8: header plus rows 1 to 8.
            ASSERT_EQ(table.size(), 9);
            EXPECT_EQ(table[7], QStringList({"7", "7"}));
            EXPECT_EQ(table[8], QStringList({"8", "8"}));
        }
    }
}

TEST(OfficePageBuilders, WorksheetBounds)
{
    QString error;
    // Rows to 500 show rows 1 to 200; a largest column of 40 (AO) shows columns A to AD.
    QByteArray rows;
    // 500 rows, each with one value in column A.
    for (int r = 1; r <= 500; ++r)
        rows += "<row r='" + QByteArray::number(r) + "'><c r='A" + QByteArray::number(r) + "'><v>" +
                QByteArray::number(r) + "</v></c></row>";
    QString page = spreadsheetPage("<sheetData>" + rows + "</sheetData>", {}, "Long", &error);
    QList<QStringList> table = tableOf(page);
    // Header plus rows 1 to 200.
    ASSERT_EQ(table.size(), 201);
    EXPECT_EQ(table[200], QStringList({"200", "200"}));
    // The row has no r. AO lies past AD, so its x is dropped while the header still ends at AD.
    page = spreadsheetPage("<sheetData><row><c r='AO1'><v>x</v></c><c r='AD1'><v>ad</v></c></row></sheetData>", {},
                           "Wide", &error);
    table = tableOf(page);
    ASSERT_EQ(table.size(), 2);
    EXPECT_EQ(table[0].size(), 31);
    EXPECT_EQ(table[0].last(), "AD");
    EXPECT_EQ(table[1].last(), "ad");
    EXPECT_FALSE(page.contains(">x<"));

    // Cells of 1,000+ characters: cut to 1,000, and no row starts after 48,000 characters of markup.
    QByteArray wide;
    // 200 rows of 30 cells, each cell 1,500 characters.
    for (int r = 1; r <= 200; ++r) {
        wide += "<row>";
        // c below 26 gives A to Z; the rest give AA to AD.
        for (int c = 0; c < 30; ++c)
            wide += "<c r='" + (c < 26 ? QByteArray(1, char('A' + c)) : "A" + QByteArray(1, char('A' + c - 26))) + "'><v>" +
                    QByteArray(1500, 'w') + "</v></c>";
        wide += "</row>";
    }
    page = spreadsheetPage("<sheetData>" + wide + "</sheetData>", {}, "Wide", &error);
    table = tableOf(page);
    // Cells cut to 1,000 make each row more than 30,000 characters of markup. After row 1 the
    // total is under 48,000, so row 2 starts; after row 2 it is past 48,000, so no third row
    // starts.
    EXPECT_EQ(table.size(), 1 + 2);  // header, then rows until the markup passed 48,000
    EXPECT_EQ(table[1][1].size(), 1000);

    // An unclosed sheet gives an empty page and the worksheet error prefix.
    EXPECT_TRUE(spreadsheetPage("<sheetData><row>", {}, "T", &error).isEmpty());
    EXPECT_TRUE(error.startsWith("XLSX 工作表解析失败：")) << error.toStdString();
}

TEST(OfficePageBuilders, Slides)
{
    QString error;
    // The expected opening of slide 3's card; the slide number comes from the second argument.
    const QString slideStart = "<div class='slide'><div class='number'>幻灯片 3</div>";
    // Runs are trimmed and whitespace-only runs dropped, while &amp; and %1 pass through
    // unchanged.
    EXPECT_EQ(presentationPage("<sld><t>  Title </t><t>   </t><t>a &amp; %1</t></sld>", 3, &error),
              recovery::officePage(recovery::kSlidePageStyle,
                                   slideStart + "<p>Title</p><p>a &amp; %1</p></div>"));
    // A slide with only blank runs shows the empty-slide paragraph instead.
    EXPECT_EQ(presentationPage("<sld><t> </t></sld>", 3, &error),
              recovery::officePage(recovery::kSlidePageStyle,
                                   slideStart + "<p class='empty'>此页没有可显示的文本内容。</p></div>"));
    EXPECT_TRUE(error.isEmpty());
    // Text runs stop being added once the card passes 48,000 characters.
    QByteArray many = "<sld>";
    for (int i = 0; i < 20; ++i)
        many += "<t>" + QByteArray(7000, 's') + "</t>";
    many += "</sld>";
    const QString page = presentationPage(many, 1, &error);
    // Each 7,000-character run is cut to 6,000, about 6,007 characters with its tags. After 7 runs
    // the card is near 42,000, the 8th takes it past 48,000, so 8 paragraphs remain and the other
    // 12 are dropped.
    EXPECT_EQ(page.count("<p>"), 8);
    EXPECT_TRUE(page.contains("<p>" + QString(6000, 's') + "</p>"));
    // An unclosed t gives an empty page and the slide error prefix.
    EXPECT_TRUE(presentationPage("<sld><t>x</sld>", 1, &error).isEmpty());
    EXPECT_TRUE(error.startsWith("PPTX 幻灯片解析失败：")) << error.toStdString();
}

}  // namespace
