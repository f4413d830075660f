// What a volume is: drive type, space, label and file-system type, for mounted and unmounted volumes.
//
// Threading: stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

enum class DriveType { Unknown, Removable, Fixed, CdRom, Network, Virtual };

// The kind of storage behind a device path or behind any path on a mounted file system.
DriveType driveTypeOf(const std::string& path);

struct SpaceInfo {
    bool known = false;
    uint64_t total = 0;
    uint64_t free = 0;       // all free bytes
    uint64_t available = 0;  // free bytes available to this user
};

// statvfs of a mount point or any path below one.
SpaceInfo spaceOf(const std::string& mountPointOrPath);

// The file-system label of a block device: by-label links, the udev database, or the super block
// (FAT, ext). An empty string is a known empty label; nullopt means unknown.
std::optional<std::string> volumeLabelOf(const std::string& devicePath);

// The file-system type of a block device (vfat, ext4, ntfs, ...): udev database, mount table, super block.
std::optional<std::string> fileSystemTypeOf(const std::string& devicePath);

// Label and type read from the first 4 KiB of a volume (FAT12/16/32 boot sector, ext2/3/4 super block).
struct SuperblockProbe {
    std::string fsType;
    std::string label;
};
std::optional<SuperblockProbe> probeSuperblock(std::span<const uint8_t> firstBytes);

// Decodes the \xNN escapes of udev names (by-label links, ID_FS_LABEL_ENC).
std::string decodeUdevEscapes(const std::string& text);

}  // namespace platform
