// Volume facts from the mount table, statvfs, sysfs, the udev database and, for FAT and ext, the super
// block itself (read-only).
#include "volume_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "disk_registry.h"
#include "mount_table.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Reads a little-endian 16-bit value at off, returning 0 when fewer than two bytes remain; the off
// > size test comes first so that size - off cannot wrap. For a 5-byte span and off 4, 5 - 4 = 1 <
// 2 gives 0.
uint16_t le16(std::span<const uint8_t> b, size_t off) {
    if (off > b.size() || b.size() - off < 2) return 0;
    return static_cast<uint16_t>(b[off] | b[off + 1] << 8);
}
uint32_t le32(std::span<const uint8_t> b, size_t off) {
    if (off > b.size() || b.size() - off < 4) return 0;
    // Built from two le16 halves, so a too-short span yields 0, just as le16 does.
    return static_cast<uint32_t>(le16(b, off)) | static_cast<uint32_t>(le16(b, off + 2)) << 16;
}

// Strips any trailing characters found in chars; a string made only of such characters becomes
// empty.
std::string trimRight(std::string s, const char* chars) {
    const auto e = s.find_last_not_of(chars);
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

// Multiplies with saturation: an overflowing product becomes UINT64_MAX instead of wrapping to a
// small size.
uint64_t mulSat(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

const std::set<std::string>& networkTypes() {
    static const std::set<std::string> s = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p",
                                            "afs", "ceph", "glusterfs", "fuse.sshfs", "davfs", "fuse.rclone"};
    return s;
}
const std::set<std::string>& virtualTypes() {
    static const std::set<std::string> s = {"tmpfs", "ramfs", "overlay", "aufs", "proc", "sysfs", "devtmpfs",
                                            "devpts", "cgroup", "cgroup2", "debugfs", "tracefs", "securityfs",
                                            "pstore", "bpf", "configfs", "hugetlbfs", "mqueue", "autofs",
                                            "fusectl", "binfmt_misc", "efivarfs", "squashfs"};
    return s;
}

// Block device number of a device path; 0 when it is not one.
uint64_t rdevOf(const std::string& devicePath) {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
    return st.st_rdev;
}

// The udev database record of a block device, as key=value pairs of its E: lines.
std::optional<std::string> udevProperty(uint64_t rdev, const std::string& key) {
    std::ifstream in("/run/udev/data/b" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
    if (!in) return std::nullopt;
    // The prefix ends with '=', so the key ID_FS_LABEL does not match an ID_FS_LABEL_ENC line. A
    // missing record gives nullopt, and only the first matching line counts.
    const std::string prefix = "E:" + key + "=";
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return std::nullopt;
}

// An ID_FS_TYPE entry with an empty value still counts as known here.
bool udevKnowsFileSystem(uint64_t rdev) { return udevProperty(rdev, "ID_FS_TYPE").has_value(); }

std::optional<SuperblockProbe> probeDevice(const std::string& devicePath) {
    const int fd = ::open(devicePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> buf(4096);
    size_t done = 0;
    // Reads up to 4096 bytes from offset 0, retrying on EINTR and stopping at end of device or on
    // an error.
    while (done < buf.size()) {
        const ssize_t n = ::pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // The buffer shrinks to what was actually read, so probeSuperblock's size checks reject a
    // short device.
    buf.resize(done);
    return probeSuperblock(buf);
}

// The sysfs directory of a block device number.
fs::path sysDirOf(uint64_t rdev) {
    std::error_code ec;
    // The /sys/dev/block/MAJ:MIN link resolves to the device's sysfs directory; an empty path
    // means it could not be resolved.
    const fs::path link = fs::path(sysRoot()) / "dev" / "block" /
                          (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev)));
    fs::path dir = fs::canonical(link, ec);
    return ec ? fs::path() : dir;
}

}  // namespace

std::string decodeUdevEscapes(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // i + 3 < size guarantees both hex digits exist. "My\x20Disk" becomes "My Disk", while a
        // malformed escape such as "\xZ1" is copied unchanged.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::optional<SuperblockProbe> probeSuperblock(std::span<const uint8_t> b) {
    // ext2/3/4: super block at 1024, magic 0xEF53 at +56, label 16 bytes at +120.
    if (b.size() >= 2048 && le16(b, 1024 + 56) == 0xEF53) {
        const uint32_t compat = le32(b, 1024 + 92), incompat = le32(b, 1024 + 96);
        SuperblockProbe p;
        // Any of the three incompat bits makes it ext4; otherwise the compat bit decides between
        // ext3 and ext2.
        p.fsType = (incompat & (0x40 | 0x80 | 0x200)) ? "ext4" : (compat & 0x4) ? "ext3" : "ext2";
        const char* label = reinterpret_cast<const char*>(b.data() + 1024 + 120);
        // The label field need not be NUL-terminated, so strnlen caps it at 16 bytes.
        p.label.assign(label, strnlen(label, 16));
        return p;
    }
    // FAT: boot signature, a sane BPB, then the extended BPB with its label (FAT32 at 71, else 43).
    if (b.size() >= 512 && b[510] == 0x55 && b[511] == 0xAA) {
        const uint16_t bps = le16(b, 11);
        const uint8_t spc = b[13];
        // Bytes per sector must be a power of two from 512 to 4096: 512 & 511 == 0 passes, while
        // 1000 fails.
        const bool bpsOk = bps >= 512 && bps <= 4096 && (bps & (bps - 1)) == 0;
        const bool spcOk = spc != 0 && (spc & (spc - 1)) == 0;
        if (!bpsOk || !spcOk || le16(b, 14) == 0 || b[16] == 0) return std::nullopt;
        // A zero 16-bit field at 22 together with a nonzero 32-bit field at 36 selects the FAT32
        // layout, which moves the signature and label from 38/43 to 66/71.
        const bool fat32 = le16(b, 22) == 0 && le32(b, 36) != 0;
        const size_t sigOff = fat32 ? 66 : 38, labelOff = fat32 ? 71 : 43;
        SuperblockProbe p;
        p.fsType = "vfat";
        // Without the signature byte the result is still vfat, but with an empty label.
        if (b[sigOff] == 0x29) {
            std::string label(reinterpret_cast<const char*>(b.data() + labelOff), 11);
            label = trimRight(label, " ");
            // "NO NAME" is treated as having no label.
            if (label == "NO NAME") label.clear();
            p.label = label;
        }
        return p;
    }
    return std::nullopt;
}

DriveType driveTypeOf(const std::string& path) {
    // path may be a block device itself; otherwise the mount containing it decides.
    uint64_t rdev = rdevOf(path);
    if (rdev == 0) {
        const auto m = mountContaining(path);
        if (!m) return DriveType::Unknown;
        if (networkTypes().count(m->fsType)) return DriveType::Network;
        if (virtualTypes().count(m->fsType)) return DriveType::Virtual;
        // A mount with a real major number gives the device directly. An anonymous one (major 0)
        // needs a /dev source path that is a block device.
        if (major(m->device) != 0) rdev = m->device;
        else if (!m->source.empty() && m->source[0] == '/') rdev = rdevOf(m->source);
        if (rdev == 0) return DriveType::Unknown;
    }
    fs::path dir = sysDirOf(rdev);
    if (dir.empty()) return DriveType::Unknown;
    std::error_code ec;
    // A partition is classified by its parent disk, whose name and removable flag are used.
    if (fs::exists(dir / "partition", ec)) dir = dir.parent_path();
    const std::string name = dir.filename().string();
    if (major(rdev) == 11 || name.rfind("sr", 0) == 0) return DriveType::CdRom;
    if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0 ||
        name.rfind("nbd", 0) == 0)
        return DriveType::Virtual;
    std::ifstream rm(dir / "removable");
    std::string v;
    std::getline(rm, v);
    // An unreadable removable attribute reads as empty and counts as Fixed.
    return v == "1" ? DriveType::Removable : DriveType::Fixed;
}

SpaceInfo spaceOf(const std::string& path) {
    SpaceInfo info;
    struct statvfs sv {};
    if (path.empty() || ::statvfs(path.c_str(), &sv) != 0) return info;
    // f_frsize is the unit for the block counts; f_bsize is used only when it is 0. For example,
    // 1000 blocks of 4096 bytes give a total of 4096000.
    const uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
    info.known = true;
    info.total = mulSat(sv.f_blocks, unit);
    info.free = mulSat(sv.f_bfree, unit);
    info.available = mulSat(sv.f_bavail, unit);
    return info;
}

std::optional<std::string> volumeLabelOf(const std::string& devicePath) {
    std::error_code ec;
    const fs::path canon = fs::canonical(devicePath, ec);
    if (ec) return std::nullopt;
    const uint64_t rdev = rdevOf(canon.string());
    if (rdev == 0) return std::nullopt;
    // Each by-label link whose target resolves to the same device names the label, with udev's \x
    // escapes in the file name.
    for (fs::directory_iterator it("/dev/disk/by-label", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (fs::canonical(it->path(), ec2) == canon && !ec2)
            return decodeUdevEscapes(it->path().filename().string());
    }
    if (auto enc = udevProperty(rdev, "ID_FS_LABEL_ENC")) return decodeUdevEscapes(*enc);
    if (auto plain = udevProperty(rdev, "ID_FS_LABEL")) return plain;
    // From here the sources are tried in order: the escaped label, then the plain label, then an
    // empty label when udev has a file-system type; only after that is the super block read
    // directly.
    if (udevKnowsFileSystem(rdev)) return std::string();  // udev probed it and found no label
    if (auto p = probeDevice(canon.string())) return p->label;
    return std::nullopt;
}

std::optional<std::string> fileSystemTypeOf(const std::string& devicePath) {
    const uint64_t rdev = rdevOf(devicePath);
    if (rdev == 0) return std::nullopt;
    // udev's non-empty type comes first, then the mounted type, then the super block.
    if (auto t = udevProperty(rdev, "ID_FS_TYPE"); t && !t->empty()) return t;
    if (auto m = mountOf(devicePath)) {
        // fuseblk says only that a user-space driver holds the device; the super block says more.
        if (m->fsType != "fuseblk") return m->fsType;
    }
    if (auto p = probeDevice(devicePath)) return p->fsType;
    return std::nullopt;
}

}  // namespace platform
