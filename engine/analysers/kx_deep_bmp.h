// BMP carver: takes sectors that start a bitmap file header ("BM" and the OS/2 variants) and makes each
// result at once from the file size the header gives; it keeps nothing pending.
//
// Threading: the scan's thread only. Destroyed through Release.
#pragma once

#include "kx_deep_carver.h"

class fz_Deep_Bitmap final : public IAnalyzeFile {
public:
    fz_Deep_Bitmap(KXDevice* device, u64 folderId);

    void AnalyzeHead(u64 offset, KXIAnalyzeBuffer* buffer, BList<BCommonFileHead>& found) override;
    void FoundFileHead(BList<BCommonFileHead>&) override {}
    void AnalyzeFinish(bool) override {}
    void Release() override { delete this; }
    void Clear() override {}

    // The file size a sector's bitmap header gives, or 0 when the sector does not start a bitmap.
    u32 HeadSize(const u8* sector) const;

    KXDevice* m_Device = nullptr;
    u64 m_FolderID = 0;
    BFileManager* m_FileManager = nullptr;
    u32 m_SectorSize = 0;
    u32 m_Min = 0;
    u32 m_Max = 0;

private:
    ~fz_Deep_Bitmap() = default;
    u64 m_DeviceSize = 0;
};
