#include "kx_exfat_dir.h"

#include "kx_bytes.h"
#include "kx_device.h"
#include "kx_exfat_layout.h"
#include "kx_file_infor.h"
#include "kx_run_list.h"
#include "kx_time.h"
#include "kx_volume_recognition.h"

#include <vector>

namespace KXExFatDir {
namespace {

constexpr u32 kUnitsPerNameEntry = 15;

// Entries the walk steps over without ending the directory. Besides the bitmap, up-case table and
// label, that is every secondary entry outside a set, a label entry of a volume without a label
// (0x03), and the benign entries some formatters add to a root (volume GUID 0xA0, padding 0xA1,
// vendor entries 0xE0/0xE1) with their deleted forms; a walk that ended at those would lose the rest
// of the directory.
bool IsSkippable(u8 type)
{
    switch (type) {
    case kBitmap: case kUpcase: case kLabel: case 0x03:
    case kStream: case kStreamDeleted: case kName: case kNameDeleted:
    case 0xA0: case 0xA1: case 0x20: case 0x21:
    case 0xE0: case 0xE1: case 0x60: case 0x61:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool CheckItem(const u8* entry)
{
    if (!entry)
        return false;
    switch (entry[0]) {
    case kFile: case kFileDeleted: case kStream: case kStreamDeleted: case kName: case kNameDeleted:
    case kBitmap: case kUpcase: case kLabel:
        return true;
    default:
        return false;
    }
}

bool IsVolumeRoot(const u8* entries, std::size_t length)
{
    if (!entries || length < 3 * kEntrySize)
        return false;
    return (entries[0] & 0x7F) == 0x03 && entries[kEntrySize] == kBitmap && entries[2 * kEntrySize] == kUpcase;
}

bool IsEntrySetStart(const u8* entries, std::size_t length)
{
    if (!entries || length < 3 * kEntrySize)
        return false;
    if (IsVolumeRoot(entries, length))
        return true;
    const u8 a = entries[0], b = entries[kEntrySize], c = entries[2 * kEntrySize];
    return (a == kFile && b == kStream && c == kName) || (a == kFileDeleted && b == kStreamDeleted && c == kNameDeleted);
}

int ParseEntrySet(const u8* entries, u32 length, bool allDeleted, u32& consumed, EntrySet& set)
{
    const u32 n = entries ? length / kEntrySize : 0;
    if (n == 0)
        return kEnd;
    const BByteView view(entries, u64(n) * kEntrySize);
    u32 j = 0;
    consumed = 0;
    while (j < n) {
        const u64 at = u64(j) * kEntrySize;
        const u8 type = view.U8(at);
        if (IsSkippable(type)) {
            ++j;
            continue;
        }
        if (type != kFile && type != kFileDeleted)
            return kEnd;
        consumed = j * kEntrySize;  // where a cut set begins, for the caller's carry
        if (u64(j) + 2 >= n)
            return kNeedMore;
        const u64 streamAt = at + kEntrySize;
        if ((view.U8(streamAt) & 0x7F) != (kStreamDeleted & 0x7F))
            return kEnd;
        const u32 nameLength = view.U8(streamAt + 3);
        const u32 nameEntries = (nameLength + kUnitsPerNameEntry - 1) / kUnitsPerNameEntry;
        // One further entry must follow the set inside the bytes, so a cut set is parsed again later.
        if (u64(j) + 2 + nameEntries >= n)
            return kNeedMore;

        const u32 attributes = view.Le32(at + 4);
        const bool directory = (attributes & kDirectoryAttribute) != 0;
        const bool deleted = type == kFileDeleted || allDeleted;
        if (type == kFile && !directory && !allDeleted) {
            j += 2 + nameEntries;  // an in-use file of a live folder: not a result
            consumed = j * kEntrySize;
            continue;
        }

        set = EntrySet{};
        set.m_Deleted = deleted;
        set.m_InUse = type == kFile;
        set.m_Directory = directory;
        set.m_Flags = view.U8(streamAt + 1);
        set.m_Contiguous = (set.m_Flags & kNoFatChain) != 0;
        set.m_CreateTimestamp = view.Le32(at + 8);
        set.m_ModifyTimestamp = view.Le32(at + 12);
        set.m_ValidLength = view.Le64(streamAt + 8);
        set.m_FirstCluster = view.Le32(streamAt + 20);
        set.m_DataLength = view.Le64(streamAt + 24);
        set.m_Name.reserve(nameLength);
        for (u32 k = 0; k < nameLength; ++k) {
            const u64 entry = at + u64(2 + k / kUnitsPerNameEntry) * kEntrySize;
            set.m_Name.push_back(static_cast<char16_t>(view.Le16(entry + 2 + 2 * (k % kUnitsPerNameEntry))));
        }
        consumed = (j + 1 + nameEntries) * kEntrySize;
        return kRecord;
    }
    consumed = n * kEntrySize;
    return kNeedMore;
}

u64 TimestampDate(u32 timestamp)
{
    const u32 date = timestamp >> 16;
    u64 out = 0;
    KXTime::MakeCTime(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, out);
    return out;
}

BFileInfor* MakeRecord(const EntrySet& set, u32 clusterSize)
{
    if (!set.m_Directory && clusterSize == 0)
        return nullptr;
    BFileInfor* record = BFileInfor::MakeFileInfor();
    if (!record)
        return nullptr;
    // Names are at most 255 units; a NUL unit inside one ends it, as it would on the volume.
    record->m_Name = BString(set.m_Name.c_str(), static_cast<int>(set.m_Name.size()));
    // The catalogue keeps folders only with size 0; a folder's length matters to the walk alone.
    record->m_Size = set.m_Directory ? 0 : set.m_ValidLength;
    record->m_ID = set.m_FirstCluster;
    u32 attributes = set.m_Directory ? u32(BFA_DIRECTORY) : u32(BFA_FILE);
    if (set.m_Deleted)
        attributes |= BFA_DELETED;
    if (set.m_Contiguous)
        attributes |= BFA_FRAGMENT;
    record->m_Attributes = attributes;
    record->m_CreateTime = TimestampDate(set.m_CreateTimestamp);
    record->m_ModifyTime = TimestampDate(set.m_ModifyTimestamp);
    if (!set.m_Directory) {
        const u64 clusters = set.m_ValidLength / clusterSize + (set.m_ValidLength % clusterSize ? 1 : 0);
        record->m_RunList = KXRunList::MakeNormalRun(set.m_FirstCluster, clusters);
        if (!record->m_RunList) {
            BFileInfor::FreeFileInfor(record);
            return nullptr;
        }
    }
    return record;
}

int AnalyzeDirItem(IBDevice* device, const u8* entries, u32 length, u32& consumed, BFileInfor** record,
                   bool allDeleted)
{
    if (!record)
        return kEnd;
    *record = nullptr;
    EntrySet set;
    const int result = ParseEntrySet(entries, length, allDeleted, consumed, set);
    if (result != kRecord)
        return result;
    *record = MakeRecord(set, device ? device->GetClusterSize() : 0);
    return *record ? kRecord : kEnd;
}

bool StrictAnalyzeDbr(IBDevice* device, u64 offset, const u8* sector, i32 length, BVolumeBrief& brief)
{
    if (!device || !sector || length <= 0)
        return false;
    const u32 deviceSector = device->GetSectorSize();
    if (deviceSector < 512 || deviceSector > 4096 || u32(length) != deviceSector)
        return false;
    // Signature, name and geometry (sector and cluster shifts bounded before anything is sized).
    KXProbeResult geometry;
    if (KXCheckExFatBoot(sector, u32(length), geometry) != KXBootCheck::Recognised)
        return false;
    const BByteView boot(sector, u32(length));
    const u64 sectorSize = u64(1) << boot.U8(KXExFatBoot::kBytesPerSectorShift);
    const u64 heapStart = u64(boot.Le32(KXExFatBoot::kClusterHeapOffset)) * sectorSize;
    const u32 rootCluster = boot.Le32(KXExFatBoot::kRootCluster);
    if (rootCluster < 2)
        return false;
    const u64 rootInHeap = u64(rootCluster - 2) * geometry.m_ClusterSize;  // < 2^32 x 2^25
    if (heapStart > ~u64(0) - rootInHeap || offset > ~u64(0) - (heapStart + rootInHeap))
        return false;
    const u64 root = offset + heapStart + rootInHeap;

    std::vector<u8> probe(deviceSector);
    for (u64 k = 0; k <= 35; ++k) {
        const u64 back = k * deviceSector;
        if (back > root || back > offset)
            return false;
        if (!device->Read(root - back, probe.data(), deviceSector, true))
            return false;
        if (IsVolumeRoot(probe.data(), probe.size())) {
            brief = BVolumeBrief{};
            brief.m_Start = offset - back;
            brief.m_Size = geometry.m_Size;
            if (brief.m_Start > ~u64(0) - brief.m_Size)
                return false;
            brief.m_End = brief.m_Start + brief.m_Size;
            brief.m_FirstClusterOffset = geometry.m_FirstClusterOffset;
            brief.m_ClusterSize = geometry.m_ClusterSize;
            brief.m_RootCluster = rootCluster;
            brief.m_FileSystemType = BFS_EXFAT;
            return true;
        }
        if (root - back < deviceSector + 1)  // the next try would reach device offset 0
            return false;
    }
    return false;
}

}  // namespace KXExFatDir
