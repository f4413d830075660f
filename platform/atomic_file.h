// Files that appear under their name only when whole, and one flush that makes a batch of them durable.
//
// AtomicFile writes into a temporary file beside its target (the target's name plus "." and six
// random characters, created exclusively and close-on-exec) and renames it over the final name when
// complete; until then no byte is visible under that name, and an AtomicFile destroyed without a
// commit removes its temporary. Committing does not force the file to disk: many small files would
// otherwise each wait for the device. A writer that commits a batch makes it durable with one
// FileSystemFlush over the folder that holds it, and reports nothing as saved before that flush
// succeeded.
//
// Threading: no lock; one object is used by one thread at a time. The flush fault for tests is
// process-wide and atomic.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// What the temporary name adds to the target's name: "." and six characters.
constexpr std::size_t kAtomicFileSuffixBytes = 7;

class AtomicFile {
public:
    enum class Commit {
        Done,          // the file is under its final name
        TargetExists,  // no-replace commit and the name is taken: nothing renamed, the temporary kept
        Failed,        // see lastError(); the temporary is kept until discard() or destruction
    };

    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file for target (a path whose folder exists), mode 0666 less the umask.
    bool open(const std::string& target);
    // Appends all length bytes (short writes and interrupts are retried).
    bool write(const void* data, std::size_t length);
    // Closes the temporary and renames it to finalPath, which must lie in the target's folder. With
    // noReplace an existing finalPath is never replaced (TargetExists; commit may be tried again
    // with another name). Where the file system cannot rename without replacing, the name is
    // checked just before a plain rename.
    Commit commit(const std::string& finalPath, bool noReplace);
    // Removes the temporary file unless committed. Safe to call more than once.
    void discard();

    const std::string& temporaryPath() const { return m_TempPath; }
    int lastError() const { return m_LastError; }

private:
    int m_Fd = -1;
    std::string m_TempPath;  // empty when there is no temporary to remove
    int m_LastError = 0;
};

// One flush for everything written below a folder: the whole file system that holds it is synced
// (syncfs), then the folder itself (fsync). Open it before writing: write-back errors of that file
// system from the open on are reported by flush().
class FileSystemFlush {
public:
    FileSystemFlush() = default;
    ~FileSystemFlush();
    FileSystemFlush(const FileSystemFlush&) = delete;
    FileSystemFlush& operator=(const FileSystemFlush&) = delete;

    bool open(const std::string& folder);
    // False when not open, when either sync fails, or when a fault was injected.
    bool flush();
    int lastError() const { return m_LastError; }

private:
    int m_Fd = -1;
    int m_LastError = 0;
};

// For tests: the next FileSystemFlush::flush in this process fails with error (errno value, e.g.
// EIO) without syncing; 0 withdraws a fault not yet used.
void injectFlushFailure(int error);

}  // namespace platform
