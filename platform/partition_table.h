// Read-only reader of MBR (with EBR chains) and GPT partition tables.
//
// The parsers work on bytes fetched through a reader callback, so every table can be built in memory
// and fed in by tests and fuzzers; the thin file readers below only add pread. Numbering follows Linux:
// MBR primaries 1-4 by slot, logicals from 5 in chain order; GPT entries by slot index + 1.
// Hostile tables are cut, never followed: EBR chains are walked with a visited set and a cap, GPT
// header and entry-array CRCs are checked, entry size and count are bounded; the backup GPT header is
// used when the primary one is bad.
//
// Threading: stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disk_registry.h"

namespace platform {

struct PartitionEntry {
    int number = 0;
    uint64_t startBytes = 0;
    uint64_t lengthBytes = 0;
    std::string scheme;          // "mbr" or "gpt"
    uint8_t mbrType = 0;
    bool bootable = false;
    bool extendedContainer = false;  // the primary entry holding the EBR chain
    bool logical = false;            // a partition of the EBR chain
    std::string gptTypeGuid;     // lower case, no braces
    std::string gptPartGuid;
    std::string gptName;         // UTF-8, up to the first NUL of the 36 UTF-16 units
    uint64_t gptAttributes = 0;
    uint32_t mbrSignature = 0;   // the disk's, repeated on every entry
    std::string diskGuid;        // the disk's, repeated on every entry
};

struct PartitionTable {
    std::string scheme;          // "mbr" or "gpt"
    uint32_t sectorSize = 512;
    uint32_t mbrSignature = 0;
    std::string diskGuid;
    bool usedBackupGpt = false;  // the primary GPT header or its entries were bad
    std::vector<PartitionEntry> entries;  // in table order
};

// Fills out with the bytes at offset; false when they cannot all be read.
using ByteReader = std::function<bool(uint64_t offset, std::span<uint8_t> out)>;

// Reads the table of a disk of diskBytes bytes with the given logical sector size (512..4096, a
// power of two). nullopt: no recognisable table (or an unreadable one).
std::optional<PartitionTable> readPartitionTable(const ByteReader& read, uint64_t diskBytes,
                                                 uint32_t sectorSize);

// The same over an in-memory image.
std::optional<PartitionTable> readPartitionTable(std::span<const uint8_t> image, uint32_t sectorSize);

// The same over a block device or image file opened read-only. sectorSize 0 asks the device
// (BLKSSZGET); a regular file is tried with 512 and, when no GPT shows there, 4096.
std::optional<PartitionTable> readPartitionTableFromFile(const std::string& path,
                                                         uint32_t sectorSize = 0);

// GUID bytes as stored on disk (first three fields little-endian) to lower-case text.
std::string guidToString(std::span<const uint8_t, 16> bytes);

// The zlib/IEEE CRC-32 used by GPT.
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

// The partitions the kernel exposes for disk (from /sys/class/block/*/partition, start, size, always in
// 512-byte units), with identity and type filled from the disk's own table when it can be read
// (matched by number and start). An extended container keeps the kernel's short length.
std::vector<PartitionEntry> sysfsPartitions(const DiskInfo& disk);

}  // namespace platform
