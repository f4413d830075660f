// BByteView: a bounded, read-only view of bytes for parsing on-disk structures.
// Every read names an offset; a read that would pass the end fails (false, or 0 from the
// value-returning forms) instead of touching memory beyond the view. Integers are assembled
// byte by byte, so alignment and host byte order never matter. Header-only; a view does not
// own its bytes and is cheap to copy.
#pragma once

#include <cstddef>
#include <cstring>

#include "kx_types.h"

class BByteView {
public:
    constexpr BByteView() = default;
    constexpr BByteView(const void* data, u64 size)
        : m_Data(static_cast<const u8*>(data)), m_Size(data ? size : 0)
    {
    }

    constexpr const u8* Data() const { return m_Data; }
    constexpr u64 Size() const { return m_Size; }
    constexpr bool Empty() const { return m_Size == 0; }

    // True when [offset, offset + count) lies within the view (overflow-safe).
    constexpr bool Has(u64 offset, u64 count) const
    {
        return offset <= m_Size && count <= m_Size - offset;
    }
    // Pointer to count bytes at offset, or null when they are not all within the view.
    constexpr const u8* At(u64 offset, u64 count) const
    {
        return Has(offset, count) && m_Data ? m_Data + offset : nullptr;
    }
    // Sub-view of count bytes at offset; an empty view when out of range.
    constexpr BByteView Sub(u64 offset, u64 count) const
    {
        return Has(offset, count) ? BByteView(m_Data + offset, count) : BByteView();
    }
    // The bytes from offset to the end; an empty view when offset is past the end.
    constexpr BByteView From(u64 offset) const
    {
        return offset <= m_Size ? BByteView(m_Data + offset, m_Size - offset) : BByteView();
    }
    bool Copy(u64 offset, void* out, u64 count) const
    {
        const u8* p = At(offset, count);
        if (!p)
            return false;
        if (count)
            std::memcpy(out, p, count);
        return true;
    }

    bool U8(u64 offset, u8& out) const { return Read<u8, false>(offset, out); }
    bool Le16(u64 offset, u16& out) const { return Read<u16, false>(offset, out); }
    bool Le32(u64 offset, u32& out) const { return Read<u32, false>(offset, out); }
    bool Le64(u64 offset, u64& out) const { return Read<u64, false>(offset, out); }
    bool Be16(u64 offset, u16& out) const { return Read<u16, true>(offset, out); }
    bool Be32(u64 offset, u32& out) const { return Read<u32, true>(offset, out); }
    bool Be64(u64 offset, u64& out) const { return Read<u64, true>(offset, out); }

    // Value forms: 0 when the read would pass the end (use Has or the bool forms where 0 is a
    // meaningful value).
    u8 U8(u64 offset) const { return Value<u8, false>(offset); }
    u16 Le16(u64 offset) const { return Value<u16, false>(offset); }
    u32 Le32(u64 offset) const { return Value<u32, false>(offset); }
    u64 Le64(u64 offset) const { return Value<u64, false>(offset); }
    u16 Be16(u64 offset) const { return Value<u16, true>(offset); }
    u32 Be32(u64 offset) const { return Value<u32, true>(offset); }
    u64 Be64(u64 offset) const { return Value<u64, true>(offset); }

private:
    template <class T, bool BigEndian>
    bool Read(u64 offset, T& out) const
    {
        const u8* p = At(offset, sizeof(T));
        if (!p)
            return false;
        T v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            const std::size_t shift = BigEndian ? (sizeof(T) - 1 - i) * 8 : i * 8;
            v = T(v | (T(p[i]) << shift));
        }
        out = v;
        return true;
    }
    template <class T, bool BigEndian>
    T Value(u64 offset) const
    {
        T v = 0;
        Read<T, BigEndian>(offset, v);
        return v;
    }

    const u8* m_Data = nullptr;
    u64 m_Size = 0;
};
