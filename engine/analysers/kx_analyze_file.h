// The signature scan: the sweep parser that finds files by their content alone. It runs on the sweep's
// "Deep" child device and owns one typed carver per selected type that the size table lists, followed by
// the feature-table carver. For each buffer every carver looks for heads in the sectors nobody claimed
// yet, then every carver sees all heads found, so it can end its pending files where a later file
// begins. It also tells the sweep the earliest offset pending heads still need (the restart point).
//
// Threading: the scan's thread only. Ownership: owns its carvers; made by KXCreateSignatureParser and
// destroyed through Release.
#pragma once

#include "kx_analyze.h"
#include "kx_deep_carver.h"
#include "kx_list.h"
#include "kx_string.h"

class fz_CAnalyzeFile final : public KXIRestartPoint {
public:
    fz_CAnalyzeFile(IBDevice* device, BICallback* callback);

    bool Analyze(u64 offset, KXIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flush) override;
    void Release() override;
    void Clear() override;
    u64 SafeRestartOffset(u64 offset) override;

    // Makes the result folders and carvers of these types (typed carvers the size table lists, in list
    // order, then the feature-table carver). A null list makes nothing.
    void InitParser(BList<BString>* types);
    // Makes one carver and its folder; unknown names make nothing.
    void AddAnalyze(const BString& name);
    void ClearParser();
    // The type names of the typed carvers.
    static void GetScanExName(BList<BString>& list);

    u32 GetCarverCount() const { return m_Carvers.Count(); }
    u64 GetRootID() const { return m_RootID; }

    IBDevice* m_Device = nullptr;
    BICallback* m_Callback = nullptr;
    u64 m_Size = 0;
    u32 m_SectorSize = 0;
    BFileManager* m_FileManager = nullptr;
    BList<IAnalyzeFile*> m_Carvers;
    u64 m_RootID = ~u64(0);

private:
    ~fz_CAnalyzeFile();
};
