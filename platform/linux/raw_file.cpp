#include "raw_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

using FileId = std::pair<std::uint64_t, std::uint64_t>;  // st_dev, st_ino

struct FaultEntry {
    std::uint32_t sectorSize = 512;
    std::set<std::uint64_t> sectors;
};

std::mutex g_Mutex;
std::map<FileId, unsigned> g_Sources;  // protected scan sources -> number of holders
std::map<FileId, FaultEntry> g_Faults;
std::atomic<std::uint64_t> g_UnreadableTotal{0};

bool isSource(const FileId& id) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Sources.count(id) != 0;
}

constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

// Reads at least this long (the sweep's 64 MiB buffers) may be copied by two threads; see readComplete.
constexpr std::size_t kParallelMin = std::size_t{16} << 20;

// The page-cache query of Linux 6.5 (cachestat); older C library headers do not declare it.
#ifndef __NR_cachestat
#define __NR_cachestat 451
#endif
struct CacheStatRange {
    std::uint64_t off;
    std::uint64_t len;
};
struct CacheStat {
    std::uint64_t nrCache, nrDirty, nrWriteback, nrEvicted, nrRecentlyEvicted;
};

// True when every page of [offset, offset + length) is in the page cache now; false when it is not
// or the kernel cannot tell. Nothing is read or mapped: the source is never touched.
bool rangeCached(int fd, std::uint64_t offset, std::uint64_t length) {
    static const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (length == 0 || pageSize <= 0) return false;
    const auto page = static_cast<std::uint64_t>(pageSize);
    CacheStatRange range{offset, length};
    CacheStat stat{};
    if (::syscall(__NR_cachestat, fd, &range, &stat, 0) != 0) return false;
    const std::uint64_t pages = (offset + length - 1) / page - offset / page + 1;
    return stat.nrCache >= pages;
}

// The chunks of the second half of a long read, shared out between a helper thread and the reading
// thread (once it has read the first half). Each chunk is copied from the page cache only
// (RWF_NOWAIT: never waits for the disk, never retries); a chunk stops at its first short or refused
// read, and got[] tells how far each came. Every entry of got[] is written by the one thread that
// claimed the chunk and read only after the helper has been joined.
struct CachedChunks {
    int fd;
    std::uint64_t offset;  // of the whole request
    unsigned char* buf;    // of the whole request
    std::size_t length;    // of the whole request
    std::size_t chunk;
    std::size_t first;     // first chunk of the shared part
    std::size_t count;     // chunks of the whole request
    std::atomic<std::size_t> next;
    std::vector<std::size_t> got;

    void work() {
        for (std::size_t k; (k = next.fetch_add(1)) < count;) {
            const std::size_t start = k * chunk;
            const std::size_t len = std::min(chunk, length - start);
            std::size_t done = 0;
            while (done < len) {
                iovec v{buf + start + done, len - done};
                const ssize_t n = ::preadv2(fd, &v, 1, static_cast<off_t>(offset + start + done), RWF_NOWAIT);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            got[k - first] = done;
        }
    }
};

}  // namespace

RawFile::~RawFile() { close(); }

bool RawFile::open(const std::string& path, Mode mode) {
    close();
    m_LastError = 0;
    const bool write = mode == Mode::ReadWrite;

    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (write && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) {
            m_LastError = EPERM;  // sources are never written
            return false;
        }
        if (write && isSource({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)})) {
            m_LastError = EBUSY;
            return false;
        }
    } else if (!write) {
        m_LastError = errno;
        return false;
    }

    const int flags = write ? (O_RDWR | O_CREAT | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_LastError = errno;
        return false;
    }
    // Check the opened object itself too: the path may have changed between stat and open.
    if (::fstat(fd, &st) != 0) {
        m_LastError = errno;
        ::close(fd);
        return false;
    }
    const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (write && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || isSource(id))) {
        m_LastError = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) ? EPERM : EBUSY;
        ::close(fd);
        return false;
    }

    m_Fd = fd;
    m_Writable = write;
    m_Block = S_ISBLK(st.st_mode);
    m_Char = S_ISCHR(st.st_mode);
    m_Dev = id.first;
    m_Ino = id.second;
    m_UnreadableSectors = 0;
    m_RetrySectorSize = 512;
    if (m_Block) {
        int logical = 0;
        if (::ioctl(m_Fd, BLKSSZGET, &logical) == 0 && logical > 0) m_RetrySectorSize = static_cast<std::uint32_t>(logical);
    }
    m_FaultSectors.clear();
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        auto it = g_Faults.find(id);
        if (it != g_Faults.end()) {
            m_FaultSectors = it->second.sectors;
            m_RetrySectorSize = it->second.sectorSize;
        }
    }
    return true;
}

void RawFile::close() {
    releaseProtection();
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = -1;
    m_Writable = false;
    m_Block = false;
    m_Char = false;
    m_FaultSectors.clear();
}

bool RawFile::protectAsSource() {
    if (m_Fd < 0 || m_Writable) return false;
    if (m_Protected) return true;
    std::lock_guard<std::mutex> lock(g_Mutex);
    ++g_Sources[{m_Dev, m_Ino}];
    m_Protected = true;
    return true;
}

void RawFile::releaseProtection() {
    if (!m_Protected) return;
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_Sources.find({m_Dev, m_Ino});
    if (it != g_Sources.end() && --it->second == 0) g_Sources.erase(it);
    m_Protected = false;
}

long RawFile::preadOnce(std::uint64_t offset, unsigned char* buf, std::size_t length) {
    if (!m_FaultSectors.empty() && length > 0) {
        const std::uint64_t first = offset / m_RetrySectorSize;
        const std::uint64_t last = (offset + length - 1) / m_RetrySectorSize;
        auto it = m_FaultSectors.lower_bound(first);
        if (it != m_FaultSectors.end() && *it <= last) {
            errno = EIO;
            return -1;
        }
    }
    ssize_t n;
    do {
        n = ::pread(m_Fd, buf, length, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

// Reads until length bytes are in or end of file, in chunks of at most 4 MiB: large single reads
// are slower than a run of 4 MiB ones, and an I/O error then costs a retry of one chunk only. On
// EIO that chunk is re-read one sector at a time; unreadable sectors are zero filled and counted,
// and the read goes on.
//
// A long read whose second half the page cache already holds is copied by two threads: a helper
// copies chunks of that half from the cache while this thread reads the first half, then this
// thread takes whatever chunks the helper has not come to. Copying into a buffer far larger than the
// CPU caches is bound by one core's memory copy, so this takes about a third off a sweep over a
// cached image. Chunks of the second half are copied from the cache only (RWF_NOWAIT: no waiting for
// the disk, no retries); what they did not get is read here afterwards, in order and with the usual
// error handling. A source that is not cached (a disk being rescued) is read by this thread alone,
// exactly as before, so no extra seeks or retries reach a failing drive.
bool RawFile::readComplete(std::uint64_t offset, unsigned char* buf, std::size_t length, std::size_t& got,
                           int& error) {
    constexpr std::size_t kChunk = std::size_t{4} << 20;
    got = 0;
    error = 0;
    // Reads [got, end) of the request into buf + got: the chunking and EIO rules above.
    auto readRange = [&](std::size_t end) -> bool {
        while (got < end) {
            const std::size_t chunk = std::min<std::size_t>(end - got, kChunk);
            const long n = preadOnce(offset + got, buf + got, chunk);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) return true;  // end of file or device
            if (errno != EIO) {
                error = errno;
                return false;
            }
            // Sector by sector over the failed chunk, aligned to sector boundaries.
            const std::uint64_t ss = m_RetrySectorSize;
            const std::size_t chunkEnd = got + chunk;
            while (got < chunkEnd) {
                const std::uint64_t pos = offset + got;
                const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(chunkEnd - got, ss - pos % ss));
                std::size_t pieceGot = 0;
                bool bad = false;
                bool eof = false;
                while (pieceGot < piece) {
                    const long m = preadOnce(pos + pieceGot, buf + got + pieceGot, piece - pieceGot);
                    if (m > 0) {
                        pieceGot += static_cast<std::size_t>(m);
                    } else if (m == 0) {
                        eof = true;
                        break;
                    } else if (errno == EIO) {
                        bad = true;
                        break;
                    } else {
                        error = errno;
                        got += pieceGot;
                        return false;
                    }
                }
                if (bad) {
                    std::memset(buf + got, 0, piece);
                    got += piece;
                    ++m_UnreadableSectors;
                    g_UnreadableTotal.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                got += pieceGot;
                if (eof) return true;
            }
        }
        return true;
    };

    const std::size_t count = (length + kChunk - 1) / kChunk;
    std::size_t split = length;
    CachedChunks shared{m_Fd, offset, buf, length, kChunk, count / 2, count, {count / 2}, {}};
    std::thread helper;
    if (length >= kParallelMin && m_FaultSectors.empty() && !m_Char &&
        rangeCached(m_Fd, offset + shared.first * kChunk, length - shared.first * kChunk)) {
        try {
            shared.got.assign(count - shared.first, 0);
            helper = std::thread([&shared] { shared.work(); });
            split = shared.first * kChunk;
        } catch (...) {  // no memory or no thread to be had: read it all here
        }
    }
    const bool ok = readRange(split);
    if (helper.joinable()) {
        if (ok && got == split)
            shared.work();  // take the chunks the helper has not come to yet
        else
            shared.next.store(count);  // the read ends in the first half: claim nothing more
        helper.join();
    }
    // An error or the end of the data inside the first half ends the read there; the caller
    // zero-fills from got on, so whatever the helper copied beyond it is not used.
    if (!ok || got < split || split == length) return ok;
    // In order, chunk by chunk: what the cache did not give is read here with the usual handling.
    for (std::size_t k = shared.first; k < count; ++k) {
        const std::size_t end = std::min(length, (k + 1) * kChunk);
        got = k * kChunk + shared.got[k - shared.first];
        if (got < end) {
            if (!readRange(end)) return false;
            if (got < end) return true;  // end of file or device
        }
    }
    return true;
}

bool RawFile::readAt(std::uint64_t offset, void* buf, std::size_t length, std::size_t& bytesRead) {
    bytesRead = 0;
    if (buf == nullptr) return length == 0;
    auto* out = static_cast<unsigned char*>(buf);
    if (m_Fd < 0) {
        std::memset(out, 0, length);
        m_LastError = EBADF;
        return false;
    }
    if (offset > kMaxOffset || length > kMaxOffset - offset) {
        std::memset(out, 0, length);
        m_LastError = EINVAL;
        return false;
    }
    int error = 0;
    const bool ok = readComplete(offset, out, length, bytesRead, error);
    if (bytesRead < length) std::memset(out + bytesRead, 0, length - bytesRead);
    if (!ok) m_LastError = error;
    return ok;
}

bool RawFile::writeAt(std::uint64_t offset, const void* buf, std::size_t length, std::size_t& bytesWritten) {
    bytesWritten = 0;
    if (m_Fd < 0 || !m_Writable || buf == nullptr) {
        m_LastError = EBADF;
        return false;
    }
    if (offset > kMaxOffset || length > kMaxOffset - offset) {
        m_LastError = EINVAL;
        return false;
    }
    const auto* in = static_cast<const unsigned char*>(buf);
    while (bytesWritten < length) {
        const ssize_t n = ::pwrite(m_Fd, in + bytesWritten, length - bytesWritten,
                                   static_cast<off_t>(offset + bytesWritten));
        if (n < 0) {
            if (errno == EINTR) continue;
            m_LastError = errno;
            return false;
        }
        if (n == 0) {
            m_LastError = EIO;
            return false;
        }
        bytesWritten += static_cast<std::size_t>(n);
    }
    return true;
}

bool RawFile::size(std::uint64_t& bytes) const {
    bytes = 0;
    if (m_Fd < 0) return false;
    if (m_Block) {
        std::uint64_t b = 0;
        if (::ioctl(m_Fd, BLKGETSIZE64, &b) != 0) return false;
        bytes = b;
        return true;
    }
    struct stat st {};
    if (::fstat(m_Fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    bytes = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool RawFile::sectorSize(std::uint32_t& bytes) const {
    bytes = 512;
    if (m_Fd < 0) return false;
    if (!m_Block) return true;
    int logical = 0;
    if (::ioctl(m_Fd, BLKSSZGET, &logical) != 0 || logical <= 0) return false;
    bytes = static_cast<std::uint32_t>(logical);
    return true;
}

bool RawFile::resize(std::uint64_t bytes) {
    if (m_Fd < 0 || !m_Writable || m_Block || m_Char || bytes > kMaxOffset) return false;
    int r;
    do {
        r = ::ftruncate(m_Fd, static_cast<off_t>(bytes));
    } while (r != 0 && errno == EINTR);
    if (r != 0) m_LastError = errno;
    return r == 0;
}

bool RawFile::flush() {
    if (m_Fd < 0) return false;
    if (!m_Writable) return true;
    return ::fsync(m_Fd) == 0;
}

std::uint64_t unreadableSectorTotal() { return g_UnreadableTotal.load(std::memory_order_relaxed); }

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool removeFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISDIR(st.st_mode)) return false;
    if (S_ISREG(st.st_mode) &&
        isSource({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}))
        return false;
    return ::unlink(path.c_str()) == 0;
}

bool setFaultSectors(const std::string& path, std::uint32_t sectorSize, const std::set<std::uint64_t>& sectors) {
    if (sectorSize == 0) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (sectors.empty()) {
        g_Faults.erase(id);
    } else {
        g_Faults[id] = FaultEntry{sectorSize, sectors};
    }
    return true;
}

void clearFaultSectors() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Faults.clear();
}

}  // namespace platform
