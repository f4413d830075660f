// The mounted file systems of this process's mount namespace, read from /proc/self/mountinfo.
//
// Threading: stateless; every call reads the table afresh and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct MountEntry {
    std::string source;      // mount source as the kernel reports it (/dev/sda1, tmpfs, host:/export)
    std::string mountPoint;  // escapes such as \040 decoded
    std::string fsType;      // vfat, ext4, fuseblk, tmpfs, ...
    bool readOnly = false;   // ro in the mount options or the super-block options
    uint64_t device = 0;     // major/minor as one number (same encoding as stat's st_dev)
    std::string root;        // the file-system path mounted here ("/" unless a bind mount of a subtree)
};

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// The current mount table, in mount order; empty when it cannot be read.
std::vector<MountEntry> mountTable();

// The first mount of the block device at devicePath (its file-system root preferred over bind mounts
// of subtrees), matched by device number, or by source for file systems with an anonymous number.
std::optional<MountEntry> mountOf(const std::string& devicePath);

// The mount that holds path (an existing path; symlinks resolved): the entry with the path's device
// number and the longest mount point that is a prefix of it, else the longest such prefix.
std::optional<MountEntry> mountContaining(const std::string& path);

// The volume mounted at "/" holds the running system.
bool isSystemVolume(const MountEntry& entry);

// Major/minor in the encoding of MountEntry::device and DiskInfo::device.
uint64_t makeDeviceNumber(uint32_t major, uint32_t minor);
uint32_t deviceMajor(uint64_t device);
uint32_t deviceMinor(uint64_t device);

}  // namespace platform
