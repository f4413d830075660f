// The checkpoint stream's byte codec, shared checks and the per-thread failure text.
#include "kx_scan_state_wire.h"

#include <algorithm>
#include <cstring>

namespace kx_scan_state {

namespace {

// Failure texts are per thread, so loads and saves running on different threads keep separate
// errors.
thread_local std::string t_LastError;
thread_local std::string t_LastStage;
thread_local std::string t_LastReason;

bool AddOk(u64 a, u64 b, u64& out) { return !__builtin_add_overflow(a, b, &out); }
bool MulOk(u64 a, u64 b, u64& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

// Without a stage, the full text is the reason alone; with one, it is the stage, a full-width
// colon, then the reason.
void SetLastError(const std::string& reason, const char* stage) {
    t_LastStage = stage ? stage : "";
    t_LastReason = reason;
    t_LastError = t_LastStage.empty() ? reason : t_LastStage + "：" + reason;
}

void ClearLastError() {
    t_LastError.clear();
    t_LastStage.clear();
    t_LastReason.clear();
}

// The first device must match the source's size, start, end and sector size exactly. Every device
// must lie within the source's byte range, with its geometry inside the format limits. Example:
// for a source from 0 to 1000, a block with start 100, end 600 and size 500 passes, but size 600
// fails.
void CheckDeviceBlock(const DeviceBlock& b, KXDevice* source, bool first) {
    using A = KXScanState::DeviceAccess;
    const u64 sourceSize = A::Size(source), sourceStart = A::Start(source), sourceEnd = A::End(source);
    if (first)
        Require(b.m_Size == sourceSize && b.m_Start == sourceStart && b.m_End == sourceEnd &&
                b.m_SectorSize == A::SectorSize(source));
    Require(b.m_Start >= sourceStart);
    Require(b.m_End >= b.m_Start && b.m_End <= sourceEnd);
    Require(b.m_Size <= sourceSize && b.m_Size <= b.m_End - b.m_Start);
    Require(b.m_FirstClusterOffset <= b.m_Size);
    Require(b.m_ClusterSize >= 1 && b.m_ClusterSize <= kMaxClusterSize);
    Require(b.m_SectorSize >= 1 && b.m_SectorSize <= kMaxSectorSize);
    Require(b.m_RootCluster <= 0xFFFFFFFFull);
    Require(b.m_NodeSize <= kMaxNodeSize);
    Require(b.m_FileSystemType <= kMaxFileSystemType);
}

void CheckNormalRun(u64 firstCluster, u64 clusterCount, u64 clusterSize, u64 start, u64 firstClusterOffset,
                    bool compressed, u64& total) {
    // Example: first cluster 10, cluster size 4096, start 1048576 and offset 0 give address
    // 1089536; a count of 2 adds 8192 bytes, for an end of 1097728. Any overflow along the way
    // fails.
    u64 address = 0, bytes = 0, end = 0;
    Require(MulOk(firstCluster, clusterSize, address) && AddOk(address, start, address) &&
            AddOk(address, firstClusterOffset, address));
    Require(MulOk(clusterCount, clusterSize, bytes) && AddOk(address, bytes, end));
    // total sums the bytes of all runs of one record, and fails if that sum overflows.
    Require(AddOk(total, bytes, total));
    if (compressed) Require(bytes <= kMaxCompressedRunBytes);
}

// ---------------------------------------------------------------------------------------------------
// Writer

void WireWriter::Bytes(const void* data, u64 length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        // Output collects up to kChunk bytes before each write to the file.
        if (m_Buffer.size() >= kChunk) Flush();
        const u64 n = std::min<u64>(length, kChunk - m_Buffer.size());
        m_Buffer.insert(m_Buffer.end(), p, p + n);
        p += n;
        length -= n;
    }
}

// LEB128 encoding: seven bits per byte, lowest first, with the high bit set while more bytes
// follow. Example: 300 becomes 0xAC 0x02, and 0 is a single zero byte.
void WireWriter::Number(u64 value) {
    u8 bytes[10];
    int n = 0;
    do {
        u8 b = static_cast<u8>(value & 0x7F);
        value >>= 7;
        if (value) b |= 0x80;
        bytes[n++] = b;
    } while (value);
    Bytes(bytes, static_cast<u64>(n));
}

// Writes the length in UTF-16 units, then each unit as two little-endian bytes.
void WireWriter::String(const BString& text) {
    Require(text.Length() <= kMaxWrittenName, kNameTooLong);
    Number(text.Length());
    const char16_t* units = text.Buffer();
    u8 pair[2];
    for (u32 i = 0; i < text.Length(); ++i) {
        pair[0] = static_cast<u8>(units[i] & 0xFF);
        pair[1] = static_cast<u8>(units[i] >> 8);
        Bytes(pair, 2);
    }
}

void WireWriter::Flush() {
    if (m_Buffer.empty()) return;
    const u32 length = static_cast<u32>(m_Buffer.size());
    const u32 written = m_File->Write(m_Buffer.data(), length);
    // The buffer is cleared before the check, so a short write throws without those bytes being
    // written again.
    m_Buffer.clear();
    Require(written == length, kIncomplete);
}

// ---------------------------------------------------------------------------------------------------
// Reader

WireReader::WireReader(IBFile* file, bool readAhead) : m_File(file), m_ReadAhead(readAhead) {
    Require(file != nullptr && file->IsOpen());
    // Reading starts at the stream's current position and stops at the size taken here.
    m_FilePosition = file->Tell();
    m_Size = file->Size();
    Require(m_FilePosition <= m_Size);
}

void WireReader::Refill(u64 wanted) {
    // Only called with the buffer used up.
    const u64 left = m_Size - m_FilePosition;
    // With read-ahead, each refill asks for at least kChunk, capped at what is left. Asking for
    // nothing means the stream has ended, which fails.
    u64 ask = m_ReadAhead ? std::max(wanted, kChunk) : wanted;
    ask = std::min(ask, left);
    Require(ask > 0);
    // The buffer only grows, so it is reused across refills.
    if (m_Buffer.size() < ask) m_Buffer.resize(static_cast<size_t>(ask));
    const u32 got = m_File->Read(reinterpret_cast<char*>(m_Buffer.data()), static_cast<u32>(ask));
    Require(got > 0 && got <= ask, kIncomplete);
    m_FilePosition += got;
    m_Filled = got;
    m_Used = 0;
}

void WireReader::Bytes(void* out, u64 length) {
    Need(length);
    u8* p = static_cast<u8*>(out);
    while (length > 0) {
        if (m_Used == m_Filled) Refill(std::min<u64>(length, kChunk));
        const u64 n = std::min(length, m_Filled - m_Used);
        std::memcpy(p, m_Buffer.data() + m_Used, static_cast<size_t>(n));
        m_Used += n;
        p += n;
        length -= n;
    }
}

u8 WireReader::Byte() {
    Need(1);
    if (m_Used == m_Filled) Refill(1);
    return m_Buffer[static_cast<size_t>(m_Used++)];
}

u64 WireReader::Number() {
    if (!m_Varint) {
        u8 bytes[8];
        Bytes(bytes, 8);
        u64 value = 0;
        // Fixed-width numbers are eight little-endian bytes, assembled from the most significant
        // byte down.
        for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
        return value;
    }
    u64 value = 0;
    for (int i = 0; i < 10; ++i) {
        const u8 b = Byte();
        // Nine bytes carry 63 bits, so the tenth byte may only add bit 63 and must be 0 or 1.
        if (i == 9) Require(b <= 1, kVarintOverflow);
        value |= static_cast<u64>(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) break;
    }
    return value;
}

BString WireReader::String() {
    const u64 n = Number();
    std::u16string units;
    if (m_Varint) {
        Require(n <= kMaxReadName, kNameTooLong);
        // The byte count is checked before anything is allocated for the name.
        Need(n * 2);
        units.resize(static_cast<size_t>(n));
        std::vector<u8> bytes(static_cast<size_t>(n * 2));
        Bytes(bytes.data(), n * 2);
        for (u64 i = 0; i < n; ++i) units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    } else {
        Require(n <= kMaxWrittenName);
        // The fixed-width form spends eight bytes on each unit, and every unit must fit in 16
        // bits.
        Need(n * 8);
        units.resize(static_cast<size_t>(n));
        for (u64 i = 0; i < n; ++i) {
            const u64 unit = Number();
            Require(unit <= 0xFFFF);
            units[i] = static_cast<char16_t>(unit);
        }
    }
    return BString(units.data(), static_cast<int>(units.size()));
}

}  // namespace kx_scan_state

// These point into this thread's texts, which change with the next call that sets or clears the
// error.
const char* KXScanState::LastError() { return kx_scan_state::t_LastError.c_str(); }
const char* KXScanState::LastErrorStage() { return kx_scan_state::t_LastStage.c_str(); }
const char* KXScanState::LastErrorReason() { return kx_scan_state::t_LastReason.c_str(); }
