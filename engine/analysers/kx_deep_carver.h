// The carvers of the signature scan and what they share.
//
// IAnalyzeFile is one carver: it looks for file starts (heads) in each sweep buffer, claims the sectors
// of its heads in the buffer's scan marks, and turns heads into result files once their end is decided.
// KXPendingCarver holds the rules shared by every carver that keeps heads pending until a later head
// (of any carver) or the end of the sweep decides where the file ends.
//
// Threading: the scan's thread only. The sweep driver's head record and result counter (KXDeep statics)
// are the only state shared between carvers. Ownership: a carver is owned by the signature parser and
// destroyed through Release.
#pragma once

#include "kx_analyze.h"
#include "kx_list.h"
#include "kx_string.h"
#include "kx_types.h"

class BFileManager;
class KXDevice;

// A found file start; a value type copied into lists.
struct BCommonFileHead {
    u32 m_Kind = 0;     // carver that found it: 0 feature table, 2 JPEG, 3 Word, 4 Excel
    BString m_ExName;   // extension of the type
    u64 m_FolderID = 0; // result folder of the type
    u64 m_Max = 0;
    u64 m_Min = 0;
    u64 m_Offset = 0;   // byte offset of the head on the signature device
    // Fewer than kStrongHeadBytes fixed bytes (frame syncs and the like): such a head turns up inside
    // other files' data by chance, so it only ends pending files of its own type.
    bool m_Weak = false;
};

// A head needs at least this many fixed bytes to end a pending file of another type.
inline constexpr u32 kStrongHeadBytes = 4;

class IAnalyzeFile {
public:
    // The smaller of offset and the offset of every head still pending.
    virtual u64 SafeRestartOffset(u64 offset) { return offset; }
    // Examines the buffer whose first byte lies at offset; claims the sectors of each head found and
    // appends a copy of every head that waits for its end to found.
    virtual void AnalyzeHead(u64 offset, KXIAnalyzeBuffer* buffer, BList<BCommonFileHead>& found) = 0;
    // The heads all carvers found in this buffer: ends the pending files they close.
    virtual void FoundFileHead(BList<BCommonFileHead>& found) = 0;
    // flush true: ends the pending files whose end is already known; false: ends all (end of sweep).
    virtual void AnalyzeFinish(bool flush) = 0;
    virtual void Release() = 0;
    // Drops every pending head without making files.
    virtual void Clear() = 0;

protected:
    ~IAnalyzeFile() = default;
};

// The pending-head rules: a head waits in m_Pending until a later head closes it (FoundFileHead), the
// carver holds more than 20 heads (AnalyzeFinish(true)), or the sweep ends (AnalyzeFinish(false)).
// Subclasses make the result file in AddFile.
class KXPendingCarver : public IAnalyzeFile {
public:
    static constexpr u32 kMaxPending = 20;

    u64 SafeRestartOffset(u64 offset) override;
    void FoundFileHead(BList<BCommonFileHead>& found) override;
    void AnalyzeFinish(bool flush) override;
    void Clear() override { m_Pending.Clear(); }
    void Release() override { delete this; }

    u32 PendingCount() const { return m_Pending.Count(); }

protected:
    explicit KXPendingCarver(KXDevice* device);
    virtual ~KXPendingCarver() = default;

    // Makes the result of a head that ends at end (end > head.m_Offset).
    virtual void AddFile(const BCommonFileHead& head, u64 end) = 0;
    // Appends the head to the pending list and records it for the sweep; runs AnalyzeFinish(true) when
    // more than 20 heads are pending and flushWhenFull is set; appends a copy to found.
    void TryAppendHead(const BCommonFileHead& head, BList<BCommonFileHead>& found, bool flushWhenFull = true);
    // Adds a result file {id, folder, "<id>.<ext>", size, one run from start} to the catalogue. The size
    // is bounded by max and by the device end; nothing is added when that leaves 0 bytes.
    void AddResult(u64 folderId, const BString& ext, u64 start, u64 size, u64 max);
    // The end of a pending head given what the sweep has recorded after it (the next strong head, or
    // the next weak head of its own type); false when no later head is known.
    static bool KnownEnd(const BCommonFileHead& head, u64& end);
    // Whether head b, found after pending head c, may end c.
    static bool MayClose(const BCommonFileHead& b, const BCommonFileHead& c);
    // The key under which weak heads of this type are recorded for the sweep.
    static u64 TypeKey(const BCommonFileHead& head);

    KXDevice* m_Device = nullptr;
    BFileManager* m_FileManager = nullptr;
    u32 m_SectorSize = 0;
    u64 m_DeviceSize = 0;
    BList<BCommonFileHead> m_Pending;
};

// Claims `count` sectors from `first` in the buffer (clipped by the buffer's own rules).
inline void KXClaimSectors(KXIAnalyzeBuffer* buffer, u32 first, u32 count) { buffer->SetScanedSecter(first, count, true); }
// The buffer's scan marks (one byte per sector, non-zero = claimed); every sweep buffer is a KXAnalyzeBuffer.
u8* KXScanMarks(KXIAnalyzeBuffer* buffer);

// The id of the catalogue root's child folder called name (ignoring case); 0 when there is none.
u64 KXFindRootFolder(BFileManager* manager, const BString& name);
// Adds the folder record {id, parent, name} to the catalogue.
void KXAddResultFolder(BFileManager* manager, u64 id, u64 parent, const BString& name);
// A result folder: under result merge the root's existing folder of that name, else a new folder with
// this id. Returns the folder's id.
u64 KXMakeResultFolder(BFileManager* manager, u64 id, u64 parent, const BString& name);
