// Which disks hold a path: path -> mount -> block device -> sysfs, walking partition parents, the
// slaves of dm/md devices and the backing files of loop devices, each of which lies on other disks.
#include "storage_paths.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "disk_registry.h"
#include "mount_table.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 16;  // stacked devices and loop-in-loop nesting deeper than this are not real

const std::set<std::string>& unknownFileSystems() {
    static const std::set<std::string> s = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "virtiofs",
                                            "tmpfs", "ramfs", "overlay", "aufs", "proc", "sysfs",
                                            "devtmpfs", "devpts", "afs", "ceph", "glusterfs"};
    return s;
}

std::string readLine(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

struct Walk {
    std::map<std::string, int> numberBySysName;  // the registry's present disks
    std::set<std::string> visited;
    std::set<int> disks;
    bool unknown = false;
};

bool addPath(Walk& w, const std::string& path, int depth);

// Adds the disk holding the block device named name in /sys/class/block, and everything below it.
void addBlock(Walk& w, const std::string& name, int depth) {
    if (depth > kMaxDepth) {
        w.unknown = true;
        return;
    }
    if (!w.visited.insert(name).second) return;
    const fs::path classDir = fs::path(sysRoot()) / "class" / "block";
    std::error_code ec;
    fs::path dir = fs::canonical(classDir / name, ec);
    if (ec) {
        w.unknown = true;
        return;
    }
    if (fs::exists(dir / "partition", ec)) dir = dir.parent_path();  // a partition lies on its disk
    const std::string disk = dir.filename().string();
    if (disk != name && !w.visited.insert(disk).second) return;

    const auto it = w.numberBySysName.find(disk);
    if (it == w.numberBySysName.end()) {
        w.unknown = true;  // ram, zram, a loop without backing file, or something that vanished
        return;
    }
    w.disks.insert(it->second);
    for (fs::directory_iterator s(dir / "slaves", ec), end; !ec && s != end; s.increment(ec))
        addBlock(w, s->path().filename().string(), depth + 1);
    const std::string backing = readLine(dir / "loop" / "backing_file");
    if (!backing.empty()) {
        std::string file = backing;
        const std::string deleted = " (deleted)";
        if (file.size() > deleted.size() && file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0)
            file.resize(file.size() - deleted.size());
        if (!addPath(w, file, depth + 1)) w.unknown = true;
    }
}

bool addDevice(Walk& w, uint64_t rdev, int depth) {
    std::error_code ec;
    const fs::path link = fs::path(sysRoot()) / "dev" / "block" /
                          (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
    const fs::path dir = fs::canonical(link, ec);
    if (ec) return false;
    addBlock(w, dir.filename().string(), depth);
    return true;
}

bool addPath(Walk& w, const std::string& path, int depth) {
    if (depth > kMaxDepth) return false;
    // A path that does not exist yet will be created on the file system of its deepest existing ancestor.
    fs::path p = canonicalPath(path);
    if (p.empty()) return false;
    struct stat st {};
    while (::stat(p.c_str(), &st) != 0) {
        if (p == p.root_path() || p.parent_path() == p) return false;
        p = p.parent_path();
    }
    const std::string canon = p.string();
    if (S_ISBLK(st.st_mode)) return addDevice(w, st.st_rdev, depth);  // a device path names its disk
    const auto m = mountContaining(canon);
    if (!m || unknownFileSystems().count(m->fsType)) return false;
    if (major(m->device) != 0) return addDevice(w, m->device, depth);
    // Anonymous device numbers (fuseblk, btrfs): only a block-device source tells the disk.
    if (m->source.empty() || m->source[0] != '/') return false;
    struct stat sst {};
    if (::stat(m->source.c_str(), &sst) != 0 || !S_ISBLK(sst.st_mode)) return false;
    return addDevice(w, sst.st_rdev, depth);
}

}  // namespace

bool isDevicePath(const std::string& path) {
    if (path.empty()) return false;
    const std::string canon = canonicalPath(path);
    if (canon == "/dev" || canon.rfind("/dev/", 0) == 0) return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) return true;
    return false;
}

std::string canonicalPath(const std::string& path) {
    if (path.empty()) return {};
    std::error_code ec;
    fs::path abs = fs::absolute(fs::path(path), ec);
    if (ec) return {};
    // weakly_canonical resolves the existing head and normalises the rest lexically.
    fs::path c = fs::weakly_canonical(abs, ec);
    if (ec) return {};
    std::string s = c.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::optional<std::vector<int>> disksHoldingPath(const std::string& path) {
    Walk w;
    for (const auto& d : enumerateDisks()) w.numberBySysName[d.sysName] = d.number;
    if (!addPath(w, path, 0) || w.unknown || w.disks.empty()) return std::nullopt;
    return std::vector<int>(w.disks.begin(), w.disks.end());
}

bool isReadOnlyMount(const std::string& path) {
    // The deepest existing ancestor tells for a path that does not exist yet.
    fs::path p = canonicalPath(path);
    std::error_code ec;
    while (!p.empty() && !fs::exists(p, ec) && p != p.root_path()) p = p.parent_path();
    if (p.empty()) return false;
    struct statvfs sv {};
    if (::statvfs(p.c_str(), &sv) == 0 && (sv.f_flag & ST_RDONLY)) return true;
    const auto m = mountContaining(p.string());
    return m && m->readOnly;
}

bool pathsEqual(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return a == b;
    return canonicalPath(a) == canonicalPath(b);
}

std::string truncateUtf8(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // text[maxBytes] is the first byte left out. Find the start of the character it belongs to (at most
    // three bytes back) and drop that character when it does not fit whole.
    size_t lead = maxBytes;
    while (lead > 0 && maxBytes - lead < 3 && (byte(lead) & 0xC0) == 0x80) --lead;
    const unsigned char b = byte(lead);
    const size_t length = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    const size_t cut = (b >= 0xC0 && b < 0xF8 && lead + length > maxBytes) ? lead : maxBytes;
    return text.substr(0, cut);
}

std::string appendWithinLimit(const std::string& base, const std::string& suffix, std::size_t maxBytes) {
    if (suffix.size() >= maxBytes) return truncateUtf8(suffix, maxBytes);
    return truncateUtf8(base, maxBytes - suffix.size()) + suffix;
}

}  // namespace platform
