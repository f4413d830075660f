/*
 * Tests the platform code-page helpers. CodePageForLanguage maps a locale or language name to a
 * Windows code page number, with 1252 as the fallback. AnsiCodePage takes the interface language
 * when one is set, and otherwise reads LC_ALL, LC_CTYPE and LANG in that order. The remaining
 * tests convert between code pages, UTF-8 and UTF-16, checking round trips, strict failures and
 * replacement characters. The CodePageLocale fixture saves and restores the three environment
 * variables and clears the interface language, so no test leaks locale state into another.
 */
#include "code_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets the locale variables for one test and restores them afterwards.
class CodePageLocale : public testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) {
            const char* value = std::getenv(kNames[i]);
            m_Had[i] = value != nullptr;
            m_Old[i] = value ? value : "";
        }
        // An empty interface language means none is set, so AnsiCodePage falls back to the
        // environment.
        platform::SetInterfaceLanguage("");
    }
    void TearDown() override
    {
        for (int i = 0; i < 3; ++i) {
            if (m_Had[i])
                setenv(kNames[i], m_Old[i].c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
        platform::SetInterfaceLanguage("");
    }
    // A null argument unsets its variable, while an empty string sets it to empty; these are two
    // distinct cases for AnsiCodePage.
    static void Locale(const char* all, const char* ctype, const char* lang)
    {
        const char* values[3] = {all, ctype, lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                setenv(kNames[i], values[i], 1);
            else
                unsetenv(kNames[i]);
        }
    }

private:
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
    bool m_Had[3] = {};
    std::string m_Old[3];
};

TEST(CodePage, LanguageNamesMapToCodePages)
{
    struct Case {
        const char* name;
        int codePage;
    };
    // Matching ignores case and whatever follows the language and region. Three-letter codes such
    // as "rus" and "jav" fall back to 1252, so only the two-letter language counts. "C", "POSIX"
    // and the empty name also give 1252.
    const Case cases[] = {
        {"zh_CN.UTF-8", 936}, {"zh_CN", 936},    {"zh-SG", 936},         {"zh_TW.Big5", 950},
        {"zh_HK", 950},       {"zh-Hant", 950},  {"ZH_tw", 950},         {"ja_JP.eucJP", 932},
        {"ja", 932},          {"ko_KR.UTF-8", 949}, {"ru_RU.KOI8-R", 1251}, {"ru", 1251},
        {"en_US.UTF-8", 1252}, {"de_DE@euro", 1252}, {"C", 1252},        {"POSIX", 1252},
        {"", 1252},           {"rus", 1252},     {"jav", 1252},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::CodePageForLanguage(c.name), c.codePage) << c.name;
}

TEST_F(CodePageLocale, InterfaceLanguageBeatsTheLocale)
{
    Locale(nullptr, nullptr, "ja_JP.UTF-8");
    EXPECT_EQ(platform::AnsiCodePage(), 932);
    // LC_ALL outranks LC_CTYPE and LANG.
    Locale("ru_RU.UTF-8", "ko_KR.UTF-8", "ja_JP.UTF-8");
    EXPECT_EQ(platform::AnsiCodePage(), 1251);
    // An empty LC_ALL is skipped and LC_CTYPE decides.
    Locale("", "ko_KR.UTF-8", "ja_JP.UTF-8");
    EXPECT_EQ(platform::AnsiCodePage(), 949);
    Locale(nullptr, nullptr, nullptr);
    EXPECT_EQ(platform::AnsiCodePage(), 1252);
    // AnsiToUtf16 decodes with the current ANSI code page, so the same lead bytes give different
    // text at 950 here and at 1252 below.
    platform::SetInterfaceLanguage("zh_TW");
    EXPECT_EQ(platform::AnsiCodePage(), 950);
    std::u16string out;
    EXPECT_TRUE(platform::AnsiToUtf16("\xA4\xA4\xA4\xE5", 4, out));
    EXPECT_EQ(out, u"中文");
    platform::SetInterfaceLanguage("");
    EXPECT_EQ(platform::AnsiCodePage(), 1252);
    EXPECT_TRUE(platform::AnsiToUtf16("\xA4\xA4", 2, out));
    EXPECT_EQ(out, u"¤¤");
}

TEST(CodePage, DecodesLegacyBytes)
{
    struct Case {
        int codePage;
        std::string bytes;
        std::u16string text;
    };
    const Case cases[] = {
        {936, "\xD6\xD0\xCE\xC4", u"中文"},
        {950, "\xA4\xA4\xA4\xE5", u"中文"},
        {932, "\x93\xFA\x96\x7B", u"日本"},
        {949, "\xC7\xD1\xB1\xB9", u"한국"},
        {1251, "\xCF\xF0\xE8", u"При"},
        {1252, "\x80\xE9", u"€é"},
        {936, "abc", u"abc"},
        {65001, "\xE4\xB8\xAD", u"中"},
        {54936, "\x95\x32\x82\x36", u"\U00020000"},
        {1250, "\x8A\xB9", u"Šą"},
        {1253, "\xC1\xE2", u"Αβ"},
        {874, "\xA1", u"ก"},
    };
    for (const Case& c : cases) {
        std::u16string out;
        // Each case must decode to the expected text and encode back to the identical bytes, so
        // both directions are checked together.
        EXPECT_TRUE(platform::CodePageToUtf16(c.codePage, c.bytes.data(), c.bytes.size(), out)) << c.codePage;
        EXPECT_EQ(out, c.text) << c.codePage;
        std::string back;
        EXPECT_TRUE(platform::Utf16ToCodePage(c.codePage, c.text.data(), c.text.size(), back)) << c.codePage;
        EXPECT_EQ(back, c.bytes) << c.codePage;
    }
}

TEST(CodePage, InvalidInputIsReported)
{
    struct Case {
        int codePage;
        std::string bytes;
    };
    const Case cases[] = {
        {936, "ab\xD6"},       // truncated double-byte character
        {950, "\xFF\xFF"},     // not a Big5 lead byte
        {1252, "x\x81"},       // unassigned in 1252
        {65001, "\xFF\x41"},   // strict UTF-8
        {12345, "abc"},        // unknown code page
    };
    for (const Case& c : cases) {
        // Output is seeded with stale text to prove that a failed conversion clears it rather than
        // leaving old content.
        std::u16string out = u"stale";
        EXPECT_FALSE(platform::CodePageToUtf16(c.codePage, c.bytes.data(), c.bytes.size(), out)) << c.codePage;
        EXPECT_TRUE(out.empty()) << c.codePage;
    }
    std::string narrow = "stale";
    // A character with no mapping in 1252 makes the narrow conversion fail and empties the output.
    EXPECT_FALSE(platform::Utf16ToCodePage(1252, u"中", 1, narrow));
    EXPECT_TRUE(narrow.empty());
    // A lone high surrogate fails in the encoding direction as well.
    EXPECT_FALSE(platform::Utf16ToCodePage(936, u"\xD800", 1, narrow));
    // The failure leaves the converter usable.
    std::u16string out;
    EXPECT_TRUE(platform::CodePageToUtf16(936, "\xD6\xD0", 2, out));
    EXPECT_EQ(out, u"中");
}

TEST(CodePage, Utf8Conversions)
{
    struct Case {
        std::string bytes;
        std::u16string units;
    };
    const Case cases[] = {
        {"", u""},
        {"\xFF\x41", u"\uFFFDA"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF0\x9F\x98", u"\uFFFD"},
        {"\xF0\x9F\x98\x80!", u"\U0001F600!"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
    };
    for (const Case& c : cases) {
        // Utf8ToUtf16 never fails; invalid input becomes U+FFFD. In these cases overlong and
        // above-range sequences give one replacement per byte, while a truncated four-byte
        // sequence gives just one.
        EXPECT_EQ(platform::Utf8ToUtf16(c.bytes), c.units);
        // With a null output, the pointer overload returns the number of UTF-16 units the full
        // conversion would produce.
        EXPECT_EQ(platform::Utf8ToUtf16(c.bytes.data(), c.bytes.size(), nullptr), c.units.size());
    }
    EXPECT_EQ(platform::Utf16ToUtf8(u"a\U0001F600é"), "a\xF0\x9F\x98\x80\xC3\xA9");
    const char16_t lone[] = {0xDC00, u'x', 0xD800};
    // Unpaired surrogates at either end each become the UTF-8 encoding of U+FFFD, and the
    // character between them is kept.
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string_view(lone, 3)), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
