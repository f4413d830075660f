// Small pointer, byte, text and debugging helpers used throughout the engine.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kx_string.h"
#include "kx_types.h"

// p advanced by n bytes (n may be negative). Only for addresses that stay within p's object.
template <class T>
inline T* MovePointer(T* p, i64 n)
{
    using Byte = std::conditional_t<std::is_const_v<T>, const char, char>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(p) + n);
}

// p + n when the whole access of accessSize bytes at p + n lies within [base, base + length);
// null otherwise (also for a negative length, and when the sums would overflow).
template <class T>
inline T* MovePointer_s(const void* base, i64 length, T* p, i64 n, u64 accessSize = 1)
{
    if (!base || !p || length < 0)
        return nullptr;
    const std::uintptr_t lo = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(p);
    if (from < lo || from - lo > u64(length))
        return nullptr;
    const i64 offset = i64(from - lo);  // within [0, length]
    i64 target;
    if (__builtin_add_overflow(offset, n, &target) || target < 0)
        return nullptr;
    if (accessSize > u64(length) || u64(target) > u64(length) - accessSize)
        return nullptr;
    return MovePointer(p, n);
}

// p - q in bytes.
inline i32 SubPoint(const void* p, const void* q)
{
    return i32(reinterpret_cast<const char*>(p) - reinterpret_cast<const char*>(q));
}

inline u32 MakeBint32(u16 low, u16 high) { return (u32(high) << 16) | low; }

inline void KXChange_short(u16& v) { v = u16((v >> 8) | (v << 8)); }

// Removes every blank (U+0020), CR and LF; other white space stays.
void DelSpace(BString& s);
// The text between the last '/' and the last '.', empty unless both exist in that order
// (the dot at an index above 0).
BString KXGetFileName(const BString& path);
// Milliseconds of the steady clock since the previous call (process-wide); 0 on the first call.
u64 KXGetTickCount();
// Breaks into an attached debugger when on; does nothing when no debugger is attached.
void KXBreakpoint(bool on);

// Debugger output (standard error) with the engine tag. At most 1,024 units (bytes) per line,
// tag and line end included; a longer text is cut so the tag still fits.
// DbgPrintW takes a UTF-16 format: %s and %ls take const char16_t*, %hs and %S take UTF-8
// const char*, %c takes a char16_t; numeric conversions are as printf (plus I64 as ll).
void DbgPrintW(const char16_t* format, ...);
void DbgPrintA(const char* format, ...) __attribute__((format(printf, 1, 2)));
