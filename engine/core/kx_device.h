// Engine devices: a disk, a volume, a partition or volume found inside another device, the "Deep"
// child of the signature scan, or a disk or volume image file.
//
// Ownership: devices come from KXDevice::GetInstance (or the enumerator) and are destroyed through
// Release. A device owns its file clone, its catalogue, its first child and its next sibling; releasing
// a device releases its whole subtree and every later sibling, so callers release only root devices or
// devices already unlinked from their siblings.
//
// Threading: devices carry no lock. A device tree is used by the engine's worker thread; file access is
// serialised by the file object, and each device reads through its own file clone.
//
// Devices are never written: Write always fails, and every read goes through a file opened read-only.
#pragma once

#include "kx_file.h"
#include "kx_image_trailer.h"
#include "kx_string.h"
#include "kx_types.h"

class BFileManager;

class IBDevice {
public:
    virtual bool Open(IBFile* file) = 0;
    virtual bool Close() = 0;
    // Reads length bytes at device offset. Bounded reads refuse offsets at or past the device's extent
    // and zero-fill what lies past it; the read succeeds only when every requested in-range byte was read.
    virtual bool Read(u64 offset, void* buffer, u32 length, bool bounded) = 0;
    virtual bool Write(u64 offset, void* buffer, u32 length, bool bounded) = 0;  // always false
    virtual bool ReadEx(u64 offset, void* buffer, u32 length) = 0;              // cluster-addressed
    virtual IBDevice* Clone() = 0;
    virtual bool CreateImg(IBFile* out, BICallback* callback) = 0;
    virtual IBDevice* CreateChild(u64 start, u64 end, u32 clusterSize, u64 firstClusterOffset, BFileSystemType fs) = 0;
    virtual void Release() = 0;
    virtual bool IsDevcieExist() = 0;
    virtual BDeviceType GetType() = 0;
    virtual BString GetName() = 0;
    virtual BString GetShowName() = 0;
    virtual void SetShowName(BString name) = 0;
    virtual u64 GetSize() = 0;
    virtual u32 GetSectorSize() = 0;
    virtual u32 GetClusterSize() = 0;
    virtual u64 GetFirstClusterOffset() = 0;
    virtual BString GetFileSystemName(BFileSystemType fs) = 0;
    virtual BString GetVolumeLabel() = 0;
    virtual BFileSystemType GetFileSystemType() = 0;
    virtual IBDevice* GetParent() = 0;
    virtual IBDevice* GetChild() = 0;
    virtual IBDevice* GetBrother() = 0;
    virtual void ClearFile() = 0;
    virtual bool Save(IBFile* stream) = 0;
    virtual BString GetImgName() = 0;
    virtual bool Compare(BString name, u64 start, u64 end, u32 clusterSize, u64 firstClusterOffset) = 0;
    virtual void SetParent(IBDevice* parent) = 0;
    virtual void SetChild(IBDevice* child) = 0;
    virtual void SetBrother(IBDevice* brother) = 0;

protected:
    virtual ~IBDevice() = default;
};

class KXDevice : public IBDevice {
public:
    static KXDevice* GetInstance(BDeviceType kind);

    bool Open(IBFile* file) override;
    bool Close() override;
    bool Read(u64 offset, void* buffer, u32 length, bool bounded) override;
    bool Write(u64 offset, void* buffer, u32 length, bool bounded) override;
    bool ReadEx(u64 offset, void* buffer, u32 length) override;
    IBDevice* Clone() override;
    bool CreateImg(IBFile* out, BICallback* callback) override;
    IBDevice* CreateChild(u64 start, u64 end, u32 clusterSize, u64 firstClusterOffset, BFileSystemType fs) override;
    void Release() override;
    bool IsDevcieExist() override;
    BDeviceType GetType() override { return static_cast<BDeviceType>(m_Type); }
    BString GetName() override;
    BString GetShowName() override { return m_ShowName; }
    void SetShowName(BString name) override { m_ShowName = name; }
    u64 GetSize() override { return m_Size; }
    u32 GetSectorSize() override { return m_SectorSize; }
    u32 GetClusterSize() override { return m_ClusterSize; }
    u64 GetFirstClusterOffset() override { return m_FirstClusterOffset; }
    BString GetFileSystemName(BFileSystemType fs) override;
    BString GetVolumeLabel() override { return m_VolumeLabel; }
    BFileSystemType GetFileSystemType() override { return static_cast<BFileSystemType>(m_FileSystemType); }
    IBDevice* GetParent() override { return m_Parent; }
    IBDevice* GetChild() override { return m_Child; }
    IBDevice* GetBrother() override { return m_Brother; }
    void ClearFile() override;
    bool Save(IBFile* stream) override;
    BString GetImgName() override { return m_Path; }
    bool Compare(BString name, u64 start, u64 end, u32 clusterSize, u64 firstClusterOffset) override;
    void SetParent(IBDevice* parent) override { m_Parent = parent; }
    void SetChild(IBDevice* child) override;
    void SetBrother(IBDevice* brother) override;

    BFileManager* GetFileManager() { return m_FileManager; }
    void EnableResumeMerge();
    void SetVolumeBrief(const BVolumeBrief& brief);
    void GetVolumeBrief(BVolumeBrief& brief);
    static bool GetVolumeInfor(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size,
                               BFileSystemType& fs);
    // Reads and validates the trailer at the end of an image file; false when there is none or it is
    // not sound (an unsound trailer is treated as no trailer).
    static bool GetImgInfor(IBFile* file, BImgFileFlag& trailer);
    bool CheckOffset(u64 offset);
    bool IsVolume();
    bool IsDisk();
    bool IsImgDevice();
    bool IsImgVolume();
    bool IsImgDisk();
    static bool GetVolumeType(BDeviceType& kind);
    static bool TransformType(BDeviceType& kind);

    u32 GetChildCount() const { return m_ChildCount; }
    u64 GetStart() const { return m_Start; }
    u64 GetEnd() const { return m_End; }
    bool IsRemovable() const { return m_Removable != 0; }

    // Carried for the checkpoint stream, which stores and restores them.
    u32 m_RootCluster = 0;
    u32 m_NodeSize = 0;
    u8 m_Flag = 0;

protected:
    explicit KXDevice(BDeviceType kind);
    ~KXDevice() override;

private:
    friend class KXScanState;  // the checkpoint stream saves and restores the fields below
    bool ReadFileFully(u64 absoluteOffset, void* buffer, u32 length);

    u8 m_ResumeMerge = 0;
    BFileManager* m_FileManager = nullptr;
    IBDevice* m_Parent = nullptr;
    KXDevice* m_Brother = nullptr;
    KXDevice* m_Child = nullptr;
    IBFile* m_File = nullptr;
    BString m_Path;
    u8 m_Removable = 0;
    u8 m_Opened = 0;
    u32 m_Type = BDT_UNKNOWN;
    u64 m_Size = 0;
    u64 m_Start = 0;
    u64 m_End = 0;
    u64 m_FirstClusterOffset = 0;
    u32 m_ClusterSize = 0;
    u32 m_FileSystemType = BFS_UNKNOWN;
    u32 m_SectorSize = 0;
    BString m_Name;
    BString m_VolumeLabel;
    BString m_ShowName;
    u32 m_ChildCount = 0;
};
