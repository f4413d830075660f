/*
 * Tests the kx_util helpers: moving pointers with and without bounds checks, byte helpers,
 * trimming, extracting file names, the tick counter, breakpoints and the debug printers. Printer
 * output is caught from stderr with googletest's capture functions and compared in full, including
 * the "  [KX]\n" tag that each expected line ends with.
 */
#include "kx_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "debug_output.h"

namespace {

std::u16string Text(const BString& s) { return std::u16string(s.Buffer(), s.Length()); }

// MovePointer steps by a signed byte count and keeps the pointer's constness; SubPoint gives the
// signed distance between two pointers.
TEST(KxUtil, MovePointerBothWays)
{
    u8 bytes[8] = {};
    EXPECT_EQ(MovePointer(bytes, 5), bytes + 5);
    EXPECT_EQ(MovePointer(bytes + 5, -5), bytes);
    const u8* constant = bytes;
    EXPECT_EQ(MovePointer(constant, 3), bytes + 3);
    EXPECT_EQ(SubPoint(bytes + 6, bytes + 2), 4);
    EXPECT_EQ(SubPoint(bytes + 2, bytes + 6), -4);
}

// MovePointer_s(base, length, from, n, access) returns from + n only if the access bytes starting
// there lie inside [base, base + length), and null otherwise. For example, n 13 with access 4
// needs bytes 13 to 16 of a 16-byte view and fails, while a zero-sized access at offset 16 passes.
// A negative length, a step that would overflow and a start already past the view are all refused.
TEST(KxUtil, MovePointerSafeChecksTheWholeAccess)
{
    u8 buffer[16] = {};
    struct Case {
        const char* name;
        i64 length;
        u64 fromOffset;
        i64 n;
        u64 access;
        bool ok;
    };
    const Case cases[] = {
        {"first byte", 16, 0, 0, 1, true},
        {"last byte", 16, 0, 15, 1, true},
        {"one past the end", 16, 0, 16, 1, false},
        {"u32 at the end", 16, 0, 12, 4, true},
        {"u32 straddling the end", 16, 0, 13, 4, false},
        {"below the base", 16, 0, -1, 1, false},
        {"back to the base", 16, 8, -8, 1, true},
        {"back past the base", 16, 8, -9, 1, false},
        {"negative length", -1, 0, 0, 1, false},
        {"huge step", 16, 0, INT64_MAX, 1, false},
        {"huge negative step", 16, 8, INT64_MIN, 1, false},
        {"access larger than the view", 16, 0, 0, 17, false},
        {"zero-sized access at the end", 16, 0, 16, 0, true},
        {"start beyond the view", 8, 12, 0, 1, false},
    };
    for (const Case& c : cases) {
        u8* from = buffer + c.fromOffset;
        u8* result = MovePointer_s(buffer, c.length, from, c.n, c.access);
        if (c.ok)
            EXPECT_EQ(result, from + c.n) << c.name;
        else
            EXPECT_EQ(result, nullptr) << c.name;
    }
    // A from pointer outside the view, or a null one, gives null even with a step of 0.
    u8 other[4] = {};
    EXPECT_EQ(MovePointer_s(buffer, 16, other, 0), nullptr);
    EXPECT_EQ(MovePointer_s(buffer, 16, static_cast<u8*>(nullptr), 0), nullptr);
}

TEST(KxUtil, ByteHelpers)
{
    // The second argument becomes the high half: (0x1234, 0xABCD) gives 0xABCD1234. KXChange_short
    // swaps the two bytes in place.
    EXPECT_EQ(MakeBint32(0x1234, 0xABCD), 0xABCD1234u);
    EXPECT_EQ(MakeBint32(0xFFFF, 0), 0xFFFFu);
    u16 v = 0x12AB;
    KXChange_short(v);
    EXPECT_EQ(v, 0xAB12);
}

// Only spaces, CR and LF are trimmed from the ends. Tab and vertical tab stay, even at the edges,
// and inner characters are never touched. A string made only of trimmed characters ends up empty,
// with a non-null buffer.
TEST(KxUtil, DelSpaceRemovesBlankCrLfOnly)
{
    BString s(u" a\tb\r\n");
    DelSpace(s);
    EXPECT_EQ(Text(s), u"a\tb");
    BString none(u"\t\v");
    DelSpace(none);
    EXPECT_EQ(Text(none), u"\t\v");
    BString all(u" \r\n ");
    DelSpace(all);
    EXPECT_TRUE(all.IsEmpty());
    EXPECT_NE(all.Buffer(), nullptr);
}

// Returns the part between the last '/' and the last '.'. It gives empty when there is no '/'
// ("name.txt"), when no dot follows the last '/' (the dot in "d.x" does not count), or when the
// dot starts the name.
TEST(KxUtil, GetFileName)
{
    struct Case {
        const char16_t* path;
        const char16_t* expected;
    };
    const Case cases[] = {
        {u"/dir/name.txt", u"name"}, {u"/dir/a.b.c", u"a.b"}, {u"dir/file.", u"file"},
        {u"name.txt", u""},          {u"/dir/noext", u""},    {u"/d.x/noext", u""},
        {u"/.hidden", u""},          {u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(KXGetFileName(BString(c.path))), c.expected) << BString(c.path).ToStr();
}

// The first call sets time zero and returns 0; later calls return the milliseconds since then. A
// call from any other test in this process would break the first check.
TEST(KxUtil, TickCountIsZeroOnTheFirstCall)
{
    // The only caller in this process.
    EXPECT_EQ(KXGetTickCount(), 0u);
    const u64 elapsed = KXGetTickCount();
    EXPECT_LT(elapsed, 24ull * 3600 * 1000);  // a difference, not an absolute clock reading
}

TEST(KxUtil, BreakpointWithoutDebuggerDoesNothing)
{
    // Skipped under a debugger, because the second call would stop there.
    if (platform::IsDebuggerAttached())
        GTEST_SKIP() << "a debugger is attached; a break would stop it";
    KXBreakpoint(false);
    KXBreakpoint(true);  // would end the test with SIGTRAP if it broke
    SUCCEED();
}

// Prints one UTF-16 %s argument through DbgPrintW and returns what reached stderr.
std::string CaptureW(const char16_t* text)
{
    testing::internal::CaptureStderr();
    DbgPrintW(u"%s", text);
    return testing::internal::GetCapturedStderr();
}

// The format is UTF-16. %s and %.3s take UTF-16 arguments, while %hs and %S take narrow UTF-8. %c
// takes a UTF-16 unit passed as int, and %I64u reads 64 bits. Output is UTF-8 followed by the tag,
// and a null %s prints "(null)".
TEST(KxUtil, DbgPrintWFormatsUtf16Arguments)
{
    struct Case {
        std::string got;
        std::string expected;
    };
    auto capture = [](auto... args) {
        testing::internal::CaptureStderr();
        DbgPrintW(args...);
        return testing::internal::GetCapturedStderr();
    };
    const Case cases[] = {
        {capture(u"drive %d: %s", 3, u"/dev/sda"), "drive 3: /dev/sda  [KX]\n"},
        {capture(u"[%5d|%-4s|%04x]", 42, u"ab", 0xBEu), "[   42|ab  |00be]  [KX]\n"},
        {capture(u"%I64u %lld %hs %c%%", u64(1) << 40, -5ll, "\xE4\xB8\xAD", int(u'文')),
         "1099511627776 -5 \xE4\xB8\xAD \xE6\x96\x87%  [KX]\n"},
        {capture(u"%.2f %.3s %S", 2.5, u"abcdef", "narrow"), "2.50 abc narrow  [KX]\n"},
        {capture(u"%s", static_cast<const char16_t*>(nullptr)), "(null)  [KX]\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

// A line is limited to 1023 bytes plus its NUL, and the 7-byte tag is always kept whole: 2000 x's
// leave 1023 − 7 = 1016 x's and then the tag.
TEST(KxUtil, DbgPrintCutsLongTextSoTheTagFits)
{
    const std::string tag = "  [KX]\n";
    const std::u16string longText(2000, u'x');
    const std::string line = CaptureW(longText.c_str());
    ASSERT_GE(line.size(), tag.size());
    EXPECT_EQ(line.substr(line.size() - tag.size()), tag);
    EXPECT_EQ(line.size(), 1023u);  // 1,024 units with the NUL
    EXPECT_EQ(line.find_first_not_of('x'), 1023u - tag.size());

    // A surrogate pair at the cut is dropped whole.
    std::u16string pairAtCut(1015, u'a');
    // 1015 a's plus the four UTF-8 bytes of the emoji would need 1019 bytes, more than 1016, so
    // the cut keeps only the a's and the tail after the emoji goes as well.
    pairAtCut += u"\U0001F600tail";
    const std::string cut = CaptureW(pairAtCut.c_str());
    EXPECT_EQ(cut, std::string(1015, 'a') + tag);

    const std::string shortLine = CaptureW(u"short");
    EXPECT_EQ(shortLine, "short" + tag);

    testing::internal::CaptureStderr();
    const std::string longNarrow(3000, 'y');
    // DbgPrintA cuts narrow text to the same 1016 bytes before the tag.
    DbgPrintA("%s", longNarrow.c_str());
    const std::string narrow = testing::internal::GetCapturedStderr();
    EXPECT_EQ(narrow, std::string(1023 - tag.size(), 'y') + tag);

    testing::internal::CaptureStderr();
    // 1015 + 3 = 1018 bytes is over 1016, so the whole three-byte character is dropped.
    std::string multibyte(1015, 'b');
    multibyte += "\xE4\xB8\xAD";  // would be split by a plain byte cut
    DbgPrintA("%s", multibyte.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(1015, 'b') + tag);

    testing::internal::CaptureStderr();
    DbgPrintA("value %d", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "value 7" + tag);
}

}  // namespace
