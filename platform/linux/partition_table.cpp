// MBR/EBR/GPT reader. Every on-disk field is read through the bounded getters below; offsets and
// lengths from the table are checked before they are multiplied or added.
#include "partition_table.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace platform {
namespace {

namespace fs = std::filesystem;

// The four 16-byte partition entries start here, after the boot code and the disk signature at
// byte 440.
constexpr size_t kMbrEntryOffset = 446;
constexpr int kMaxEbrVisits = 100;            // the kernel gives up after as many extended tables
constexpr uint32_t kMaxGptEntries = 65536;    // far above any real table (128 is usual)
// Caps the entry array at 1 MiB, so no header can make readGptAt allocate or read more than that.
constexpr uint64_t kMaxGptArrayBytes = 1u << 20;

// Out-of-range reads give 0 instead of touching memory past the span; off > size is tested first
// so that size - off cannot wrap.
uint16_t le16(std::span<const uint8_t> b, size_t off) {
    if (off > b.size() || b.size() - off < 2) return 0;
    return static_cast<uint16_t>(b[off] | b[off + 1] << 8);
}
uint32_t le32(std::span<const uint8_t> b, size_t off) {
    if (off > b.size() || b.size() - off < 4) return 0;
    return static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 |
           static_cast<uint32_t>(b[off + 2]) << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}
// Two bounded 32-bit reads; if only the low half fits, the high half reads as 0.
uint64_t le64(std::span<const uint8_t> b, size_t off) {
    return static_cast<uint64_t>(le32(b, off)) | static_cast<uint64_t>(le32(b, off + 4)) << 32;
}

// These return false when the product or sum does not fit in 64 bits; out is used only after true.
bool mulOk(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool addOk(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

// Extended-partition types: a slot with one of them points at an EBR chain instead of holding
// data.
bool isExtendedType(uint8_t t) { return t == 0x05 || t == 0x0F || t == 0x85; }

// One decoded 16-byte entry: boot flag, type byte, and start and length in sectors.
struct MbrSlot {
    uint8_t boot = 0;
    uint8_t type = 0;
    uint32_t start = 0;
    uint32_t count = 0;
};

// Callers pass whole sectors of at least 512 bytes (see validSectorSize); the last entry ends at
// byte 510, just before the signature.
std::array<MbrSlot, 4> slotsOf(std::span<const uint8_t> sector) {
    std::array<MbrSlot, 4> s{};
    for (size_t i = 0; i < 4; ++i) {
        const size_t o = kMbrEntryOffset + 16 * i;
        s[i] = {sector[o], sector[o + 4], le32(sector, o + 8), le32(sector, o + 12)};
    }
    return s;
}

// The 55 AA signature at bytes 510-511, required of the MBR and of every EBR in a chain.
bool hasBootSignature(std::span<const uint8_t> sector) {
    return sector.size() >= 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

// Encodes one code point in 1 to 4 bytes: U+00E9 becomes C3 A9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16LE up to the first NUL; unpaired surrogates become U+FFFD.
std::string utf16leToUtf8(std::span<const uint8_t> b, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        // le16 returns 0 past the span's end, which stops the walk just like a NUL.
        const uint32_t u = le16(b, 2 * i);
        if (u == 0) break;
        // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const uint32_t lo = le16(b, 2 * (i + 1));
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

// Adds a partition the way the kernel does: a start beyond the disk is dropped, an end beyond it cut.
// lba and count are in sectors.
bool makeRange(uint64_t lba, uint64_t count, uint32_t ss, uint64_t diskBytes, uint64_t& start, uint64_t& len) {
    // A zero-length entry is no partition.
    if (count == 0) return false;
    if (!mulOk(lba, ss, start) || !mulOk(count, ss, len)) return false;
    // A diskBytes of 0 means the size is unknown and nothing is clipped. With 512-byte sectors on
    // a 1 MiB disk, lba 2000 and count 100 give start 1024000 and len 51200, which is cut to
    // 24576.
    if (diskBytes != 0) {
        if (start >= diskBytes) return false;
        if (len > diskBytes - start) len = diskBytes - start;
    }
    return true;
}

// ---- MBR ----------------------------------------------------------------------------------------

std::optional<PartitionTable> readMbr(const ByteReader& read, std::span<const uint8_t> mbr, uint64_t diskBytes,
                                      uint32_t ss) {
    // Primaries take numbers 1-4 by slot position; logicals are numbered from 5 in chain order.
    PartitionTable t;
    t.scheme = "mbr";
    t.sectorSize = ss;
    t.mbrSignature = le32(mbr, 440);
    const auto slots = slotsOf(mbr);
    std::vector<uint8_t> ebr(ss);
    int nextLogical = 5;
    for (int i = 0; i < 4; ++i) {
        const MbrSlot& s = slots[i];
        // Empty slots keep their number, so a table using only slot 3 yields partition 3 alone.
        if (s.type == 0 || s.count == 0) continue;
        PartitionEntry e;
        e.number = i + 1;
        e.scheme = "mbr";
        e.mbrType = s.type;
        e.bootable = s.boot == 0x80;
        e.mbrSignature = t.mbrSignature;
        if (!makeRange(s.start, s.count, ss, diskBytes, e.startBytes, e.lengthBytes)) continue;
        // The extended container itself is listed too, marked so that callers can tell it from
        // data partitions.
        e.extendedContainer = isExtendedType(s.type);
        t.entries.push_back(e);
    }
    // Logicals follow all primaries, as the kernel numbers and lists them.
    for (int i = 0; i < 4; ++i) {
        const MbrSlot& s = slots[i];
        // Each extended primary starts its own chain walk.
        if (s.count == 0 || !isExtendedType(s.type)) continue;
        // Only checks that the extended partition starts on the disk; the computed range is not
        // used.
        if (uint64_t start = 0, len = 0; !makeRange(s.start, s.count, ss, diskBytes, start, len)) continue;

        // Walk the EBR chain. Each EBR: data entries relative to the EBR itself, one link entry relative
        // to the start of the primary extended partition.
        const uint64_t extFirst = s.start, extSize = s.count;
        // thisSector and thisSize are the current EBR's sector and its extent, which bound entries
        // 3 and 4 below.
        uint64_t thisSector = extFirst, thisSize = extSize;
        std::set<uint64_t> visited;
        for (int visits = 0; visits < kMaxEbrVisits; ++visits) {
            if (!visited.insert(thisSector).second) break;  // a chain that loops back
            uint64_t off = 0;
            // The whole EBR sector must lie on the disk, so off may be at most diskBytes - ss; min
            // keeps that subtraction from wrapping.
            if (!mulOk(thisSector, ss, off) || (diskBytes && off > diskBytes - std::min<uint64_t>(diskBytes, ss)))
                break;
            if (!read(off, std::span<uint8_t>(ebr))) break;
            if (!hasBootSignature(ebr)) break;
            const auto ls = slotsOf(ebr);
            for (int j = 0; j < 4; ++j) {
                const MbrSlot& l = ls[j];
                // A nested extended entry is a link to the next EBR, handled below, not a
                // partition.
                if (l.count == 0 || l.type == 0 || isExtendedType(l.type)) continue;
                // Entries 3 and 4 of an EBR often hold garbage: keep them only when they fit.
                if (j >= 2 && (uint64_t{l.start} + l.count > thisSize)) continue;
                PartitionEntry le;
                le.scheme = "mbr";
                le.mbrType = l.type;
                le.bootable = l.boot == 0x80;
                le.logical = true;
                le.mbrSignature = t.mbrSignature;
                le.number = nextLogical++;  // the kernel spends the number even on a partition it drops
                // Data entries are relative to the current EBR, hence thisSector + l.start.
                if (!makeRange(thisSector + l.start, l.count, ss, diskBytes, le.startBytes, le.lengthBytes)) continue;
                t.entries.push_back(le);
            }
            bool linked = false;
            for (int j = 0; j < 4; ++j) {
                const MbrSlot& l = ls[j];
                if (l.count == 0 || !isExtendedType(l.type)) continue;
                // Links are relative to the first EBR: for extFirst 2048 and a link start of 4096,
                // the next EBR is read at sector 6144.
                thisSector = extFirst + l.start;
                thisSize = l.count;
                linked = true;
                break;
            }
            // An EBR without a link ends the chain normally.
            if (!linked) break;
        }
    }
    return t;
}

// ---- GPT ----------------------------------------------------------------------------------------

struct GptHeader {
    // LBAs as stored in the header; count and entrySize describe the entry array found at
    // entriesLba.
    uint64_t myLba = 0, altLba = 0, firstUsable = 0, lastUsable = 0, entriesLba = 0;
    uint32_t count = 0, entrySize = 0, entriesCrc = 0;
    std::string diskGuid;
};

// Any failed check yields nullopt, which lets the caller fall back to the backup header.
std::optional<GptHeader> parseGptHeader(std::span<const uint8_t> sector, uint64_t expectLba, uint64_t diskSectors) {
    if (sector.size() < 92 || std::memcmp(sector.data(), "EFI PART", 8) != 0) return std::nullopt;
    const uint32_t hsize = le32(sector, 12);
    // The header size is at least 92 bytes and no more than the sector, so the CRC copy below
    // stays in bounds.
    if (hsize < 92 || hsize > sector.size()) return std::nullopt;
    std::vector<uint8_t> copy(sector.begin(), sector.begin() + hsize);
    // The CRC is computed with its own field, bytes 16-19, zeroed.
    std::memset(copy.data() + 16, 0, 4);
    if (crc32(copy) != le32(sector, 16)) return std::nullopt;
    GptHeader h;
    h.myLba = le64(sector, 24);
    h.altLba = le64(sector, 32);
    h.firstUsable = le64(sector, 40);
    h.lastUsable = le64(sector, 48);
    h.diskGuid = guidToString(sector.subspan(56).first<16>());
    h.entriesLba = le64(sector, 72);
    h.count = le32(sector, 80);
    h.entrySize = le32(sector, 84);
    h.entriesCrc = le32(sector, 88);
    // A header must sit at the LBA it names; a primary copy read at the backup position fails
    // here.
    if (h.myLba != expectLba) return std::nullopt;
    // With kMaxGptArrayBytes, 128 entries of 128 bytes (16 KiB) pass the next check, while 65536
    // entries of 128 bytes (8 MiB) are rejected.
    if (h.entrySize < 128 || h.entrySize % 8 != 0 || h.count == 0 || h.count > kMaxGptEntries) return std::nullopt;
    if (uint64_t{h.count} * h.entrySize > kMaxGptArrayBytes) return std::nullopt;
    // The usable range and the array start must both lie inside the disk.
    if (h.firstUsable > h.lastUsable || h.lastUsable >= diskSectors || h.entriesLba >= diskSectors)
        return std::nullopt;
    return h;
}

std::optional<PartitionTable> readGptAt(const ByteReader& read, uint64_t lba, uint64_t diskBytes, uint32_t ss,
                                        uint32_t mbrSignature) {
    // Trailing bytes beyond the last whole sector are ignored.
    const uint64_t diskSectors = diskBytes / ss;
    std::vector<uint8_t> sector(ss);
    uint64_t off = 0;
    if (lba >= diskSectors || !mulOk(lba, ss, off) || !read(off, std::span<uint8_t>(sector))) return std::nullopt;
    const auto h = parseGptHeader(sector, lba, diskSectors);
    if (!h) return std::nullopt;
    const uint64_t arrayBytes = uint64_t{h->count} * h->entrySize;  // bounded by the header check
    uint64_t arrayOff = 0, arrayEnd = 0;
    // The array must end on the disk; the checks guard against overflow because entriesLba comes
    // from the disk.
    if (!mulOk(h->entriesLba, ss, arrayOff) || !addOk(arrayOff, arrayBytes, arrayEnd) || arrayEnd > diskBytes)
        return std::nullopt;
    std::vector<uint8_t> array(arrayBytes);
    if (!read(arrayOff, std::span<uint8_t>(array))) return std::nullopt;
    // A CRC mismatch rejects the whole table, not single entries.
    if (crc32(array) != h->entriesCrc) return std::nullopt;

    PartitionTable t;
    t.scheme = "gpt";
    t.sectorSize = ss;
    t.diskGuid = h->diskGuid;
    t.mbrSignature = mbrSignature;
    static constexpr std::array<uint8_t, 16> kZero{};
    for (uint32_t i = 0; i < h->count; ++i) {
        const auto ent = std::span<const uint8_t>(array).subspan(size_t{i} * h->entrySize, h->entrySize);
        if (std::memcmp(ent.data(), kZero.data(), 16) == 0) continue;  // unused slot
        const uint64_t first = le64(ent, 32), last = le64(ent, 40);
        // The kernel skips entries outside the usable area or ending before they start.
        if (first > last || first < h->firstUsable || last > h->lastUsable) continue;
        PartitionEntry e;
        // Numbers follow the slot index, so unused or skipped slots leave gaps.
        e.number = static_cast<int>(i) + 1;
        e.scheme = "gpt";
        e.gptTypeGuid = guidToString(ent.first<16>());
        e.gptPartGuid = guidToString(ent.subspan(16).first<16>());
        e.gptAttributes = le64(ent, 48);
        // The name field holds 36 UTF-16 units (72 bytes) starting at entry offset 56.
        e.gptName = utf16leToUtf8(ent.subspan(56), 36);
        e.diskGuid = t.diskGuid;
        e.mbrSignature = mbrSignature;
        // last is inclusive: first 2048 and last 4095 give 2048 sectors, 1 MiB at 512 bytes.
        if (!makeRange(first, last - first + 1, ss, diskBytes, e.startBytes, e.lengthBytes)) continue;
        t.entries.push_back(std::move(e));
    }
    return t;
}

// Only 512, 1024, 2048 or 4096 pass.
bool validSectorSize(uint32_t ss) { return ss >= 512 && ss <= 4096 && (ss & (ss - 1)) == 0; }

}  // namespace

// The first three groups are stored little-endian, so order reverses bytes 0-3, 4-5 and 6-7, and
// the last eight print as stored. The dashes give groups of 8-4-4-4-12 hex digits.
std::string guidToString(std::span<const uint8_t, 16> b) {
    static const char* hex = "0123456789abcdef";
    static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string s;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(hex[b[order[i]] >> 4]);
        s.push_back(hex[b[order[i]] & 15]);
    }
    return s;
}

// Standard reflected CRC-32 (polynomial 0xEDB88320) with inversion before and after; passing a
// previous result as crc continues the sum over further bytes.
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc) {
    // The table is built once, on the first call.
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::optional<PartitionTable> readPartitionTable(const ByteReader& read, uint64_t diskBytes, uint32_t ss) {
    // Rejects an unsupported sector size or a disk smaller than one sector.
    if (!validSectorSize(ss) || diskBytes < ss) return std::nullopt;
    std::vector<uint8_t> mbr(ss);
    if (!read(0, std::span<uint8_t>(mbr)) || !hasBootSignature(mbr)) return std::nullopt;
    const auto slots = slotsOf(mbr);
    bool protective = false;
    for (const auto& s : slots) {
        // A boot sector of a file system is not a partition table (its bytes there are code).
        if (s.boot != 0 && s.boot != 0x80) return std::nullopt;
        // Type 0xEE marks a protective MBR, which sends the read to the GPT first.
        if (s.type == 0xEE) protective = true;
    }
    // A file system's boot sector also ends in 55 AA; with no entry at all it is not a partition table.
    const bool noEntries = std::all_of(slots.begin(), slots.end(), [](const MbrSlot& s) { return s.type == 0; });
    // A file system's boot sector stores bytes per sector at offset 11. A jump opcode at byte 0
    // (EB or E9), a power-of-two value there from 512 to 4096, and no slot entries together mark a
    // file system, not a table.
    const uint16_t bps = le16(mbr, 11);
    if (noEntries && (mbr[0] == 0xEB || mbr[0] == 0xE9) && bps >= 512 && bps <= 4096 && (bps & (bps - 1)) == 0)
        return std::nullopt;
    if (protective) {
        const uint32_t sig = le32(mbr, 440);
        // The primary GPT at LBA 1 is tried first, then the backup at the disk's last LBA.
        if (auto t = readGptAt(read, 1, diskBytes, ss, sig)) return t;
        const uint64_t lastLba = diskBytes / ss - 1;
        if (auto t = readGptAt(read, lastLba, diskBytes, ss, sig)) {
            t->usedBackupGpt = true;
            return t;
        }
    }
    // Without a valid GPT, even a protective MBR is read as MBR and lists its 0xEE entry.
    return readMbr(read, mbr, diskBytes, ss);
}

std::optional<PartitionTable> readPartitionTable(std::span<const uint8_t> image, uint32_t ss) {
    // The reader refuses any range not wholly inside the image, so no table offset can read past
    // it.
    const ByteReader reader = [image](uint64_t off, std::span<uint8_t> out) {
        if (off > image.size() || image.size() - off < out.size()) return false;
        std::memcpy(out.data(), image.data() + off, out.size());
        return true;
    };
    return readPartitionTable(reader, image.size(), ss);
}

std::optional<PartitionTable> readPartitionTableFromFile(const std::string& path, uint32_t sectorSize) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    uint64_t size = 0;
    uint32_t ss = sectorSize;
    bool isFile = false;
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        int lss = 0;
        // A failed size query leaves size 0, which readPartitionTable then rejects.
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = bytes;
        // An explicit sectorSize wins; otherwise a block device reports its logical sector size.
        if (ss == 0 && ::ioctl(fd, BLKSSZGET, &lss) == 0 && lss > 0) ss = static_cast<uint32_t>(lss);
    } else if (S_ISREG(st.st_mode)) {
        size = static_cast<uint64_t>(st.st_size);
        isFile = true;
    }
    const ByteReader reader = [fd, size](uint64_t off, std::span<uint8_t> out) {
        // Offsets beyond INT64_MAX would not fit in off_t.
        if (off > size || size - off < out.size() || off > static_cast<uint64_t>(INT64_MAX)) return false;
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(off + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    };
    std::optional<PartitionTable> t;
    // ss stays 0 for a block device whose query failed or for a file that is neither block device
    // nor regular file, and the result is nullopt.
    if (ss != 0) {
        t = readPartitionTable(reader, size, ss);
    } else if (isFile) {
        t = readPartitionTable(reader, size, 512);
        if (!t || t->scheme != "gpt") {
            auto t4 = readPartitionTable(reader, size, 4096);
            if (t4 && t4->scheme == "gpt") t = std::move(t4);
        }
    }
    ::close(fd);
    return t;
}

// Lists the partitions the kernel exposes in sysfs, then fills each from the on-disk table where
// number and start agree.
std::vector<PartitionEntry> sysfsPartitions(const DiskInfo& disk) {
    std::vector<PartitionEntry> out;
    if (disk.sysName.empty()) return out;
    const fs::path diskDir = fs::path(sysRoot()) / "block" / disk.sysName;
    auto readText = [](const fs::path& p) {
        std::ifstream in(p);
        std::string s;
        std::getline(in, s);
        return s;
    };
    auto readNum = [&](const fs::path& p) -> std::optional<uint64_t> {
        const std::string s = readText(p);
        // At most 19 digits, so stoull cannot overflow.
        if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        return std::stoull(s);
    };
    std::error_code ec;
    // An error ends the walk with what was found so far; subdirectories lacking these files are
    // skipped.
    for (fs::directory_iterator it(diskDir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        const auto number = readNum(dir / "partition");
        const auto start = readNum(dir / "start");
        const auto size = readNum(dir / "size");
        if (!number || !start || !size || *number == 0 || *number > INT32_MAX) continue;
        // sysfs gives start and size in 512-byte units whatever the disk's sector size, hence the
        // fixed 512 and the overflow guard.
        if (*start > UINT64_MAX / 512 || *size > UINT64_MAX / 512) continue;
        PartitionEntry e;
        e.number = static_cast<int>(*number);
        e.startBytes = *start * 512;
        e.lengthBytes = *size * 512;
        out.push_back(e);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
    if (out.empty()) return out;

    // The disk's table is read only once, for all entries.
    const auto table = readPartitionTableFromFile(disk.devicePath, disk.logicalSectorSize);
    for (auto& e : out) {
        if (!table) break;
        for (const auto& t : table->entries) {
            // Number and start must both agree, so an entry where the table and the kernel differ
            // keeps its sysfs values.
            if (t.number != e.number || t.startBytes != e.startBytes) continue;
            const uint64_t len = e.lengthBytes;
            e = t;
            if (t.extendedContainer) e.lengthBytes = len;  // the kernel exposes only its first sectors
            break;
        }
        // Entries left unmatched still get the disk-wide scheme, signature and GUID.
        if (e.scheme.empty()) {
            e.scheme = table->scheme;
            e.mbrSignature = table->mbrSignature;
            e.diskGuid = table->diskGuid;
        }
    }
    return out;
}

}  // namespace platform
