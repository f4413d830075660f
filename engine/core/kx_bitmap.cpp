#include "kx_bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

KXBitmap::KXBitmap(BBitmapType kind) : m_Kind(kind) {}

KXBitmap::~KXBitmap() = default;

bool KXBitmap::Add(const u8* bytes, u32 length)
{
    if (m_Kind != BITMAP_MEMORY || (!bytes && length))
        return false;
    if (length == 0)
        return true;  // an empty piece holds no bits
    try {
        std::unique_ptr<u8[]> copy(new u8[length]);
        std::memcpy(copy.get(), bytes, length);
        m_Chunks.push_back(Chunk{m_TotalBytes, length, std::move(copy)});
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_TotalBytes += length;
    return true;
}

bool KXBitmap::Add(IBDevice* device, u64 offset, u32 length)
{
    if (m_Kind != BITMAP_DEVICE)
        return false;
    try {
        m_Ranges.push_back(DeviceRange{device, offset, length});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The byte holding bit, or null when it lies past the last chunk. Chunks are found by binary
// search on their start, so lookups stay fast however many pieces were appended.
u8* KXBitmap::ByteOf(u32 bit) const
{
    const u64 index = bit / 8;
    if (index >= m_TotalBytes)
        return nullptr;
    auto it = std::upper_bound(m_Chunks.begin(), m_Chunks.end(), index,
                               [](u64 value, const Chunk& c) { return value < c.m_Start; });
    --it;  // index >= first start (0) and < total, so a chunk precedes
    return it->m_Bytes.get() + (index - it->m_Start);
}

bool KXBitmap::GetPos(u32 bit, bool& value) const
{
    return m_Kind == BITMAP_MEMORY && GetBufferPos(bit, value);
}

bool KXBitmap::SetPos(u32 bit, bool value)
{
    return m_Kind == BITMAP_MEMORY && SetBufferPos(bit, value);
}

bool KXBitmap::GetBufferPos(u32 bit, bool& value) const
{
    if (const u8* byte = ByteOf(bit))
        value = GetBit(*byte, int(bit % 8));
    return true;
}

bool KXBitmap::SetBufferPos(u32 bit, bool value)
{
    if (u8* byte = ByteOf(bit))
        SetBit(*byte, int(bit % 8), value);
    return true;
}

bool KXBitmap::GetBufferPosEx(u32, bool&) const { return true; }

bool KXBitmap::GetBit(u8 byte, int i)
{
    return i >= 0 && i <= 7 && ((byte >> i) & 1);
}

bool KXBitmap::SetBit(u8& byte, int i, bool value)
{
    if (i < 0 || i > 7)
        return false;
    if (value)
        byte = u8(byte | (1u << i));
    else
        byte = u8(byte & ~(1u << i));
    return true;
}
