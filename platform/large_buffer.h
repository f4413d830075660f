// Large scratch buffers (the sweep's 64 MiB buffer). Backed by anonymous memory advised for huge
// pages where the kernel offers them: a sweep rewrites the whole buffer for every 64 MiB of the
// source, and with 4 KiB pages the TLB misses of that copy cost a large share of the throughput.
#pragma once

#include <cstddef>

namespace platform {

// Returns null when the memory cannot be had. The contents are unspecified.
void* allocateLargeBuffer(std::size_t bytes);
void freeLargeBuffer(void* buffer, std::size_t bytes);

}  // namespace platform
