// Parsers of The Sleuth Kit's text output (fls -r -p, fsstat, mmls, istat) and thin runners, so tests
// can compare what the engine finds with an independent reading of the same image.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel::test::tsk {

// One fls line, such as "r/r * 590:\tDocuments/Deleted Report.dat" or "-/d * 69-144-2:\tOld".
struct FlsEntry {
    std::string type;                 // "r/r", "d/d", "-/r", "v/v", ...
    std::string address;              // metadata address as printed ("590", "85-128-2")
    std::string path;
    bool deleted = false;             // marked "*"
    bool reallocated = false;         // "(realloc)"
    bool directory = false;           // either type letter is 'd'
    // The file system's own metadata files ($MFT, $FAT1, $OrphanFiles, the volume label entry...).
    bool special = false;
    // The metadata address without attribute type and id ("85" of "85-128-2").
    std::string inode() const;
};

std::vector<FlsEntry> parseFls(const std::string& text);

// "Key: Value" lines of fsstat; the first of each key wins.
struct FsStat {
    std::map<std::string, std::string> fields;
    std::string fsType() const;                   // "File System Type"
    std::optional<uint64_t> number(const std::string& key) const;
};

FsStat parseFsstat(const std::string& text);

// One mmls row: "002:  000:000   0000002048   0000010239   0000008192   DOS FAT16 (0x06)".
struct MmlsRow {
    std::string slot;                 // "000:000", "000", "Meta" or "-------"
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t length = 0;
    std::string description;
    bool meta = false;
    bool unallocated = false;
};

std::vector<MmlsRow> parseMmls(const std::string& text);

// The first data sector that istat lists for a FAT or exFAT file ("Sectors:" block), or the first
// cluster of a non-resident NTFS $DATA attribute scaled to 512-byte sectors with clusterSize.
std::optional<uint64_t> istatFirstSector(const std::string& text, uint64_t clusterSize);

// Runners: sectorOffset is the volume's start in 512-byte sectors ("-o"). They return the tool's
// standard output; *ok is false when it exited with an error.
std::string fls(const std::string& image, uint64_t sectorOffset, bool* ok = nullptr);
std::string fsstat(const std::string& image, uint64_t sectorOffset, bool* ok = nullptr);
std::string mmls(const std::string& image, bool* ok = nullptr);
std::string istat(const std::string& image, uint64_t sectorOffset, const std::string& address, bool* ok = nullptr);
// The bytes of one file (binary).
std::string icat(const std::string& image, uint64_t sectorOffset, const std::string& address, bool* ok = nullptr);

// True when fls, icat, istat, fsstat and mmls are all on PATH.
bool available();

// Whether a name printed by fls stands for a name we know. fls prints each byte of a short (8.3)
// name that is not ASCII as '^', which stands for one non-ASCII character here; with
// deletedShortName, the first character may differ too (a deleted FAT entry loses it).
bool nameMatches(const std::string& flsName, const std::string& knownName, bool deletedShortName = false);
// The same over whole "/"-separated paths (the rules apply to the last component).
bool pathMatches(const std::string& flsPath, const std::string& knownPath, bool deleted = false);

} // namespace korvel::test::tsk
