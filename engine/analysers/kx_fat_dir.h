// FAT directory entries: byte-level checks of short (8.3) and long-name entries, the names they hold,
// the FAT32 chain step, and the making of catalogue records from runs of entries.
//
// Every function reads only the bytes it is given (32-byte entries, lengths in bytes) through bounded
// getters; nothing here writes to the caller's bytes or to a device. Stateless apart from
// CRepairHighPart, which one scan owns and uses from its own thread.
#pragma once

#include "kx_string.h"
#include "kx_types.h"

#include <deque>

class BFileInfor;

namespace KXFatEntry {
inline constexpr u32 kSize = 32;
inline constexpr u32 kName = 0;          // 8 bytes, space padded; 0xE5 in byte 0 = deleted
inline constexpr u32 kExtension = 8;     // 3 bytes, space padded
inline constexpr u32 kAttributes = 11;   // u8
inline constexpr u32 kCreateTime = 14;   // u16
inline constexpr u32 kCreateDate = 16;   // u16
inline constexpr u32 kAccessDate = 18;   // u16
inline constexpr u32 kClusterHigh = 20;  // u16
inline constexpr u32 kWriteTime = 22;    // u16
inline constexpr u32 kWriteDate = 24;    // u16
inline constexpr u32 kClusterLow = 26;   // u16
inline constexpr u32 kFileSize = 28;     // u32
inline constexpr u32 kLongChecksum = 13; // u8, long-name entry: checksum of its short name
inline constexpr u8 kDeletedMark = 0xE5;
inline constexpr u8 kAttrVolumeLabel = 0x08;
inline constexpr u8 kAttrDirectory = 0x10;
inline constexpr u8 kAttrLongName = 0x0F;
inline constexpr u8 kAttrLabelArchive = 0x22;  // a label-like entry some tools write
// Byte 12 of a short entry: bits 3 and 4 say the base name and the extension are shown in lower case
// (a short name such as "harbour.jpg" needs no long-name entry); the other bits stay 0. A long-name
// entry keeps 0 there.
inline constexpr u32 kCaseFlags = 12;
inline constexpr u8 kLowerCaseName = 0x08;
inline constexpr u8 kLowerCaseExtension = 0x10;
inline constexpr u8 kLowerCaseBits = kLowerCaseName | kLowerCaseExtension;
// A long name is at most 255 characters, so at most 20 long-name entries stand before a short entry.
inline constexpr u32 kMaxLongEntries = 20;
inline constexpr u32 kMaxLongName = 260;
}  // namespace KXFatEntry

// Guesses the lost high half of the start cluster of deleted FAT32 entries from the clusters of the
// entries seen just before them (files of one folder tend to lie close together). Not owned by the
// device it reads; one scan uses it from one thread.
class CRepairHighPart {
public:
    explicit CRepairHighPart(IBDevice* device);
    ~CRepairHighPart() = default;
    CRepairHighPart(const CRepairHighPart&) = delete;
    CRepairHighPart& operator=(const CRepairHighPart&) = delete;

    // Remembers a cluster seen in a live entry (the newest ten are kept).
    void UpdateCluster(u32 cluster);
    // Completes a deleted file's start cluster whose high half may have been cleared.
    void RepairFile(u32& cluster, u32 size);
    // Completes a deleted folder's start cluster, checking candidates by their "." entry.
    void RepairDir(u32& cluster);

    static constexpr u32 kHistory = 10;
    static constexpr u32 kDirCandidates = 50;

private:
    void Remember(u32 cluster);

    std::deque<u32> m_History;  // oldest first
    IBDevice* m_Device;
    u32 m_SectorSize;
    u32 m_ClusterSize;
};

namespace KXFatDir {

// Plausibility of one short entry (32 bytes at entry).
bool CheckShortItem(const u8* entry);
// The standard checksum of the 11 name bytes of a short entry, as its long-name entries store it.
u8 ShortNameChecksum(const u8* entry);
// Entries 1 and 2 of a run of directory entries keep the same byte 12 apart from the lower-case bits,
// which differ between "..", a label or an upper-case name and a lower-case short name after it.
inline bool CaseBytesAgree(const u8* bytes)
{
    using namespace KXFatEntry;
    const u8 a = bytes[kSize + kCaseFlags], b = bytes[2 * kSize + kCaseFlags];
    return ((a ^ b) & static_cast<u8>(~kLowerCaseBits)) == 0;
}
// Whether these bytes look like the start of a run of directory entries; sets volumeLabel when the
// first entry is a volume label.
bool CheckDirItems(const u8* bytes, u32 length, bool& volumeLabel);
// A cheap necessary condition of CheckDirItems, for sweeps that test every sector: false means
// CheckDirItems answers false for these bytes. It reads four bytes: the 44th and 76th (CheckDirItems
// first asks CaseBytesAgree of them), and the attributes and first extension byte of the first entry,
// which must be a volume label, a long-name entry, or a short entry whose attributes are below 0x40 and
// whose extension begins with a space, digit or letter.
inline bool MayBeDirItems(const u8* bytes, u32 length)
{
    using namespace KXFatEntry;
    if (!bytes || length < 3 * kSize)
        return false;
    const u8 attr = bytes[kAttributes];
    const u8 c = bytes[kExtension];
    const bool extension = c == ' ' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    const bool first = attr == kAttrVolumeLabel || attr == kAttrLabelArchive || attr == kAttrLongName ||
                       (attr < 0x40 && extension);
    return first && CaseBytesAgree(bytes);
}
// A "." and ".." pair at the start of a folder's first cluster; own and parent are their clusters.
bool CheckDirBegin(const u8* bytes, u32 length, u32& parent, u32& own);
// The 8.3 name of a short entry; a deleted entry's lost first character reads as 'D'.
BString GetsShortItemFileName(const u8* entry);
// One long-name part: up to 13 UTF-16 units, ending at the first 0x0000 or 0xFFFF.
BString GetLongItemStr(const u8* entry);
// Start cluster (high << 16 | low).
u32 StartCluster(const u8* entry);

// Results of AnalyzeDirItem.
inline constexpr int kRecord = 0;
inline constexpr int kNoRecord = 1;
inline constexpr int kNotDirectory = -1;

// Walks the entries in [entries, entries + length) and makes the next catalogue record: 0 with *out
// set and consumed = bytes up to and including its short entry; 1 when the entries end without one;
// -1 when the bytes stop looking like directory entries. With allEntries, live files become records
// and every record is marked deleted (the entries of a deleted folder); without it live files are
// skipped. repair may be null.
int AnalyzeDirItem(IBDevice* device, const u8* entries, u32 length, u32& consumed, BFileInfor** out,
                   bool allEntries, CRepairHighPart* repair);
// The same with runs sized (and first clusters bounded by the device size) in clusterSize-byte clusters
// instead of the device's own; entryDeleted, when given, tells whether the record's own entry is marked
// deleted (allEntries marks every record deleted). For sweeps that do not know yet which geometry the
// entries belong to.
int AnalyzeDirItem(IBDevice* device, const u8* entries, u32 length, u32& consumed, BFileInfor** out,
                   bool allEntries, CRepairHighPart* repair, u32 clusterSize, bool* entryDeleted);

// One FAT32 chain step: next = the FAT entry of cluster, read from the FAT at byte offset fatOffset.
// False (next = 0) when the FAT cannot be read or the entry ends the chain: any end-of-chain marker,
// the bad-cluster marker, a free entry or a value below 2.
bool GetNextCluster(IBDevice* device, u64 fatOffset, u32 cluster, u32& next);

}  // namespace KXFatDir
