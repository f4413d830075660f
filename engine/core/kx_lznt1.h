// LZNT1, the codec of NTFS compression units. Pure functions over caller buffers: no allocation,
// no state, safe on any thread. The decoder never reads outside the source and never writes past
// the destination size, whatever the input.
#pragma once

#include "kx_types.h"

// Expands the stored bytes of one compression unit. 0 on success, -1 on malformed input.
// Destination bytes after the last chunk produced are left as they were.
int ntfs_decompress(u8* destination, u32 destinationSize, const u8* source, u32 sourceSize);

// Compresses one chunk of up to 4096 bytes into destination (at least 4098 bytes). Returns the
// chunk's byte count (header included); a chunk that does not shrink is stored. 0 for bad sizes.
u32 ntfs_compress_block(const u8* source, u32 sourceSize, u8* destination, u32 destinationSize);
