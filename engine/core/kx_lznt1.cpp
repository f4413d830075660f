// LZNT1: a stream of chunks, each expanding to 4096 bytes. A chunk starts with a little-endian
// u16 header: bits 0-11 = chunk bytes (header included) - 3, bit 15 = compressed. A compressed
// chunk is groups of a flag byte and up to eight tokens (bit clear = literal byte, bit set = a
// two-byte back-reference whose split between displacement and length widens the displacement as
// the chunk's output grows).
#include "kx_lznt1.h"

#include <cstring>

namespace {

constexpr u32 kChunk = 4096;

u16 Le16(const u8* p) { return u16(p[0] | (p[1] << 8)); }

// Number of displacement bits beyond 4 at chunk output position p (p > 0).
u32 DisplacementShift(u32 p)
{
    u32 k = 0;
    for (u32 x = p - 1; x >= 16; x >>= 1)
        ++k;
    return k;
}

// Decodes one compressed chunk body src[0..n) into out[0..4096). -1 on malformed data.
int DecodeChunk(u8* out, const u8* src, u32 n)
{
    u32 s = 0;
    u32 p = 0;
    while (s < n) {
        const u8 flags = src[s++];
        for (u32 bit = 0; bit < 8 && s < n; ++bit) {
            if (!(flags & (1u << bit))) {
                if (p >= kChunk)
                    return -1;
                out[p++] = src[s++];
                continue;
            }
            if (n - s < 2)
                return int(p);  // the chunk's bytes end inside a token: stop without failure
            if (p == 0)
                return -1;
            const u16 token = Le16(src + s);
            s += 2;
            const u32 k = DisplacementShift(p);
            const u32 displacement = (u32(token) >> (12 - k)) + 1;
            const u32 length = (token & (0x0FFFu >> k)) + 3;
            if (displacement > p || length > kChunk - p)
                return -1;
            u8* to = out + p;
            const u8* from = to - displacement;
            if (displacement >= length) {
                std::memcpy(to, from, length);
            } else {
                for (u32 i = 0; i < length; ++i)  // overlapping: repeats like a byte copy
                    to[i] = from[i];
            }
            p += length;
        }
    }
    return int(p);
}

}  // namespace

int ntfs_decompress(u8* destination, u32 destinationSize, const u8* source, u32 sourceSize)
{
    if (!source)
        sourceSize = 0;
    u32 s = 0;
    u32 d = 0;
    for (;;) {
        if (s >= sourceSize || d >= destinationSize)
            return 0;
        // A lone last byte reads as a header whose high byte is 0.
        const u16 header = sourceSize - s >= 2 ? Le16(source + s) : source[s];
        if (header == 0)
            return 0;
        if (!destination || destinationSize - d < kChunk || sourceSize - s < 6)
            return -1;
        const u32 chunkBytes = (header & 0x0FFFu) + 3;
        if (chunkBytes > sourceSize - s)
            return -1;
        const u8* body = source + s + 2;
        const u32 bodyBytes = chunkBytes - 2;
        u8* out = destination + d;
        if (!(header & 0x8000)) {
            if ((header & 0x0FFFu) != 0x0FFFu)
                return -1;
            std::memcpy(out, body, kChunk);
        } else {
            const int produced = DecodeChunk(out, body, bodyBytes);
            if (produced < 0)
                return -1;
            std::memset(out + produced, 0, kChunk - u32(produced));
        }
        s += chunkBytes;
        d += kChunk;
    }
}

u32 ntfs_compress_block(const u8* source, u32 sourceSize, u8* destination, u32 destinationSize)
{
    if (!source || !destination || sourceSize == 0 || sourceSize > kChunk || destinationSize < kChunk + 2)
        return 0;

    // Greedy parse with hash chains over 3-byte prefixes.
    constexpr u32 kHashSize = 4096;
    constexpr u32 kMaxChain = 256;
    i32 head[kHashSize];
    i32 previous[kChunk];
    for (i32& h : head)
        h = -1;
    auto hash = [&](u32 i) { return ((source[i] << 8) ^ (source[i + 1] << 4) ^ source[i + 2]) & (kHashSize - 1); };
    auto insert = [&](u32 i) {
        if (i + 3 <= sourceSize) {
            const u32 h = hash(i);
            previous[i] = head[h];
            head[h] = i32(i);
        }
    };

    u8 body[kChunk + kChunk / 8 + 16];
    u32 b = 0;
    u32 p = 0;
    bool fits = true;
    while (p < sourceSize && fits) {
        const u32 flagAt = b++;
        u8 flags = 0;
        for (u32 bit = 0; bit < 8 && p < sourceSize; ++bit) {
            u32 bestLength = 0, bestDisplacement = 0;
            if (p > 0 && p + 3 <= sourceSize) {
                const u32 k = DisplacementShift(p);
                const u32 maxDisplacement = 1u << (4 + k);
                u32 maxLength = (0x0FFFu >> k) + 3;
                if (maxLength > sourceSize - p)
                    maxLength = sourceSize - p;
                u32 chain = 0;
                for (i32 c = head[hash(p)]; c >= 0 && chain < kMaxChain; c = previous[c], ++chain) {
                    const u32 displacement = p - u32(c);
                    if (displacement > maxDisplacement)
                        break;
                    u32 length = 0;
                    while (length < maxLength && source[u32(c) + length] == source[p + length])
                        ++length;
                    if (length > bestLength) {
                        bestLength = length;
                        bestDisplacement = displacement;
                        if (length == maxLength)
                            break;
                    }
                }
            }
            if (bestLength >= 3) {
                const u32 k = DisplacementShift(p);
                const u16 token = u16(((bestDisplacement - 1) << (12 - k)) | (bestLength - 3));
                body[b++] = u8(token);
                body[b++] = u8(token >> 8);
                flags |= u8(1u << bit);
                for (u32 i = 0; i < bestLength; ++i)
                    insert(p + i);
                p += bestLength;
            } else {
                body[b++] = source[p];
                insert(p);
                ++p;
            }
        }
        body[flagAt] = flags;
        fits = b + 2 < kChunk + 2;
    }

    // A chunk is at least 6 bytes long; trailing zero flag bytes add no tokens.
    while (fits && b + 2 < 6)
        body[b++] = 0;
    if (fits && p == sourceSize && b + 2 < kChunk + 2) {
        const u16 header = u16(0x8000 | 0x3000 | (b + 2 - 3));
        destination[0] = u8(header);
        destination[1] = u8(header >> 8);
        std::memcpy(destination + 2, body, b);
        return b + 2;
    }
    // Stored: exactly 4096 bytes, a short block padded with zeros.
    const u16 header = u16(0x3000 | 0x0FFF);
    destination[0] = u8(header);
    destination[1] = u8(header >> 8);
    std::memcpy(destination + 2, source, sourceSize);
    std::memset(destination + 2 + sourceSize, 0, kChunk - sourceSize);
    return kChunk + 2;
}
