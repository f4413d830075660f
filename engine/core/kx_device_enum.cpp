/*
 * Builds and keeps the engine's lists of scan sources. A local or network refresh first drops
 * listed devices whose source no longer exists, then lets each family enumerator probe platform
 * paths and append devices not yet listed; image files are added one at a time by AddDevice.
 * GetDeivceList concatenates the local, image and network lists into m_AllList, and every path
 * here that releases a device also takes it out of that snapshot through ForgetInSnapshot. Lookups
 * search the local, then image, then network lists and stop at the first match.
 */
#include "kx_device_enum.h"

#include "disk_registry.h"
#include "kx_file_infor.h"
#include "kx_op_client.h"
#include "kx_util.h"
#include "mount_table.h"
#include "storage_paths.h"

#include <string>
#include <vector>

namespace {

BString FromUtf8(const std::string& text) { return BString(text.c_str(), static_cast<int>(text.size())); }

bool NamesEqual(const BString& a, const BString& b) { return a.ICmp(b) == 0; }

// Probes one path and, unless list already holds a device of that name and kind, opens a device of the given
// kind on it and appends it. Paths that cannot be opened are skipped.
void ProbeAndAdd(BList<IBDevice*>* list, const std::string& path, u32 kind, bool announce) {
    // Only the two network kinds open the path in remote mode; local disks and volumes open it
    // directly.
    const bool remote = kind == BDT_NET_DISK || kind == BDT_NET_VOLUME;
    BFile file(FromUtf8(path), remote);
    // This open only filters out unreadable paths; it is closed at once, and the device opens the
    // same file object again below.
    if (!file.Open(ACCESS_READ, BDT_UNKNOWN)) return;
    file.Close();
    if (announce) DbgPrintW(u"%s", file.Path());
    // Listed already as the same kind? (A whole disk that holds a file system without a partition
    // table is both a disk and a volume under one device path: two separate devices.)
    const BString name(file.Name());
    // A duplicate must match both kind and name, so repeated refreshes over the same paths add
    // each source once per kind.
    for (u32 i = 0; i < list->Count(); ++i) {
        IBDevice* listed = list->Get(i);
        if (listed->GetType() == kind && NamesEqual(listed->GetName(), name)) return;
    }
    KXDevice* device = KXDevice::GetInstance(static_cast<BDeviceType>(kind));
    // A device whose Open fails is released at once, so the list only receives opened devices.
    if (device->Open(&file)) {
        list->Add(device);
    } else {
        device->Release();
    }
}

}  // namespace

bool KXDiskEnum::Enum(BList<IBDevice*>* list) {
    // A null list means there is nothing to fill, and the call still reports success.
    if (!list) return true;
    for (const platform::DiskInfo& disk : platform::enumerateDisks()) ProbeAndAdd(list, disk.devicePath, m_Kind, true);
    return true;
}

bool KXVolumeEnum::Enum(BList<IBDevice*>* list) {
    if (!list) return true;
    // Holds the source paths handled in this pass, so a device mounted at several points is probed
    // only once.
    std::vector<std::string> seen;
    for (const platform::MountEntry& mount : platform::mountTable()) {
        if (!platform::isDevicePath(mount.source)) continue;
        bool known = false;
        for (const std::string& s : seen) known = known || s == mount.source;
        if (known) continue;
        seen.push_back(mount.source);
        // Block sources only: a character device or a vanished node holds no volume.
        BFile probe(FromUtf8(mount.source));
        u64 length = 0;
        // A successful QueryDiskLength is the block-device test; short-circuiting skips it when
        // the open failed, and the probe is closed either way before ProbeAndAdd reopens the path.
        const bool block = probe.Open(ACCESS_READ, BDT_UNKNOWN) && probe.QueryDiskLength(length);
        probe.Close();
        if (!block) continue;
        ProbeAndAdd(list, mount.source, m_Kind, false);
    }
    return true;
}

IBDeviceEnum* KXDeviceEnum::GetInstance() {
    // A function-local static is built on the first call, and its destructor runs Clear at process
    // exit.
    static KXDeviceEnum instance;
    return &instance;
}

KXDeviceEnum::~KXDeviceEnum() { Clear(); }

void KXDeviceEnum::ForgetInSnapshot(IBDevice* device) {
    // The index advances only when nothing was removed, because after Remove(i) slot i holds the
    // next entry; every copy of device is therefore removed.
    for (u32 i = 0; i < m_AllList.Count();) {
        if (m_AllList.Get(i) == device) {
            m_AllList.Remove(i);
        } else {
            ++i;
        }
    }
}

void KXDeviceEnum::Prune(BList<IBDevice*>& list) {
    for (u32 i = 0; i < list.Count();) {
        IBDevice* device = list.Get(i);
        if (device->IsDevcieExist()) {
            ++i;
            continue;
        }
        // A source that is gone is released, not kept alive unreachable.
        list.Remove(i);
        // It leaves the snapshot before Release, so m_AllList never keeps a freed pointer.
        ForgetInSnapshot(device);
        device->Release();
    }
}

bool KXDeviceEnum::EnumLocalDevice() {
    // The family enumerators are created on the first refresh, or the first one after Clear, and
    // reused afterwards.
    if (m_LocalEnumList.Count() == 0) {
        m_LocalEnumList.Add(new KXDiskEnum(BDT_DISK));
        m_LocalEnumList.Add(new KXVolumeEnum(BDT_VOLUME));
    }
    // Pruning before enumerating lets a source that returns under the same name be probed again as
    // a fresh device.
    Prune(m_LocalList);
    for (u32 i = 0; i < m_LocalEnumList.Count(); ++i) m_LocalEnumList.Get(i)->Enum(&m_LocalList);
    return true;
}

bool KXDeviceEnum::EnumInternetDevice(BString host, u16 port) {
    if (m_NetEnumList.Count() == 0) {
        // Network setup runs only while no network enumerators exist; when it fails none are
        // created, so the next call tries again. Once they exist, the host and port of later calls
        // are not used.
        if (!KXOPClent::InitNet(host.Buffer(), static_cast<std::int16_t>(port))) return false;
        m_NetEnumList.Add(new KXDiskEnum(BDT_NET_DISK));
        m_NetEnumList.Add(new KXVolumeEnum(BDT_NET_VOLUME));
    }
    Prune(m_NetList);
    for (u32 i = 0; i < m_NetEnumList.Count(); ++i) m_NetEnumList.Get(i)->Enum(&m_NetList);
    return true;
}

bool KXDeviceEnum::IsDiskAssistant(BString host, u16 port) { return LinkDiskAssistant(host.Buffer(), port); }

IBDevice* KXDeviceEnum::AddDevice(IBFile* file, BDeviceType kind, bool keep) {
    // Only the three image kinds are accepted; a null file or any other kind returns nullptr and
    // leaves the file untouched.
    if (!file || !IsImgDevice(kind)) return nullptr;
    if (!file->Open(ACCESS_READ, kind)) return nullptr;
    // Without keep, an image already listed under this file name is released first, so adding it
    // again replaces it.
    if (!keep) DeleteImgDevice(BString(file->Name()));
    KXDevice* device = KXDevice::GetInstance(kind);
    if (!device->Open(file)) {
        device->Release();
        file->Close();
        return nullptr;
    }
    m_ImageList.Add(device);
    device->SetShowName(file->ShowName());
    return device;
}

bool KXDeviceEnum::GetDeivceList(BList<IBDevice*>** out) {
    if (!out) return false;
    // The snapshot is rebuilt on every call, in local, image, network order, and it owns none of
    // its pointers.
    m_AllList.Clear();
    for (u32 i = 0; i < m_LocalList.Count(); ++i) m_AllList.Add(m_LocalList.Get(i));
    for (u32 i = 0; i < m_ImageList.Count(); ++i) m_AllList.Add(m_ImageList.Get(i));
    for (u32 i = 0; i < m_NetList.Count(); ++i) m_AllList.Add(m_NetList.Get(i));
    *out = &m_AllList;
    return true;
}

bool KXDeviceEnum::IsDeviceExist(BString name) {
    return IsDeviceExist(&m_LocalList, name) || IsDeviceExist(&m_ImageList, name) || IsDeviceExist(&m_NetList, name);
}

IBDevice* KXDeviceEnum::FindDevice(BString name, u64 start, u64 end, u32 clusterSize, u64 firstClusterOffset) {
    for (BList<IBDevice*>* list : {&m_LocalList, &m_ImageList, &m_NetList}) {
        for (u32 i = 0; i < list->Count(); ++i) {
            IBDevice* device = list->Get(i);
            if (device->Compare(name, start, end, clusterSize, firstClusterOffset)) return device;
        }
    }
    return nullptr;
}

bool KXDeviceEnum::IsImgDeviceExist(BList<IBDevice*>* list, BString name) {
    if (!list) return false;
    for (u32 i = 0; i < list->Count(); ++i)
        if (NamesEqual(list->Get(i)->GetImgName(), name)) return true;
    return false;
}

void KXDeviceEnum::MoveDevice(IBDevice* device) {
    for (BList<IBDevice*>* list : {&m_LocalList, &m_ImageList, &m_NetList}) {
        for (u32 i = 0; i < list->Count(); ++i) {
            if (list->Get(i) == device) {
                // The caller owns it now and may release it: the snapshot must not keep it.
                list->Remove(i);
                ForgetInSnapshot(device);
                return;
            }
        }
    }
}

void KXDeviceEnum::DeleteImgDevice(BString name) {
    for (u32 i = 0; i < m_ImageList.Count(); ++i) {
        IBDevice* device = m_ImageList.Get(i);
        // The match is on the image path from GetImgName, not on the device name, and only the
        // first match is released.
        if (NamesEqual(device->GetImgName(), name)) {
            m_ImageList.Remove(i);
            ForgetInSnapshot(device);
            device->Release();
            return;
        }
    }
}

void KXDeviceEnum::Clear() {
    ReleaseEnum(m_LocalEnumList);
    ReleaseEnum(m_NetEnumList);
    // The snapshot would only hold released devices: empty it too.
    m_AllList.Clear();
    ReleaseDevice(m_LocalList);
    ReleaseDevice(m_ImageList);
    ReleaseDevice(m_NetList);
}

bool KXDeviceEnum::IsImgDevice(BDeviceType kind) {
    return kind == BDT_IMAGE || kind == BDT_DISK_IMAGE || kind == BDT_VOLUME_IMAGE;
}

bool KXDeviceEnum::IsDeviceExist(BList<IBDevice*>* list, BString name) {
    if (!list || list->Count() == 0) return false;
    for (u32 i = 0; i < list->Count(); ++i)
        if (NamesEqual(list->Get(i)->GetName(), name)) return true;
    return false;
}

bool KXDeviceEnum::IsDeviceExist(BList<IBDevice*>* list, IBFile* file) {
    if (!list || !file) return false;
    return IsDeviceExist(list, BString(file->Name()));
}

bool KXDeviceEnum::GetFileManagerFromFileID(void* fileId, void** manager) {
    if (!manager) return false;
    // fileId is read as a BFileInfor pointer; a null fileId clears *manager and fails, while a
    // null manager fails without writing anything.
    if (!fileId) {
        *manager = nullptr;
        return false;
    }
    *manager = static_cast<BFileInfor*>(fileId)->m_Manager;
    return true;
}

void KXDeviceEnum::ReleaseEnum(BList<IKXEnum*>& list) {
    // Each enumerator deletes itself in Release. The emptied list makes the next refresh create
    // new enumerators, which for the network family also repeats the network setup.
    for (u32 i = 0; i < list.Count(); ++i) list.Get(i)->Release();
    list.Clear();
}

void KXDeviceEnum::ReleaseDevice(BList<IBDevice*>& list) {
    for (u32 i = 0; i < list.Count(); ++i) list.Get(i)->Release();
    list.Clear();
}
