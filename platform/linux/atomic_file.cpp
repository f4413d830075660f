#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

namespace platform {
namespace {

std::atomic<int> g_FlushFault{0};

std::string RandomSuffix()
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
    std::string suffix = ".";
    while (suffix.size() < kAtomicFileSuffixBytes)
        suffix += kAlphabet[pick(generator)];
    return suffix;
}

bool CloseChecked(int& fd, int& error)
{
    if (fd < 0)
        return true;
    // Linux releases the descriptor even when close reports an error (a network file system may
    // only report a failed write here), so it is never retried.
    const int result = ::close(fd);
    fd = -1;
    if (result != 0 && errno != EINTR) {
        error = errno;
        return false;
    }
    return true;
}

}  // namespace

AtomicFile::~AtomicFile()
{
    discard();
}

bool AtomicFile::open(const std::string& target)
{
    discard();
    m_LastError = 0;
    if (target.empty() || target.back() == '/') {
        m_LastError = EINVAL;
        return false;
    }
    // Random names, created exclusively: a name that exists (a leftover, or another writer's) is
    // never opened, let alone truncated.
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string path = target + RandomSuffix();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            m_Fd = fd;
            m_TempPath = path;
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno != EEXIST) {
            m_LastError = errno;
            return false;
        }
    }
    m_LastError = EEXIST;
    return false;
}

bool AtomicFile::write(const void* data, std::size_t length)
{
    if (m_Fd < 0) {
        m_LastError = EBADF;
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(m_Fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_LastError = errno;
            return false;
        }
        if (n == 0) {  // no progress and no error: treat as a full device rather than spin
            m_LastError = ENOSPC;
            return false;
        }
        bytes += n;
        length -= std::size_t(n);
    }
    return true;
}

AtomicFile::Commit AtomicFile::commit(const std::string& finalPath, bool noReplace)
{
    if (m_TempPath.empty() || finalPath.empty()) {
        m_LastError = EBADF;
        return Commit::Failed;
    }
    if (!CloseChecked(m_Fd, m_LastError))
        return Commit::Failed;
    int result = -1;
    if (noReplace) {
        result = ::renameat2(AT_FDCWD, m_TempPath.c_str(), AT_FDCWD, finalPath.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            // A file system that cannot rename without replacing: look just before a plain rename.
            struct stat st {};
            if (::lstat(finalPath.c_str(), &st) == 0) {
                errno = EEXIST;
            } else if (errno == ENOENT) {
                result = ::rename(m_TempPath.c_str(), finalPath.c_str());
            }
        }
    } else {
        result = ::rename(m_TempPath.c_str(), finalPath.c_str());
    }
    if (result != 0) {
        m_LastError = errno;
        return m_LastError == EEXIST ? Commit::TargetExists : Commit::Failed;
    }
    m_TempPath.clear();
    return Commit::Done;
}

void AtomicFile::discard()
{
    int ignored = 0;
    CloseChecked(m_Fd, ignored);
    if (!m_TempPath.empty()) {
        ::unlink(m_TempPath.c_str());
        m_TempPath.clear();
    }
}

FileSystemFlush::~FileSystemFlush()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
}

bool FileSystemFlush::open(const std::string& folder)
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
    m_LastError = 0;
    // The descriptor's open marks where write-back errors start to count for syncfs.
    m_Fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_Fd < 0) {
        m_LastError = errno;
        return false;
    }
    return true;
}

bool FileSystemFlush::flush()
{
    const int fault = g_FlushFault.exchange(0);
    if (fault != 0) {
        m_LastError = fault;
        return false;
    }
    if (m_Fd < 0) {
        m_LastError = EBADF;
        return false;
    }
    // syncfs reports a write-back error of any file on the file system since the open above.
    if (::syncfs(m_Fd) != 0 || ::fsync(m_Fd) != 0) {
        m_LastError = errno;
        return false;
    }
    return true;
}

void injectFlushFailure(int error)
{
    g_FlushFault.store(error);
}

}  // namespace platform
