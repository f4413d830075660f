// Mount table from /proc/self/mountinfo:
//   id parent major:minor root mountpoint options [optional fields...] - fstype source superoptions
#include "mount_table.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Undoes the kernel's octal escapes (\040 space, \011 tab, \012 newline, \134 backslash).
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape needs three more characters after the backslash, and its first digit is
        // limited to 0-3 so the value fits in a byte: \040 gives 0*64 + 4*8 + 0 = 32, a space.
        // Anything else is copied as it is.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Matches whole comma-separated items only: "ro" is found in "rw,ro" but not in
// "errors=remount-ro".
bool hasOption(std::string_view options, std::string_view name) {
    size_t pos = 0;
    // Using <= lets the last item after a trailing comma be checked; an empty options string is
    // one empty item.
    while (pos <= options.size()) {
        size_t comma = options.find(',', pos);
        if (comma == std::string_view::npos) comma = options.size();
        if (options.substr(pos, comma - pos) == name) return true;
        pos = comma + 1;
    }
    return false;
}

// Runs of spaces are skipped, so no empty fields appear; spaces inside paths are escaped as \040
// and do not split.
std::vector<std::string_view> splitSpaces(std::string_view line) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        if (pos >= line.size()) break;
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        out.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

bool isPrefixPath(const std::string& prefix, const std::string& path) {
    // "/" contains every absolute path; otherwise the match must end at a '/' boundary, so /mnt/a
    // contains /mnt/a/x but not /mnt/ab.
    if (prefix == "/") return !path.empty() && path[0] == '/';
    return path == prefix || (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                              path[prefix.size()] == '/');
}

}  // namespace

uint64_t makeDeviceNumber(uint32_t major, uint32_t minor) { return makedev(major, minor); }
uint32_t deviceMajor(uint64_t device) { return major(device); }
uint32_t deviceMinor(uint64_t device) { return minor(device); }

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        const auto f = splitSpaces(text.substr(pos, nl - pos));
        pos = nl + 1;
        // The optional fields after the sixth vary in number, so the "-" separator is searched for
        // from index 6 onward.
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        if (f.size() < 6 || dash + 2 >= f.size()) continue;  // needs fstype and source after "-"
        const std::string_view dev = f[2];
        const size_t colon = dev.find(':');
        if (colon == std::string_view::npos) continue;
        uint32_t maj = 0, min = 0;
        // A non-numeric major or minor makes stoul throw; only that line is skipped, not the whole
        // parse.
        try {
            maj = static_cast<uint32_t>(std::stoul(std::string(dev.substr(0, colon))));
            min = static_cast<uint32_t>(std::stoul(std::string(dev.substr(colon + 1))));
        } catch (...) {
            continue;
        }
        MountEntry e;
        e.device = makeDeviceNumber(maj, min);
        e.root = unescape(f[3]);
        e.mountPoint = unescape(f[4]);
        e.fsType = unescape(f[dash + 1]);
        e.source = unescape(f[dash + 2]);
        // Superoptions may be absent; an empty view then matches no option.
        const std::string_view super = dash + 3 < f.size() ? f[dash + 3] : std::string_view{};
        // A mount counts as read-only if either its per-mount options or its superblock options
        // contain ro.
        e.readOnly = hasOption(f[5], "ro") || hasOption(super, "ro");
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<MountEntry> mountTable() {
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    // An unreadable mountinfo gives an empty table, so the lookups below then return nullopt.
    if (!in) return {};
    std::stringstream ss;
    ss << in.rdbuf();
    return parseMountInfo(ss.str());
}

// Accepts only a path resolving to a block device. A matching entry that mounts the device's root
// "/" wins over matches that mount a subdirectory.
std::optional<MountEntry> mountOf(const std::string& devicePath) {
    std::error_code ec;
    const fs::path canon = fs::canonical(devicePath, ec);
    if (ec) return std::nullopt;
    struct stat st {};
    if (::stat(canon.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    std::optional<MountEntry> found;
    for (auto& e : mountTable()) {
        bool match = e.device == st.st_rdev;
        // Major 0 is where anonymous device numbers come from, so only then is the source path
        // compared.
        if (!match && major(e.device) == 0 && !e.source.empty() && e.source[0] == '/') {
            // fuseblk and friends: the anonymous number says nothing; the source names the device.
            struct stat sst {};
            match = ::stat(e.source.c_str(), &sst) == 0 && S_ISBLK(sst.st_mode) && sst.st_rdev == st.st_rdev;
        }
        if (!match) continue;
        // An entry mounting the whole device returns at once; otherwise the first match seen is
        // kept.
        if (e.root == "/") return e;
        if (!found) found = e;
    }
    return found;
}

// Picks the deepest mount point that prefixes the canonical path. When stat succeeds, an entry
// whose device equals the file's st_dev beats a prefix-only match. For /a/b/f under mounts / and
// /a/b, the result is /a/b.
std::optional<MountEntry> mountContaining(const std::string& path) {
    std::error_code ec;
    const fs::path canon = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    const std::string p = canon.string();
    struct stat st {};
    const bool haveDev = ::stat(p.c_str(), &st) == 0;
    std::optional<MountEntry> byDev, byPrefix;
    for (auto& e : mountTable()) {
        if (!isPrefixPath(e.mountPoint, p)) continue;
        // Later entries with an equal or longer mount point over-mount earlier ones.
        if (!byPrefix || e.mountPoint.size() >= byPrefix->mountPoint.size()) byPrefix = e;
        if (haveDev && e.device == st.st_dev && (!byDev || e.mountPoint.size() >= byDev->mountPoint.size()))
            byDev = e;
    }
    // Falls back to the longest prefix when no entry's device matches or stat failed.
    return byDev ? byDev : byPrefix;
}

// Only the root mount counts as a system volume.
bool isSystemVolume(const MountEntry& entry) { return entry.mountPoint == "/"; }

}  // namespace platform
