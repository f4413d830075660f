// Text conversions: UTF-8 <-> UTF-16 and 8-bit text in the ANSI code page.
//
// The ANSI code page follows the interface language when the host has set one, else the locale
// (LC_ALL, LC_CTYPE, LANG in that order): zh_CN and other Chinese -> 936 (GBK), zh_TW/zh_HK/zh_MO
// and Traditional -> 950 (Big5), ja -> 932, ko -> 949, ru -> 1251, anything else -> 1252.
// Code-page conversions report errors (false and an empty result); they never produce garbage.
// All functions are thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Lenient UTF-8 decoding: each maximal ill-formed subsequence becomes U+FFFD. Writes the units to
// out when out is not null and returns their count (call once with null to size the buffer).
std::size_t Utf8ToUtf16(const char* bytes, std::size_t n, char16_t* out);
std::u16string Utf8ToUtf16(std::string_view bytes);

// UTF-8 encoding; an unpaired surrogate becomes U+FFFD. Same out/count convention as above.
std::size_t Utf16ToUtf8(const char16_t* units, std::size_t n, char* out);
std::string Utf16ToUtf8(std::u16string_view units);

// Sets the interface language ("zh_CN", "zh-TW", "ja", "en_US", ...); empty returns to the locale.
void SetInterfaceLanguage(std::string_view language);
// Code page for a language or locale name (see above); 1252 for anything unrecognised.
int CodePageForLanguage(std::string_view language);
// The code page in effect now.
int AnsiCodePage();

// Strict conversions with a given code page (936, 950, 932, 949, 54936, 874, 1250 to 1258, or 65001
// for UTF-8). False, with out cleared, for an unknown code page or bytes/units the code page cannot
// represent.
bool CodePageToUtf16(int codePage, const char* bytes, std::size_t n, std::u16string& out);
bool Utf16ToCodePage(int codePage, const char16_t* units, std::size_t n, std::string& out);

// The same with the ANSI code page in effect.
bool AnsiToUtf16(const char* bytes, std::size_t n, std::u16string& out);
bool Utf16ToAnsi(const char16_t* units, std::size_t n, std::string& out);

}  // namespace platform
