// NTFS master-file-table records: header test, update-sequence fix-ups, attribute walks, run lists and
// $FILE_NAME, turned into catalogue records. Also the two geometry checks that find a volume from a
// boot sector or from a copy of its $MFT.
//
// Every parser here works on bytes the caller has read and never touches a device (only
// StrictAnalyzeDbr and GetClusterInfor read). A record is a window of bytes (KXMFTHead): 1024 bytes
// on ordinary volumes, the volume's own record size otherwise. No read ever leaves that window: an
// attribute that would run past it ends the walk, every field is read through bounded getters, and run
// lists with impossible numbers are refused rather than half-decoded.
//
// Stateless and reentrant. Results are new heap objects that the caller owns (BFileInfor::FreeFileInfor,
// KXRunList::FreeAllNode).
#pragma once

#include "kx_bytes.h"
#include "kx_file_infor.h"
#include "kx_run_list.h"
#include "kx_string.h"
#include "kx_types.h"

// One MFT record: m_Size bytes at m_Bytes (both owned by the caller).
struct KXMFTHead {
    static constexpr u32 kDefaultSize = 1024;
    u8* m_Bytes = nullptr;
    u32 m_Size = kDefaultSize;

    KXMFTHead() = default;
    KXMFTHead(u8* bytes, u32 size = kDefaultSize) : m_Bytes(bytes), m_Size(size) {}
    BByteView View() const { return BByteView(m_Bytes, m_Bytes ? m_Size : 0); }
};

// One attribute inside a record: m_Size bytes (its declared length, already checked against the
// record window) at m_Bytes.
struct KXCommonAttribHead {
    const u8* m_Bytes = nullptr;
    u32 m_Size = 0;
    BByteView View() const { return BByteView(m_Bytes, m_Bytes ? m_Size : 0); }
};

namespace KXNtfsRecordLayout {
inline constexpr u32 kSignature = 0x454C4946;  // "FILE"
inline constexpr u32 kUsaOffset = 4;            // u16
inline constexpr u32 kUsaCount = 6;             // u16, entries including the sequence number
inline constexpr u32 kFirstAttribute = 20;      // u16
inline constexpr u32 kFlags = 22;               // u16: 1 in use, 2 directory
inline constexpr u32 kAllocatedSize = 28;       // u32, bytes the record occupies
inline constexpr u32 kRecordNumber = 44;        // u32
inline constexpr u32 kFirstUsaEntry = 50;       // saved end of the first stride
inline constexpr u32 kMaxFirstAttribute = 512;
inline constexpr u32 kUsaStride = 512;          // fix-ups protect every 512 bytes, whatever the sector
inline constexpr u32 kMinRecordSize = 1024;
inline constexpr u32 kMaxRecordSize = 4096;

inline constexpr u32 kTypeStandardInformation = 0x10;
inline constexpr u32 kTypeFileName = 0x30;
inline constexpr u32 kTypeData = 0x80;
inline constexpr u32 kTypeBitmap = 0xB0;
inline constexpr u32 kTypeEnd = 0xFFFFFFFF;

// Attribute header.
inline constexpr u32 kAttrType = 0;
inline constexpr u32 kAttrLength = 4;
inline constexpr u32 kAttrNonResident = 8;
inline constexpr u32 kAttrNameLength = 9;
inline constexpr u32 kAttrNameOffset = 10;
inline constexpr u32 kAttrFlags = 12;
inline constexpr u32 kAttrValueLength = 16;   // resident
inline constexpr u32 kAttrValueOffset = 20;   // resident
inline constexpr u32 kAttrRunListOffset = 32; // non-resident
inline constexpr u32 kAttrAllocatedSize = 40; // non-resident
inline constexpr u32 kAttrDataSize = 48;      // non-resident, low 48 bits used
inline constexpr u16 kAttrFlagCompressed = 0x0001;
inline constexpr u16 kAttrFlagEncrypted = 0x4000;

// $FILE_NAME value.
inline constexpr u32 kFnParent = 0;
inline constexpr u32 kFnCreateTime = 8;
inline constexpr u32 kFnModifyTime = 16;
inline constexpr u32 kFnDataSize = 48;
inline constexpr u32 kFnFlags = 56;
inline constexpr u32 kFnNameLength = 64;
inline constexpr u32 kFnName = 66;

// Boot sector: clusters per record (signed; negative n means 2^-n bytes).
inline constexpr u32 kBootClustersPerRecord = 64;
}  // namespace KXNtfsRecordLayout

// The record and geometry functions of the NTFS structures; KXCNTFS (kx_ntfs.h) offers them too.
class KXCNTFSRecord {
public:
    // Header test: "FILE", first attribute at most 512 bytes in, $STANDARD_INFORMATION first and
    // $FILE_NAME second, both inside the record window.
    static bool CheckMFT(const KXMFTHead* record);
    // Puts back the bytes the update sequence saved at the end of every 512-byte stride of the
    // record (swapping them with the array, so a second call undoes the first). sectorSize only
    // stands in when the record's own array is unusable: then the end of the first sector alone is
    // swapped with offset 50.
    static void ChangeUpdateArray(KXMFTHead* record, u32 sectorSize);
    // Parses one record into a new BFileInfor. True with *out unchanged when the record holds no
    // named $FILE_NAME; false when the record is rejected.
    static bool AnalyzeMFT(KXMFTHead* record, BFileInfor** out, u64 recordOffset);
    // Data locations of the index-th attribute of a type (0-based among the attributes of that
    // type). count and named are always written: attributes of the type met, name flag of the last.
    static bool GetRunList(KXMFTHead* record, u32 type, u8 index, KXRunList** out, u8& count, bool& named,
                           u64 recordOffset);
    // Decodes a run list of at most bound bytes; null when it is empty or malformed.
    static KXRunList* AnalyzeRnListData(const u8* runs, u32 bound);
    // Cluster size from the first non-resident $DATA: allocated size / cluster count of its runs.
    static bool GetClusterSize(KXMFTHead* record, u32& clusterSize);
    static BString SelectLongName(BString first, BString second);
    static u32 GetFileState(u16 recordFlags);
    static u32 GetFileAttribute(u32 fileNameFlags);
    // Data of an attribute: the resident value, or the run list of a non-resident one; null when it
    // lies outside the attribute.
    static const u8* GetAttributeDataPoint(const KXCommonAttribHead* attribute, u32& length);
    static void CopyNumber(u64& value, const u8* bytes, int n);
    static void CopyNumber(i64& value, const u8* bytes, int n);

    // Record size a volume declares in its boot sector (offset 64); 0 when the field is unusable.
    static u32 RecordSizeFromBoot(const u8* boot, u32 length, u32 clusterSize);
    // Record size a record declares in its header (1024 to 4096, a power of two, at most `available`);
    // `fallback` otherwise.
    static u32 RecordSizeFromHeader(const u8* record, u32 available, u32 fallback);

    // Full check of a candidate boot sector at `offset` of the device (primary or backup copy).
    static bool StrictAnalyzeDbr(IBDevice* device, u64 offset, u8* sector, int length, BVolumeBrief& brief);
    // Geometry of a volume from a found copy of its $MFT (mirror false) or $MFTMirr (mirror true).
    static bool GetClusterInfor(IBDevice* device, u64 offset, u32& clusterSize, u64& firstClusterOffset,
                                bool& mirror);
};
