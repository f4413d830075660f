// Raw positioned I/O on files and block devices.
//
// Rules this layer enforces for everyone above it:
// - Block and character devices are only ever opened read-only; a write-mode open of one is refused,
//   and so is a write-mode open of a file that some RawFile currently holds open as a scan source.
// - Reads are positioned (pread) and complete: they loop until the requested bytes are in or the end
//   of the file or device is reached. Bytes that were not read are zero in the caller's buffer.
// - On EIO the failing range is read again sector by sector; only the unreadable sectors are zero
//   filled, and they are counted (per file and process-wide).
// - Sizes: BLKGETSIZE64 / BLKSSZGET for block devices, st_size and 512-byte sectors for files.
//
// Threading: a RawFile has no lock; one object is used by one thread at a time (the engine's file
// object serialises its own calls). The source registry and fault table are process-wide and locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace platform {

class RawFile {
public:
    enum class Mode {
        Read,       // existing file or device, read-only
        ReadWrite,  // regular file, created when missing, never truncated; refused for devices
    };

    RawFile() = default;
    ~RawFile();
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    // Opens path. Returns false (and sets lastError) when the file cannot be opened or when a
    // write-mode open targets a device node or a protected scan source.
    bool open(const std::string& path, Mode mode);
    void close();
    bool isOpen() const { return m_Fd >= 0; }
    bool isWritable() const { return m_Writable; }
    bool isBlockDevice() const { return m_Block; }
    bool isCharDevice() const { return m_Char; }
    int lastError() const { return m_LastError; }

    // Marks the open file as a scan source until it is closed: while any RawFile holds it so, every
    // write-mode open of the same file (same device and inode) is refused. Only for read-only opens.
    bool protectAsSource();

    // Reads up to length bytes at offset. Returns true when the read completed: either all length
    // bytes are in, or the end of the file/device was reached (bytesRead tells how many). Returns false
    // on an I/O error other than an unreadable sector. Bytes of buf past bytesRead are zeroed in
    // every case, so a caller never sees stale data.
    bool readAt(std::uint64_t offset, void* buf, std::size_t length, std::size_t& bytesRead);

    // Writes all length bytes at offset (loops over short writes). False on failure or when not
    // opened for writing.
    bool writeAt(std::uint64_t offset, const void* buf, std::size_t length, std::size_t& bytesWritten);

    // Size in bytes: BLKGETSIZE64 for block devices, st_size otherwise. False when unknown.
    bool size(std::uint64_t& bytes) const;
    // Logical sector size: BLKSSZGET for block devices (false when the query fails), 512 for files.
    bool sectorSize(std::uint32_t& bytes) const;

    bool resize(std::uint64_t bytes);  // regular files opened for writing only
    bool flush();

    // Sectors that could not be read and were zero filled, since this file was opened.
    std::uint64_t unreadableSectors() const { return m_UnreadableSectors; }

private:
    bool readComplete(std::uint64_t offset, unsigned char* buf, std::size_t length, std::size_t& got,
                      int& error);
    long preadOnce(std::uint64_t offset, unsigned char* buf, std::size_t length);
    void releaseProtection();

    int m_Fd = -1;
    bool m_Writable = false;
    bool m_Block = false;
    bool m_Char = false;
    bool m_Protected = false;
    std::uint64_t m_Dev = 0;
    std::uint64_t m_Ino = 0;
    std::uint32_t m_RetrySectorSize = 512;
    std::set<std::uint64_t> m_FaultSectors;  // copied from the fault table at open
    std::uint64_t m_UnreadableSectors = 0;
    int m_LastError = 0;
};

// Total number of zero-filled unreadable sectors of all RawFiles of this process.
std::uint64_t unreadableSectorTotal();

bool pathExists(const std::string& path);
bool removeFile(const std::string& path);  // refuses device nodes and protected scan sources

// Test hook: from now on, every RawFile opened on the file at path behaves as if the given
// sectors (numbers in units of sectorSize bytes) returned EIO. An empty set removes the entry.
// Used to exercise the sector-by-sector retry without a failing disk.
bool setFaultSectors(const std::string& path, std::uint32_t sectorSize, const std::set<std::uint64_t>& sectors);
void clearFaultSectors();

}  // namespace platform
