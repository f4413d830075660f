// KXBitmap: a bit map over an allocation bitmap read from a volume in pieces. Bit n lives in
// byte n / 8 counted across the appended chunks in order, at bit n % 8 from the least
// significant bit. Owned by the scan that made it and used on that scan's thread only.
#pragma once

#include <memory>
#include <vector>

#include "kx_types.h"

enum BBitmapType : u32 {
    BITMAP_MEMORY = 1,  // bits held in memory chunks
    BITMAP_DEVICE = 2,  // device ranges recorded; bit access refused
};

class KXBitmap {
public:
    explicit KXBitmap(BBitmapType kind);
    KXBitmap(const KXBitmap&) = delete;
    KXBitmap& operator=(const KXBitmap&) = delete;
    ~KXBitmap();

    // Appends a copy of the bytes as one chunk; false for a device map or when memory runs out.
    bool Add(const u8* bytes, u32 length);
    // Records a device range; false for a memory map. Nothing reads these ranges.
    bool Add(IBDevice* device, u64 offset, u32 length);

    // Read / write one bit; false unless a memory map. A bit past the last chunk leaves value
    // (or the map) unchanged and still answers true.
    bool GetPos(u32 bit, bool& value) const;
    bool SetPos(u32 bit, bool value);
    // As GetPos / SetPos without the kind check.
    bool GetBufferPos(u32 bit, bool& value) const;
    bool SetBufferPos(u32 bit, bool value);
    bool GetBufferPosEx(u32 bit, bool& value) const;

    static bool GetBit(u8 byte, int i);
    static bool SetBit(u8& byte, int i, bool value);

    BBitmapType Kind() const { return m_Kind; }

private:
    struct Chunk {
        u64 m_Start;  // byte index of the chunk's first byte across all chunks
        u32 m_Length;
        std::unique_ptr<u8[]> m_Bytes;
    };
    struct DeviceRange {
        IBDevice* m_Device;
        u64 m_Offset;
        u32 m_Length;
    };

    u8* ByteOf(u32 bit) const;

    BBitmapType m_Kind;
    std::vector<Chunk> m_Chunks;
    std::vector<DeviceRange> m_Ranges;
    u64 m_TotalBytes = 0;
};
