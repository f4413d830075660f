// KXExfatFormat: the exFAT parser of the device sweep. Finds exFAT volumes that no partition table
// shows any more and turns the directory entry sets the sweep meets inside them into records:
//  - a sector that checks out as a boot sector (or its backup) and whose root directory is found
//    becomes a child volume;
//  - on a volume device whose boot region is gone, the standard up-case table followed by a root
//    directory gives the cluster size and the position of cluster 0;
//  - a sector inside a found volume that starts an entry set is parsed; every set becomes a record,
//    marked deleted, whose parent is the cluster that holds it.
// When the swept device is itself exFAT, its own geometry makes a child; a re-format with another
// layout (cluster size or heap position) usually leaves the old up-case table and root directory in
// place, and they make a second child with the old geometry. Where the geometries overlap, each run of
// entries goes to the geometry that its position supports (a root or a folder whose first cluster
// leads there, cluster alignment, the current format's allocation bitmap); a run no geometry supports
// is left out, so no file is listed with bytes read through the wrong layout. A file stored in pieces
// is listed only when an allocation table found for its geometry holds a chain of exactly its length.
// Where nothing but alignment places a leftover run (no up-case table, root or folder link leads to
// it, and the current format does not use its cluster), its files' contents decide: each candidate
// placement of the old heap (the current one, shifted by whole clusters, and the found geometries) is
// scored by how many files' first clusters begin with the head their extension names; only a clear
// winner attaches bytes, and a file whose head it contradicts is left out (kx_exfat_format_vote.cpp).
//
// A volume that a whole-disk sweep finds from its boot sector is held to the same rule: the runs found
// only inside it wait for the end of the sweep and are placed as on a volume scanned as itself, with
// its own allocation bitmap; where that bitmap cannot be read, every run that no link places is left
// to the vote (PlaceFound).
//
// A stopped sweep keeps the runs it can already place safely (PlaceDeferredAfterStop).
//
// Threading: runs on the sweep's thread; IsStop (once per 1,024 sectors and per entry set) is the only
// host call besides catalogue events. Ownership: owned by the sweep (Release); child devices belong to
// the swept device's tree, records to the child catalogue that takes them.
#pragma once

#include "kx_analyze.h"
#include "kx_exfat_dir.h"
#include "kx_extension_heads.h"
#include "kx_run_list.h"
#include "kx_types.h"
#include "kx_volume_recognition.h"

#include <cstring>
#include <map>
#include <utility>
#include <vector>

class KXExfatFormat final : public KXIAnalyze {
public:
    KXExfatFormat(IBDevice* device, BICallback* callback);

    bool Analyze(u64 offset, KXIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool force) override;
    void Release() override;
    void Clear() override;

    // The first 512 bytes of the standard up-case table.
    static const u8* UpcaseSignature();

    // The geometry of a volume whose up-case table sector lies at device offset upcaseOffset and whose
    // root directory starts `distance` bytes after it (rootSector holds that root's first entries).
    // The cluster size is the largest power of two for which the root directly follows the up-case
    // table, the bitmap directly precedes it, and the clusters the bitmap counts fit on the device.
    // Start = where cluster 0 would lie, first-cluster offset 0.
    static bool InferFromUpcase(u64 upcaseOffset, u64 distance, const u8* rootSector, u32 length,
                                u32 sectorSize, u64 deviceSize, BVolumeBrief& out);

    // The sweep's per-sector pre-test for a new volume: false only for a sector that is neither an
    // exFAT boot sector (by KXCheckExFatBoot) nor the first 512 bytes of the standard up-case table,
    // the two things a child volume is made from.
    static bool MayStartVolume(const u8* sector, u32 length)
    {
        if (!sector || length < 512)
            return false;
        // The first eight bytes of the up-case table (units 0 to 3, which map to themselves), a prefix
        // of what FindUpcaseVolume compares; or the boot sector's name and signature.
        return std::memcmp(sector, kUpcaseHead, sizeof kUpcaseHead) == 0 || KXMayBeExFatBoot(sector, length);
    }
    static constexpr u8 kUpcaseHead[8] = {0, 0, 1, 0, 2, 0, 3, 0};
    static constexpr u32 kStopPollSectors = 1024;
    static constexpr u32 kPrefetchSectors = 16;

    // Found volumes, newest first (device-relative start and end; m_Device is the child).
    const std::vector<BVolumeBrief>& Volumes() const { return m_Volumes; }
    bool IsSelfDevice() const { return m_SelfDevice; }

private:
    ~KXExfatFormat() = default;
    bool MakeSelfDevice();
    bool CreateChildDevice(u64 offset, const u8* sector, u32 length);
    bool FindUpcaseVolume(u64 offset, const u8* sector, u32 length, BVolumeBrief& candidate);
    u32 AnalyzeItems(u64 offset, const u8* data, u32 limit);
    bool IsStop();

    // A run of entry sets found where several geometries overlap; placed when the sweep ends.
    struct DeferredRun {
        u64 m_Offset = 0;
        std::vector<KXExFatDir::EntrySet> m_Sets;
    };
    // A folder's first cluster and length, from every folder set seen: where its entries must lie.
    struct FolderLink {
        u32 m_FirstCluster = 0;
        u64 m_Length = 0;
        bool m_Contiguous = false;
    };
    void NoteFolders(const std::vector<KXExFatDir::EntrySet>& sets);
    // volumeStart: where the volume whose boot sector this is begins on the swept device.
    void LoadSelfBitmap(const u8* boot, u32 length, u64 volumeStart = 0);
    // Index in m_Volumes of the geometry a run at offset belongs to, or -1 when none supports it.
    // contentOnly: nothing but alignment with the current layout (or nothing at all) places the run,
    // which lies in a cluster the current format does not use; its files' contents must decide.
    int ChooseVolume(u64 offset, bool& contentOnly) const;
    void PlaceDeferred();
    // After a stop: only the runs that a folder link (or the root) leads to in exactly one geometry,
    // aligned there, are placed; nothing is inferred from what the sweep did not reach.
    void PlaceDeferredAfterStop();
    int ChooseLinkedVolume(u64 offset) const;
    // A volume found from its boot sector in a sweep of something else (a whole disk): the runs found
    // only inside it, placed when the sweep ends with that volume standing as the current layout.
    struct FoundVolume {
        IBDevice* m_Device = nullptr;
        u64 m_Start = 0;
        std::vector<u8> m_Boot;
        std::vector<DeferredRun> m_Runs;
    };
    void PlaceFound(bool stopped);
    // On a volume scanned as itself: the layout that the links of the leftover entries (folders whose
    // first cluster leads to a run of entries) agree on, when it is not the current one, becomes a
    // child volume; m_SelfConfirmed tells whether the links agree with the current layout.
    void DiscoverLayouts();
    bool SelfClusterInUse(u64 offset) const;
    // The brief of the volume scanned as itself (or found from its boot sector), if any.
    const BVolumeBrief* SelfVolume() const;
    bool AddVolume(BVolumeBrief candidate);
    // A child volume for an old heap that begins at heapBase and whose root directory is gone.
    bool AddOldHeapVolume(u32 clusterSize, u64 heapBase);
    // keep (when given) holds one flag per set: false leaves that set out.
    void AddSets(const BVolumeBrief& volume, u64 offset, const std::vector<KXExFatDir::EntrySet>& sets,
                 const std::vector<bool>* keep = nullptr);

    // The vote of kx_exfat_format_vote.cpp over runs that only their files' contents can place.
    struct Placement {
        u32 m_ClusterSize = 0;
        u64 m_Base = 0;  // device offset of cluster 0
        bool operator==(const Placement& o) const { return m_ClusterSize == o.m_ClusterSize && m_Base == o.m_Base; }
    };
    void PlaceByContent(const std::vector<const DeferredRun*>& runs);
    std::vector<i64> PilotShifts(const std::vector<std::pair<u32, const std::vector<std::pair<u32, u8>>*>>& pilots,
                                 const Placement& current, i64 low, i64 high);
    KXExtensionHeads::Match CheckHead(const Placement& p, const KXExFatDir::EntrySet& set);
    int VolumeFor(const Placement& p);

    // Allocation tables of a found volume: sectors that begin like a table (media byte F8 and an end
    // of chain) before its cluster heap, nearest first, less those that another volume's boot sector
    // names as its own.
    const std::vector<u64>& FatCandidates(const BVolumeBrief& volume);
    // The runs of a file stored in pieces from `first`: through the first candidate table whose chain
    // holds exactly `clusters` clusters, all distinct, ending with an end-of-chain mark; else nullptr.
    KXRunList* ChainRuns(const BVolumeBrief& volume, u32 first, u64 clusters);
    // Remembers the allocation table that the boot sector at bootOffset names for `volume`.
    void NoteBootFat(const BVolumeBrief& volume, u64 bootOffset);

    IBDevice* m_Device;
    BICallback* m_Callback;
    u64 m_Size = 0;
    u32 m_SectorSize = 0;
    u64 m_Base = 0;  // the swept device's start in the raw source (children are placed in that frame)
    std::vector<BVolumeBrief> m_Volumes;
    std::vector<u8> m_Buffer;  // 16 sectors, for the root-directory search after an up-case table
    bool m_IsVolume = false;
    bool m_SelfDevice = false;
    std::vector<DeferredRun> m_Deferred;
    std::vector<FolderLink> m_Folders;
    std::vector<u8> m_SelfBitmap;  // allocation bitmap of the swept volume's current format
    IBDevice* m_SelfChild = nullptr;
    bool m_SelfConfirmed = true;
    bool m_SelfLinked = false;  // leftover folders link to leftover runs through the current layout
    u64 m_SelfEnd = 0;          // end of the current layout's volume: geometries found inside it end there
    bool m_VoteWithoutBitmap = false;  // no bitmap of the current format: unlinked runs go to the vote
    std::vector<FoundVolume> m_Found;
    std::map<const IBDevice*, std::vector<u64>> m_FatCandidates;
    std::vector<std::pair<const IBDevice*, u64>> m_BootFats;
    KXExtensionHeads m_Heads;
    bool m_HeadsLoaded = false;
    std::vector<u8> m_HeadBuffer;
};
