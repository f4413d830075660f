// exFAT directory entries and boot-sector confirmation, parsed straight from bytes.
//
// A directory is a run of 32-byte entries. A file is an entry set: a file entry (0x85 in use, 0x05
// deleted), a stream extension (first cluster, lengths, flags) and ceil(name length / 15) name
// entries. ParseEntrySet walks such a run and stops at the first set that makes a record; the
// catalogue record itself is built by MakeRecord, so the walk can be tested and fuzzed without a device.
//
// Stateless; every function only reads the bytes (and, for StrictAnalyzeDbr, the device) it is given.
#pragma once

#include "kx_types.h"

#include <cstddef>
#include <string>

class BFileInfor;

namespace KXExFatDir {

inline constexpr u32 kEntrySize = 32;

// Results of ParseEntrySet and AnalyzeDirItem.
inline constexpr int kRecord = 0;     // a set was parsed; consumed tells where to resume
inline constexpr int kNeedMore = 1;   // the bytes ended inside a set (or right after it)
inline constexpr int kEnd = -1;       // end of directory, or bytes that are not directory entries

// Entry types the engine knows.
inline constexpr u8 kFile = 0x85;
inline constexpr u8 kFileDeleted = 0x05;
inline constexpr u8 kStream = 0xC0;
inline constexpr u8 kStreamDeleted = 0x40;
inline constexpr u8 kName = 0xC1;
inline constexpr u8 kNameDeleted = 0x41;
inline constexpr u8 kBitmap = 0x81;
inline constexpr u8 kUpcase = 0x82;
inline constexpr u8 kLabel = 0x83;

// Stream-extension flag: the data is one contiguous run and the FAT holds no chain for it.
inline constexpr u8 kNoFatChain = 0x02;
inline constexpr u32 kDirectoryAttribute = 0x10;

// One parsed entry set.
struct EntrySet {
    bool m_Deleted = false;      // deleted entry, or the caller asked for everything as deleted
    bool m_InUse = false;        // the file entry itself is marked in use (0x85)
    bool m_Directory = false;
    bool m_Contiguous = false;   // the NoFatChain flag: the data is first cluster .. + length
    u8 m_Flags = 0;              // stream-extension general secondary flags
    u32 m_CreateTimestamp = 0;
    u32 m_ModifyTimestamp = 0;
    u64 m_ValidLength = 0;
    u64 m_DataLength = 0;
    u32 m_FirstCluster = 0;
    std::u16string m_Name;
};

// True for the entry types the directory walk knows by value (0x85, 0x05, 0xC0, 0x40, 0xC1, 0x41,
// 0x81, 0x82, 0x83). Null gives false.
bool CheckItem(const u8* entry);

// The first three entries of `length` bytes are a volume label (0x83 or 0x03), an allocation bitmap
// (0x81) and an up-case table (0x82): the start of a root directory. Null or short gives false.
bool IsVolumeRoot(const u8* entries, std::size_t length);

// The first three entries begin a root directory, an in-use file set (0x85 0xC0 0xC1) or a deleted
// file set (0x05 0x40 0x41). Null or fewer than 96 bytes gives false.
bool IsEntrySetStart(const u8* entries, std::size_t length);

// A cheap necessary condition of IsEntrySetStart, for sweeps that test every sector: false means
// IsEntrySetStart answers false. Only the first byte is read: every start it accepts begins with a
// label entry (0x83 or 0x03) or a file entry (0x85 or 0x05).
inline bool MayBeEntrySetStart(const u8* entries, std::size_t length)
{
    return entries && length >= 3 * kEntrySize && ((entries[0] & 0x7F) == 0x03 || (entries[0] & 0x7F) == 0x05);
}

// Walks the entries in [entries, entries + length) to the first set that makes a record. With
// allDeleted false an in-use file (not a folder) is skipped; with it true every set makes a record and
// all are deleted. On kRecord, consumed = offset of the set's last name entry (the caller resumes
// there) and set is filled. A set is taken only when at least one further entry follows it inside the
// bytes, so a set cut by the end of a buffer is reported as kNeedMore and parsed again with more bytes;
// on kNeedMore, consumed = offset of the first entry not yet walked (where the cut set begins), so the
// caller carries only that set into the next cluster. A set spans at most kMaxSetBytes.
inline constexpr u32 kMaxSetBytes = (2 + 17) * kEntrySize;
int ParseEntrySet(const u8* entries, u32 length, bool allDeleted, u32& consumed, EntrySet& set);

// A catalogue record for a parsed set: name, size (valid data length; 0 for a folder), id (first cluster), attributes
// (0x80 folder or 0x10 file, +0x20 deleted, +0x40 contiguous), dates, and for a file one run of
// ceil(valid length / clusterSize) clusters from the first cluster. Parent id is left to the caller.
// Null when memory runs out or a file meets a zero cluster size.
BFileInfor* MakeRecord(const EntrySet& set, u32 clusterSize);

// ParseEntrySet followed by MakeRecord with the device's cluster size.
int AnalyzeDirItem(IBDevice* device, const u8* entries, u32 length, u32& consumed, BFileInfor** record,
                   bool allDeleted);

// Confirms a candidate boot sector found at device byte `offset` by finding its root directory,
// up to 35 device sectors earlier than where this sector places it (so the backup boot sector, 12
// sectors in, yields the real start). Fills start, size, end, cluster size, first-cluster offset, root
// cluster and the file system; device null.
bool StrictAnalyzeDbr(IBDevice* device, u64 offset, const u8* sector, i32 length, BVolumeBrief& brief);

// Local midnight of an exFAT timestamp's date (high 16 bits), Unix seconds; 0 when the date is invalid.
u64 TimestampDate(u32 timestamp);

}  // namespace KXExFatDir
