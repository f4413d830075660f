// KXFat32Format: the FAT parser of the device sweep. Finds lost or re-formatted FAT32 and FAT16
// volumes and their folder entries in raw sectors:
//  - a sector that checks out as a FAT32 or FAT16 boot sector becomes a child volume;
//  - a sector that starts a run of folder entries is parsed with every entry included; the records
//    wait with the offset where they were found until a child volume claims them;
//  - on volume devices the "." entries that begin folders are sampled, and five that agree give the
//    cluster size and the position of cluster 0, so a volume whose boot sectors are gone is inferred;
//  - pending records are handed to their child volume every 1 GiB of sweep and at the end.
// When the swept device is itself a FAT32 volume, its own geometry makes a child. A re-format with
// another layout (cluster size or data start) leaves older folders whose "." entries name their own
// cluster: where several of them agree on a geometry other than the current one, that geometry makes
// another child, and every run of entries goes to the geometry its position supports (a folder's own
// cluster, a root folder's place, the sectors right after such a run, or a cluster the current
// allocation table marks in use). A file is listed only where the geometry supports its bytes: stored
// in one piece (no other file or folder starts inside it, none of it overwritten by the new format), or
// in pieces through an old allocation table chain of exactly its length; a run no geometry supports is
// left out (kx_fat32_format_relayout.cpp). A stopped sweep keeps what it can place safely.
//
// Threading: runs on the sweep's thread; IsStop is the only host call besides catalogue events.
// Ownership: owned by the sweep (Release); child devices belong to the swept device's tree, records to
// the catalogue that accepts them; records no child claims are freed here.
#pragma once

#include "kx_analyze.h"
#include "kx_fat_dir.h"
#include "kx_types.h"
#include "kx_volume_recognition.h"

#include <memory>
#include <unordered_map>
#include <vector>

class BFileInfor;
class CRepairHighPart;
class KXRunList;

class KXFat32Format final : public KXIAnalyze {
public:
    static constexpr u64 kNoGuess = 0xEFFFFFFFFFFFFFFFull;
    static constexpr u64 kFlushEvery = u64(1) << 30;

    KXFat32Format(IBDevice* device, BICallback* callback);

    bool Analyze(u64 offset, KXIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool force) override;
    void Release() override;
    void Clear() override;

    struct Sample {
        u32 m_Parent;
        u32 m_Own;
        u64 m_Offset;
    };
    // Infers the first-cluster offset and cluster size from the first five of more than five samples;
    // the samples are used up either way.
    static bool InferGeometry(std::vector<Sample>& samples, u64& firstClusterOffset, u32& clusterSize);

    // The sweep's per-sector pre-test: false only for a sector that is neither a FAT boot sector nor
    // the start of a run of folder entries by the full checks, which are then not run.
    static bool MayBeSector(const u8* sector, u32 sectorSize)
    {
        return KXFatDir::MayBeDirItems(sector, sectorSize) || KXMayBeFatBoot(sector, sectorSize);
    }
    static constexpr u32 kStopPollSectors = 1024;
    static constexpr u32 kPrefetchSectors = 16;

    // For tests: the child volumes found so far (device-relative starts and ends).
    const std::vector<BVolumeBrief>& ChildVolumes() const { return m_Children; }
    u64 PendingCount() const { return m_Pending.size(); }
    bool IsKnownVolume() const { return m_KnownVolume; }

private:
    ~KXFat32Format();

    static constexpr u32 kNoRun = ~u32(0);
    struct Pending {
        BFileInfor* m_Record;
        u64 m_Offset;
        u64 m_Guess;
        u32 m_Run = kNoRun;  // index in m_Runs (a volume scanned as itself)
        u32 m_Parent = 0;    // the folder cluster its entries were found under
        bool m_Live = false;  // its own entry is not marked deleted
        u64 m_Entry = 0;      // where its short entry lies
    };
    // A run of folder entries on a volume scanned as itself, and how it began.
    enum RunKind : u8 { kOtherRun, kDotRun, kLabelRun };
    struct EntryRun {
        u64 m_Offset = 0;
        u64 m_End = 0;
        u32 m_Own = 0;  // kDotRun: the folder's own cluster
        RunKind m_Kind = kOtherRun;
    };
    // A geometry entries may belong to: where cluster 2 lies and the cluster size.
    struct Layout {
        u64 m_DataStart = 0;
        u32 m_ClusterSize = 0;
        IBDevice* m_Device = nullptr;
        bool m_Current = false;
        std::vector<u64> m_Fats;  // allocation tables found for it, nearest first
        bool m_FatsKnown = false;  // m_Fats searched (only once a file in pieces needs them)
        std::unordered_map<u64, u32> m_FolderClusters;  // see MapFolderClusters
    };

    bool CreateSelfDevice();
    void CreateChildDevice(u64 offset, const u8* sector, u32 sectorSize);
    void SaveFileInfor(BFileInfor* record, u64 offset, u32 run, bool live, u64 entry);
    // On a volume scanned as itself: when older folders establish another geometry, makes its child
    // and places every pending record; false (nothing done) when only the current geometry is seen.
    bool PlaceRelayout();
    // After a stop on a volume scanned as itself: what PlaceRelayout (or, with one geometry, the usual
    // flush) places, except that a file of an older geometry is listed only through a chain of its
    // old allocation table, since the starts a sweep did not reach cannot show it lies in one piece.
    void PlaceAfterStop();
    std::vector<Layout> FindLayouts(const BVolumeBrief& self);
    int ChooseLayout(const std::vector<Layout>& layouts, const std::vector<int>& chosen, size_t run);
    void PlaceInLayout(Layout& layout, std::vector<Pending*>& records);
    // The clusters of each folder whose "." run a layout holds, through that layout's old allocation
    // table: cluster -> the folder's own cluster. Folders grow in pieces as files are added.
    void MapFolderClusters(Layout& layout, const std::vector<int>& chosen, int index);
    int FolderOf(const Layout& layout, u64 offset, u32& folder) const;
    bool CurrentClusterInUse(u64 cluster);
    bool CurrentSpanInUse(u64 from, u64 to);
    void FindFats(Layout& layout);
    KXRunList* ChainRuns(const Layout& layout, u32 first, u64 clusters);
    void AddFilesToFileManager(bool byRange);
    void FlushBoth();
    bool IsStop();
    void FreePending();

    IBDevice* m_Device;
    BICallback* m_Callback;
    u64 m_Size = 0;
    u32 m_SectorSize = 0;
    u64 m_Base = 0;  // the swept device's own start, which child devices are placed from
    std::vector<BVolumeBrief> m_Children;
    std::vector<Pending> m_Pending;
    bool m_IsVolume = false;
    std::vector<Sample> m_Samples;
    std::unique_ptr<CRepairHighPart> m_Repair;
    u64 m_CurrentDir = 0;
    u64 m_Guess = kNoGuess;
    bool m_KnownVolume = false;
    u32 m_ParseCluster = 0;  // the cluster size runs are sized in while parsing
    bool m_AfterStop = false;
    std::vector<EntryRun> m_Runs;
    // The current format (a volume scanned as itself): where its tables and clusters lie.
    u64 m_CurrentFat = 0;
    u64 m_CurrentFatBytes = 0;
    u64 m_CurrentSecondFat = 0;
    u64 m_CurrentDataStart = 0;
    u32 m_CurrentCluster = 0;
    std::vector<u8> m_FatCache;
    u64 m_FatCacheAt = ~u64(0);
};
