// JPEG carver: takes sectors that start a JFIF file (FF D8 FF E0, "JFIF" at byte 6), keeps each head
// pending until a later head or the end of the sweep decides its end, then looks for the true end of
// the file in the last 16 sectors before that point.
//
// Threading: the scan's thread only. Destroyed through Release.
#pragma once

#include "kx_deep_carver.h"

class fz_Deep_JPG final : public KXPendingCarver {
public:
    fz_Deep_JPG(KXDevice* device, u64 folderId);

    void AnalyzeHead(u64 offset, KXIAnalyzeBuffer* buffer, BList<BCommonFileHead>& found) override;

    // Refines the end of a file that starts at start and ends at most at end; false when unchanged.
    bool FindTail(u64 start, u64& end);
    static bool IsZero(const u8* bytes, u32 n);
    static bool IsJpgSectionType(u8 marker);

    u64 m_FolderID = 0;
    u32 m_Max = 0;
    u32 m_Min = 0;

protected:
    void AddFile(const BCommonFileHead& head, u64 end) override;
};
