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

// A stored container made here, so the cases need no fixture tools: each part may carry a wrong CRC or
// a declared size of its own (both sizes of a stored record are set to it).
struct StoredPart {
    QByteArray name;
    QByteArray data;
    bool badCrc = false;
    quint32 declaredSize = 0;  // 0: the length of the data
};

quint32 crc32Of(const QByteArray& data)
{
    quint32 c = 0xFFFFFFFFu;
    for (const char ch : data) {
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void put16(QByteArray& out, quint32 v)
{
    out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}

void put32(QByteArray& out, quint32 v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

QByteArray storedZip(const QList<StoredPart>& parts)
{
    QByteArray body;
    QByteArray directory;
    for (const StoredPart& part : parts) {
        const quint32 crc = crc32Of(part.data) ^ (part.badCrc ? 1u : 0u);
        const quint32 size = part.declaredSize ? part.declaredSize : quint32(part.data.size());
        const quint32 offset = quint32(body.size());
        put32(body, 0x04034B50);
        put16(body, 20);
        put16(body, 0);
        put16(body, 0);  // stored
        put32(body, 0);  // time and date
        put32(body, crc);
        put32(body, size);
        put32(body, size);
        put16(body, quint32(part.name.size()));
        put16(body, 0);
        body += part.name;
        body += part.data;
        put32(directory, 0x02014B50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, size);
        put32(directory, size);
        put16(directory, quint32(part.name.size()));
        put32(directory, 0);  // extra and comment lengths
        put32(directory, 0);  // disk and internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += part.name;
    }
    QByteArray zip = body + directory;
    put32(zip, 0x06054B50);
    put32(zip, 0);
    put16(zip, quint32(parts.size()));
    put16(zip, quint32(parts.size()));
    put32(zip, quint32(directory.size()));
    put32(zip, quint32(body.size()));
    put16(zip, 0);
    return zip;
}

// Several records may carry one name (a fuzzed container held three records named ""). The directory
// keeps them all; a read by name extracts the first of them, checked against that record's own size
// and CRC, and never hands over a later record's bytes in its place, not even when the first fails.
TEST(SafeOfficeArchive, DuplicateNamesReadTheFirstRecordOnly)
{
    struct Case {
        const char* what;
        QList<StoredPart> parts;
        QByteArray name;
        QByteArray expected;  // the bytes read; empty when the read fails
        const char* error;    // empty: the read succeeds
    };
    const Case cases[] = {
        {"the first of two differently sized records",
         {{"word/document.xml", "<w:t>first</w:t>"}, {"word/document.xml", "<w:t>the second, longer</w:t>"}},
         "word/document.xml", "<w:t>first</w:t>", ""},
        {"empty names, a later one oversized and another of a third size",
         {{"", "664"}, {"", "x", false, 134217914}, {"", "a different length"}, {"docProps/app.xml", "<a/>"}},
         "", "664", ""},
        {"a damaged first record fails instead of falling back to the intact second",
         {{"word/document.xml", "<w:t>first</w:t>", true}, {"word/document.xml", "<w:t>second</w:t>"}},
         "word/document.xml", "", "Office XML CRC 校验失败：word/document.xml"},
        {"a first record over the bound fails instead of falling back to the small second",
         {{"word/document.xml", "x", false, 16777217}, {"word/document.xml", "<w:t>second</w:t>"}},
         "word/document.xml", "", "Office XML 超出安全预览限制"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = storedZip(c.parts);
        SafeOfficeArchive archive(bytes);
        QString error;
        ASSERT_TRUE(archive.initialize(&error)) << error.toStdString();
        ASSERT_EQ(archive.directory().size(), c.parts.size());
        const QString name = QString::fromLatin1(c.name);
        // Every record of the name reads as the first one: a later record's declared size never applies.
        for (const auto& entry : archive.directory()) {
            if (entry.name != name)
                continue;
            error.clear();
            const qint64 before = archive.extractedBytes();
            EXPECT_EQ(archive.read(name, &error), c.expected);
            EXPECT_EQ(error, QString::fromUtf8(c.error));
            EXPECT_EQ(archive.extractedBytes() - before, c.expected.size());
        }
    }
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
