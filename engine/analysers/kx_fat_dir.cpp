/*
 * Turns the 32-byte entries of FAT folder bytes into file records, and recognises bytes that look
 * like the start of a folder. AnalyzeDirItem walks a run of entries. It counts long-name pieces
 * ahead of each short entry and tolerates up to three bad short entries in a row. It returns the
 * first record MakeRecord builds, with the long name put together from the pieces before the short
 * entry. CRepairHighPart is shared across those calls: live entries feed it start clusters, and
 * deleted entries whose high cluster half reads zero borrow the high half of the latest one.
 * GetNextCluster reads one FAT32 table entry to follow a live chain.
 */
#include "kx_fat_dir.h"

#include "kx_bytes.h"
#include "kx_device.h"
#include "kx_file_infor.h"
#include "kx_run_list.h"
#include "kx_time.h"

#include <algorithm>
#include <vector>

namespace {

using namespace KXFatEntry;

BByteView Entry(const u8* entry) { return BByteView(entry, kSize); }

u8 Attr(const u8* entry) { return entry[kAttributes]; }

// These attributes count toward the long-name chain in AnalyzeDirItem, so label entries lengthen
// it too.
bool IsLongOrLabel(u8 attr) { return attr == kAttrLongName || attr == kAttrVolumeLabel || attr == kAttrLabelArchive; }

bool IsDigitOrLetter(u8 c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only month (bits 5–8) and day (bits 0–4) must be nonzero; the year is not checked. Example:
// 0x5021 gives year 40+1980 = 2020, month 1, day 1.
bool DateValid(u16 date) { return ((date >> 5) & 0x0F) != 0 && (date & 0x1F) != 0; }

// Hours up to 23, minutes up to 59, and seconds in two-second units up to 29.
bool TimeValid(u16 time) { return (time >> 11) <= 23 && ((time >> 5) & 0x3F) <= 59 && (time & 0x1F) <= 29; }

// Local midnight of a FAT date; 0 (unknown) when it cannot be converted.
u64 DateToTime(u16 date)
{
    u64 out = 0;
    KXTime::MakeCTime((date >> 9) + 1980u, (date >> 5) & 0x0Fu, date & 0x1Fu, out);
    return out;
}

// Compares exactly count bytes with no stop at a terminator, so text must hold at least count
// characters.
bool Matches(const u8* bytes, const char* text, u32 count)
{
    for (u32 i = 0; i < count; ++i)
        if (bytes[i] != static_cast<u8>(text[i]))
            return false;
    return true;
}

// The long-name units of one entry, in order.
constexpr u32 kLongUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// CRepairHighPart

CRepairHighPart::CRepairHighPart(IBDevice* device)
    : m_Device(device),
      m_SectorSize(device ? device->GetSectorSize() : 0),
      m_ClusterSize(device ? device->GetClusterSize() : 0)
{
}

// Keeps only the newest kHistory clusters; the oldest is dropped first.
void CRepairHighPart::Remember(u32 cluster)
{
    m_History.push_back(cluster);
    while (m_History.size() > kHistory)
        m_History.pop_front();
}

void CRepairHighPart::UpdateCluster(u32 cluster) { Remember(cluster); }

void CRepairHighPart::RepairFile(u32& cluster, u32 size)
{
    // A deleted entry whose start cluster fits in 16 bits takes the high half of the latest
    // remembered cluster. Example: latest 0x00031200 and entry 0x0456 give 0x00030456.
    if (cluster <= 0xFFFF && !m_History.empty())
        cluster |= m_History.back() & 0xFFFF0000u;
    const u64 clusters = m_ClusterSize ? (u64(size) + m_ClusterSize - 1) / m_ClusterSize : 0;
    // The file's end cluster is remembered when it needs more than 16 bits, so the next deleted
    // entry borrows this high half. Example: size 10000 with 4096-byte clusters spans 3 clusters.
    const u64 end = cluster + clusters;
    if (end > 0xFFFF)
        Remember(static_cast<u32>(std::min<u64>(end, 0xFFFFFFFFu)));
}

void CRepairHighPart::RepairDir(u32& cluster)
{
    RepairFile(cluster, 0);
    if (!m_Device || m_SectorSize < kSize || m_SectorSize > 65536 || m_ClusterSize == 0)
        return;
    std::vector<u8> sector(m_SectorSize);
    const u32 low = cluster & 0xFFFF;
    u64 candidate = cluster;
    // Tries the cluster and then steps of 0x10000 clusters, up to kDirCandidates tries and within
    // 32 bits. It takes the first candidate whose first sector holds this low half at kClusterLow,
    // the "." entry's own cluster. Failed reads skip a candidate. With no match, cluster keeps the
    // value RepairFile gave it.
    for (u32 i = 0; i < kDirCandidates && candidate <= 0xFFFFFFFFu; ++i, candidate += 0x10000) {
        if (!m_Device->ReadEx(candidate * m_ClusterSize, sector.data(), m_SectorSize))
            continue;
        if (BByteView(sector.data(), sector.size()).Le16(kClusterLow) != low)
            continue;
        if (candidate != cluster)
            Remember(static_cast<u32>(candidate));
        cluster = static_cast<u32>(candidate);
        return;
    }
}

// ---------------------------------------------------------------------------------------------------
// Entry checks and names

bool KXFatDir::CheckShortItem(const u8* entry)
{
    if (!entry)
        return false;
    const BByteView e = Entry(entry);
    const u8 attr = Attr(entry);
    // Attributes from 0x40 up are rejected.
    if (attr >= 0x40)
        return false;
    for (u32 i = 0; i < 3; ++i) {
        const u8 c = entry[kExtension + i];
        // Folders need a blank extension; files allow only spaces, ASCII digits and letters there.
        if (attr & kAttrDirectory) {
            if (c != ' ')
                return false;
        } else if (c != ' ' && !IsDigitOrLetter(c)) {
            return false;
        }
    }
    // All three dates must pass DateValid, so an entry with a zero access date is rejected.
    for (u32 at : {kCreateDate, kAccessDate, kWriteDate})
        if (!DateValid(e.Le16(at)))
            return false;
    for (u32 at : {kWriteTime, kCreateTime})
        if (!TimeValid(e.Le16(at)))
            return false;
    return true;
}

u8 KXFatDir::ShortNameChecksum(const u8* entry)
{
    u8 sum = 0;
    // Over the 11 name bytes, the sum is rotated right by one bit and the next byte is added.
    for (u32 i = 0; i < 11; ++i)
        sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
    return sum;
}

bool KXFatDir::CheckDirItems(const u8* bytes, u32 length, bool& volumeLabel)
{
    if (!bytes || length < 3 * kSize || !KXFatDir::CaseBytesAgree(bytes))
        return false;
    const u32 count = length / kSize;
    u32 limit = 3;
    // limit starts at 3 and grows by one for each long-name entry. The loop reaches the first
    // short entry only if the long-name run leaves room within count.
    for (u32 i = 0; i < limit; ++i) {
        const u8* entry = bytes + u64(i) * kSize;
        const u8 attr = Attr(entry);
        if (i == 0 && (attr == kAttrVolumeLabel || attr == kAttrLabelArchive)) {
            // Some formatters also stamp the label with its creation and access dates; those may be
            // set when they are valid dates, the other reserved bytes must be 0.
            const BByteView e = Entry(entry);
            const u16 createTime = e.Le16(kCreateTime), createDate = e.Le16(kCreateDate);
            const u16 accessDate = e.Le16(kAccessDate);
            // A label needs byte 12 at 0, byte 13 (hundredths of the create time) at most 199, and
            // a zero high cluster half.
            if (entry[12] != 0 || entry[13] > 199 || e.Le16(kClusterHigh) != 0)
                return false;
            if ((createTime != 0 && !TimeValid(createTime)) || (createDate != 0 && !DateValid(createDate)) ||
                (accessDate != 0 && !DateValid(accessDate)))
                return false;
            // The write time and date field must be nonzero.
            if (e.Le32(22) == 0)
                return false;
            // The start-cluster low half and the size must be zero.
            for (u32 k = 26; k < 32; ++k)
                if (entry[k] != 0)
                    return false;
            volumeLabel = true;
            return true;
        }
        if (attr == kAttrLongName) {
            if (++limit > count)
                return false;
            continue;
        }
        if (((attr & kAttrVolumeLabel) && attr != 0x20) || !CheckShortItem(entry))
            return false;
        if (i == 0)
            return true;
        const u8* previous = entry - kSize;
        if (Attr(previous) != kAttrLongName)
            return true;
        // If the long entry just before has zero at bytes 26–27, the result is the checksum match.
        // Otherwise the loop goes on and the next entry is checked as well.
        if (previous[26] == 0 && previous[27] == 0)
            return previous[kLongChecksum] == ShortNameChecksum(entry);
    }
    return false;
}

bool KXFatDir::CheckDirBegin(const u8* bytes, u32 length, u32& parent, u32& own)
{
    if (!bytes || length < 512)
        return false;
    // The first two entries must carry the blank-padded "." and ".." names, and the two start
    // clusters must differ.
    if (!Matches(bytes, ".          ", 11) || !Matches(bytes + kSize, "..         ", 11))
        return false;
    own = StartCluster(bytes);
    parent = StartCluster(bytes + kSize);
    return own != parent;
}

u32 KXFatDir::StartCluster(const u8* entry)
{
    const BByteView e = Entry(entry);
    // Joins the high and low halves without masking, so callers apply the 28-bit mask where they
    // need it.
    return (u32(e.Le16(kClusterHigh)) << 16) | e.Le16(kClusterLow);
}

BString KXFatDir::GetsShortItemFileName(const u8* entry)
{
    // The caller's bytes stay as they are (a sweep buffer is read by later parsers too); the lost
    // first character of a deleted entry is replaced in the copy.
    // Names written in lower case without a long name keep that case in byte 12 (bit 3: name,
    // bit 4: extension); the name is shown as it was written.
    const auto shown = [](u8 c, bool lower) {
        // Lowers only ASCII letters.
        return static_cast<char>(lower && c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    };
    const bool lowerName = (entry[kCaseFlags] & kLowerCaseName) != 0;
    const bool lowerExtension = (entry[kCaseFlags] & kLowerCaseExtension) != 0;
    char text[13] = {};
    u32 n = 0;
    for (u32 i = 0; i < 8 && entry[kName + i] != ' '; ++i)
        text[n++] = shown(i == 0 && entry[0] == kDeletedMark ? 'D' : entry[kName + i], lowerName);
    const bool directory = (Attr(entry) & kAttrDirectory) != 0;
    u32 ext = 0;
    while (ext < 3 && entry[kExtension + ext] != ' ')
        ++ext;
    // An entry with neither name nor extension gives an empty string.
    if (n == 0 && ext == 0)
        return BString();
    if (!directory)
        text[n++] = '.';
    for (u32 i = 0; i < ext; ++i)
        text[n++] = shown(entry[kExtension + i], lowerExtension);
    return BString(text, static_cast<int>(n));
}

BString KXFatDir::GetLongItemStr(const u8* entry)
{
    const BByteView e = Entry(entry);
    char16_t units[14] = {};
    u32 n = 0;
    // Each long entry carries 13 UTF-16 units. A 0x0000 terminator or 0xFFFF padding ends the
    // piece early.
    for (u32 at : kLongUnitOffsets) {
        const u16 unit = e.Le16(at);
        if (unit == 0x0000 || unit == 0xFFFF)
            break;
        units[n++] = static_cast<char16_t>(unit);
    }
    return BString(units, static_cast<int>(n));
}

// ---------------------------------------------------------------------------------------------------
// Records

namespace {

// Makes the record of the short entry at index i; null when it cannot be made (long name too long,
// no memory).
BFileInfor* MakeRecord(const u8* entries, u32 i, u32 cluster, bool deleted, u32 clusterSize)
{
    const u8* entry = entries + u64(i) * kSize;
    const BByteView e = Entry(entry);
    const bool directory = (Attr(entry) & kAttrDirectory) != 0;

    BString longName;
    // Long pieces are stored in reverse just before the short entry, so walking backward yields
    // the name in reading order. Ordinals and checksums are not checked here.
    for (u32 j = i, parts = 0; j > 0 && parts < kMaxLongEntries; --j, ++parts) {
        const u8* part = entries + u64(j - 1) * kSize;
        if (Attr(part) != kAttrLongName)
            break;
        longName += KXFatDir::GetLongItemStr(part);
        // A name over kMaxLongName gives null, which AnalyzeDirItem reports as kNotDirectory.
        if (longName.Length() > kMaxLongName)
            return nullptr;
    }

    BFileInfor* record = BFileInfor::MakeFileInfor();
    if (!record)
        return nullptr;
    record->m_Name = longName.IsEmpty() ? KXFatDir::GetsShortItemFileName(entry) : longName;
    if (directory)
        record->m_Attributes = deleted ? (BFA_DIRECTORY | BFA_DELETED) : BFA_DIRECTORY;
    else
        record->m_Attributes = deleted ? (BFA_FILE | BFA_DELETED) : BFA_FILE;
    record->m_Size = directory ? 0 : e.Le32(kFileSize);
    record->m_CreateTime = DateToTime(e.Le16(kCreateDate));
    record->m_ModifyTime = DateToTime(e.Le16(kWriteDate));
    record->m_ID = cluster;
    if (!directory) {
        // Rounds up to whole clusters, and the run assumes the clusters are consecutive from the
        // start cluster. Example: 5000 bytes with 4096-byte clusters gives 2 clusters.
        const u64 clusters = (record->m_Size + clusterSize - 1) / clusterSize;
        record->m_RunList = KXRunList::MakeNormalRun(cluster, clusters);
        if (!record->m_RunList) {
            BFileInfor::FreeFileInfor(record);
            return nullptr;
        }
    }
    return record;
}

}  // namespace

int KXFatDir::AnalyzeDirItem(IBDevice* device, const u8* entries, u32 length, u32& consumed, BFileInfor** out,
                             bool allEntries, CRepairHighPart* repair)
{
    if (!device)
        return kNotDirectory;
    // Uses the device's cluster size and does not report whether the entry was deleted.
    return AnalyzeDirItem(device, entries, length, consumed, out, allEntries, repair, device->GetClusterSize(), nullptr);
}

int KXFatDir::AnalyzeDirItem(IBDevice* device, const u8* entries, u32 length, u32& consumed, BFileInfor** out,
                             bool allEntries, CRepairHighPart* repair, u32 clusterSize, bool* entryDeleted)
{
    const u32 count = length / kSize;
    if (!device || !entries || !out || count == 0)
        return kNotDirectory;
    if (clusterSize == 0)
        return kNotDirectory;  // no run could be sized
    const u64 deviceSize = device->GetSize();

    // chain counts long-name and label entries since the last short entry; bad counts consecutive
    // rejected short entries.
    u32 chain = 0;
    u32 bad = 0;
    for (u32 i = 0; i < count; ++i) {
        const u8* entry = entries + u64(i) * kSize;
        const u8 attr = Attr(entry);
        if (IsLongOrLabel(attr)) {
            ++chain;
            continue;
        }
        // Other entries with the label bit set are skipped and do not reset the chain.
        if (attr & kAttrVolumeLabel)
            continue;
        if (chain > kMaxLongEntries)
            return kNotDirectory;
        u32 cluster = StartCluster(entry);
        // A short entry fails when its checks fail or its start cluster times the cluster size
        // lies past the device's end. More than three such failures in a row end the walk as not a
        // folder.
        if (!CheckShortItem(entry) || u64(cluster) * clusterSize > deviceSize) {
            chain = 0;
            if (++bad > 3)
                return kNotDirectory;
            continue;
        }
        chain = 0;
        bad = 0;

        const bool directory = (attr & kAttrDirectory) != 0;
        const bool deleted = entry[0] == kDeletedMark;
        // The "." entry feeds the folder's own cluster to the repair history, and ".." is passed
        // over.
        if (Matches(entry, ".       ", 8)) {
            if (repair)
                repair->UpdateCluster(cluster);
            continue;
        }
        if (Matches(entry, "..         ", 11))
            continue;
        const u32 size = BByteView(entry, kSize).Le32(kFileSize);
        // Without allEntries only folders and deleted entries make records. Skipped live files do
        // not update the history.
        if (!allEntries && !directory && !deleted)
            continue;
        // Live entries feed the history and deleted ones are repaired. Empty files, live or
        // deleted, make no record.
        if (!deleted) {
            if (repair)
                repair->UpdateCluster(cluster);
            if (!directory && size == 0)
                continue;
        } else if (directory) {
            if (repair)
                repair->RepairDir(cluster);
        } else {
            if (repair)
                repair->RepairFile(cluster, size);
            if (size == 0)
                continue;
        }

        // Only a live folder met without allEntries stays live. With allEntries every record comes
        // out deleted.
        const bool markDeleted = allEntries || deleted || !directory;
        BFileInfor* record = MakeRecord(entries, i, cluster, markDeleted, clusterSize);
        if (!record)
            return kNotDirectory;
        // consumed runs through this short entry so the caller resumes after it. kNoRecord leaves
        // consumed and out as they were.
        consumed = (i + 1) * kSize;
        *out = record;
        if (entryDeleted)
            *entryDeleted = deleted;
        return kRecord;
    }
    return kNoRecord;
}

bool KXFatDir::GetNextCluster(IBDevice* device, u64 fatOffset, u32 cluster, u32& next)
{
    next = 0;
    if (!device)
        return false;
    const u32 sectorSize = device->GetSectorSize();
    if (sectorSize < 4 || sectorSize > 65536)
        return false;
    // Each FAT32 entry takes 4 bytes, and the sector holding it is read whole. Example: FAT at
    // 16384 with cluster 300 gives byte 17584, which lies in the sector at 17408 at offset 176.
    const u64 at = fatOffset + u64(cluster) * 4;
    const u64 aligned = at / sectorSize * sectorSize;
    std::vector<u8> sector(sectorSize);
    if (!device->Read(aligned, sector.data(), sectorSize, true))
        return false;
    u32 value = 0;
    if (!BByteView(sector.data(), sector.size()).Le32(at - aligned, value))
        return false;
    // FAT32 keeps its entries in the low 28 bits; every marker from "bad cluster" up ends a chain,
    // whatever the reserved high bits hold (a full 0xFFFFFFF7..0xFFFFFFFF as well).
    const bool marker = value >= 0xFFFFFFF7u || (value < 0x10000000u && value >= 0x0FFFFFF7u);
    // Values 0 and 1 also end the chain, as free or reserved.
    if (marker || value < 2)
        return false;
    // The raw value keeps its high bits, and NextCluster masks it.
    next = value;
    return true;
}
