/*
 * Converts text between UTF-8, UTF-16 and legacy code pages. UTF-8 and UTF-16 are converted by
 * hand in two passes: a counting pass with null output, then a writing pass into a buffer of that
 * size. Ill-formed input becomes U+FFFD. Code pages go through iconv, with UTF-16LE on the other
 * side, using descriptors cached per thread. The ANSI code page comes from the interface language
 * if one is set, else from the locale variables, else 1252.
 */
#include "code_page.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Decodes one code point at s[i]; advances i past the maximal subpart consumed and returns
// U+FFFD for an ill-formed sequence.
char32_t DecodeUtf8(const unsigned char* s, std::size_t n, std::size_t& i)
{
    const unsigned char b = s[i++];
    if (b < 0x80)
        return b;
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    } else {
        // C0, C1, F5..FF and stray continuation bytes each consume one byte and give one U+FFFD.
        return kReplacement;
    }
    for (int k = 0; k < need; ++k) {
        if (i >= n || s[i] < lo || s[i] > hi)
            return kReplacement;
        cp = (cp << 6) | (s[i] & 0x3F);
        ++i;
        lo = 0x80;
        hi = 0xBF;
    }
    return cp;
}

const char* IconvName(int codePage)
{
    switch (codePage) {
    case 936: return "CP936";
    case 950: return "CP950";
    case 932: return "CP932";
    case 949: return "CP949";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 54936: return "GB18030";
    case 874: return "CP874";
    case 1250: return "CP1250";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 65001: return "UTF-8";
    default: return nullptr;
    }
}

// iconv descriptors are costly to open; each thread keeps the ones it used.
class IconvCache {
public:
    ~IconvCache()
    {
        for (const Entry& e : m_Entries)
            iconv_close(e.m_Cd);
    }
    iconv_t Get(int codePage, bool toUtf16)
    {
        for (const Entry& e : m_Entries)
            if (e.m_CodePage == codePage && e.m_ToUtf16 == toUtf16)
                return e.m_Cd;
        const char* name = IconvName(codePage);
        if (!name)
            return iconv_t(-1);
        // A failed open is not cached, so a later call for the same page tries again.
        iconv_t cd = toUtf16 ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
        if (cd != iconv_t(-1))
            m_Entries.push_back({codePage, toUtf16, cd});
        return cd;
    }

private:
    struct Entry {
        int m_CodePage;
        bool m_ToUtf16;
        iconv_t m_Cd;
    };
    std::vector<Entry> m_Entries;
};

thread_local IconvCache t_Cache;

// Runs the whole input through cd; false on any invalid or incomplete sequence.
bool Convert(iconv_t cd, const char* in, std::size_t inBytes, std::string& out)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    out.clear();
    // If four bytes per input byte plus 16 is still too small, iconv reports E2BIG. The converted
    // part is appended and the loop calls again with the buffer emptied.
    std::vector<char> buffer(inBytes * 4 + 16);
    char* src = const_cast<char*>(in);
    std::size_t left = inBytes;
    bool flushing = false;
    while (true) {
        char* dst = buffer.data();
        std::size_t room = buffer.size();
        // Once the input is used up, one more call with null input flushes any pending shift
        // sequence; success is returned only after that flush.
        const std::size_t r = flushing ? iconv(cd, nullptr, nullptr, &dst, &room)
                                       : iconv(cd, &src, &left, &dst, &room);
        const int error = r == std::size_t(-1) ? errno : 0;
        out.append(buffer.data(), dst);
        if (error == E2BIG)
            continue;
        if (error) {
            out.clear();
            // Partial output is dropped and the cached descriptor reset, so its next user starts
            // clean.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            return false;
        }
        if (flushing)
            return true;
        if (left == 0)
            flushing = true;
    }
}

std::atomic<int> g_LanguageCodePage{0};

}  // namespace

// Code points from 0x10000 up take two units. For example, U+1F600 gives 0xD83D then 0xDE00.
std::size_t Utf8ToUtf16(const char* bytes, std::size_t n, char16_t* out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < n) {
        const char32_t cp = DecodeUtf8(s, n, i);
        if (cp >= 0x10000) {
            if (out) {
                out[units] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
                out[units + 1] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
            }
            units += 2;
        } else {
            if (out)
                out[units] = char16_t(cp);
            ++units;
        }
    }
    return units;
}

std::u16string Utf8ToUtf16(std::string_view bytes)
{
    std::u16string out(Utf8ToUtf16(bytes.data(), bytes.size(), nullptr), u'\0');
    Utf8ToUtf16(bytes.data(), bytes.size(), out.data());
    return out;
}

// A valid surrogate pair is joined first: D83D DE00 gives U+1F600, written as F0 9F 98 80. An
// unpaired surrogate becomes U+FFFD, written as EF BF BD.
std::size_t Utf16ToUtf8(const char16_t* units, std::size_t n, char* out)
{
    std::size_t len = 0;
    auto put = [&](unsigned char c) {
        if (out)
            out[len] = char(c);
        ++len;
    };
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | (cp >> 6));
            put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put(0xE0 | (cp >> 12));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | (cp >> 18));
            put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
    }
    return len;
}

std::string Utf16ToUtf8(std::u16string_view units)
{
    std::string out(Utf16ToUtf8(units.data(), units.size(), nullptr), '\0');
    Utf16ToUtf8(units.data(), units.size(), out.data());
    return out;
}

// Only the part before '.' or '@' counts, lowercased with '-' read as '_'. So "zh-HK.UTF-8"
// becomes "zh_hk" and gives 950, "zh_CN" gives 936, and any unlisted language gives 1252.
int CodePageForLanguage(std::string_view language)
{
    std::string name;
    for (char c : language) {
        if (c == '.' || c == '@')
            break;  // encoding or modifier
        name += c == '-' ? '_' : (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
    const std::string primary = name.substr(0, name.find('_'));
    if (primary == "zh") {
        for (const char* traditional : {"_tw", "_hk", "_mo", "_hant"})
            if (name.find(traditional) != std::string::npos)
                return 950;
        return 936;
    }
    if (primary == "ja")
        return 932;
    if (primary == "ko")
        return 949;
    if (primary == "ru")
        return 1251;
    return 1252;
}

void SetInterfaceLanguage(std::string_view language)
{
    // An empty language stores 0, which makes AnsiCodePage fall back to the environment.
    g_LanguageCodePage.store(language.empty() ? 0 : CodePageForLanguage(language));
}

int AnsiCodePage()
{
    if (const int fromLanguage = g_LanguageCodePage.load())
        return fromLanguage;
    // The first variable that is set and nonempty decides, in the order LC_ALL, LC_CTYPE, LANG.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return CodePageForLanguage(value);
    }
    return 1252;
}

bool CodePageToUtf16(int codePage, const char* bytes, std::size_t n, std::u16string& out)
{
    out.clear();
    // Empty input succeeds before the null check, so a null pointer with n of 0 is accepted.
    if (n == 0)
        return true;
    if (!bytes)
        return false;
    const iconv_t cd = t_Cache.Get(codePage, true);
    std::string raw;
    // An odd byte count cannot form whole UTF-16LE units and is rejected.
    if (cd == iconv_t(-1) || !Convert(cd, bytes, n, raw) || raw.size() % 2)
        return false;
    out.resize(raw.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = char16_t(static_cast<unsigned char>(raw[2 * i]) | (static_cast<unsigned char>(raw[2 * i + 1]) << 8));
    return true;
}

bool Utf16ToCodePage(int codePage, const char16_t* units, std::size_t n, std::string& out)
{
    out.clear();
    if (n == 0)
        return true;
    if (!units)
        return false;
    const iconv_t cd = t_Cache.Get(codePage, false);
    if (cd == iconv_t(-1))
        return false;
    std::string raw(n * 2, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        raw[2 * i] = char(units[i] & 0xFF);
        raw[2 * i + 1] = char(units[i] >> 8);
    }
    return Convert(cd, raw.data(), raw.size(), out);
}

bool AnsiToUtf16(const char* bytes, std::size_t n, std::u16string& out)
{
    return CodePageToUtf16(AnsiCodePage(), bytes, n, out);
}

bool Utf16ToAnsi(const char16_t* units, std::size_t n, std::string& out)
{
    return Utf16ToCodePage(AnsiCodePage(), units, n, out);
}

}  // namespace platform
