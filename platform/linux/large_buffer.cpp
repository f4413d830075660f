#include "large_buffer.h"

#include <sys/mman.h>

#include <new>

namespace platform {

// Under AddressSanitizer the buffers come from the ordinary heap, so a use after free of a sweep
// buffer is still reported instead of landing in unmapped (or reused) memory.
#if defined(__SANITIZE_ADDRESS__)
void* allocateLargeBuffer(std::size_t bytes)
{
    return bytes == 0 ? nullptr : ::operator new(bytes, std::nothrow);
}

void freeLargeBuffer(void* buffer, std::size_t)
{
    ::operator delete(buffer);
}
#else
void* allocateLargeBuffer(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only: failure leaves ordinary pages
#endif
    return p;
}

void freeLargeBuffer(void* buffer, std::size_t bytes)
{
    if (buffer != nullptr && bytes != 0)
        ::munmap(buffer, bytes);
}

#endif

}  // namespace platform
