// Paths and the disks behind them: device-path tests, which disks hold a path, and the name and path
// length limits of Linux (a name component at most 255 bytes of UTF-8, a path at most 4095 bytes).
//
// Threading: stateless apart from the disk register (which is thread-safe); callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxPathBytes = 4095;

// Under /dev/ once symlinks are resolved, or a block or character device node.
bool isDevicePath(const std::string& path);

// Absolute, symlinks resolved, "." and ".." removed; for a path that does not exist yet, its deepest
// existing ancestor resolved with the rest appended. Empty for an empty path.
std::string canonicalPath(const std::string& path);

// The register numbers of every disk the path's data lies on, ascending. A file on a partition gives its
// disk; a device-mapper or md device gives itself and the disks below it; a loop device gives itself and
// the disks holding its backing file. A block device path is looked up directly. nullopt when this
// cannot be told: network and virtual file systems (nfs, cifs, fuse without a block source, tmpfs,
// overlay, ...) or any device in the chain that is not a registered disk.
std::optional<std::vector<int>> disksHoldingPath(const std::string& path);

// The file system holding path (or its deepest existing ancestor) is mounted read-only.
bool isReadOnlyMount(const std::string& path);

// Exact byte comparison after canonicalPath: Linux paths are case-sensitive.
bool pathsEqual(const std::string& a, const std::string& b);

// The longest prefix of text of at most maxBytes bytes that does not split a UTF-8 character.
std::string truncateUtf8(const std::string& text, std::size_t maxBytes);

// base cut (whole characters) so that base + suffix fits in maxBytes, then suffix appended.
std::string appendWithinLimit(const std::string& base, const std::string& suffix,
                              std::size_t maxBytes = kMaxNameBytes);

}  // namespace platform
