/*
 * Implements BString, a UTF-16 string with an owned zero-terminated buffer, a unit count and a
 * UTF-8 copy built on demand by ToStr. Empty strings share one static unit instead of allocating.
 * Assign copies text into a fresh buffer and hands it to Replace, which takes ownership and frees
 * the old buffer. Narrow text is decoded as UTF-8 first, then through the code page, then byte by
 * byte. Comparison, search, case mapping and number parsing work on UTF-16 units, with no locale.
 */
#include "kx_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "code_page.h"

namespace {

// Shared by every empty string so that empty names cost no allocation. Never written: every
// in-place change first checks for a non-empty text.
char16_t g_EmptyUnit[1] = {u'\0'};

// Stops at the first zero unit or at limit, so an embedded zero truncates the text; a limit of
// 0xFFFFFFFF means up to the terminator.
u32 CountUnits(const char16_t* text, u32 limit)
{
    u32 n = 0;
    while (n < limit && text[n])
        ++n;
    return n;
}

}  // namespace

BString::BString() : m_Buffer(g_EmptyUnit) {}

BString::BString(const char16_t* text, int n) : m_Buffer(g_EmptyUnit)
{
    if (text)
        Assign(text, CountUnits(text, n < 0 ? 0xFFFFFFFFu : u32(n)));
}

BString::BString(const char* text, int n) : m_Buffer(g_EmptyUnit)
{
    if (!text)
        return;
    // An embedded NUL shortens the byte count: "ab\0c" with n = 4 keeps 2 bytes.
    std::size_t bytes = n < 0 ? std::strlen(text) : std::size_t(n);
    if (const void* nul = std::memchr(text, 0, bytes))
        bytes = std::size_t(static_cast<const char*>(nul) - text);
    if (bytes == 0)
        return;
    // UTF-8 first (malformed sequences become U+FFFD); the code page and byte widening are
    // only reached when that yields nothing.
    std::size_t units = platform::Utf8ToUtf16(text, bytes, nullptr);
    if (units > 0 && units < 0xFFFFFFFFu) {
        char16_t* buffer = new char16_t[units + 1];
        platform::Utf8ToUtf16(text, bytes, buffer);
        buffer[units] = u'\0';
        Replace(buffer, CountUnits(buffer, u32(units)));
        return;
    }
    std::u16string decoded;
    if (platform::AnsiToUtf16(text, bytes, decoded) && !decoded.empty()) {
        Assign(decoded.data(), CountUnits(decoded.data(), u32(decoded.size())));
        return;
    }
    decoded.assign(bytes, u'\0');
    for (std::size_t i = 0; i < bytes; ++i)
        decoded[i] = char16_t(static_cast<unsigned char>(text[i]));  // Latin-1
    Assign(decoded.data(), CountUnits(decoded.data(), u32(decoded.size())));
}

BString::BString(const BString& other) : m_Buffer(g_EmptyUnit)
{
    Assign(other.m_Buffer, other.m_Length);
}

BString::BString(const BString* other) : m_Buffer(g_EmptyUnit)
{
    if (other)
        Assign(other->m_Buffer, other->m_Length);
}

// The moved-from string is left on the shared empty unit, so its destructor frees nothing.
BString::BString(BString&& other) noexcept
    : m_Buffer(other.m_Buffer), m_Utf8(other.m_Utf8), m_Length(other.m_Length)
{
    other.m_Buffer = g_EmptyUnit;
    other.m_Utf8 = nullptr;
    other.m_Length = 0;
}

BString& BString::operator=(const BString& other)
{
    if (this != &other) {
        // The cached UTF-8 copy belongs to the old text, so it is dropped before the text changes.
        DropUtf8();
        Assign(other.m_Buffer, other.m_Length);
    }
    return *this;
}

BString& BString::operator=(BString&& other) noexcept
{
    if (this != &other) {
        DropUtf8();
        // When other is empty its buffer is the shared unit, and Replace keeps that without
        // deleting it.
        Replace(other.m_Buffer, other.m_Length);
        m_Utf8 = other.m_Utf8;
        other.m_Buffer = g_EmptyUnit;
        other.m_Utf8 = nullptr;
        other.m_Length = 0;
    }
    return *this;
}

BString::~BString()
{
    DropUtf8();
    // The shared empty unit is static and must never reach delete[].
    if (m_Buffer != g_EmptyUnit)
        delete[] m_Buffer;
}

void BString::Assign(const char16_t* text, u32 n)
{
    if (n == 0) {
        Replace(g_EmptyUnit, 0);
        return;
    }
    char16_t* buffer = new char16_t[std::size_t(n) + 1];
    std::memcpy(buffer, text, std::size_t(n) * sizeof(char16_t));
    buffer[n] = u'\0';
    Replace(buffer, n);
}

void BString::Replace(char16_t* buffer, u32 length)
{
    // Frees the old buffer unless it is shared or the same one. A zero length also frees the new
    // buffer and falls back to the shared unit.
    if (m_Buffer != g_EmptyUnit && m_Buffer != buffer)
        delete[] m_Buffer;
    m_Buffer = length ? buffer : g_EmptyUnit;
    if (!length && buffer != g_EmptyUnit)
        delete[] buffer;
    m_Length = length;
}

void BString::DropUtf8()
{
    delete[] m_Utf8;
    m_Utf8 = nullptr;
}

const char* BString::ToStr()
{
    // Each call rebuilds the copy, so the pointer from an earlier call is freed. An empty string
    // returns a literal instead.
    DropUtf8();
    if (m_Length == 0)
        return "";
    const std::size_t bytes = platform::Utf16ToUtf8(m_Buffer, m_Length, nullptr);
    m_Utf8 = new char[bytes + 1];
    platform::Utf16ToUtf8(m_Buffer, m_Length, m_Utf8);
    m_Utf8[bytes] = '\0';
    return m_Utf8;
}

BString BString::Number(u32 value, u32 radix)
{
    // Radices outside 2..36 give an empty string.
    if (radix < 2 || radix > 36)
        return BString();
    // Digits are written right to left into 33 units: the 32 binary digits of the largest u32 plus
    // the terminator. 255 in radix 16 gives "ff".
    char16_t digits[33];
    int pos = 32;
    digits[pos] = u'\0';
    do {
        const u32 d = value % radix;
        digits[--pos] = char16_t(d < 10 ? u'0' + d : u'a' + d - 10);
        value /= radix;
    } while (value);
    return BString(digits + pos);
}

void BString::sprintf(const char* format, ...)
{
    char text[4096];
    text[0] = '\0';
    if (format) {
        va_list ap;
        va_start(ap, format);
        // Output longer than 4095 bytes is truncated; the result is then decoded like any narrow
        // text.
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
    }
    *this = BString(text);
}

// The sign is taken from other's side: "b".Cmp("a") compares 'a' < 'b' and returns -1, and a
// longer this also gives -1.
int BString::Cmp(const BString& other) const
{
    const u32 n = m_Length < other.m_Length ? m_Length : other.m_Length;
    for (u32 i = 0; i < n; ++i)
        if (other.m_Buffer[i] != m_Buffer[i])
            return other.m_Buffer[i] < m_Buffer[i] ? -1 : 1;
    if (other.m_Length == m_Length)
        return 0;
    return other.m_Length < m_Length ? -1 : 1;
}

int BString::ICmp(const BString& other) const
{
    const u32 n = m_Length < other.m_Length ? m_Length : other.m_Length;
    for (u32 i = 0; i < n; ++i) {
        // Same ordering as Cmp, after mapping both units through UpperUnit.
        const char16_t a = UpperUnit(other.m_Buffer[i]);
        const char16_t b = UpperUnit(m_Buffer[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    if (other.m_Length == m_Length)
        return 0;
    return other.m_Length < m_Length ? -1 : 1;
}

bool BString::IinStr(const char16_t* text, const char16_t* pattern)
{
    if (!text || !pattern)
        return false;
    // Both texts are copied before uppercasing, so neither argument changes; an empty pattern
    // matches any non-null text.
    BString t(text), p(pattern);
    if (p.IsEmpty())
        return true;
    t.Touppercase();
    p.Touppercase();
    return t.IndexOf(p) >= 0;
}

int BString::IndexOf(char16_t c) const
{
    for (u32 i = 0; i < m_Length; ++i)
        if (m_Buffer[i] == c)
            return int(i);
    return -1;
}

int BString::LastIndexOf(char16_t c) const
{
    // Counting down from the length avoids underflow on an empty string.
    for (u32 i = m_Length; i > 0; --i)
        if (m_Buffer[i - 1] == c)
            return int(i - 1);
    return -1;
}

namespace {

int FindFrom(const char16_t* text, u32 length, const char16_t* pattern, u32 patternLength, u32 from)
{
    // An empty text or pattern never matches, so IndexOf of an empty pattern gives -1. If from is
    // past length - patternLength, the loop does not run.
    if (length == 0 || patternLength == 0 || patternLength > length)
        return -1;
    for (u32 i = from; i <= length - patternLength; ++i)
        if (std::memcmp(text + i, pattern, patternLength * sizeof(char16_t)) == 0)
            return int(i);
    return -1;
}

}  // namespace

int BString::IndexOf(const BString& pattern) const
{
    return FindFrom(m_Buffer, m_Length, pattern.m_Buffer, pattern.m_Length, 0);
}

u32 BString::Count(char16_t c) const
{
    u32 n = 0;
    for (u32 i = 0; i < m_Length; ++i)
        n += m_Buffer[i] == c;
    return n;
}

BString BString::Left(u32 n) const
{
    BString s;
    s.Assign(m_Buffer, n < m_Length ? n : m_Length);
    return s;
}

BString BString::Right(u32 n) const
{
    const u32 take = n < m_Length ? n : m_Length;
    BString s;
    s.Assign(m_Buffer + (m_Length - take), take);
    return s;
}

BString BString::Mid(u32 start, u32 n) const
{
    BString s;
    if (start >= m_Length)
        return s;
    const u32 rest = m_Length - start;
    // 0xFFFFFFFF, or any n past the end, takes the rest.
    s.Assign(m_Buffer + start, n == 0xFFFFFFFFu || n > rest ? rest : n);
    return s;
}

BString BString::GetExName() const
{
    const int dot = LastIndexOf(u'.');
    // dot > 0 gives ".cfg" no extension. "a.b.txt" gives ".txt", dot included.
    return dot > 0 ? Mid(u32(dot), 0xFFFFFFFFu) : BString();
}

BString BString::operator+(const BString& other) const
{
    BString s(*this);
    s += other;
    return s;
}

BString& BString::operator+=(const BString& other)
{
    if (other.m_Length == 0)
        return *this;
    const u32 length = m_Length + other.m_Length;
    char16_t* buffer = new char16_t[std::size_t(length) + 1];
    std::memcpy(buffer, m_Buffer, std::size_t(m_Length) * sizeof(char16_t));
    std::memcpy(buffer + m_Length, other.m_Buffer, std::size_t(other.m_Length) * sizeof(char16_t));
    buffer[length] = u'\0';
    Replace(buffer, length);
    return *this;
}

void BString::Append(char16_t c)
{
    // A zero unit would end the text, so it is ignored.
    if (c == u'\0')
        return;
    char16_t unit[2] = {c, u'\0'};
    BString one;
    one.Assign(unit, 1);
    *this += one;
}

char16_t BString::UpperUnit(char16_t c)
{
    // Maps lowercase to uppercase for ASCII, Latin-1, parts of Latin Extended-A, Greek, Cyrillic
    // and full-width Latin; any other unit is returned as is.
    if (c < 0x80)
        return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
    // Micro sign to Greek capital mu.
    if (c == 0xB5)
        return 0x39C;
    // 0xF7 is the division sign and has no case.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return char16_t(c - 32);
    if (c == 0xFF)
        return 0x178;
    // In these ranges the uppercase unit is even: 0x101 becomes 0x100.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return c & 1 ? char16_t(c - 1) : c;
    // Here the uppercase unit is odd: 0x13A becomes 0x139.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return c & 1 ? c : char16_t(c - 1);
    if (c == 0x3AC)
        return 0x386;
    if (c >= 0x3AD && c <= 0x3AF)
        return char16_t(c - 37);
    // Final sigma maps to capital sigma, like 0x3C3.
    if (c == 0x3C2)
        return 0x3A3;
    if (c >= 0x3B1 && c <= 0x3CB)
        return char16_t(c - 32);
    if (c == 0x3CC)
        return 0x38C;
    if (c >= 0x3CD && c <= 0x3CE)
        return char16_t(c - 63);
    if (c >= 0x430 && c <= 0x44F)
        return char16_t(c - 32);
    // 0x450 becomes 0x400.
    if (c >= 0x450 && c <= 0x45F)
        return char16_t(c - 80);
    if (c >= 0xFF41 && c <= 0xFF5A)
        return char16_t(c - 32);
    return c;
}

void BString::Touppercase()
{
    for (u32 i = 0; i < m_Length; ++i)
        m_Buffer[i] = UpperUnit(m_Buffer[i]);
}

namespace {

int DigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z')
        return c - u'A' + 10;
    // 99 marks a non-digit and is at least as large as every base.
    return 99;
}

}  // namespace

u32 BString::ToUInt(u32 base) const
{
    // The conversion of a 32-bit unsigned long: leading white space, an optional sign (a minus
    // negates modulo 2^32), a 0x prefix for base 16 or 0, a leading 0 meaning octal for base 0,
    // and the maximum value on overflow.
    u32 i = 0;
    while (i < m_Length && (m_Buffer[i] == u' ' || (m_Buffer[i] >= u'\t' && m_Buffer[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < m_Length && (m_Buffer[i] == u'+' || m_Buffer[i] == u'-'))
        negative = m_Buffer[i++] == u'-';
    // A 0x prefix counts only when a hex digit follows: with base 0, "0xg" parses as octal and
    // yields 0.
    const bool hexPrefix = (*this)[i] == u'0' && ((*this)[i + 1] | 0x20) == u'x' &&
                           DigitValue((*this)[i + 2]) < 16;
    if (base == 0)
        base = hexPrefix ? 16 : (*this)[i] == u'0' ? 8 : 10;
    if (base < 2 || base > 36)
        return 0;
    if (base == 16 && hexPrefix)
        i += 2;
    u64 value = 0;
    bool overflow = false;
    for (; i < m_Length; ++i) {
        const int d = DigitValue(m_Buffer[i]);
        if (d >= int(base))
            break;
        value = value * base + u32(d);
        // Clamping keeps value * base within 64 bits on the next step, since 0xFFFFFFFF * 36 fits.
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    if (overflow)
        return 0xFFFFFFFFu;
    // "-1" gives 0xFFFFFFFF.
    return negative ? u32(0u - u32(value)) : u32(value);
}

u64 BString::ToULonglong(u64 base) const
{
    // No white space, sign or prefix is skipped; parsing stops at the first unit that is not a
    // digit of base.
    u64 result = 0;
    for (u32 i = 0; i < m_Length; ++i) {
        const int d = DigitValue(m_Buffer[i]);
        if (d == 99 || u64(d) >= base)
            break;
        result = result * base + u64(d);  // wraps on overflow
    }
    return result;
}

BList<BString*>* BString::split(const char16_t* separator) const
{
    // The caller owns the list and each string in it; a null separator gives an empty list.
    auto* list = new BList<BString*>();
    if (!separator)
        return list;
    // An empty separator never matches, so the whole string becomes one element.
    const u32 sepLength = CountUnits(separator, 0xFFFFFFFFu);
    u32 pos = 0;
    do {
        const int at = FindFrom(m_Buffer, m_Length, separator, sepLength, pos);
        if (at < 0) {
            list->Add(new BString(Mid(pos, 0xFFFFFFFFu)));
            break;
        }
        // Adjacent separators give empty elements. "a," yields only "a", because the loop ends
        // when pos reaches the length.
        list->Add(new BString(Mid(pos, u32(at) - pos)));
        // Continue after the whole separator, so a separator of several units never leaks
        // into the next element.
        pos = u32(at) + sepLength;
    } while (pos < m_Length);
    return list;
}
