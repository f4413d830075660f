// Word and Excel carvers: both take sectors that start an OLE2 compound file and tell a Word document
// from an Excel workbook by the streams the compound file's directory names ("WordDocument"; "Workbook"
// or "Book"). Each claims only its own type, so other compound files (presentations, drawings) stay for
// the feature-table carver. When the directory cannot be read, the stream that begins right after the
// header decides: a Word file information block, or an Excel BOF record.
//
// Threading: the scan's thread only. Destroyed through Release.
#pragma once

#include "kx_deep_carver.h"

// What a compound file holds, as far as the typed carvers care.
enum class KXOleKind { Unknown, Word, Excel, Other };

// Classifies the compound file whose first sector (at least 512 bytes) is header and which starts at
// byte start of device. Reads the directory (and the FAT sectors that chain it) from the device.
KXOleKind KXClassifyOle(IBDevice* device, u64 start, const u8* header, u32 headerBytes);

// The OLE2 compound-file signature.
extern const u8 g_Doc_Feature1[8];
extern const u8 g_Xls_Feature1[8];
// A Word 97 file information block as the first stream after the header (US English).
extern const u8 g_Doc_Feature2[8];
extern const u8 g_Xls_Feature2[8];

class KXDeepOle : public KXPendingCarver {
public:
    void AnalyzeHead(u64 offset, KXIAnalyzeBuffer* buffer, BList<BCommonFileHead>& found) override;

    u64 m_FolderID = 0;
    u32 m_Min = 0;
    u32 m_Max = 0;

protected:
    KXDeepOle(KXDevice* device, u64 folderId, KXOleKind kind, u32 headKind, const char16_t* sizeRow,
              const char16_t* headName, const char16_t* extension);
    void AddFile(const BCommonFileHead& head, u64 end) override;

private:
    KXOleKind m_Want;
    u32 m_HeadKind;
    BString m_HeadName;
    BString m_Extension;
};

class fz_Deep_Doc final : public KXDeepOle {
public:
    fz_Deep_Doc(KXDevice* device, u64 folderId);
};

class KXDeepXls final : public KXDeepOle {
public:
    KXDeepXls(KXDevice* device, u64 folderId);
};
