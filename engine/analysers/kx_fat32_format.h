// KXFat32Format: the FAT parser of the device sweep. Finds lost or re-formatted FAT32 and FAT16
// volumes and their folder entries in raw sectors:
//  - a sector that checks out as a FAT32 or FAT16 boot sector becomes a child volume;
//  - a sector that starts a run of folder entries is parsed with every entry included; the records
//    wait with the offset where they were found until a child volume claims them;
//  - on volume devices the "." entries that begin folders are sampled, and five that agree give the
//    cluster size and the position of cluster 0, so a volume whose boot sectors are gone is inferred;
//  - pending records are handed to their child volume every 1 GiB of sweep and at the end.
// When the swept device is itself a FAT32 volume, its own geometry makes the only child.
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
#include <vector>

class BFileInfor;
class CRepairHighPart;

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

    struct Pending {
        BFileInfor* m_Record;
        u64 m_Offset;
        u64 m_Guess;
    };

    bool CreateSelfDevice();
    void CreateChildDevice(u64 offset, const u8* sector, u32 sectorSize);
    void SaveFileInfor(BFileInfor* record, u64 offset);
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
};
