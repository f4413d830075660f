// LZNT1 decoder on arbitrary bytes: the first byte picks the destination size (0 to 8 chunks plus an
// odd remainder), the rest is the source. Guard bytes around the destination catch stray writes;
// AddressSanitizer catches stray reads (the source is copied to an exact-size heap block).
// Inputs of at most one chunk also go through the compressor and must come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kx_lznt1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const u32 chunks = data[0] % 9;
    const u32 destinationSize = chunks * 4096 + (data[0] & 0x80 ? 17 : 0);
    const size_t sourceSize = size - 1;
    std::unique_ptr<u8[]> source(new u8[sourceSize ? sourceSize : 1]);
    if (sourceSize)
        std::memcpy(source.get(), data + 1, sourceSize);

    constexpr size_t kGuard = 64;
    std::vector<u8> destination(destinationSize + 2 * kGuard, 0xA5);
    const int result = ntfs_decompress(destination.data() + kGuard, destinationSize, source.get(), u32(sourceSize));
    if (result != 0 && result != -1)
        std::abort();
    for (size_t i = 0; i < kGuard; ++i)
        if (destination[i] != 0xA5 || destination[kGuard + destinationSize + i] != 0xA5)
            std::abort();

    if (sourceSize > 0 && sourceSize <= 4096) {
        std::vector<u8> chunk(4098 + kGuard, 0xA5);
        const u32 n = ntfs_compress_block(source.get(), u32(sourceSize), chunk.data(), 4098);
        if (n == 0 || n > 4098)
            std::abort();
        for (size_t i = 4098; i < chunk.size(); ++i)
            if (chunk[i] != 0xA5)
                std::abort();
        std::vector<u8> back(4096, 0xA5);
        if (ntfs_decompress(back.data(), 4096, chunk.data(), n) != 0 ||
            std::memcmp(back.data(), source.get(), sourceSize) != 0)
            std::abort();
        for (size_t i = sourceSize; i < 4096; ++i)
            if (back[i] != 0)
                std::abort();
    }
    return 0;
}
