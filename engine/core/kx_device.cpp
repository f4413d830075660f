/*
 * Models a disk, volume or image as a byte window [m_Start, m_End) over its own clone of an
 * IBFile, with child volumes kept as a first child plus a sibling chain. Open fills the geometry
 * from the OS device, from volume recognition, or from an image trailer. Clone and CreateChild
 * copy fields and set m_Opened first, so their Open only reopens the file. Read keeps every access
 * inside the window and zero-fills whatever lies past it. CreateImg writes the window's bytes
 * followed by a trailer, which GetImgInfor later reads back when the image is opened. With resume
 * merge on, CreateChild returns an existing equal child instead of adding another.
 */
#include "kx_device.h"

#include "disk_registry.h"
#include "kx_file_manager.h"
#include "kx_scan_state.h"
#include "kx_volume_recognition.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// 32 << 20 is 33,554,432 bytes, so one 32 MiB buffer.
constexpr u32 kImageChunk = 32u << 20;  // CreateImg copies through one buffer of this size

bool IsDiskKind(u32 kind) {
    return kind == BDT_DISK || kind == BDT_DISK2 || kind == BDT_DISK3 || kind == BDT_DISK_IMAGE || kind == BDT_NET_DISK;
}

bool IsVolumeKind(u32 kind) {
    return kind == BDT_VOLUME || kind == BDT_VOLUME2 || kind == BDT_VOLUME3 || kind == BDT_VOLUME_IMAGE ||
           kind == BDT_NET_VOLUME;
}

bool IsImageKind(u32 kind) { return kind == BDT_IMAGE || kind == BDT_DISK_IMAGE || kind == BDT_VOLUME_IMAGE; }

// Digits that end a name ("sdb" has none, "loop12" gives 12); -1 when there are none.
long TrailingNumber(const BString& name) {
    u32 i = name.Length();
    while (i > 0 && name[i - 1] >= u'0' && name[i - 1] <= u'9') --i;
    // At most nine digits keeps the value below 10^9, which fits even a 32-bit long. For "loop12",
    // i stops at 4 and the loop gives 1*10+2 = 12.
    if (i == name.Length() || name.Length() - i > 9) return -1;
    long value = 0;
    for (u32 j = i; j < name.Length(); ++j) value = value * 10 + (name[j] - u'0');
    return value;
}

std::string Utf8(const BString& text) {
    BString copy(text);
    return std::string(copy.ToStr());
}

// Releases a chain of siblings one by one, so a long chain never recurses.
void ReleaseChain(KXDevice* first) {
    while (first) {
        // The next sibling is read and the link cut before Release, so the released device's
        // destructor finds no brother and does not recurse down the rest of the chain.
        KXDevice* next = static_cast<KXDevice*>(first->GetBrother());
        first->SetBrother(nullptr);
        first->Release();
        first = next;
    }
}

}  // namespace

KXDevice::KXDevice(BDeviceType kind) : m_Type(kind) {}

KXDevice* KXDevice::GetInstance(BDeviceType kind) {
    KXDevice* device = new KXDevice(kind);
    // Every device owns one file manager, which the destructor deletes.
    device->m_FileManager = new BFileManager(device);
    return device;
}

KXDevice::~KXDevice() {
    // The destructor tears down in this order: close the file, delete the manager, release the
    // children and then the siblings, and only then release the file object.
    if (m_File && m_File->IsOpen()) m_File->Close();
    delete m_FileManager;
    m_FileManager = nullptr;
    ReleaseChain(m_Child);
    m_Child = nullptr;
    ReleaseChain(m_Brother);
    m_Brother = nullptr;
    if (m_File) m_File->Release();
    m_File = nullptr;
}

void KXDevice::Release() { delete this; }

bool KXDevice::Open(IBFile* file) {
    if (!file) return false;
    // The device works on its own clone, so the caller keeps file. The old clone is released even
    // when cloning fails, which leaves m_File null.
    IBFile* clone = file->CreateObj();
    if (m_File) m_File->Release();
    m_File = clone;
    if (!m_File) return false;

    // Clone and CreateChild set m_Opened before calling Open.
    if (m_Opened) {
        // A clone or child: its fields were copied, only the file needs opening.
        if (m_File->IsOpen()) m_File->Close();
        return m_File->Open(ACCESS_READ, static_cast<BDeviceType>(m_Type));
    }

    // The path comes from the caller's file, not from the clone.
    m_Path = BString(file->Name());
    if (!m_File->Open(ACCESS_READ, static_cast<BDeviceType>(m_Type))) return false;

    if (!IsImageKind(m_Type)) {
        if (m_File->IsFilterDevice()) {
            m_File->Close();
            return false;
        }
        m_SectorSize = m_File->GetDeviceSectorSize();
        m_Removable = m_File->IsMobileDevice() ? 1 : 0;
        // The cluster size starts equal to the sector size; recognition below may change it,
        // together with the first-cluster offset and the size.
        m_ClusterSize = m_SectorSize;
        if (IsVolumeKind(m_Type)) {
            m_Size = m_File->GetVolumeSize();
            BFileSystemType fs = BFS_UNKNOWN;
            // The recognised file system is kept only when recognition succeeds.
            if (GetVolumeInfor(this, m_ClusterSize, m_FirstClusterOffset, m_Size, fs)) m_FileSystemType = fs;
            // A size read from a boot sector is a claim, not a fact: one flipped bit can make it petabytes.
            // The device never extends past what its file holds, so sweeps, progress and reads stop there.
            m_Size = std::min(m_Size, m_File->Size());
            m_ShowName = BFile::GetVolumeShowName(GetName(), static_cast<BDeviceType>(m_Type));
        } else {
            // "Disk N" with the disk register's number; a path outside the register keeps the digits
            // that end its name.
            long number = -1;
            // The disk-register number takes precedence, then trailing digits; when neither exists
            // the name is just "Disk ".
            if (const std::optional<int> n = platform::diskNumberOf(Utf8(BString(m_File->Path())))) number = *n;
            if (number < 0) number = TrailingNumber(m_Path);
            m_ShowName = BString("Disk ");
            if (number >= 0) m_ShowName += BString::Number(static_cast<u32>(number), 10);
            m_Size = m_File->Size();
        }
    } else {
        m_Opened = 1;
        BImgFileFlag trailer;
        // A valid trailer restores the type, geometry and names that CreateImg stored.
        if (GetImgInfor(m_File, trailer)) {
            m_Type = trailer.m_Type;
            m_Size = trailer.m_Size;
            m_SectorSize = trailer.m_SectorSize;
            m_ClusterSize = trailer.m_ClusterSize;
            m_FirstClusterOffset = trailer.m_FirstClusterOffset;
            m_FileSystemType = trailer.m_FileSystemType;
            m_Name = BString(trailer.m_SourceName);
            m_ShowName = BString(trailer.m_ShowName);
        } else {
            m_ClusterSize = 512;
            m_SectorSize = 512;
            m_FileSystemType = BFS_UNKNOWN;
            m_FirstClusterOffset = 0;
            m_Size = m_File->Size();
            m_Name = BString("NoName");
            if (m_Size == 0) {
                // An empty file holds no device.
                m_Opened = 0;
                m_File->Close();
                return false;
            }
            BFileSystemType fs = BFS_UNKNOWN;
            // A file opened as a volume image stays one whatever recognition finds. For any other
            // image, recognition decides between volume image and disk image.
            if (m_Type == BDT_VOLUME_IMAGE) {
                m_VolumeLabel = BString("Partition");
                m_ShowName = BString("PartitionImg");
                if (GetVolumeInfor(this, m_ClusterSize, m_FirstClusterOffset, m_Size, fs)) m_FileSystemType = fs;
                // Passing BFS_UNKNOWN makes the device report its own recognised type, so a FAT32
                // image shows "PartitionImg(FAT32)".
                m_ShowName += BString("(") + GetFileSystemName(BFS_UNKNOWN) + BString(")");
            } else if (GetVolumeInfor(this, m_ClusterSize, m_FirstClusterOffset, m_Size, fs)) {
                m_Type = BDT_VOLUME_IMAGE;
                m_FileSystemType = fs;
                m_VolumeLabel = BString("Partition");
                m_ShowName = BString("PartitionImg(") + GetFileSystemName(BFS_UNKNOWN) + BString(")");
            } else {
                m_Type = BDT_DISK_IMAGE;
                m_VolumeLabel = BString("Disk");
                m_ShowName = BString("DiskImg");
            }
            m_Size = std::min(m_Size, m_File->Size());  // bounded by the file, as for volumes above
        }
    }
    m_Opened = 1;
    // A top-level device's window covers its whole size; CreateChild sets narrower windows.
    m_Start = 0;
    m_End = m_Size;
    return true;
}

bool KXDevice::Close() {
    if (!m_File || !m_File->IsOpen()) return false;
    m_File->Close();
    return true;
}

bool KXDevice::ReadFileFully(u64 absoluteOffset, void* buffer, u32 length) {
    char* out = static_cast<char*>(buffer);
    const u32 got = m_File->Read(out, length, absoluteOffset);
    if (got >= length) return true;
    // Nothing stale may remain, and a partial read is a failed read.
    std::memset(out + got, 0, length - got);
    return false;
}

bool KXDevice::Read(u64 offset, void* buffer, u32 length, bool bounded) {
    if (!m_File || !m_File->IsOpen() || !buffer || length == 0) return false;
    if (bounded) {
        // extent is the window length, and an inverted window counts as empty.
        const u64 extent = m_End > m_Start ? m_End - m_Start : 0;
        if (offset >= extent) return false;
        // For example, with extent 1000, offset 900 and length 512, the buffer is zeroed and only
        // 100 bytes are read, so the last 412 stay zero and the read still succeeds.
        if (length > extent - offset) {
            std::memset(buffer, 0, length);
            length = static_cast<u32>(extent - offset);
        }
    }
    // This guards the absolute offset m_Start + offset against wrapping.
    if (offset > ~u64(0) - m_Start) return false;
    return ReadFileFully(m_Start + offset, buffer, length);
}

bool KXDevice::Write(u64, void*, u32, bool) { return false; }

bool KXDevice::ReadEx(u64 offset, void* buffer, u32 length) {
    if (!m_File || !m_File->IsOpen()) return false;
    // Cluster 0 may lie up to two clusters before the volume (FAT, exFAT): the sum wraps back into range.
    return Read(offset + m_FirstClusterOffset, buffer, length, true);
}

IBDevice* KXDevice::Clone() {
    if (!m_File) return nullptr;
    // Only the path, window, size, sector size, removable flag, opened flag and show name carry
    // over; cluster geometry and the file system keep the new instance's values.
    KXDevice* clone = GetInstance(static_cast<BDeviceType>(m_Type));
    clone->m_Path = m_Path;
    clone->m_Size = m_Size;
    clone->m_Start = m_Start;
    clone->m_End = m_End;
    clone->m_SectorSize = m_SectorSize;
    clone->m_Removable = m_Removable;
    clone->m_Opened = m_Opened;
    clone->m_ShowName = m_ShowName;
    // A clone that cannot open is released, and null is returned.
    if (!clone->Open(m_File)) {
        clone->Release();
        return nullptr;
    }
    return clone;
}

bool KXDevice::CreateImg(IBFile* out, BICallback* callback) {
    BImgFileFlag trailer;
    if (IsDiskKind(m_Type)) {
        trailer.m_Type = BDT_DISK_IMAGE;
    } else if (IsVolumeKind(m_Type)) {
        trailer.m_Type = BDT_VOLUME_IMAGE;
    } else {
        return false;
    }
    // The trailer is placed at byte m_Size, so m_Size plus the trailer length must not wrap.
    if (!out || !m_File || !m_File->IsOpen() || m_Size > ~u64(0) - kImgTrailerSize) return false;
    // The output is opened for writing here; an object already open could be in any mode (or be a
    // source), so it is refused rather than resized.
    if (out->IsOpen()) return false;
    if (!out->Open(ACCESS_READ_WRITE, BDT_IMAGE)) return false;  // refused for device nodes and sources
    // On failure the partial output is closed and deleted, so a stopped or failed copy leaves no
    // half-written image.
    auto fail = [out]() {
        out->Close();
        out->Delete();
        return false;
    };
    // The output is sized to its final length before any data is copied.
    if (!out->Resize(m_Size + kImgTrailerSize)) return fail();

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kImageChunk]);
    if (!buffer) return fail();
    auto copy = [&](u64 offset, u32 length) {
        // Unreadable source regions are copied as zeros.
        const u32 got = offset <= ~u64(0) - m_Start ? m_File->Read(buffer.get(), length, m_Start + offset) : 0;
        if (got < length) std::memset(buffer.get() + got, 0, length - got);
        return out->Write(buffer.get(), length, offset) == length;
    };
    // For m_Size = 100 MiB there are 3 whole 32 MiB chunks here, and the remaining 4 MiB are
    // copied after the loop.
    const u64 whole = m_Size / kImageChunk;
    for (u64 i = 0; i < whole; ++i) {
        const u64 offset = i * kImageChunk;
        if (!copy(offset, kImageChunk)) return fail();
        if (callback) {
            // A stop is checked after each whole chunk. Progress reports the start offset of the
            // chunk just copied; the tail copy reports nothing.
            if (callback->IsStop()) return fail();
            BImgProgress progress{offset, m_Size};
            callback->Callback(this, CALLBACK_IMAGE_PROGRESS, &progress);
        }
    }
    const u32 rest = static_cast<u32>(m_Size % kImageChunk);
    if (rest != 0 && !copy(whole * kImageChunk, rest)) return fail();

    trailer.m_Magic = kImgTrailerMagic;
    trailer.m_Size = m_Size;
    trailer.m_SectorSize = m_SectorSize;
    trailer.m_ClusterSize = m_ClusterSize;
    trailer.m_FirstClusterOffset = m_FirstClusterOffset;
    trailer.m_FileSystemType = m_FileSystemType;
    u8 bytes[kImgTrailerSize];
    // The trailer carries the source path and show name, which Open restores as m_Name and
    // m_ShowName.
    KXBuildImgTrailer(trailer, m_Path.Buffer(), m_ShowName.Buffer(), bytes);
    // The trailer fills the last kImgTrailerSize bytes of the resized file, which is where
    // GetImgInfor reads it.
    if (out->Write(reinterpret_cast<const char*>(bytes), kImgTrailerSize, m_Size) != kImgTrailerSize) return fail();
    out->Close();
    return true;
}

IBDevice* KXDevice::CreateChild(u64 start, u64 end, u32 clusterSize, u64 firstClusterOffset, BFileSystemType fs) {
    // The child's end is clipped to the parent's window; for example, parent end 1000 and
    // requested end 1200 give 1000.
    const u64 clippedEnd = end < m_End ? end : m_End;
    if (m_ResumeMerge) {
        // Children keep their clipped end, so the clipped end is what an equal child holds.
        for (KXDevice* c = m_Child; c; c = c->m_Brother) {
            // The "Deep" child is never matched, so merging cannot return the carving device as a
            // partition.
            if (c->m_ShowName.ICmp(BString("Deep")) != 0 && c->m_Start == start && c->m_End == clippedEnd &&
                c->m_ClusterSize == clusterSize && c->m_FirstClusterOffset == firstClusterOffset &&
                c->m_FileSystemType == fs)
                return c;
        }
    }
    if (!m_File || start >= clippedEnd) return nullptr;

    BDeviceType kind = static_cast<BDeviceType>(m_Type);
    // Disk kinds map to their volume kinds. The result is ignored, so unmapped kinds such as
    // BDT_DISK3 stay as they are.
    GetVolumeType(kind);
    KXDevice* child = GetInstance(kind);
    child->m_Path = m_Path;
    child->m_Removable = m_Removable;
    child->m_Opened = m_Opened;
    child->m_SectorSize = m_SectorSize;
    child->m_Start = start;
    child->m_End = clippedEnd;
    child->m_Size = clippedEnd - start;
    child->m_ClusterSize = clusterSize;
    child->m_FirstClusterOffset = firstClusterOffset;
    child->m_FileSystemType = fs;
    // Because m_Opened is set, Open only reopens a clone of the parent's file, and the window
    // fields set above survive. A parent that was never opened yields no child.
    if (!child->m_Opened || !child->Open(m_File)) {
        child->Release();
        return nullptr;
    }
    u32 before = 0;
    // The number counts every existing child, including a "Deep" one, so with two existing
    // children the name is "Partition3(...)". A BFS_UNKNOWN fs takes the parent's type name.
    for (KXDevice* c = m_Child; c; c = c->m_Brother) ++before;
    BString name;
    name.sprintf("Partition%u(", before + 1);
    child->m_ShowName = name + GetFileSystemName(fs) + BString(")");
    SetChild(child);
    return child;
}

bool KXDevice::IsDevcieExist() {
    if (!m_Opened || !m_File) return false;
    // Reopening the file is the probe for whether the device still exists.
    m_File->Close();
    if (!m_File->Open(ACCESS_READ, static_cast<BDeviceType>(m_Type))) return false;
    // A device node can outlive its medium (a detached loop device still opens, with size 0), and a
    // disk whose size changed is another medium behind the same node.
    if (!IsImageKind(m_Type)) {
        const u64 size = m_File->GetDeviceSize();
        // Only a top-level whole disk compares its current size with the recorded one; children
        // and images skip that check.
        if (size == 0 || (IsDiskKind(m_Type) && m_Parent == nullptr && m_Start == 0 && size != m_Size)) {
            m_File->Close();
            return false;
        }
    }
    return true;
}

// Images report the source name from their trailer, or "NoName"; all other devices report their
// path.
BString KXDevice::GetName() { return IsImageKind(m_Type) ? m_Name : m_Path; }

BString KXDevice::GetFileSystemName(BFileSystemType fs) {
    const u32 type = fs == BFS_UNKNOWN ? m_FileSystemType : fs;
    switch (type) {
    case BFS_UNKNOWN: return BString("Unknown");
    case BFS_NTFS: return BString("NTFS");
    case BFS_FAT32: return BString("FAT32");
    case BFS_FAT16: return BString("FAT16");
    case BFS_EXFAT: return BString("ExFAT");
    case BFS_HFSP: return BString("HFSP");
    default: return BString();
    }
}

void KXDevice::ClearFile() {
    // Resume merge is turned off and all children are freed, so the next scan builds a fresh tree.
    m_ResumeMerge = 0;
    if (m_FileManager) m_FileManager->ClearFile();
    ReleaseChain(m_Child);
    m_Child = nullptr;
}

bool KXDevice::Save(IBFile* stream) { return KXScanState::Save(this, stream); }

bool KXDevice::Compare(BString name, u64 start, u64 end, u32 clusterSize, u64 firstClusterOffset) {
    // The path is compared case-insensitively along with the window and cluster geometry; the file
    // system is not compared.
    return m_Path.ICmp(name) == 0 && m_Start == start && m_End == end && m_FirstClusterOffset == firstClusterOffset &&
           m_ClusterSize == clusterSize;
}

void KXDevice::SetChild(IBDevice* child) {
    // Children that are not KXDevice are ignored. A device already in the chain is not added
    // again, and the count stays the same.
    KXDevice* device = dynamic_cast<KXDevice*>(child);
    if (!device) return;
    device->SetParent(this);
    if (!m_Child) {
        m_Child = device;
        m_ChildCount = 1;
        return;
    }
    KXDevice* last = m_Child;
    for (KXDevice* c = m_Child; c; c = c->m_Brother) {
        if (c == device) return;
        last = c;
    }
    last->m_Brother = device;
    ++m_ChildCount;
}

// This replaces the link without releasing the old sibling, which ReleaseChain relies on.
void KXDevice::SetBrother(IBDevice* brother) { m_Brother = dynamic_cast<KXDevice*>(brother); }

void KXDevice::EnableResumeMerge() {
    // An explicit stack marks the whole subtree and each device's file manager without recursion.
    std::vector<KXDevice*> pending{this};
    while (!pending.empty()) {
        KXDevice* d = pending.back();
        pending.pop_back();
        d->m_ResumeMerge = 1;
        if (d->m_FileManager) d->m_FileManager->EnableResumeMerge();
        for (KXDevice* c = d->m_Child; c; c = c->m_Brother) pending.push_back(c);
    }
}

void KXDevice::SetVolumeBrief(const BVolumeBrief& brief) {
    m_Size = brief.m_Size;
    m_Start = brief.m_Start;
    m_End = brief.m_End;
    m_FirstClusterOffset = brief.m_FirstClusterOffset;
    m_ClusterSize = brief.m_ClusterSize;
    m_FileSystemType = brief.m_FileSystemType;
}

void KXDevice::GetVolumeBrief(BVolumeBrief& brief) {
    brief.m_Device = this;
    brief.m_Size = m_Size;
    brief.m_Start = m_Start;
    brief.m_End = m_End;
    brief.m_FirstClusterOffset = m_FirstClusterOffset;
    brief.m_ClusterSize = m_ClusterSize;
    // Root cluster, node size and flag are reported here, but SetVolumeBrief does not set them.
    brief.m_RootCluster = m_RootCluster;
    brief.m_NodeSize = m_NodeSize;
    brief.m_Flag = m_Flag;
    brief.m_FileSystemType = m_FileSystemType;
}

bool KXDevice::GetVolumeInfor(IBDevice* device, u32& clusterSize, u64& firstClusterOffset, u64& size,
                              BFileSystemType& fs) {
    return KXRecogniseVolume(device, clusterSize, firstClusterOffset, size, fs);
}

bool KXDevice::GetImgInfor(IBFile* file, BImgFileFlag& trailer) {
    if (!file) return false;
    const u64 size = file->Size();
    // The file must be larger than the trailer alone.
    if (size <= kImgTrailerSize) return false;
    std::vector<u8> bytes(kImgTrailerSize);
    if (file->Read(reinterpret_cast<char*>(bytes.data()), kImgTrailerSize, size - kImgTrailerSize) != kImgTrailerSize)
        return false;
    BImgFileFlag parsed;
    // The trailer is checked against the file size, and the output is left untouched on failure.
    if (!KXParseImgTrailer(bytes.data(), bytes.size(), parsed) || !KXCheckImgTrailer(parsed, size)) return false;
    trailer = parsed;
    return true;
}

bool KXDevice::CheckOffset(u64 offset) {
    if (!m_File || !m_File->IsOpen()) return false;
    const u64 extent = m_End > m_Start ? m_End - m_Start : 0;
    // The offset is in cluster space, as in ReadEx, so the first-cluster offset is added before
    // comparing with the window length.
    return offset + m_FirstClusterOffset < extent;
}

bool KXDevice::IsVolume() { return IsVolumeKind(m_Type); }
bool KXDevice::IsDisk() { return IsDiskKind(m_Type); }
// Unlike IsImageKind, this leaves out plain BDT_IMAGE.
bool KXDevice::IsImgDevice() { return m_Type == BDT_DISK_IMAGE || m_Type == BDT_VOLUME_IMAGE; }
bool KXDevice::IsImgVolume() { return m_Type == BDT_VOLUME_IMAGE; }
bool KXDevice::IsImgDisk() { return m_Type == BDT_DISK_IMAGE; }

// Each disk or volume kind maps to the volume kind of its family; BDT_DISK3 and BDT_VOLUME3 answer
// false and stay unchanged.
bool KXDevice::GetVolumeType(BDeviceType& kind) {
    switch (kind) {
    case BDT_DISK:
    case BDT_VOLUME: kind = BDT_VOLUME; return true;
    case BDT_DISK2:
    case BDT_VOLUME2: kind = BDT_VOLUME2; return true;
    case BDT_NET_DISK:
    case BDT_NET_VOLUME: kind = BDT_NET_VOLUME; return true;
    case BDT_IMAGE:
    case BDT_DISK_IMAGE:
    case BDT_VOLUME_IMAGE: kind = BDT_VOLUME_IMAGE; return true;
    default: return false;
    }
}

// Live volume kinds map to BDT_VOLUME_IMAGE and live disk kinds to BDT_DISK_IMAGE; image kinds
// answer false.
bool KXDevice::TransformType(BDeviceType& kind) {
    if (kind == BDT_VOLUME || kind == BDT_VOLUME2 || kind == BDT_VOLUME3 || kind == BDT_NET_VOLUME) {
        kind = BDT_VOLUME_IMAGE;
        return true;
    }
    if (kind == BDT_DISK || kind == BDT_DISK2 || kind == BDT_DISK3 || kind == BDT_NET_DISK) {
        kind = BDT_DISK_IMAGE;
        return true;
    }
    return false;
}
