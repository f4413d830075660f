#include "rtf_text.h"

#include "code_page.h"
#include "document_fixtures.h"

#include <gtest/gtest.h>

using recovery::rtfText;

namespace {

// A document LibreOffice wrote: its CJK and Cyrillic text arrives as \u words with fallback bytes.
TEST(RtfText, LibreOfficeDocumentDecodesToItsText)
{
    KORVEL_REQUIRE_DOCUMENTS();
    bool invalid = true;
    const QString text = rtfText(korvel::test::documentBytes("sample.rtf"), &invalid);
    EXPECT_FALSE(invalid);
    const QStringList lines = text.split('\n');
    for (const char* expected : {"简体中文：找回丢失的文件", "日本語：ファイルを復元する", "Русский: восстановление данных",
                                 "Markup <b> & %2 stays\tliteral"})
        EXPECT_TRUE(lines.contains(QString::fromUtf8(expected))) << expected << "\nin: " << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8("Korvel 数据恢复")));
    // Font table, colour table and style sheet contribute nothing.
    EXPECT_FALSE(text.contains("Times New Roman"));
    EXPECT_FALSE(text.contains("Heading"));
}

TEST(RtfText, ControlWordsGroupsAndCodePages)
{
    // Shift_JIS bytes of "ファイル" as \' escapes in a font with \fcharset128.
    const QByteArray shiftJis = "\\'83\\'74\\'83\\'40\\'83\\'43\\'83\\'8b";
    struct Case {
        const char* name;
        QByteArray rtf;
        QString text;
        bool invalid;
    };
    const Case cases[] = {
        {"ansicpg936 escapes", "{\\rtf1\\ansi\\ansicpg936 \\'c4\\'e3\\'ba\\'c3}", QString::fromUtf8("你好"), false},
        {"unicode with fallback", "{\\rtf1 a\\u8364?b}", QString::fromUtf8("a€b"), false},
        {"uc0 keeps the question mark", "{\\rtf1\\uc0 a\\u8364?b}", QString::fromUtf8("a€?b"), false},
        {"uc2 drops two fallback bytes", "{\\rtf1\\uc2 \\u20320\\'c4\\'e3x}", QString::fromUtf8("你x"), false},
        {"negative unicode parameter", "{\\rtf1 \\u-3913?}", QString(QChar(char16_t(0xF0B7))), false},
        {"ignorable destination", "{\\rtf1 a{\\*\\generator Writer;}b}", "ab", false},
        {"pict and fonttbl groups", "{\\rtf1{\\fonttbl{\\f0 Arial;}}a{\\pict 0102}b}", "ab", false},
        {"par and tab delimiters", "{\\rtf1 a\\par b\\tab c}", "a\nb\tc", false},
        {"space before a control word is text", "{\\rtf1 a \\par b}", "a \nb", false},
        {"line row cell", "{\\rtf1 a\\line b\\cell c\\row}", "a\nb\tc\n", false},
        {"escaped braces and backslash", "{\\rtf1 \\{\\}\\\\\\~x}", "{}\\ x", false},
        {"control symbols are skipped", "{\\rtf1 a\\-b\\_c}", "abc", false},
        {"bin jumps over raw braces", "{\\rtf1 a\\bin4 {}\\{b}", "ab", false},
        {"bin larger than the file", "{\\rtf1 a\\bin99999 bcd", "a", false},
        {"fcharset128 font", "{\\rtf1{\\fonttbl{\\f1\\fcharset128 MS Gothic;}}\\f1 " + shiftJis + "}",
         QString::fromUtf8("ファイル"), false},
        {"cpg overrides fcharset", "{\\rtf1{\\fonttbl{\\f1\\fcharset128\\cpg936 X;}}\\f1 \\'c4\\'e3}",
         QString::fromUtf8("你"), false},
        {"invalid run in its code page", "{\\rtf1\\ansicpg936 a\\'ff\\'ffb}", QString(QChar(0xFFFD)), true},
        {"unsupported code page", "{\\rtf1\\ansicpg10000 abc}", QString(QChar(0xFFFD)), true},
        {"invalid hex escape skipped", "{\\rtf1 a\\'zzb}", "ab", false},
        {"unbalanced closing braces", "}}a}b", "ab", false},
        {"backslash as the last byte", "a\\", "a", false},
        // Too short for an escape: an empty control word that consumes the quote mark only.
        {"quote with one byte left", "a\\'f", "af", false},
        {"huge unicode parameter gives none", "{\\rtf1 a\\u99999999999?b}", "a?b", false},
        {"uc clamped to 16", "{\\rtf1\\uc99999 \\u20320" + QByteArray(20, '?') + "}", QString::fromUtf8("你????"), false},
        {"lone minus is no parameter", "{\\rtf1 \\u- x}", "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool invalid = !c.invalid;
        EXPECT_EQ(rtfText(c.rtf, &invalid), c.text);
        EXPECT_EQ(invalid, c.invalid);
    }
}

// Text in a font whose character set names no code page decodes with the ANSI code page in effect.
TEST(RtfText, UnknownCharsetUsesTheAnsiCodePage)
{
    const QByteArray rtf = "{\\rtf1{\\fonttbl{\\f0\\fcharset77 X;}}\\f0 \\'c4\\'e3}";
    platform::SetInterfaceLanguage("zh_CN");
    EXPECT_EQ(rtfText(rtf, nullptr), QString::fromUtf8("你"));
    platform::SetInterfaceLanguage("en_US");
    EXPECT_EQ(rtfText(rtf, nullptr), QString::fromLatin1("\xc4\xe3"));
    platform::SetInterfaceLanguage("");
}

TEST(RtfText, LimitsBoundHostileDocuments)
{
    // 200,000 plain characters give exactly 100,000.
    EXPECT_EQ(rtfText("{\\rtf1 " + QByteArray(200000, 'x') + "}", nullptr).size(), 100000);

    // 600 nested groups: the scan stops at the 513th opening brace with what it gathered.
    QByteArray nested = "{\\rtf1 a";
    for (int i = 0; i < 600; ++i)
        nested += "{b";
    EXPECT_EQ(rtfText(nested, nullptr), "a" + QString(511, 'b'));

    // 10,000 nested groups end the same way.
    QByteArray deep = "{\\rtf1 ";
    deep += QByteArray(10000, '{');
    deep += "x";
    deep += QByteArray(10000, '}');
    EXPECT_EQ(rtfText(deep, nullptr), "");

    // A long run of digits is one parameter that does not convert; the text after it still comes.
    EXPECT_EQ(rtfText("{\\rtf1 \\par" + QByteArray(1 << 20, '9') + " tail}", nullptr), "\ntail");

    // Bytes past 2 MiB are never read: the group that hides the filler closes on the last byte read.
    QByteArray big = "{\\rtf1 a{\\*\\filler ";
    big += QByteArray(2097152 - big.size() - 1, 'z');
    big += "}b}";
    EXPECT_EQ(rtfText(big, nullptr), "a");
    big.remove(100, 1);  // one filler byte less: "b" is now the last byte read
    EXPECT_EQ(rtfText(big, nullptr), "ab");
}

}  // namespace
