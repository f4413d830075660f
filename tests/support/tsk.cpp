/*
 * Runs The Sleuth Kit's fls, fsstat, mmls, istat and icat on an image and parses their text into
 * structures that tests compare with the engine's results. Each wrapper builds a shell command
 * from shellQuote'd arguments and an optional -o sector offset, discards standard error, and
 * reports success through *ok. The parsers work line by line and skip lines of the wrong shape
 * instead of failing. nameMatches and pathMatches accept the '^' fls prints for non-ASCII bytes,
 * and any first character of a deleted short name.
 */
#include "tsk.h"

#include "fixtures.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace korvel::test::tsk {
namespace {

// Leading spaces and tabs go, and trailing ones plus '\r' for CRLF output: "  512 (x)\r" gives
// "512 (x)"; blank text gives "".
std::string trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Only the leading digits count: "2048 (1 MB)" gives 2048, while "-", "" or a value too large for
// uint64_t gives nullopt.
std::optional<uint64_t> leadingNumber(const std::string& text) {
    std::string t = trim(text);
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end == t.data())
        return std::nullopt;
    return value;
}

std::string run(const std::string& command, bool* ok) {
    int code = -1;
    std::string out = runCommand(command + " 2>/dev/null", &code);
    if (ok)
        *ok = code == 0;
    return out;
}

// Offset 0 adds no -o at all.
std::string offsetArg(uint64_t sectorOffset) {
    return sectorOffset ? " -o " + std::to_string(sectorOffset) : std::string();
}

// Length in bytes of the UTF-8 sequence starting with this byte (1 for stray bytes).
size_t utf8Length(unsigned char lead) {
    // 0xF0–0xF7 lead four bytes, 0xE0–0xEF three and 0xC0–0xDF two; 0xF8 and above and the
    // continuation bytes 0x80–0xBF count alone.
    if (lead >= 0xF0 && lead < 0xF8)
        return 4;
    if (lead >= 0xE0)
        return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> chars;
    for (size_t i = 0; i < text.size();) {
        // The min stops a sequence cut off at the end from running past the text: a 0xE2 lead with
        // one byte left yields a piece of one byte.
        size_t n = std::min(utf8Length(static_cast<unsigned char>(text[i])), text.size() - i);
        chars.push_back(text.substr(i, n));
        i += n;
    }
    return chars;
}

} // namespace

// "5-128-1" gives "5"; an address without '-' is returned whole.
std::string FlsEntry::inode() const { return address.substr(0, address.find('-')); }

std::vector<FlsEntry> parseFls(const std::string& text) {
    std::vector<FlsEntry> entries;
    std::istringstream in(text);
    std::string line;
    // A line such as "r/r * 12(realloc):\tdir/a.txt" gives type "r/r", deleted, address "12"
    // marked reallocated, and path "dir/a.txt"; lines without ":\t" are skipped.
    while (std::getline(in, line)) {
        size_t tab = line.find(":\t");
        if (tab == std::string::npos)
            continue;
        std::string head = line.substr(0, tab);
        FlsEntry entry;
        entry.path = line.substr(tab + 2);
        std::istringstream words(head);
        words >> entry.type;
        std::string word;
        while (words >> word) {
            if (word == "*")
                entry.deleted = true;
            else
                entry.address = word;
        }
        if (auto realloc = entry.address.find("(realloc)"); realloc != std::string::npos) {
            entry.reallocated = true;
            entry.address.erase(realloc);
        }
        // A three-character type with 'd' on either side, such as "d/d" or "-/d", is a folder.
        entry.directory = entry.type.size() == 3 && (entry.type[0] == 'd' || entry.type[2] == 'd');
        std::string first = entry.path.substr(0, entry.path.find('/'));
        // Only the first path component is tested for '$', so "$Extend/x" is special but "dir/$x"
        // is not.
        entry.special = entry.type == "v/v" || entry.type == "V/V" || first.starts_with("$") ||
                        entry.path.ends_with("(Volume Label Entry)");
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string FsStat::fsType() const {
    auto it = fields.find("File System Type");
    return it == fields.end() ? std::string() : it->second;
}

std::optional<uint64_t> FsStat::number(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? std::nullopt : leadingNumber(it->second);
}

FsStat parseFsstat(const std::string& text) {
    FsStat stat;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(": ");
        // Indented lines, lines starting with '*' and lines with nothing before ": " are skipped;
        // emplace keeps the first value of a repeated key.
        if (colon == std::string::npos || colon == 0 || line.front() == ' ' || line.front() == '*')
            continue;
        stat.fields.emplace(trim(line.substr(0, colon)), trim(line.substr(colon + 2)));
    }
    return stat;
}

std::vector<MmlsRow> parseMmls(const std::string& text) {
    std::vector<MmlsRow> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Rows start with "NNN:" (the row index) and hold slot, start, end, length, description.
        size_t colon = line.find(':');
        // Only digits may come before the first colon, so in "002:  000:000  0000002048 ..." the
        // row index is "002" and the slot "000:000".
        if (colon == std::string::npos || colon == 0 || line.find_first_not_of("0123456789") != colon)
            continue;
        std::istringstream words(line.substr(colon + 1));
        MmlsRow row;
        std::string start, end, length;
        if (!(words >> row.slot >> start >> end >> length))
            continue;
        auto s = leadingNumber(start), e = leadingNumber(end), l = leadingNumber(length);
        if (!s || !e || !l)
            continue;
        row.start = *s;
        row.end = *e;
        row.length = *l;
        std::getline(words, row.description);
        row.description = trim(row.description);
        row.meta = row.slot == "Meta";
        // A slot of only dashes marks unallocated space; the slot cannot be empty because reading
        // it succeeded.
        row.unallocated = row.slot.find_first_not_of('-') == std::string::npos;
        rows.push_back(std::move(row));
    }
    return rows;
}

// After a "Sectors:" line the next line's leading number is returned as is. After a non-resident
// NTFS $DATA line it is a cluster, converted with clusterSize/512: cluster 100 at 4096 bytes gives
// sector 800. A non-numeric next line, or a cluster size of zero or not a multiple of 512, gives
// nullopt.
std::optional<uint64_t> istatFirstSector(const std::string& text, uint64_t clusterSize) {
    std::istringstream in(text);
    std::string line;
    bool sectors = false, ntfsData = false;
    while (std::getline(in, line)) {
        if (sectors || ntfsData) {
            auto value = leadingNumber(line);
            if (!value)
                return std::nullopt;
            if (sectors)
                return *value;
            if (clusterSize == 0 || clusterSize % 512 != 0)
                return std::nullopt;
            return *value * (clusterSize / 512);
        }
        if (line.starts_with("Sectors:"))
            sectors = true;
        else if (line.starts_with("Type: $DATA") && line.find("Non-Resident") != std::string::npos)
            ntfsData = true;
    }
    return std::nullopt;
}

// -r lists recursively and -p prints full paths, the shape parseFls and pathMatches expect.
std::string fls(const std::string& image, uint64_t sectorOffset, bool* ok) {
    return run("fls -r -p" + offsetArg(sectorOffset) + " " + shellQuote(image), ok);
}

std::string fsstat(const std::string& image, uint64_t sectorOffset, bool* ok) {
    return run("fsstat" + offsetArg(sectorOffset) + " " + shellQuote(image), ok);
}

std::string mmls(const std::string& image, bool* ok) { return run("mmls " + shellQuote(image), ok); }

std::string istat(const std::string& image, uint64_t sectorOffset, const std::string& address, bool* ok) {
    return run("istat" + offsetArg(sectorOffset) + " " + shellQuote(image) + " " + shellQuote(address), ok);
}

std::string icat(const std::string& image, uint64_t sectorOffset, const std::string& address, bool* ok) {
    return run("icat" + offsetArg(sectorOffset) + " " + shellQuote(image) + " " + shellQuote(address), ok);
}

// All five tools must be on PATH.
bool available() {
    for (const char* tool : {"fls", "icat", "istat", "fsstat", "mmls"})
        if (!haveProgram(tool))
            return false;
    return true;
}

// Compares fls bytes with the known name's characters, so lengths are counted that way: known
// "CAFÉ.TXT" (É two bytes) and fls "CAF^.TXT" both count 8, and '^' matches the non-ASCII É.
bool nameMatches(const std::string& flsName, const std::string& knownName, bool deletedShortName) {
    if (flsName == knownName)
        return true;
    // fls writes one '^' per byte it cannot print, which for a short name is one OEM character.
    auto known = characters(knownName);
    if (flsName.size() != known.size())
        return false;
    for (size_t i = 0; i < known.size(); ++i) {
        char got = flsName[i];
        if (got == known[i][0] && known[i].size() == 1)
            continue;
        if (got == '^' && static_cast<unsigned char>(known[i][0]) >= 0x80)
            continue;
        // For a deleted short name, position 0 matches whatever it holds.
        if (i == 0 && deletedShortName)
            continue;
        return false;
    }
    return true;
}

// Splits both paths at the last '/', matches the parents first, then the last names.
bool pathMatches(const std::string& flsPath, const std::string& knownPath, bool deleted) {
    size_t a = flsPath.rfind('/'), b = knownPath.rfind('/');
    std::string flsParent = a == std::string::npos ? std::string() : flsPath.substr(0, a);
    std::string knownParent = b == std::string::npos ? std::string() : knownPath.substr(0, b);
    std::string flsName = a == std::string::npos ? flsPath : flsPath.substr(a + 1);
    std::string knownName = b == std::string::npos ? knownPath : knownPath.substr(b + 1);
    // Equal parent strings need no recursion; one empty parent against a non-empty one fails at
    // once. The deleted flag also reaches every parent component, so each folder name's first
    // character is free as well.
    if (flsParent != knownParent) {
        // Parent folders are matched component by component with the same rules.
        if (flsParent.empty() != knownParent.empty() || !pathMatches(flsParent, knownParent, deleted))
            return false;
    }
    return nameMatches(flsName, knownName, deleted);
}

} // namespace korvel::test::tsk
