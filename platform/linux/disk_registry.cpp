// Disk register over sysfs. Numbers are kept in a map from (device path, identity) to number; an entry
// stays in the map after its device disappears, so the number is never handed to another device.
#include "disk_registry.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Strips spaces, tabs and line ends at both ends; input that is all whitespace gives an empty
// string.
std::string trim(std::string s) {
    const char* ws = " \t\r\n";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// A sysfs attribute, trimmed; empty when missing. Attributes are small; cap the read anyway.
std::string readAttr(const fs::path& p) {
    // Reads at most 4096 bytes, so a longer file is cut at that point before trimming.
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    std::string s(4096, '\0');
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    s.resize(static_cast<size_t>(in.gcount()));
    return trim(s);
}

std::optional<uint64_t> readNumber(const fs::path& p) {
    const std::string s = readAttr(p);
    // Accepts only decimal digits, at most 19 of them. Nineteen digits stay below 10^19, which is
    // under UINT64_MAX, so strtoull cannot overflow.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 19)
        return std::nullopt;
    return std::strtoull(s.c_str(), nullptr, 10);
}

// "8:0" gives makedev(8, 0); any other form gives 0. diskNumberOf never matches a device number of
// 0, because it requires a nonzero rdev.
uint64_t parseDev(const std::string& text) {
    unsigned maj = 0, min = 0;
    char colon = 0;
    std::istringstream in(text);
    if (in >> maj >> colon >> min && colon == ':') return makedev(maj, min);
    return 0;
}

// numbers only grows and next only increases, so a number is never reused. present holds the disks
// found by the latest refresh.
struct Registry {
    std::mutex mutex;
    std::string root = "/sys";
    std::map<std::pair<std::string, std::string>, int> numbers;  // (devicePath, identity) -> number
    int next = 0;
    std::vector<DiskInfo> present;
};

Registry& registry() {
    static Registry r;
    return r;
}

// What distinguishes this device from another that later appears at the same path.
std::string identityOf(const fs::path& dir, const DiskInfo& d) {
    if (!d.backingFile.empty()) {
        return "loop:" + d.backingFile + ":" + readAttr(dir / "loop" / "offset") + ":" +
               readAttr(dir / "loop" / "sizelimit");
    }
    for (const char* attr : {"device/wwid", "wwid", "device/serial", "serial"}) {
        const std::string v = readAttr(dir / attr);
        if (!v.empty()) return std::string("id:") + v;
    }
    return "model:" + d.model + ":" + std::to_string(d.sizeBytes);
}

std::optional<DiskInfo> readDisk(const fs::path& dir, const std::string& name) {
    if (name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0) return std::nullopt;
    std::error_code ec;
    if (fs::exists(dir / "partition", ec)) return std::nullopt;
    const auto sectors = readNumber(dir / "size");
    // size counts 512-byte units whatever the logical sector size is. The cap keeps the
    // multiplication by 512 from overflowing.
    if (!sectors || *sectors == 0 || *sectors > UINT64_MAX / 512) return std::nullopt;
    DiskInfo d;
    d.sysName = name;
    std::string devName = name;
    std::replace(devName.begin(), devName.end(), '!', '/');  // cciss!c0d0 -> /dev/cciss/c0d0
    d.devicePath = "/dev/" + devName;
    d.sizeBytes = *sectors * 512;
    if (name.rfind("loop", 0) == 0) {
        d.backingFile = readAttr(dir / "loop" / "backing_file");
        // A loop device without a backing file is unbound and does not count.
        if (d.backingFile.empty()) return std::nullopt;
    }
    const auto lss = readNumber(dir / "queue" / "logical_block_size");
    const auto pss = readNumber(dir / "queue" / "physical_block_size");
    // Out-of-range values keep the 512 default. The physical size must lie between the logical
    // size and 1 MiB, otherwise it equals the logical size; for example, logical 4096 with
    // physical 512 gives 4096 for both.
    if (lss && *lss >= 512 && *lss <= 65536) d.logicalSectorSize = static_cast<uint32_t>(*lss);
    d.physicalSectorSize = d.logicalSectorSize;
    if (pss && *pss >= d.logicalSectorSize && *pss <= 1u << 20)
        d.physicalSectorSize = static_cast<uint32_t>(*pss);
    d.removable = readAttr(dir / "removable") == "1";
    d.readOnly = readAttr(dir / "ro") == "1";
    d.model = readAttr(dir / "device" / "model");
    d.device = parseDev(readAttr(dir / "dev"));
    d.identity = identityOf(dir, d);
    return d;
}

// Caller holds the mutex.
void refreshLocked(Registry& r) {
    std::vector<DiskInfo> found;
    std::error_code ec;
    const fs::path blockDir = fs::path(r.root) / "block";
    // An unreadable or missing block directory ends the scan with whatever was found, possibly
    // nothing.
    for (fs::directory_iterator it(blockDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (auto d = readDisk(it->path(), name)) found.push_back(std::move(*d));
    }
    std::sort(found.begin(), found.end(),
              [](const DiskInfo& a, const DiskInfo& b) { return a.sysName < b.sysName; });
    // Sorting first makes new numbers follow name order: if sda and sdb both first appear now with
    // next at 5, sda gets 5 and sdb gets 6. try_emplace leaves known entries untouched.
    for (auto& d : found) {
        auto [pos, inserted] = r.numbers.try_emplace({d.devicePath, d.identity}, r.next);
        if (inserted) ++r.next;
        d.number = pos->second;
    }
    r.present = std::move(found);
}

}  // namespace

std::vector<DiskInfo> enumerateDisks() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    refreshLocked(r);
    return r.present;
}

std::optional<DiskInfo> diskByNumber(int number) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    refreshLocked(r);
    for (const auto& d : r.present)
        if (d.number == number) return d;
    return std::nullopt;
}

std::optional<int> diskNumberOf(const std::string& devicePath) {
    std::error_code ec;
    std::string resolved = devicePath;
    const fs::path canon = fs::canonical(devicePath, ec);
    // When the path cannot be resolved, the original text is compared as it is.
    if (!ec) resolved = canon.string();
    // A node may have another name than /dev/<sysName> (a symlink target elsewhere): match by rdev too.
    uint64_t rdev = 0;
    struct stat st {};
    if (::stat(resolved.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) rdev = st.st_rdev;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    refreshLocked(r);
    for (const auto& d : r.present)
        if (d.devicePath == resolved || d.devicePath == devicePath) return d.number;
    // rdev comes from the real /dev, so it is compared only against disks read from the real /sys.
    if (rdev != 0 && r.root == "/sys")
        for (const auto& d : r.present)
            if (d.device == rdev) return d.number;
    return std::nullopt;
}

void setSysRootForTesting(const std::string& root) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The numbers map is kept across roots; present is rebuilt only at the next refresh.
    r.root = root.empty() ? "/sys" : root;
}

std::string sysRoot() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.root;
}

}  // namespace platform
