// BString: the engine's UTF-16 text with an on-demand UTF-8 copy.
//
// m_Buffer is never null and always NUL-terminated; m_Length counts units up to the first NUL,
// so an embedded NUL cuts the text. Every change allocates a buffer of exactly length + 1 units
// (strings are kept per found file, so no slack). The UTF-8 copy exists only after ToStr.
// Case-insensitive operations use our own upper-casing (no C runtime locale): ASCII, Latin-1,
// Latin Extended-A, basic Greek, basic Cyrillic and full-width Latin letters; other units
// compare as they are.
// Value type, copies are deep; not synchronised (one thread at a time per instance).
#pragma once

#include "kx_list.h"
#include "kx_types.h"

class BString {
public:
    BString();
    BString(const char16_t* text, int n = -1);
    BString(const char* text, int n = -1);  // UTF-8; see the constructor for fallbacks
    BString(const BString& other);
    BString(const BString* other);
    BString(BString&& other) noexcept;
    BString& operator=(const BString& other);
    BString& operator=(BString&& other) noexcept;
    ~BString();

    // UTF-8 form, owned by this string; valid until the next ToStr, assignment or destruction.
    const char* ToStr();
    static BString Number(u32 value, u32 radix);
    // printf-style narrow formatting (at most 4,095 bytes of output), decoded as UTF-8.
    void sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    u32 Length() const { return m_Length; }
    u32 Bytes() const { return m_Length * 2; }
    const char16_t* Buffer() const { return m_Buffer; }
    bool IsEmpty() const { return m_Length == 0; }
    char16_t operator[](u32 i) const { return i < m_Length ? m_Buffer[i] : u'\0'; }
    bool IsEnd(u32 i) const { return i >= m_Length; }
    bool InString(u32 i) const { return i < m_Length; }

    // 0 when equal; otherwise the sign of comparing other against this string.
    int Cmp(const BString& other) const;
    int ICmp(const BString& other) const;
    static bool IinStr(const char16_t* text, const char16_t* pattern);
    bool operator==(const BString& other) const { return Cmp(other) == 0; }

    int IndexOf(char16_t c) const;
    int LastIndexOf(char16_t c) const;
    int IndexOf(const BString& pattern) const;
    u32 Count(char16_t c) const;
    BString Left(u32 n) const;
    BString Right(u32 n) const;
    BString Mid(u32 start, u32 n) const;
    BString GetExName() const;

    BString operator+(const BString& other) const;
    BString& operator+=(const BString& other);
    void Append(char16_t c);
    void Touppercase();

    u32 ToUInt(u32 base) const;
    u64 ToULonglong(u64 base) const;
    // New list of new strings, all owned by the caller (delete each element, then the list).
    BList<BString*>* split(const char16_t* separator) const;

    // Upper-case form of one unit under the rules above.
    static char16_t UpperUnit(char16_t c);

private:
    void Assign(const char16_t* text, u32 n);
    void Replace(char16_t* buffer, u32 length);
    void DropUtf8();

    char16_t* m_Buffer;
    char* m_Utf8 = nullptr;
    u32 m_Length = 0;
};
