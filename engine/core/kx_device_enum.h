// The engine's register of scan sources: the local whole disks and mounted volumes, the image files
// the user adds, and (through the disk-service client) a remote machine's disks and volumes.
//
// Ownership: the enumerator owns every device in its local, image and network lists and every family
// enumerator. GetDeivceList hands out a combined list that owns nothing; it is a snapshot, valid until
// the next GetDeivceList, refresh, removal or Clear (devices released by the enumerator are also taken
// out of the snapshot, so it never holds a released device).
//
// Threading: no lock; used from the engine service's worker thread only.
#pragma once

#include "kx_device.h"
#include "kx_file.h"
#include "kx_list.h"
#include "kx_string.h"
#include "kx_types.h"

class IBDeviceEnum {
public:
    virtual bool EnumLocalDevice() = 0;
    virtual bool EnumInternetDevice(BString host, u16 port) = 0;
    virtual bool IsDiskAssistant(BString host, u16 port) = 0;
    virtual IBDevice* AddDevice(IBFile* file, BDeviceType kind, bool keep) = 0;
    virtual bool GetDeivceList(BList<IBDevice*>** out) = 0;
    virtual bool IsDeviceExist(BString name) = 0;
    virtual IBDevice* FindDevice(BString name, u64 start, u64 end, u32 clusterSize, u64 firstClusterOffset) = 0;
    virtual bool IsImgDeviceExist(BList<IBDevice*>* list, BString name) = 0;
    virtual void MoveDevice(IBDevice* device) = 0;
    virtual void DeleteImgDevice(BString name) = 0;
    virtual void Clear() = 0;

protected:
    virtual ~IBDeviceEnum() = default;
};

// A family enumerator: appends the sources of its family that the list does not hold yet.
class IKXEnum {
public:
    virtual bool Enum(BList<IBDevice*>* list) = 0;
    virtual void Release() = 0;

protected:
    virtual ~IKXEnum() = default;
};

// Whole disks of the disk register (kind 1), or of the remote machine (kind 10), named "Disk N".
class KXDiskEnum : public IKXEnum {
public:
    explicit KXDiskEnum(BDeviceType kind) : m_Kind(kind) {}
    bool Enum(BList<IBDevice*>* list) override;
    void Release() override { delete this; }

    u32 m_Kind;
};

// Block devices holding a mounted file system (kind 2), or remote volumes (kind 11).
class KXVolumeEnum : public IKXEnum {
public:
    explicit KXVolumeEnum(BDeviceType kind) : m_Kind(kind) {}
    bool Enum(BList<IBDevice*>* list) override;
    void Release() override { delete this; }

    u32 m_Kind;
};

class KXDeviceEnum : public IBDeviceEnum {
public:
    // The process-wide enumerator the engine uses.
    static IBDeviceEnum* GetInstance();

    // The engine uses GetInstance; a separate instance (tests) behaves the same and owns its own lists.
    KXDeviceEnum() = default;
    ~KXDeviceEnum() override;
    KXDeviceEnum(const KXDeviceEnum&) = delete;
    KXDeviceEnum& operator=(const KXDeviceEnum&) = delete;

    bool EnumLocalDevice() override;
    bool EnumInternetDevice(BString host, u16 port) override;
    bool IsDiskAssistant(BString host, u16 port) override;
    IBDevice* AddDevice(IBFile* file, BDeviceType kind, bool keep) override;
    bool GetDeivceList(BList<IBDevice*>** out) override;
    bool IsDeviceExist(BString name) override;
    IBDevice* FindDevice(BString name, u64 start, u64 end, u32 clusterSize, u64 firstClusterOffset) override;
    bool IsImgDeviceExist(BList<IBDevice*>* list, BString name) override;
    void MoveDevice(IBDevice* device) override;
    void DeleteImgDevice(BString name) override;
    void Clear() override;

    static bool IsImgDevice(BDeviceType kind);
    static bool IsDeviceExist(BList<IBDevice*>* list, BString name);
    static bool IsDeviceExist(BList<IBDevice*>* list, IBFile* file);
    static bool GetFileManagerFromFileID(void* fileId, void** manager);
    static void ReleaseEnum(BList<IKXEnum*>& list);
    static void ReleaseDevice(BList<IBDevice*>& list);

    BList<IKXEnum*> m_LocalEnumList;
    BList<IKXEnum*> m_NetEnumList;
    BList<IBDevice*> m_LocalList;
    BList<IBDevice*> m_ImageList;
    BList<IBDevice*> m_NetList;
    BList<IBDevice*> m_AllList;

private:
    // Reopens every device of list; one that is gone is taken out and released.
    void Prune(BList<IBDevice*>& list);
    void ForgetInSnapshot(IBDevice* device);
};
