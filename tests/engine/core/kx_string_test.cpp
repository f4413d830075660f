/*
 * Tests BString through its public interface: building from wide and narrow text (narrow text is
 * read as lenient UTF-8), turning it back into UTF-8 with ToStr, comparing, searching, slicing,
 * parsing numbers and splitting. Each case compares the UTF-16 units the string holds, read
 * through Text, with an expected literal, and most cases also check that a NUL follows the last
 * counted unit. Lists returned by split are handed to TakeSplit, which takes ownership and frees
 * both the list and its strings.
 */
#include "kx_string.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Copies exactly Length() units from Buffer(), so a check sees what the string counts rather than
// stopping at the first NUL; the embedded-NUL test depends on Length itself having stopped there.
std::u16string Text(const BString& s) { return std::u16string(s.Buffer(), s.Length()); }

// Frees a list returned by split together with its elements.
std::vector<std::u16string> TakeSplit(BList<BString*>* list)
{
    std::vector<std::u16string> parts;
    for (u32 i = 0; i < list->m_Count; ++i) {
        // Each element's m_Data is a heap BString that belongs to the caller; its text is copied
        // into the vector before the delete, and the list must not be used after this function
        // returns.
        parts.push_back(Text(*list->m_Index[i]->m_Data));
        delete list->m_Index[i]->m_Data;
    }
    delete list;
    return parts;
}

// Five ways of getting an empty string. Each must still give a non-null buffer holding a single
// NUL, so indexing [0] or calling ToStr needs no null check. A count of 0 wins over the non-empty
// "abc" source.
TEST(BString, EmptyAndNullGiveValidEmptyBuffer)
{
    BString fromDefault;
    BString fromNullWide(static_cast<const char16_t*>(nullptr));
    BString fromNullNarrow(static_cast<const char*>(nullptr));
    BString fromEmptyNarrow("");
    BString fromZeroCount("abc", 0);
    for (BString* s : {&fromDefault, &fromNullWide, &fromNullNarrow, &fromEmptyNarrow, &fromZeroCount}) {
        EXPECT_EQ(s->Length(), 0u);
        EXPECT_TRUE(s->IsEmpty());
        ASSERT_NE(s->Buffer(), nullptr);
        EXPECT_EQ(s->Buffer()[0], u'\0');
        EXPECT_STREQ(s->ToStr(), "");
        EXPECT_EQ((*s)[0], u'\0');
    }
}

TEST(BString, EmbeddedNulCutsTheText)
{
    const char16_t wide[] = {u'a', u'b', u'\0', u'c'};
    // The count of 4 reaches past the NUL, yet Length stops at 2 and the NUL stays in the buffer.
    BString w(wide, 4);
    EXPECT_EQ(Text(w), u"ab");
    EXPECT_EQ(w.Buffer()[2], u'\0');

    BString n("ab\0c", 4);
    EXPECT_EQ(Text(n), u"ab");
    // Bytes() is expected to be 4 here, even though the text was cut to "ab".
    EXPECT_EQ(n.Bytes(), 4u);

    // A count shorter than the text cuts it off, and the copy is terminated at index 3.
    BString limited(u"hello", 3);
    EXPECT_EQ(Text(limited), u"hel");
    EXPECT_EQ(limited.Buffer()[3], u'\0');
}

// Narrow input is decoded as UTF-8. Invalid parts become U+FFFD instead of being dropped, and the
// number of replacements differs: a cut-off sequence gives one, an overlong lead gives one per
// byte before the A, and an encoded surrogate gives three. The four-byte sequence becomes two
// UTF-16 units.
TEST(BString, DecodesEightBitTextAsLenientUtf8)
{
    struct Case {
        std::string bytes;
        std::u16string expected;
    };
    const Case cases[] = {
        {"\xFF\x41", u"\uFFFDA"},                    // not taken for code-page text
        {"plain", u"plain"},
        {"\xE4\xB8\xAD\xE6\x96\x87", u"中文"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},         // becomes a surrogate pair
        {"\xE4\xB8", u"\uFFFD"},                     // truncated sequence: one replacement
        {"\xE0\x80\x41", u"\uFFFD\uFFFDA"},          // overlong lead
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},     // encoded surrogate
        {"\xC3\xA9t\xC3\xA9", u"été"},
    };
    for (const Case& c : cases) {
        BString s(c.bytes.c_str(), int(c.bytes.size()));
        EXPECT_EQ(Text(s), c.expected) << c.bytes;
        EXPECT_EQ(s.Buffer()[s.Length()], u'\0');
    }
}

// ToStr encodes to UTF-8. A lone 0xD800 becomes the three bytes of U+FFFD, while a valid pair
// becomes one four-byte sequence. The second ToStr after += must show the appended "!", so a
// buffer kept from the first call is not handed back unchanged.
TEST(BString, ToStrGivesUtf8AndReplacesUnpairedSurrogates)
{
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    BString s(lone);
    EXPECT_STREQ(s.ToStr(), "a\xEF\xBF\xBD" "b");
    BString pair(u"x\U0001F600");
    EXPECT_STREQ(pair.ToStr(), "x\xF0\x9F\x98\x80");
    BString cjk(u"中文");
    const char* first = cjk.ToStr();
    EXPECT_STREQ(first, "\xE4\xB8\xAD\xE6\x96\x87");
    cjk += BString(u"!");
    EXPECT_STREQ(cjk.ToStr(), "\xE4\xB8\xAD\xE6\x96\x87!");  // always rebuilt
}

// Number writes digits in the given base with lowercase letters (255 in base 16 gives "ff") and
// writes "0" for zero.
TEST(BString, NumberAndSprintf)
{
    EXPECT_EQ(Text(BString::Number(255, 16)), u"ff");
    EXPECT_EQ(Text(BString::Number(0, 10)), u"0");
    EXPECT_EQ(Text(BString::Number(4294967295u, 10)), u"4294967295");
    EXPECT_EQ(Text(BString::Number(5, 2)), u"101");

    BString s(u"old");
    s.ToStr();
    // sprintf takes a narrow format whose %s argument is UTF-8. The result replaces "old"
    // completely, including the UTF-8 form that the earlier ToStr produced.
    s.sprintf("%s-%d-%05x", "\xE4\xB8\xAD", 42, 0xABCu);
    EXPECT_EQ(Text(s), u"中-42-00abc");
    EXPECT_STREQ(s.ToStr(), "\xE4\xB8\xAD-42-00abc");

    // Formatted output is cut at 4095 units, so 5000 'q' characters leave Length 4095.
    const std::string longText(5000, 'q');
    s.sprintf("%s", longText.c_str());
    EXPECT_EQ(s.Length(), 4095u);
}

// operator[] returns NUL for any index at or past Length, up to 0xFFFFFFFF. InString is true only
// below Length, and IsEnd is true at Length (3).
TEST(BString, IndexingAndBounds)
{
    BString s(u"abc");
    EXPECT_EQ(s[2], u'c');
    EXPECT_EQ(s[3], u'\0');
    EXPECT_EQ(s[0xFFFFFFFFu], u'\0');
    EXPECT_TRUE(s.InString(2));
    EXPECT_FALSE(s.InString(3));
    EXPECT_TRUE(s.IsEnd(3));
    EXPECT_FALSE(s.IsEnd(2));
}

// The sign is the reverse of strcmp: "abc".Cmp("abd") is positive because the argument is the
// greater one, and a longer argument with the same prefix also gives a positive result. Case
// counts, and == matches a wide string against one built from narrow text.
TEST(BString, CmpSignComparesOtherAgainstThis)
{
    EXPECT_EQ(BString(u"abc").Cmp(BString(u"abc")), 0);
    EXPECT_GT(BString(u"abc").Cmp(BString(u"abd")), 0);
    EXPECT_LT(BString(u"abd").Cmp(BString(u"abc")), 0);
    EXPECT_LT(BString(u"abc").Cmp(BString(u"ab")), 0);
    EXPECT_GT(BString(u"ab").Cmp(BString(u"abc")), 0);
    EXPECT_NE(BString(u"abc").Cmp(BString(u"ABC")), 0);
    EXPECT_TRUE(BString(u"x") == BString("x"));
}

// ICmp folds case across Latin-1, Latin Extended-A, Cyrillic, accented Greek and fullwidth Latin
// letters.
TEST(BString, CaseInsensitiveComparison)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        bool equal;
    };
    const Case cases[] = {
        {u"Hello.TXT", u"hello.txt", true},
        {u"ÀÉÎÕÜÿ", u"àéîõüŸ", true},
        {u"ĀčŁŽ", u"āČłž", true},
        {u"ПРИВЕТ Ёж", u"привет ёж", true},
        {u"ΣΟΦΊΑ", u"σοφία", true},
        {u"ＡＢＣ", u"ａｂｃ", true},
        {u"abc", u"abd", false},
        {u"abc", u"ab", false},
        {u"a", u"", false},
        {u"÷", u"×", false},  // neighbours of the Latin-1 letters are not letters
    };
    for (const Case& c : cases)
        EXPECT_EQ(BString(c.a).ICmp(BString(c.b)) == 0, c.equal) << std::string(BString(c.a).ToStr());

    // Touppercase changes ä to Ä but leaves ß and the titlecase ǅ as they are, so the length stays
    // the same instead of ß growing into SS.
    BString upper(u"straße ǅ ärger");
    upper.Touppercase();
    EXPECT_EQ(Text(upper), u"STRAßE ǅ ÄRGER");
}

// A case-insensitive substring test on raw pointers; a null pointer on either side gives false.
TEST(BString, IinStr)
{
    EXPECT_TRUE(BString::IinStr(u"Hello World", u"WORLD"));
    EXPECT_TRUE(BString::IinStr(u"Привет", u"ИВ"));
    EXPECT_FALSE(BString::IinStr(u"abc", u"abd"));
    EXPECT_FALSE(BString::IinStr(nullptr, u"a"));
    EXPECT_FALSE(BString::IinStr(u"a", nullptr));
}

// Character searches return -1 when nothing matches and on an empty string.
TEST(BString, Searching)
{
    BString s(u"a.b.jpg");
    EXPECT_EQ(s.IndexOf(u'.'), 1);
    EXPECT_EQ(s.LastIndexOf(u'.'), 3);
    EXPECT_EQ(s.IndexOf(u'z'), -1);
    EXPECT_EQ(BString().IndexOf(u'a'), -1);
    EXPECT_EQ(BString().LastIndexOf(u'a'), -1);
    EXPECT_EQ(s.Count(u'.'), 2u);
    EXPECT_EQ(s.Count(u'z'), 0u);

    struct Case {
        const char16_t* text;
        const char16_t* pattern;
        int expected;
    };
    // An empty pattern gives -1, even against empty text. "aab"/"ab" gives 1, so after a partial
    // match fails the search starts again at the next position.
    const Case cases[] = {
        {u"abcabc", u"cab", 2}, {u"abc", u"bc", 1},   {u"abc", u"abc", 0}, {u"abc", u"abcd", -1},
        {u"abc", u"", -1},      {u"", u"a", -1},      {u"", u"", -1},      {u"aab", u"ab", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BString(c.text).IndexOf(BString(c.pattern)), c.expected);
}

// Mid returns empty when start is at or past Length, and a count that overruns is cut to what
// remains. For Mid(4, 0xFFFFFFFE), start + n wraps to 2 in 32 bits, and the expected "e" shows the
// overrun is still caught. Left and Right with counts past Length return the whole string. Every
// result is NUL-terminated.
TEST(BString, SlicingBounds)
{
    BString five(u"abcde");
    struct Case {
        BString result;
        std::u16string expected;
    };
    const Case cases[] = {
        {five.Mid(5, 3), u""},
        {five.Mid(99, 1), u""},
        {five.Mid(1, 0xFFFFFFFFu), u"bcde"},
        {five.Mid(3, 10), u"de"},
        {five.Mid(4, 0xFFFFFFFEu), u"e"},  // start + n wraps in 32 bits
        {five.Mid(1, 2), u"bc"},
        {five.Mid(1, 0), u""},
        {BString(u"abc").Left(99), u"abc"},
        {five.Left(2), u"ab"},
        {five.Left(0), u""},
        {five.Right(2), u"de"},
        {five.Right(99), u"abcde"},
        {BString().Right(3), u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(c.result), c.expected);
        EXPECT_EQ(c.result.Buffer()[c.result.Length()], u'\0');
    }
}

// The extension runs from the last dot, dot included. A dot that only starts the name, or no dot
// at all, gives empty, and a trailing dot gives ".".
TEST(BString, GetExName)
{
    EXPECT_EQ(Text(BString(u"a.b.jpg").GetExName()), u".jpg");
    EXPECT_EQ(Text(BString(u".profile").GetExName()), u"");
    EXPECT_EQ(Text(BString(u"README").GetExName()), u"");
    EXPECT_EQ(Text(BString(u"name.").GetExName()), u".");
}

// + builds a new string and leaves a as it was.
TEST(BString, Building)
{
    BString a(u"ab");
    BString sum = a + BString(u"cd");
    EXPECT_EQ(Text(sum), u"abcd");
    EXPECT_EQ(Text(a), u"ab");
    a += BString();
    EXPECT_EQ(Text(a), u"ab");
    // Appending an empty string or a NUL does nothing, so Length stays 3 and Buffer()[3] stays
    // NUL. Append also works on a default-built empty string.
    a.Append(u'x');
    a.Append(u'\0');
    EXPECT_EQ(Text(a), u"abx");
    EXPECT_EQ(a.Buffer()[3], u'\0');
    BString empty;
    empty.Append(u'z');
    EXPECT_EQ(Text(empty), u"z");
}

// The copy constructor and the pointer constructor each get their own buffer, so uppercasing the
// copy leaves the original alone; a null pointer gives an empty string.
TEST(BString, CopiesAreDeepAndMovesEmptyTheSource)
{
    BString original(u"text");
    BString copy(original);
    BString fromPointer(&original);
    BString fromNull(static_cast<const BString*>(nullptr));
    copy.Touppercase();
    EXPECT_EQ(Text(original), u"text");
    EXPECT_EQ(Text(fromPointer), u"text");
    EXPECT_TRUE(fromNull.IsEmpty());

    // Self-assignment must keep the text rather than freeing it before the copy.
    BString& self = copy;
    copy = self;
    EXPECT_EQ(Text(copy), u"TEXT");

    // A moved-from string is empty but keeps a non-null buffer, so it can still be used and
    // assigned to.
    BString moved(std::move(copy));
    EXPECT_EQ(Text(moved), u"TEXT");
    EXPECT_TRUE(copy.IsEmpty());  // NOLINT: moved-from state is specified
    EXPECT_NE(copy.Buffer(), nullptr);
    copy = std::move(moved);
    EXPECT_EQ(Text(copy), u"TEXT");
    // Assigning over a string whose ToStr has already run must make the next ToStr give the new
    // text.
    original.ToStr();
    original = copy;
    EXPECT_STREQ(original.ToStr(), "TEXT");
}

// ToUInt skips leading blanks, tabs and newlines, accepts + and -, and stops at the first
// character that is not a digit. "-1" wraps to 0xFFFFFFFF, and values past 32 bits saturate at
// 0xFFFFFFFF. Base 0 picks from the prefix: 0x means 16, a leading 0 means 8 ("017" = 15),
// anything else means 10. Base 1, and "0x" with no digits, give 0. "zz" in base 36 = 35×36+35 =
// 1295.
TEST(BString, ToUInt)
{
    struct Case {
        const char16_t* text;
        u32 base;
        u32 expected;
    };
    const Case cases[] = {
        {u"123", 10, 123},          {u"  42abc", 10, 42},      {u"-1", 10, 0xFFFFFFFFu},
        {u"+7", 10, 7},             {u"0x1F", 16, 31},         {u"1F", 16, 31},
        {u"0x1F", 0, 31},           {u"017", 0, 15},           {u"17", 0, 17},
        {u"99999999999", 10, 0xFFFFFFFFu}, {u"4294967295", 10, 0xFFFFFFFFu},
        {u"zz", 36, 1295},          {u"", 10, 0},              {u"12", 1, 0},
        {u"0x", 16, 0},             {u"\t\n 8", 10, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BString(c.text).ToUInt(c.base), c.expected) << BString(c.text).ToStr();
}

// ToULonglong is stricter. A blank, a sign or a 0x prefix stops it (giving 0, since "0x10" stops
// at the x after the 0). Letters count in either case up to the base, so "1fZ" in base 16 is 0x1F
// = 31. Overflow wraps modulo 2^64 instead of saturating: 2^64 + 1 gives 1. Base 0 gives 0.
TEST(BString, ToULonglong)
{
    struct Case {
        const char16_t* text;
        u64 base;
        u64 expected;
    };
    const Case cases[] = {
        {u"1fZ", 16, 31},
        {u"12a", 10, 12},
        {u"", 10, 0},
        {u" 12", 10, 0},  // no blanks
        {u"-5", 10, 0},   // no signs
        {u"0x10", 16, 0}, // no prefixes
        {u"FFFFFFFFFFFFFFFF", 16, 0xFFFFFFFFFFFFFFFFull},
        {u"18446744073709551617", 10, 1},  // wraps
        {u"zZ", 36, 35 * 36 + 35},
        {u"5", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BString(c.text).ToULonglong(c.base), c.expected) << BString(c.text).ToStr();
}

// split keeps empty fields before and between separators but drops one trailing empty field ("a,"
// and "a::" both give {"a"}). Empty text gives one empty field, and an empty separator gives the
// whole text as one field.
TEST(BString, Split)
{
    struct Case {
        const char16_t* text;
        const char16_t* separator;
        std::vector<std::u16string> expected;
    };
    const Case cases[] = {
        {u"a,,b", u",", {u"a", u"", u"b"}},
        {u",a", u",", {u"", u"a"}},
        {u"a,", u",", {u"a"}},
        {u"", u",", {u""}},
        {u"abc", u",", {u"abc"}},
        {u"a::b::c", u"::", {u"a", u"b", u"c"}},  // the whole separator is consumed
        {u"a::", u"::", {u"a"}},
        {u"abc", u"", {u"abc"}},
    };
    for (const Case& c : cases) {
        BList<BString*>* list = BString(c.text).split(c.separator);
        ASSERT_NE(list, nullptr);
        // Every returned list is expected to have m_UseIndex set to 1.
        EXPECT_EQ(list->m_UseIndex, 1);
        EXPECT_EQ(TakeSplit(list), c.expected) << BString(c.text).ToStr();
    }
    // A null separator still returns a list, with no elements; TakeSplit dereferences it
    // unchecked.
    EXPECT_TRUE(TakeSplit(BString(u"a,b").split(nullptr)).empty());
}

}  // namespace
