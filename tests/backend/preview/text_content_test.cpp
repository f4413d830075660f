/*
 * Tests readTextContent and decodeCodePage: automatic detection, the user's chosen encoding,
 * refusing binary data, the sample cut and strict legacy code-page decoding. Each test builds a
 * table of cases and runs it in a loop under SCOPED_TRACE, so a failure names its case. Fixture
 * files come from korvel::test::documentBytes and are compared with a sibling ".expected" file
 * that holds the same text in UTF-8.
 */
#include "text_content.h"

#include "document_fixtures.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

using recovery::decodeCodePage;
using recovery::readTextContent;
using recovery::TextContent;

namespace {

QByteArray encoded(const QString& text, QStringConverter::Encoding encoding)
{
    // With the default flags the encoder writes no byte-order mark, which the "without a mark"
    // detection case depends on.
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

// Real files in every encoding (iconv), read with automatic detection.
TEST(TextContent, FixturesDecodeToTheirSourceText)
{
    KORVEL_REQUIRE_DOCUMENTS();
    struct Case {
        const char* file;
        // Only the legacy rows depend on this value; every Unicode row passes 936 and must still
        // be detected from the bytes alone.
        quint32 codePage;      // the ANSI code page assumed
        const char* encoding;  // expected
        // True only in rows whose result is a legacy code page taken from codePage; a mark or the
        // Unicode checks make the encoding certain, not guessed.
        bool guessed;
    };
    // Each legacy file is paired with the code page of its own encoding, so the assumed code page
    // is exactly right there; the two "-bom" files are expected to report the little-endian forms.
    const Case cases[] = {
        {"text-gbk.txt", 936, "GBK", true},
        {"text-gb18030.txt", 54936, "GB18030", true},
        {"text-big5.txt", 950, "Big5", true},
        {"text-shift_jis.txt", 932, "Shift_JIS", true},
        {"text-euc-kr.txt", 949, "EUC-KR", true},
        {"text-windows-1251.txt", 1251, "Windows-1251", true},
        {"text-windows-1252.txt", 1252, "Windows-1252", true},
        // An unlisted code page falls back to Windows-1252, which reads Latin-1 text the same.
        {"text-iso-8859-1.txt", 1250, "Windows-1252", true},
        {"text-utf-8.txt", 936, "UTF-8", false},
        {"text-utf-16le.txt", 936, "UTF-16LE", false},
        {"text-utf-16be.txt", 936, "UTF-16BE", false},
        {"text-utf-32le.txt", 936, "UTF-32LE", false},
        {"text-utf-32be.txt", 936, "UTF-32BE", false},
        {"text-utf-16-bom.txt", 936, "UTF-16LE", false},
        {"text-utf-32-bom.txt", 936, "UTF-32LE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = korvel::test::documentBytes(c.file);
        // Decoding the expected file as UTF-8 gives every fixture one common form to compare
        // against, whatever its own encoding.
        const QString expected = QString::fromUtf8(korvel::test::documentBytes(QString(c.file) + ".expected"));
        ASSERT_FALSE(bytes.isEmpty());
        // An empty encoding name asks for detection, and the "txt" suffix keeps the HTML and XML
        // declaration rules out of play.
        const TextContent content = readTextContent(bytes, "txt", QString(), c.codePage);
        EXPECT_EQ(content.text, expected);
        EXPECT_EQ(content.encoding, c.encoding);
        EXPECT_EQ(content.guessed, c.guessed);
        EXPECT_FALSE(content.invalid);
        EXPECT_FALSE(content.binary);
    }
}

// Legacy text read with the wrong assumed code page: the strict conversion refuses it as a whole
// instead of showing garbage.
TEST(TextContent, LegacyTextUnderAnotherCodePageIsInvalidNotGarbage)
{
    KORVEL_REQUIRE_DOCUMENTS();
    // GBK bytes under code page 932 still report Shift_JIS and guessed, but the whole text is
    // rejected and left empty rather than partly decoded.
    const TextContent gbkAsShiftJis = readTextContent(korvel::test::documentBytes("text-gbk.txt"), "txt", {}, 932);
    EXPECT_EQ(gbkAsShiftJis.encoding, "Shift_JIS");
    EXPECT_TRUE(gbkAsShiftJis.guessed);
    EXPECT_TRUE(gbkAsShiftJis.invalid);
    EXPECT_TRUE(gbkAsShiftJis.text.isEmpty());

    // GBK text on a system whose code page is 1250 is read as Windows-1252.
    const TextContent gbk = readTextContent(korvel::test::documentBytes("text-gbk.txt"), "txt", {}, 1250);
    // Only the chosen encoding and the guess flag are checked for this code page.
    EXPECT_EQ(gbk.encoding, "Windows-1252");
    EXPECT_TRUE(gbk.guessed);
}

TEST(TextContent, DetectionRules)
{
    // As UTF-16LE every ASCII character becomes a byte followed by a zero byte, and the detector
    // counts those zero bytes.
    const QString ascii = "Plain ASCII text that is long enough to count zero bytes.\n";
    const QByteArray utf16le = encoded(ascii, QStringConverter::Utf16LE);
    // The meta charset is read only for an HTML suffix; the "txt" row with the same bytes ignores
    // it and falls back to code page 1252.
    const QByteArray gbkHtml = QByteArray("<html><head><meta charset=\"gb2312\"></head><body>") +
                               QByteArray("\xca\xfd\xbe\xdd\xbb\xd6\xb8\xb4") + "</body></html>";
    // The XML declaration names the encoding, so the ANSI code page 1252 passed with it is not
    // used.
    const QByteArray xmlDeclared = QByteArray("<?xml version='1.0' encoding='Shift_JIS'?><a>") +
                                   QByteArray("\x83\x74\x83\x40\x83\x43\x83\x8b") + "</a>";
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* suffix;
        // Empty means detect; a name is trimmed and matched without regard to case, as the " CP936
        // " and "SJIS" rows show.
        const char* encoding;  // user's choice
        quint32 codePage;
        const char* expectedEncoding;
        QString expectedText;
        bool invalid, binary, guessed;
    };
    // The two vertical-tab rows place the binary threshold: 1 control byte in 50 (2%) is binary, 1
    // in 100 (1%) is text. An explicit Unicode choice with an unpaired surrogate still returns
    // text with U+FFFD and sets invalid, unlike the empty text of a rejected code page. Container
    // signatures such as PDF win even over an explicit UTF-8 choice, and an unknown name gives an
    // empty encoding with invalid set and binary clear.
    const Case cases[] = {
        {"UTF-16LE without a mark", utf16le, "txt", "", 1252, "UTF-16LE", ascii, false, false, false},
        // Three bytes skip the unit statistics; as UTF-8 they hold U+0000 and are binary.
        {"UTF-16LE cut to 3 bytes", utf16le.left(3), "txt", "", 1252, "UTF-8", {}, false, true, false},
        {"meta charset gb2312 in html", gbkHtml, "HTML", "", 1252, "GBK",
         QString::fromUtf8("<html><head><meta charset=\"gb2312\"></head><body>数据恢复</body></html>"), false, false,
         false},
        {"same bytes as txt fall back", gbkHtml, "txt", "", 1252, "Windows-1252",
         QString::fromLatin1(gbkHtml), false, false, true},
        {"xml encoding declaration", xmlDeclared, "xml", "", 1252, "Shift_JIS",
         QString::fromUtf8("<?xml version='1.0' encoding='Shift_JIS'?><a>ファイル</a>"), false, false, false},
        {"UTF-8 mark", QByteArray("\xEF\xBB\xBFhi"), "txt", "", 936, "UTF-8", "hi", false, false, false},
        {"UTF-32BE mark before UTF-16BE", QByteArray("\x00\x00\xFE\xFF\x00\x00\x00h", 8), "txt", "", 936, "UTF-32BE",
         "h", false, false, false},
        {"capital SJIS alias", QByteArray("\x83\x74"), "txt", "SJIS", 0, "Shift_JIS", QString::fromUtf8("フ"), false,
         false, false},
        {"shift_jis with underscore", QByteArray("\x83\x74"), "txt", "shift_jis", 0, "Shift_JIS",
         QString::fromUtf8("フ"), false, false, false},
        {"iso-8859-1 in lower case", QByteArray("caf\xe9"), "txt", "iso-8859-1", 0, "ISO-8859-1",
         QString::fromUtf8("café"), false, false, false},
        {"cp936 alias", QByteArray("\xca\xfd"), "txt", " CP936 ", 0, "GBK", QString::fromUtf8("数"), false, false,
         false},
        {"unknown name", QByteArray("abc"), "txt", "klingon-8", 0, "", {}, true, false, false},
        {"explicit choice ignores the mark", QByteArray("\xEF\xBB\xBFhi"), "txt", "Windows-1252", 0, "Windows-1252",
         QString::fromUtf8("ï»¿hi"), false, false, false},
        {"PDF even when UTF-8 is chosen", QByteArray("%PDF-1.7 text"), "txt", "UTF-8", 0, "", {}, false, true,
         false},
        {"ZIP container", QByteArray("PK\x03\x04rest"), "txt", "", 0, "", {}, false, true, false},
        {"gzip container", QByteArray("\x1F\x8Brest"), "txt", "", 0, "", {}, false, true, false},
        {"one vertical tab in 50 is binary", QByteArray(49, 'a') + '\v', "txt", "", 1252, "UTF-8", {}, false, true,
         false},
        {"one vertical tab in 100 is text", QByteArray(99, 'a') + '\v', "txt", "", 1252, "UTF-8",
         QString(99, 'a') + '\v', false, false, false},
        {"unpaired surrogate in UTF-16", QByteArray("\x00\xD8" "a\x00", 4), "txt", "UTF-16LE", 0, "UTF-16LE",
         QString::fromUtf8("\xEF\xBF\xBD" "a"), true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row checks all five results, so a case that changes only one flag is still caught.
        const TextContent content = readTextContent(c.bytes, c.suffix, c.encoding, c.codePage);
        EXPECT_EQ(content.encoding, c.expectedEncoding);
        EXPECT_EQ(content.text, c.expectedText);
        EXPECT_EQ(content.invalid, c.invalid);
        EXPECT_EQ(content.binary, c.binary);
        EXPECT_EQ(content.guessed, c.guessed);
    }
}

// A 3 MiB file whose 2 MiB cut falls inside a three-byte character decodes without that character.
TEST(TextContent, CutAtTheSampleLimitDropsThePartialCharacter)
{
    // 2097151 is 2 MiB minus one byte of 'a', so the three UTF-8 bytes that follow occupy offsets
    // 2097151..2097153 and the 2 MiB (2097152-byte) sample ends after the first of them.
    QByteArray bytes(2097151, 'a');
    bytes += QString::fromUtf8("数").toUtf8();  // bytes 2097151..2097153: the cut is inside it
    // The 1 MiB tail of 'b' makes the input larger than the sample; none of it reaches the text.
    bytes += QByteArray(1048576, 'b');
    const TextContent content = readTextContent(bytes, "txt", {}, 1252);
    EXPECT_EQ(content.encoding, "UTF-8");
    EXPECT_FALSE(content.invalid);
    EXPECT_FALSE(content.guessed);
    // Only the 2097151 'a' characters remain: the cut character is dropped, with no replacement
    // character and no invalid flag.
    EXPECT_EQ(content.text.size(), 2097151);
}

// Every name the user may choose is a usable encoding under its own spelling.
TEST(TextContent, EveryOfferedEncodingIsUsable)
{
    for (const QString& name : recovery::previewTextEncodings()) {
        SCOPED_TRACE(name.toStdString());
        // Code page 0 and the two ASCII bytes make the result depend only on the name, which must
        // come back spelled exactly as offered.
        const TextContent content = readTextContent("ab", "txt", name, 0);
        EXPECT_EQ(content.encoding, name);
    }
}

// Windows maps the five unassigned bytes of code page 1252 (and 0x98 of 1251) to the C1 controls of the
// same value and does not call them invalid; glibc's table refuses them. Holes above 0x9F stay errors.
TEST(TextContent, CodePageStrictness)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        quint32 codePage;
        QString text;
        bool failed;
    };
    // The lone GBK lead byte fails the whole input, not just its last byte; empty input succeeds
    // with empty text.
    const Case cases[] = {
        {"1252 unassigned C1 bytes", QByteArray("a\x81\x8D\x8F\x90\x9D"), 1252,
         QString::fromUtf16(u"a\u0081\u008D\u008F\u0090\u009D"), false},
        {"1252 euro and quotes", QByteArray("\x80\x93\x94"), 1252, QString::fromUtf16(u"\u20AC\u201C\u201D"), false},
        {"1251 unassigned 0x98", QByteArray("\x98\xC0"), 1251, QString::fromUtf16(u"\u0098\u0410"), false},
        {"1253 hole above 0x9F", QByteArray("a\xAA"), 1253, {}, true},
        {"GBK lead byte without trail", QByteArray("ab\xCA"), 936, {}, true},
        {"GBK pair", QByteArray("\xCA\xFD"), 936, QString::fromUtf8("数"), false},
        {"GB18030 four-byte sequence", QByteArray("\x95\x32\x82\x36"), 54936, QString::fromUtf8("𠀀"), false},
        {"Shift_JIS half-width katakana", QByteArray("\xB1"), 932, QString::fromUtf8("ｱ"), false},
        {"unknown code page", QByteArray("abc"), 12345, {}, true},
        {"empty input", QByteArray(), 936, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the opposite of the expected value proves decodeCodePage writes the flag
        // in both directions.
        bool failed = !c.failed;
        EXPECT_EQ(decodeCodePage(c.bytes, c.codePage, &failed), c.text);
        EXPECT_EQ(failed, c.failed);
    }
}

}  // namespace
