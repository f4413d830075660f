// Internals of the checkpoint stream (kx_scan_state*.cpp only): the byte codec, the failure texts,
// the limits and the checks that the writer and the reader share.
//
// Every check fails by throwing KXStateInvalid with one of the texts below; the public operations of
// KXScanState catch it, so nothing escapes to the engine's callers. The writer applies the reader's
// checks too, so a save never reports success for a stream that a load would refuse.
#pragma once

#include "kx_file.h"
#include "kx_string.h"
#include "kx_types.h"

#include <string>
#include <vector>

class KXDevice;
class KXRunList;

namespace kx_scan_state {

// Failure texts (UTF-8). They are interface texts: the back end looks each one up in the translation
// catalogs, so every text here and every stage name of the writer is a catalog key.
inline constexpr const char* kStructure = "结构或范围校验失败";
inline constexpr const char* kIncomplete = "状态文件读写不完整";
inline constexpr const char* kVarintOverflow = "变长整数溢出";
inline constexpr const char* kNameTooLong = "名称过长";
inline constexpr const char* kSampleUnreadable = "无法读取原始源的校验样本（设备离线、访问限制或读取失败）";
inline constexpr const char* kBadVersion = "不支持的核心状态版本";
inline constexpr const char* kSizeMismatch = "原始源大小不匹配";
inline constexpr const char* kSelectedSizeMismatch = "所选原始源大小不匹配";
inline constexpr const char* kBadMask = "无效校验样本标记";
inline constexpr const char* kFingerprintMismatch = "原始源校验不匹配";
inline constexpr const char* kSelectedFingerprintMismatch = "所选原始源校验不匹配";
inline constexpr const char* kUnknownRunType = "未知数据区段类型";

inline constexpr char kMagicV2[8] = {'K', 'O', 'R', 'S', 'N', 'A', 'P', '2'};
inline constexpr char kMagicV1[8] = {'K', 'O', 'R', 'S', 'N', 'A', 'P', '1'};
inline constexpr u64 kEndTag = 0x31444E4550414E53ull;  // the bytes "SNAPEND1" read little-endian
inline constexpr u64 kRunEnd = 239;
inline constexpr u64 kNoIndex = ~u64(0);  // parent index -1

inline constexpr u64 kMaxDevices = 256;
inline constexpr u64 kMaxDeviceDepth = 32;
inline constexpr u64 kMaxRecords = 3000000;
inline constexpr u64 kMaxRecordDepth = 256;
inline constexpr u64 kMaxRuns = 1048576;
inline constexpr u64 kMaxResident = 65520;
inline constexpr u64 kMaxCompressedRunBytes = 16777216;
inline constexpr u64 kMaxWrittenName = 32768;
inline constexpr u64 kMaxReadName = 65536;
inline constexpr u64 kMaxClusterSize = 16777216;
inline constexpr u64 kMaxSectorSize = 65536;
inline constexpr u64 kMaxNodeSize = 16777216;
inline constexpr u64 kMaxFileSystemType = 5;

struct KXStateInvalid {
    const char* m_Message;
};

inline void Require(bool condition, const char* message = kStructure) {
    if (!condition) throw KXStateInvalid{message};
}

// Geometry of one device block, in stream order.
struct DeviceBlock {
    u64 m_Size = 0;
    u64 m_Start = 0;
    u64 m_End = 0;
    u64 m_FirstClusterOffset = 0;
    u64 m_ClusterSize = 0;
    u64 m_SectorSize = 0;
    u64 m_RootCluster = 0;
    u64 m_NodeSize = 0;
    u64 m_FileSystemType = 0;
};

// The bounds a device block must keep relative to the live source it is restored over. The first
// block is the source's own snapshot: it must describe exactly the source's extent and sector size,
// which the header's fingerprint was taken and is verified with.
void CheckDeviceBlock(const DeviceBlock& block, KXDevice* source, bool first);

// Checks one normal run of a record: its byte address (first cluster x cluster size + start + first-
// cluster offset), its end and the record's running byte total must fit in 64 bits, and a run of a
// compressed record may cover at most 16 MiB. Adds the run's bytes to total.
void CheckNormalRun(u64 firstCluster, u64 clusterCount, u64 clusterSize, u64 start, u64 firstClusterOffset,
                    bool compressed, u64& total);

// Sampled fingerprint of [start, start + size) of file. probe: read every sample that can be read and
// set the mask bits; otherwise read exactly the samples the mask names (all must read).
u64 Identity(IBFile* file, u64 start, u64 size, u64& mask, bool probe, u32 alignment);

// Buffered writer of the stream's encodings; bytes reach the stream through IBFile::Write(char*, u32).
class WireWriter {
public:
    explicit WireWriter(IBFile* file) : m_File(file) { m_Buffer.reserve(kChunk); }
    void Bytes(const void* data, u64 length);
    void Number(u64 value);
    void Index(u64 index) { Number(index); }  // -1 travels as its 64-bit two's complement
    void String(const BString& text);
    // Hands the buffered bytes to the stream; a short write fails with kIncomplete.
    void Flush();

private:
    static constexpr u64 kChunk = 1u << 16;
    IBFile* m_File;
    std::vector<char> m_Buffer;
};

// Reader of the stream's encodings with bounds taken once at the start: every item is checked against
// the bytes left before anything is read or allocated. With readAhead the stream is read in large
// chunks; without it, exactly the bytes each item needs (the stream's position then stays exact).
class WireReader {
public:
    WireReader(IBFile* file, bool readAhead);
    void SetVarint(bool varint) { m_Varint = varint; }
    bool Varint() const { return m_Varint; }
    u64 Remaining() const { return m_Size - Position(); }
    u64 Position() const { return m_FilePosition - (m_Filled - m_Used); }
    void Need(u64 length) const { Require(length <= Remaining()); }
    void Bytes(void* out, u64 length);
    u64 Number();
    BString String();

private:
    u8 Byte();
    void Refill(u64 wanted);

    static constexpr u64 kChunk = 1u << 16;
    IBFile* m_File;
    bool m_ReadAhead;
    bool m_Varint = true;
    u64 m_Size = 0;
    u64 m_FilePosition = 0;  // stream position of the byte after m_Buffer's filled part
    std::vector<u8> m_Buffer;
    u64 m_Filled = 0;
    u64 m_Used = 0;
};

// Reads and checks the header (magic, source size, mask, fingerprint) against source. Returns the
// reader's version (1 or 2) and switches the reader to it. forLoad selects the "selected source" texts.
int ReadHeader(WireReader& in, KXDevice* source, bool forLoad);

// Records a failure: its reason and, for a save, the stage it happened in.
void SetLastError(const std::string& reason, const char* stage = nullptr);
void ClearLastError();

}  // namespace kx_scan_state

#include "kx_device.h"
#include "kx_scan_state.h"

struct KXScanState::DeviceAccess {
    static IBFile* File(KXDevice* d) { return d->m_File; }
    static KXDevice* Child(KXDevice* d) { return d->m_Child; }
    static KXDevice* Brother(KXDevice* d) { return d->m_Brother; }
    static u64 Size(KXDevice* d) { return d->m_Size; }
    static u64 Start(KXDevice* d) { return d->m_Start; }
    static u64 End(KXDevice* d) { return d->m_End; }
    static u32 SectorSize(KXDevice* d) { return d->m_SectorSize; }
    static kx_scan_state::DeviceBlock Block(KXDevice* d) {
        kx_scan_state::DeviceBlock b;
        b.m_Size = d->m_Size;
        b.m_Start = d->m_Start;
        b.m_End = d->m_End;
        b.m_FirstClusterOffset = d->m_FirstClusterOffset;
        b.m_ClusterSize = d->m_ClusterSize;
        b.m_SectorSize = d->m_SectorSize;
        b.m_RootCluster = d->m_RootCluster;
        b.m_NodeSize = d->m_NodeSize;
        b.m_FileSystemType = d->m_FileSystemType;
        return b;
    }
    static void Restore(KXDevice* d, const kx_scan_state::DeviceBlock& b, const BString& showName,
                        const BString& volumeLabel) {
        d->m_Size = b.m_Size;
        d->m_Start = b.m_Start;
        d->m_End = b.m_End;
        d->m_FirstClusterOffset = b.m_FirstClusterOffset;
        d->m_ClusterSize = static_cast<u32>(b.m_ClusterSize);
        d->m_RootCluster = static_cast<u32>(b.m_RootCluster);
        d->m_NodeSize = static_cast<u32>(b.m_NodeSize);
        d->m_FileSystemType = static_cast<u32>(b.m_FileSystemType);
        d->m_SectorSize = static_cast<u32>(b.m_SectorSize);
        d->m_ShowName = showName;
        d->m_VolumeLabel = volumeLabel;
    }
    static BString ShowName(KXDevice* d) { return d->m_ShowName; }
    static BString VolumeLabel(KXDevice* d) { return d->m_VolumeLabel; }
};
