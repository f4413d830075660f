/*
 * Text, timing and debugger helpers for the engine. Debug output goes through FormatWide, which
 * walks a UTF-16 printf format itself. It reads each variadic argument by its parsed length.
 * Numeric conversions are rebuilt as narrow specs for snprintf via Format, and text conversions
 * are decoded and padded directly in UTF-16. Both DbgPrint variants cut their text to kMaxText
 * before SendLine adds the tag.
 */
#include "kx_util.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "code_page.h"
#include "debug_output.h"

void DelSpace(BString& s)
{
    std::u16string kept;
    kept.reserve(s.Length());
    for (u32 i = 0; i < s.Length(); ++i) {
        const char16_t c = s[i];
        if (c != u' ' && c != u'\r' && c != u'\n')
            kept += c;
    }
    // The string is rebuilt only when something was removed, so text without blanks keeps its
    // buffer.
    if (kept.size() != s.Length())
        s = BString(kept.c_str(), int(kept.size()));
}

BString KXGetFileName(const BString& path)
{
    const int slash = path.LastIndexOf(u'/');
    const int dot = path.LastIndexOf(u'.');
    if (slash < 0 || dot <= 0 || dot <= slash)
        return BString();
    // Example: "/a/b.txt" gives slash 2 and dot 4, so Mid(3, 1) is "b". "a.b/c" gives an empty
    // result because the dot comes before the slash.
    return path.Mid(u32(slash + 1), u32(dot - slash - 1));
}

u64 KXGetTickCount()
{
    // Holds the previous reading + 1, so 0 means "no previous reading".
    static std::atomic<u64> previous{0};
    const u64 now = u64(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    // The exchange makes concurrent callers each measure from the reading just before theirs.
    // Example: a first call at 5000 ms stores 5001 and returns 0; a call at 5250 reads 5001 and
    // returns 250.
    const u64 before = previous.exchange(now + 1);
    return before ? now - (before - 1) : 0;
}

void KXBreakpoint(bool on)
{
    if (on)
        platform::BreakIntoDebugger();
}

namespace {

// One debugger line holds at most this many units (bytes), the terminating NUL included.
constexpr std::size_t kDebugLineUnits = 1024;
constexpr char kTag[] = "  [KX]\n";
constexpr std::size_t kTagLength = sizeof kTag - 1;
// The tag "  [KX]\n" is 7 bytes, so 1024 - 1 - 7 = 1016 units of text remain.
constexpr std::size_t kMaxText = kDebugLineUnits - 1 - kTagLength;

void Pad(std::u16string& out, const std::u16string& piece, int width, bool left)
{
    // No fill when the width is missing or not larger than the piece. Width 5 with "ab" adds 3
    // blanks, before the piece unless left-justified.
    const std::size_t fill = width > 0 && std::size_t(width) > piece.size() ? width - piece.size() : 0;
    if (!left)
        out.append(fill, u' ');
    out += piece;
    if (left)
        out.append(fill, u' ');
}

void AppendNarrow(std::u16string& out, const std::string& text)
{
    out += platform::Utf8ToUtf16(text);
}

template <class... Args>
std::string Format(const std::string& spec, Args... args)
{
    // The first call only measures the length. The buffer gets one extra byte for snprintf's NUL,
    // which resize then drops. An encoding error or empty output gives an empty string.
    const int needed = std::snprintf(nullptr, 0, spec.c_str(), args...);
    if (needed <= 0)
        return std::string();
    std::string text(std::size_t(needed) + 1, '\0');
    std::snprintf(text.data(), text.size(), spec.c_str(), args...);
    text.resize(std::size_t(needed));
    return text;
}

enum class Length { None, Char, Short, Long, LongLong, IntMax, Size, PtrDiff, LongDouble };

// printf over a UTF-16 format: each conversion is handed to snprintf on its own, except the
// text conversions, which take UTF-16 (%s, %ls, %ws, %c) or UTF-8 (%hs, %S, %hc, %C) arguments.
std::u16string FormatWide(const char16_t* format, va_list ap)
{
    std::u16string out;
    const char16_t* p = format;
    while (*p) {
        if (*p != u'%') {
            out += *p++;
            continue;
        }
        const char16_t* start = p++;
        if (*p == u'%') {
            out += u'%';
            ++p;
            continue;
        }
        std::string spec = "%";
        bool left = false;
        // Flags are copied into the narrow spec for snprintf. '-' is also remembered because text
        // conversions are padded here, always with blanks.
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
            left |= *p == u'-';
            spec += char(*p++);
        }
        int width = -1;
        if (*p == u'*') {
            ++p;
            width = va_arg(ap, int);
            // As in printf, a negative '*' width means left-justify with its absolute value.
            if (width < 0) {
                left = true;
                spec += '-';
                width = -width;
            }
            spec += std::to_string(width);
        } else if (*p >= u'0' && *p <= u'9') {
            width = 0;
            while (*p >= u'0' && *p <= u'9') {
                width = width * 10 + (*p - u'0');
                if (width > 65536)
                    width = 65536;  // bounds the padding of a malformed format
                ++p;
            }
            spec += std::to_string(width);
        }
        int precision = -1;
        if (*p == u'.') {
            ++p;
            if (*p == u'*') {
                ++p;
                precision = va_arg(ap, int);
            } else {
                precision = 0;
                while (*p >= u'0' && *p <= u'9') {
                    precision = precision * 10 + (*p - u'0');
                    if (precision > 65536)
                        precision = 65536;
                    ++p;
                }
            }
            // A negative '*' precision is left out of the spec, so it acts as if no precision was
            // given.
            if (precision >= 0)
                spec += "." + std::to_string(precision);
        }
        Length length = Length::None;
        if (*p == u'h') {
            ++p;
            length = Length::Short;
            if (*p == u'h') {
                ++p;
                length = Length::Char;
            }
        } else if (*p == u'l' || *p == u'w') {
            ++p;
            length = Length::Long;
            if (*p == u'l') {
                ++p;
                length = Length::LongLong;
            }
        } else if (*p == u'j') {
            ++p;
            length = Length::IntMax;
        } else if (*p == u'z') {
            ++p;
            length = Length::Size;
        } else if (*p == u't') {
            ++p;
            length = Length::PtrDiff;
        } else if (*p == u'L') {
            ++p;
            length = Length::LongDouble;
        } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            p += 3;
            length = Length::LongLong;
        } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
            // I32 is consumed with no effect: the default int length already matches.
            p += 3;
        }
        const char16_t conversion = *p;
        // A format that ends inside a conversion drops that partial spec and stops.
        if (!conversion)
            break;
        ++p;
        switch (conversion) {
        case u'd':
        case u'i': {
            long long v;
            switch (length) {
            // Arguments arrive promoted to int, so hh and h narrow them again. Every signed value
            // is then printed through %lld, so one snprintf spec covers all lengths. z and t share
            // ptrdiff_t here, and size_t in the unsigned case.
            case Length::Char: v = static_cast<signed char>(va_arg(ap, int)); break;
            case Length::Short: v = static_cast<short>(va_arg(ap, int)); break;
            case Length::Long: v = va_arg(ap, long); break;
            case Length::LongLong: v = va_arg(ap, long long); break;
            case Length::IntMax: v = va_arg(ap, std::intmax_t); break;
            case Length::Size:
            case Length::PtrDiff: v = va_arg(ap, std::ptrdiff_t); break;
            default: v = va_arg(ap, int); break;
            }
            AppendNarrow(out, Format(spec + "lld", v));
            break;
        }
        case u'u':
        case u'o':
        case u'x':
        case u'X': {
            unsigned long long v;
            switch (length) {
            case Length::Char: v = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
            case Length::Short: v = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
            case Length::Long: v = va_arg(ap, unsigned long); break;
            case Length::LongLong: v = va_arg(ap, unsigned long long); break;
            case Length::IntMax: v = va_arg(ap, std::uintmax_t); break;
            case Length::Size:
            case Length::PtrDiff: v = va_arg(ap, std::size_t); break;
            default: v = va_arg(ap, unsigned); break;
            }
            AppendNarrow(out, Format(spec + "ll" + char(conversion), v));
            break;
        }
        case u'e':
        case u'E':
        case u'f':
        case u'F':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            if (length == Length::LongDouble)
                AppendNarrow(out, Format(spec + "L" + char(conversion), va_arg(ap, long double)));
            else
                AppendNarrow(out, Format(spec + char(conversion), va_arg(ap, double)));
            break;
        case u'p':
            AppendNarrow(out, Format(spec + "p", va_arg(ap, void*)));
            break;
        case u'c':
        case u'C': {
            // %C is narrow unless l or w is given; %c is narrow only with h. A narrow character is
            // taken as its low byte and mapped to the same code point, without UTF-8 decoding.
            const bool narrow = conversion == u'C' ? length != Length::Long : length == Length::Short;
            const int v = va_arg(ap, int);
            Pad(out, std::u16string(1, narrow ? char16_t(static_cast<unsigned char>(v)) : char16_t(v)), width, left);
            break;
        }
        case u's':
        case u'S': {
            const bool narrow = conversion == u'S' ? length != Length::Long : length == Length::Short;
            std::u16string piece;
            if (narrow) {
                const char* s = va_arg(ap, const char*);
                // A null pointer prints "(null)". A precision cuts the decoded text in UTF-16
                // units.
                piece = s ? platform::Utf8ToUtf16(s) : u"(null)";
            } else {
                const char16_t* s = va_arg(ap, const char16_t*);
                piece = s ? std::u16string(s) : u"(null)";
            }
            if (precision >= 0 && piece.size() > std::size_t(precision))
                piece.resize(std::size_t(precision));
            Pad(out, piece, width, left);
            break;
        }
        case u'n':
            (void)va_arg(ap, void*);  // never written through: formats must not store
            break;
        default:
            // Copies everything from the '%' through the unknown conversion character. Any '*'
            // arguments have already been consumed.
            out.append(start, p);  // unknown conversion: shown as written
            break;
        }
    }
    return out;
}

void SendLine(std::string text)
{
    text += kTag;
    platform::WriteDebugOutput(text);
}

}  // namespace

void DbgPrintW(const char16_t* format, ...)
{
    if (!format)
        return;
    va_list ap;
    va_start(ap, format);
    std::u16string text = FormatWide(format, ap);
    va_end(ap);
    // Example: with 1016 kept units, if unit 1015 is a high surrogate, the cut moves to 1015 so
    // its low half is not left orphaned.
    if (text.size() > kMaxText) {
        std::size_t cut = kMaxText;
        if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF)
            --cut;  // never split a surrogate pair
        text.resize(cut);
    }
    SendLine(platform::Utf16ToUtf8(text));
}

void DbgPrintA(const char* format, ...)
{
    if (!format)
        return;
    char buffer[kDebugLineUnits];
    va_list ap;
    va_start(ap, format);
    // vsnprintf always NUL-terminates within the 1024 bytes. A negative result is an encoding
    // failure, and nothing is sent.
    const int written = std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    if (written < 0)
        return;
    // strlen rather than written is used, because written counts output that did not fit. An
    // embedded NUL, for example from %c with 0, ends the line early.
    std::size_t length = std::strlen(buffer);
    if (length > kMaxText) {
        length = kMaxText;
        // Back off to a character boundary so the cut never splits a UTF-8 sequence.
        while (length > 0 && (static_cast<unsigned char>(buffer[length]) & 0xC0) == 0x80)
            --length;
    }
    SendLine(std::string(buffer, length));
}
