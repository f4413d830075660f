#include "safe_office_archive.h"

#include "document_fixtures.h"

#include <gtest/gtest.h>

using recovery::SafeOfficeArchive;

namespace {

const QString kDocument = "word/document.xml";

// ZIP variants made by Python's zipfile and patched (fixtures/make_zip_variants.py). Each either fails
// to open with a text, or opens and then fails (or succeeds) to extract word/document.xml.
TEST(SafeOfficeArchive, DamagedAndHostileContainers)
{
    KORVEL_REQUIRE_DOCUMENTS();
    struct Case {
        const char* file;
        const char* openError;  // empty: initialise succeeds
        QString readError;      // empty: the body is extracted
    };
    const Case cases[] = {
        {"valid.zip", "", ""},
        {"valid-stored.zip", "", ""},
        {"fake-end-in-comment.zip", "", ""},
        {"bomb.zip", "", "Office XML 超出安全预览限制"},
        {"bomb-declared-small.zip", "", "Office XML DEFLATE 解压失败：word/document.xml"},
        {"zip64-entry.zip", "不支持 ZIP64 Office 条目", ""},
        {"zip64-end.zip", "不支持分卷或 ZIP64 Office 容器", ""},
        {"multi-disk.zip", "不支持分卷或 ZIP64 Office 容器", ""},
        {"encrypted.zip", "", "不预览加密的 Office XML"},
        {"crc-mismatch.zip", "", "Office XML CRC 校验失败：word/document.xml"},
        {"stored-size-mismatch.zip", "", "Office 存储条目长度不一致：word/document.xml"},
        {"trailing-byte.zip", "Office 容器缺少 ZIP 中央目录", ""},
        {"directory-past-end.zip", "Office 容器条目过多，已阻止预览", ""},
        {"nul-in-name.zip", "Office 容器包含非法条目名", ""},
        {"unsupported-method.zip", "", "Office XML 使用不支持的压缩方法：12"},
        {"local-method-mismatch.zip", "", "Office XML 本地条目结构无效：word/document.xml"},
        {"local-header-short.zip", "", "Office XML 本地条目结构无效：word/document.xml"},
        {"data-beyond-end.zip", "", "Office XML 数据范围无效：word/document.xml"},
        {"deflate-size-too-large.zip", "", "Office XML DEFLATE 解压失败：word/document.xml"},
        {"entries-10001.zip", "Office 容器条目过多，已阻止预览", ""},
        {"sample-truncated.zip", "Office 容器缺少 ZIP 中央目录", ""},
        {"empty.zip", "", "Office 容器缺少必要条目：word/document.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = korvel::test::documentBytes(c.file);
        ASSERT_FALSE(bytes.isEmpty());
        SafeOfficeArchive archive(bytes);
        QString error;
        const bool opened = archive.initialize(&error);
        EXPECT_EQ(error, QString::fromUtf8(c.openError));
        if (!opened)
            continue;
        const QByteArray body = archive.read(kDocument, &error);
        EXPECT_EQ(error, c.readError);
        EXPECT_EQ(body.isEmpty(), !c.readError.isEmpty());
        if (c.readError.isEmpty())
            EXPECT_TRUE(body.contains("<w:t>Hello</w:t>"));
        else
            EXPECT_EQ(archive.extractedBytes(), 0);
    }
}

TEST(SafeOfficeArchive, SizeBoundsAndTheDocumentTotal)
{
    KORVEL_REQUIRE_DOCUMENTS();
    const QByteArray bytes = korvel::test::documentBytes("limits.zip");
    SafeOfficeArchive archive(bytes);
    QString error;
    ASSERT_TRUE(archive.initialize(&error)) << error.toStdString();
    // One byte over 16 MiB is refused before anything is inflated; a failure leaves the total alone.
    EXPECT_TRUE(archive.read("d", &error).isEmpty());
    EXPECT_EQ(error, "Office XML 超出安全预览限制");
    error.clear();
    EXPECT_EQ(archive.read("a", &error).size(), 16777216);
    EXPECT_EQ(archive.read("b", &error).size(), 16777216);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(archive.extractedBytes(), 33554432);
    // Two 16 MiB extractions reach the 32 MiB total: even one more byte is refused.
    EXPECT_TRUE(archive.read("c", &error).isEmpty());
    EXPECT_EQ(error, "Office XML 超出安全预览限制");
}

TEST(SafeOfficeArchive, EntryCountBound)
{
    KORVEL_REQUIRE_DOCUMENTS();
    const QByteArray bytes = korvel::test::documentBytes("entries-10000.zip");
    SafeOfficeArchive archive(bytes);
    QString error;
    ASSERT_TRUE(archive.initialize(&error)) << error.toStdString();
    EXPECT_EQ(archive.directory().size(), 10000);
}

TEST(SafeOfficeArchive, ContainerLengthBounds)
{
    // 22 bytes holding only an end record with no entries is the smallest container; 21 is refused.
    QByteArray end("PK\x05\x06", 4);
    end += QByteArray(18, '\0');
    QString error;
    SafeOfficeArchive smallest(end);
    EXPECT_TRUE(smallest.initialize(&error));
    EXPECT_TRUE(smallest.directory().isEmpty());
    SafeOfficeArchive shorter(end.left(21));
    EXPECT_FALSE(shorter.initialize(&error));
    EXPECT_EQ(error, "Office 容器长度不在安全范围内");
    SafeOfficeArchive none{QByteArray()};
    EXPECT_FALSE(none.initialize(&error));
    EXPECT_EQ(error, "Office 容器长度不在安全范围内");
}

TEST(SafeOfficeArchive, OptionalReadsAndMissingEntries)
{
    KORVEL_REQUIRE_DOCUMENTS();
    const QByteArray bytes = korvel::test::documentBytes("valid.zip");
    SafeOfficeArchive archive(bytes);
    QString error = "untouched";
    ASSERT_TRUE(archive.initialize(&error));
    EXPECT_TRUE(archive.read("xl/sharedStrings.xml", &error, true).isEmpty());
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(archive.read("xl/sharedStrings.xml", &error).isEmpty());
    EXPECT_EQ(error, "Office 容器缺少必要条目：xl/sharedStrings.xml");
    // The name is compared exactly.
    EXPECT_TRUE(archive.read("Word/document.xml", &error).isEmpty());
    // A failed read leaves the archive usable.
    EXPECT_FALSE(archive.read(kDocument, &error).isEmpty());
}

TEST(SafeOfficeArchive, MatchingSortsByTheNumberBeforeXml)
{
    KORVEL_REQUIRE_DOCUMENTS();
    const QByteArray bytes = korvel::test::documentBytes("workbook-order.zip");
    SafeOfficeArchive archive(bytes);
    QString error;
    ASSERT_TRUE(archive.initialize(&error));
    EXPECT_EQ(archive.matching(QRegularExpression("^xl/worksheets/sheet\\d+\\.xml$")),
              QStringList({"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/sheet10.xml"}));
    EXPECT_TRUE(archive.matching(QRegularExpression("^ppt/")).isEmpty());
}

// The real documents LibreOffice wrote open and list their parts.
TEST(SafeOfficeArchive, RealDocumentsOpen)
{
    KORVEL_REQUIRE_DOCUMENTS();
    for (const char* file : {"sample.docx", "sample.odt", "sheets.xlsx", "sheets.ods", "slides.pptx", "slides.odp"}) {
        SCOPED_TRACE(file);
        const QByteArray bytes = korvel::test::documentBytes(file);
        SafeOfficeArchive archive(bytes);
        QString error;
        ASSERT_TRUE(archive.initialize(&error)) << error.toStdString();
        EXPECT_FALSE(archive.directory().isEmpty());
        for (const auto& entry : archive.directory()) {
            const QByteArray data = archive.read(entry.name, &error);
            EXPECT_EQ(data.size(), qsizetype(entry.size)) << entry.name.toStdString() << " " << error.toStdString();
        }
    }
}

}  // namespace
