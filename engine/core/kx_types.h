// Plain types and enumerations that the engine and its host share.
// UTF-16 text is char16_t throughout (wchar_t is 32-bit on Linux and these layouts are interface).
#pragma once

#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

class IBFile;
class IBDevice;

// Kind of a device (see KXDevice). Disk kinds: 1, 3, 5, 8, 10; volume kinds: 2, 4, 6, 9, 11.
enum BDeviceType : u32 {
    BDT_UNKNOWN = 0,
    BDT_DISK = 1,
    BDT_VOLUME = 2,
    BDT_DISK2 = 3,
    BDT_VOLUME2 = 4,
    BDT_DISK3 = 5,
    BDT_VOLUME3 = 6,
    BDT_IMAGE = 7,
    BDT_DISK_IMAGE = 8,
    BDT_VOLUME_IMAGE = 9,
    BDT_NET_DISK = 10,
    BDT_NET_VOLUME = 11,
};

enum BFileSystemType : u32 {
    BFS_UNKNOWN = 0,
    BFS_NTFS = 1,
    BFS_FAT32 = 2,
    BFS_FAT16 = 3,
    BFS_EXFAT = 4,
    BFS_HFSP = 5,
};

enum BScanType : u32 {
    BST_DELETED = 1,  // quick scan of the file system's own tree, deleted entries included
    BST_FULL = 2,     // sweep with the rebuild parsers, then the signature parser
    BST_REBUILD = 3,  // sweep with the rebuild parsers only
    BST_RAW = 4,      // sweep with the signature parser only
};

enum BFileAccessMode : u32 {
    ACCESS_READ = 0,
    ACCESS_READ_WRITE = 1,
};

enum BCallbackType : u32 {
    CALLBACK_FILE = 1,            // argument: the BFileInfor* (file id) added or updated
    CALLBACK_IMAGE_PROGRESS = 2,  // argument: BImgProgress*
    CALLBACK_PROGRESS = 3,        // argument: BScanProgress*
};

enum BScanPhase : u32 {
    PHASE_SCAN = 1,
    PHASE_ATTACH = 2,
    PHASE_DISCARD = 3,
    PHASE_LOAD = 4,
};

struct BScanProgress {
    u64 m_Done;
    u64 m_Total;
    u32 m_Phase;  // BScanPhase
};

struct BImgProgress {
    u64 m_Done;
    u64 m_Total;
};

// A found or probed volume: handed from the boot-sector checks to devices and rebuild analysers.
struct BVolumeBrief {
    IBDevice* m_Device = nullptr;
    u64 m_Size = 0;
    u64 m_Start = 0;
    u64 m_End = 0;
    u64 m_FirstClusterOffset = 0;
    u32 m_ClusterSize = 0;
    u32 m_RootCluster = 0;
    u32 m_NodeSize = 0;
    u8 m_Flag = 0;
    u32 m_FileSystemType = BFS_UNKNOWN;
};

// Implemented by the host. Every engine loop polls IsStop; the catalogue reports records through
// Callback and asks Filter before keeping a new file. The engine never calls IsPause.
class BICallback {
public:
    virtual void Callback(IBDevice* device, BCallbackType kind, void* argument) = 0;
    virtual bool IsStop() = 0;
    virtual bool Filter(void* fileId) = 0;
    virtual bool IsPause() = 0;

protected:
    ~BICallback() = default;
};

// A scan object made by KXRecovery::CreateScanObject. Runs on the calling thread.
class IBScan {
public:
    virtual bool Scan() = 0;
    virtual void Release() = 0;
    virtual bool Save(IBFile* stream) = 0;

protected:
    virtual ~IBScan() = default;
};
