// The result catalogue: every file and folder a scan found on one device, as a tree under a root.
//
// Ownership: a KXDevice owns exactly one BFileManager; the catalogue owns every record handed to
// AddFile/AddFileFast (also the parked ones) and frees them in ClearFile, ClearNoParentList and its
// destructor. A file id is the address of its BFileInfor and stays valid until then.
// Threading: one thread at a time (the engine worker); nothing is locked.
// Scale: catalogues hold millions of records. Lookups by id go through m_IDIndex (never a tree
// walk), appending a child goes through m_LastChild, and every tree walk is iterative.
#pragma once

#include <string>
#include <unordered_map>

#include "kx_file_infor.h"
#include "kx_list.h"
#include "kx_run_list.h"
#include "kx_string.h"
#include "kx_types.h"

enum KXAddFileMode : u32 {
    ADD_NO_SAME_CHECK = 1,
    ADD_REPLACE_SAME_ID = 2,
    ADD_KEEP_SAME_ID = 3,
};

// Open-addressing hash map from a 64-bit key to a non-null record pointer (null marks a free slot).
// Linear probing with backward-shift deletion; 16 bytes per slot, no allocation per entry.
class KXRecordIndex {
public:
    KXRecordIndex() = default;
    KXRecordIndex(const KXRecordIndex&) = delete;
    KXRecordIndex& operator=(const KXRecordIndex&) = delete;
    ~KXRecordIndex();

    BFileInfor* Find(u64 key) const;
    bool Contains(u64 key) const { return Find(key) != nullptr; }
    // Enters key -> value unless key is present (the first entry keeps it). False when the key was
    // present or memory ran out. value must be non-null.
    bool Insert(u64 key, BFileInfor* value);
    // Sets key -> value, replacing an entry.
    bool Set(u64 key, BFileInfor* value);
    // Removes key; with onlyIf non-null, only when key maps to onlyIf.
    void Erase(u64 key, const BFileInfor* onlyIf = nullptr);
    void Clear();
    // Grows the table to hold at least n entries without rehashing.
    bool Reserve(u64 n);
    u64 Count() const { return m_Count; }

private:
    struct Slot {
        u64 m_Key;
        BFileInfor* m_Value;
    };
    static u64 Hash(u64 key);
    u64 SlotOf(u64 key) const;  // slot holding key, or m_Capacity when absent
    bool Rehash(u64 capacity);

    Slot* m_Slots = nullptr;
    u64 m_Capacity = 0;  // 0 or a power of two
    u64 m_Count = 0;
};

class IBFileManager {
public:
    virtual BString GetFullFileName(void* id) = 0;
    virtual BString GetShortFileName(void* id) = 0;
    virtual BString GetShowPath(void* id, bool slash) = 0;
    virtual BString GetRecoveryPath(void* id, bool slash) = 0;
    virtual u64 GetFileSize(void* id) = 0;
    virtual bool ReadFile(void* id, u64 offset, u8* buffer, u32 length) = 0;
    virtual bool GetRoot(void*& id) = 0;
    virtual bool GetParentID(void* id, void*& out) = 0;
    virtual bool GetChildID(void* id, void*& out) = 0;
    virtual bool GetBrotherID(void* id, void*& out) = 0;
    virtual bool GetUITreeNodePointer(void* id, void*& out) = 0;
    virtual bool SetUITreeNodePointer(void* id, void* node) = 0;
    virtual bool GetUITreeNodeState(void* id, BUITreeState& state) = 0;
    virtual bool SetUITreeNodeState(void* id, BUITreeState state) = 0;
    virtual void ClearFile() = 0;
    virtual IBDevice* GetDevice() = 0;
    virtual bool fzGetFileAttributes(void* id, u32& attributes) = 0;
    virtual void SetFilter(void* id, bool filter) = 0;
    virtual bool GetFilter(void* id) = 0;
    virtual bool GetFileTime(void* id, BString& create, BString& modify) = 0;

protected:
    virtual ~IBFileManager() = default;
};

class BFileManager : public IBFileManager {
public:
    // Id of the "NoParentFolder" record, and the "no parent" id.
    static constexpr u64 kNoParentFolderID = ~u64(0) - 1;
    static constexpr u64 kNoParentID = ~u64(0);
    // NTFS compresses in units of 16 clusters.
    static constexpr u32 kCompressionUnitClusters = 16;
    // Largest cluster size a compressed file is read with (NTFS compresses only up to 4 KiB
    // clusters; the bound keeps a unit's buffers small whatever the on-disk values say).
    static constexpr u32 kMaxCompressedClusterSize = 65536;

    explicit BFileManager(IBDevice* device);
    ~BFileManager() override;
    BFileManager(const BFileManager&) = delete;
    BFileManager& operator=(const BFileManager&) = delete;

    // IBFileManager
    BString GetFullFileName(void* id) override;
    BString GetShortFileName(void* id) override;
    BString GetShowPath(void* id, bool slash) override;
    BString GetRecoveryPath(void* id, bool slash) override;
    u64 GetFileSize(void* id) override;
    bool ReadFile(void* id, u64 offset, u8* buffer, u32 length) override;
    bool GetRoot(void*& id) override;
    bool GetParentID(void* id, void*& out) override;
    bool GetChildID(void* id, void*& out) override;
    bool GetBrotherID(void* id, void*& out) override;
    bool GetUITreeNodePointer(void* id, void*& out) override;
    bool SetUITreeNodePointer(void* id, void* node) override;
    bool GetUITreeNodeState(void* id, BUITreeState& state) override;
    bool SetUITreeNodeState(void* id, BUITreeState state) override;
    void ClearFile() override;
    IBDevice* GetDevice() override { return m_Device; }
    bool fzGetFileAttributes(void* id, u32& attributes) override;
    void SetFilter(void* id, bool filter) override;
    bool GetFilter(void* id) override;
    bool GetFileTime(void* id, BString& create, BString& modify) override;

    // Engine operations.
    void SetCallback(BICallback* callback) { m_Callback = callback; }
    BICallback* GetCallback() const { return m_Callback; }
    void SetRootID(u64 id);
    u64 GetRootID() const { return m_RootID; }
    void InitTree();
    void AddFile(BFileInfor* record, KXAddFileMode mode);
    void AddFileFast(BFileInfor* record);
    void ReserveFastNodes(u64 expected);
    void ProcessNoParentFolder();
    void ClearNoParentList();
    void EnableResumeMerge();
    // Frees record, its later siblings and everything beneath all of them (runs included). When
    // record hangs in a tree, it and its later siblings are cut off their parent first.
    void FreeTree(BFileInfor* record);
    // Search of start, its later siblings and everything beneath them; from the root the answer
    // comes from the id index alone.
    BFileInfor* Find(BFileInfor* start, u64 id);
    bool MergeResumedFile(BFileInfor* record);
    std::u16string ResumeKey(const BFileInfor* record);
    u64 GetRecordCount() const { return m_RecordCount; }
    BFileInfor* GetNoParentFolder() const { return m_NoParentFolder; }

    // Checkpoint loading builds a tree by hand: links record as the last child of parent through
    // m_LastChild (no filtering, no callback) and enters its id in m_IDIndex when not yet there.
    void AppendLoadedChild(BFileInfor* record, BFileInfor* parent);

    // Members (public: the checkpoint stream reads and rebuilds them).
    u8 m_ResumeMerge = 0;
    std::unordered_map<std::u16string, BFileInfor*> m_ResumeKeys;
    BFileInfor* m_Root = nullptr;
    BFileInfor* m_NoParentFolder = nullptr;
    IBDevice* m_Device = nullptr;
    BList<BFileInfor*> m_ParkedFiles;
    BList<BFileInfor*> m_ParkedFolders;
    BICallback* m_Callback = nullptr;
    u64 m_RootID = kNoParentID;
    u64 m_RecordCount = 2;
    KXRecordIndex m_IDIndex;
    KXRecordIndex m_LastChild;       // key: parent record address
    KXRecordIndex m_ParkedFolderIDs;  // ids of parked folders (first parked keeps the id)

private:
    static BFileInfor* AsRecord(void* id) { return static_cast<BFileInfor*>(id); }
    bool FilterFile(BFileInfor* record);
    bool AddToTree(BFileInfor* record, bool sameCheck);
    void AddChild(BFileInfor* record, BFileInfor* parent);
    void AddChildFast(BFileInfor* record, BFileInfor* parent);
    void RegisterFile(BFileInfor* record, bool indexFiles);
    BFileInfor* FindSameFile(BFileInfor* parent, BFileInfor* record);
    BFileInfor* LastChildOf(BFileInfor* parent);
    bool IsAncestorOrSelf(const BFileInfor* candidate, const BFileInfor* record) const;
    void Park(BFileInfor* record);
    void ReportFile(BFileInfor* record);
    void Progress(u64 done, u64 total, BScanPhase phase);
    void Unregister(BFileInfor* record);
    void FreeChain(BFileInfor* first);
    u64 SizeBound();
    // ReadFile helpers (kx_file_read.cpp).
    bool ReadPlain(BFileInfor* record, u64 offset, u8* buffer, u32 length, u32 cluster);
    bool ReadCompressed(BFileInfor* record, u64 offset, u8* buffer, u32 length, u32 cluster);
    bool HolesAreZero(const BFileInfor* record);
};
