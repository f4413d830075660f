// Process-wide register of the machine's whole disks, numbered for the life of the process.
//
// A disk is a /sys/block entry with a size above 0 that is not a partition; loop devices count only
// while they have a backing file; ram* and zram* never count. Numbers are handed out on first sight in
// sorted name order and are never given to another device: a device keeps its number while it is the
// same device (same device path and identity), and a device that is new at a known path gets a new one.
//
// Threading: every function may be called from any thread; the register is guarded by one mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct DiskInfo {
    int number = -1;                 // the register's number, "Disk N"
    std::string devicePath;          // /dev/sda, /dev/nvme0n1, /dev/loop3
    std::string sysName;             // sda, nvme0n1, loop3
    uint64_t sizeBytes = 0;
    uint32_t logicalSectorSize = 512;
    uint32_t physicalSectorSize = 512;
    bool removable = false;
    bool readOnly = false;
    std::string model;               // trimmed; empty when the device reports none
    uint64_t device = 0;             // major/minor as one number (same encoding as stat's st_dev)
    std::string backingFile;         // loop devices only: the file behind the device
    std::string identity;            // what tells this device apart from another at the same path
};

// Refreshes the register from sysfs and returns the disks present now, sorted by sysName.
std::vector<DiskInfo> enumerateDisks();

// The disk holding this number if it is present now (refreshes the register).
std::optional<DiskInfo> diskByNumber(int number);

// The number of the present disk at devicePath (symlinks resolved), if any (refreshes the register).
std::optional<int> diskNumberOf(const std::string& devicePath);

// Reads sysfs below root instead of /sys (an empty root restores /sys). The numbers already handed out
// are kept, so tests can swap trees and watch numbering across them.
void setSysRootForTesting(const std::string& root);

// The sysfs root in use ("/sys" unless overridden).
std::string sysRoot();

}  // namespace platform
