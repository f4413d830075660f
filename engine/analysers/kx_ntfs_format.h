// The NTFS parser of the device sweep: rebuilds lost or formatted NTFS volumes.
//
// Known-volume mode (the swept device is itself NTFS): the first buffer reads the volume's whole
// $MFT, keeps every parsed record for a child device that mirrors the volume, and builds an index of
// the byte ranges live files occupy, which the sweep asks which parts still need reading. It then
// looks through the volume's unallocated ranges for MFT records the current $MFT no longer lists
// (the records of a volume that was formatted over). Those name their clusters in the old format's
// cluster size, which a re-format may have changed: the old folders' index blocks (an "INDX" block of
// VCN 0 where a folder's first index run starts) and the old $MFT record (its own position over its
// first cluster number) establish it. Records of the current cluster size go to the same child, those of
// another to a child with that cluster size; where none is established, only records whose content
// lies in the record itself are listed (kx_ntfs_format_orphans.cpp).
// Sweep mode (any other device, or when the $MFT cannot be read): every sector of every buffer is
// tested for an MFT record or an NTFS boot sector; found volumes become child devices and every parsed
// record goes to the child whose range holds it, or waits until the end of the sweep.
//
// Threading: everything runs on the sweep's thread; BICallback::IsStop and progress events are the
// only contact with the host. Ownership: child devices belong to the swept device's tree; records
// belong to this parser until they are handed to a child's catalogue.
#pragma once

#include "kx_analyze.h"
#include "kx_file_infor.h"
#include "kx_run_list.h"
#include "kx_types.h"

#include <unordered_set>
#include <vector>

struct KXMFTHead;

struct BFileInforAndOffset {
    BFileInfor* m_Record;
    u64 m_Offset;  // byte offset of the record in the swept device
    u64 m_Reserved;
};

struct KXByteRange {
    u64 m_Start;
    u64 m_End;  // exclusive
};

class KXNTFSFormat final : public KXIAllocationIndex {
public:
    static constexpr u32 kChunkBytes = 16u * 1024 * 1024;
    static constexpr u64 kMaxExpectedRecords = 8388608;
    static constexpr u32 kMaxGaps = 1024;

    KXNTFSFormat(IBDevice* device, BICallback* callback);

    bool Analyze(u64 offset, KXIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool force) override;
    void Release() override;
    void Clear() override;

    bool IsRangeFullyAllocated(u64 offset, u64 length) const override;
    bool GetNextUnallocatedRange(u64& cursor, u64 limit, u64& start, u64& end) const override;
    bool ShouldUseSparseRawScan(u64 deviceSize, u64 bufferLength) const override;
    void MarkAllocatedSectors(u64 offset, KXIAnalyzeBuffer* buffer) override;

    // For tests: the found volumes (newest first) and the merged allocation index.
    const std::vector<BVolumeBrief>& ChildVolumes() const { return m_Children; }
    const std::vector<KXByteRange>& AllocatedRanges() const { return m_Ranges; }
    bool IsKnownVolume() const { return m_KnownVolume != 0; }
    // Test hooks for the range index and record placement.
    void AddAllocatedRange(u64 start, u64 end) { m_Ranges.push_back({start, end}); }
    void BuildAllocatedRangeIndex();
    void SaveFileInfor(BFileInfor* record, u64 offset);
    u64 PendingCount() const { return m_Pending.size(); }

private:
    ~KXNTFSFormat();

    bool CreateSelfDevice();
    bool ScanKnownVolumeMFT();
    bool GetMFTRunList();
    void AddAllocatedRangesFromFile(const BFileInfor* record);
    void CreateChildDevice(u64 offset, const u8* record, u32 length);
    void CreateChildDevice(u64 offset, u8* sector, u32 length);
    bool AddChild(u64 start, u64 end, u32 clusterSize, const BVolumeBrief* brief);
    void AddFilesToFileManager(bool final);
    void FlushFastFileList(bool final);
    void SweepOrphanRecords();
    // Notes what an old record tells of the old cluster size (see the file comment).
    void NoteOrphanGeometry(KXMFTHead* head, const BFileInfor* info, u64 offset);
    u32 EstablishOrphanClusterSize();
    void PlaceOrphans();
    // Whether [start, end) shares a byte with a range of the allocation index (merged and sorted).
    bool OverlapsAllocated(u64 start, u64 end) const;
    // Parses the record at bytes (length readable); on success saves it and answers its size in bytes.
    u32 ParseRecord(u64 offset, const u8* bytes, u32 length, bool orphan);
    bool SweepBuffer(u64 offset, KXIAnalyzeBuffer* buffer);
    int ChildIndexOf(u64 offset) const;
    void Progress(u64 done, u64 total, BScanPhase phase);
    static void FreeItems(std::vector<BFileInforAndOffset>& items);

    IBDevice* m_Device = nullptr;
    BICallback* m_Callback = nullptr;
    u64 m_Size = 0;
    u32 m_SectorSize = 0;
    u32 m_ClusterSize = 0;
    u64 m_FirstClusterOffset = 0;
    u64 m_Base = 0;  // the device's own start within its source, added when children are made
    u8 m_IsVolume = 0;
    std::vector<BVolumeBrief> m_Children;  // device-relative starts and ends
    std::vector<BFileInforAndOffset> m_Pending;
    std::vector<BFileInforAndOffset> m_Fast;
    std::vector<KXByteRange> m_Ranges;
    std::vector<u8> m_RecordBuffer;
    std::vector<u8> m_Scratch;
    u8 m_KnownVolume = 0;
    u8 m_MftRead = 0;
    u8 m_BootSector[512] = {};
    KXRunList* m_MftRuns = nullptr;
    u32 m_RecordSize = 0;
    std::unordered_set<u64> m_KnownIds;  // record numbers the current $MFT holds
    std::vector<BFileInforAndOffset> m_Orphans;  // old records, placed once their cluster size is known
    std::vector<u64> m_OrphanIndexLcns;          // first clusters of old folders' index blocks
    std::vector<u32> m_OrphanMftClusterSizes;    // cluster sizes old $MFT records imply
};
