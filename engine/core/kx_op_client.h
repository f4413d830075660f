// Client of the local disk-access service: a separate process on this machine, reached over loopback
// TCP, that opens disks and files for the engine and serves reads, seeks, sizes and volume names. A
// file in remote mode (BFile) sends every operation through it. The application's own flows never
// start it.
//
// Protocol: every request and reply starts with a 16-byte little-endian header {magic 0xF2183789,
// packet id, type, total length}; a reply counts only when it carries its request's packet id, and
// every field of a reply is read only within the bytes that actually arrived.
//
// Threading: one process-wide instance (GetInstance), which lives until process exit; InitNet
// reconnects it in place, so pointers held by remote files stay valid. Each request holds m_Lock from
// building the request to reading the reply. Every wait is time-limited (SetWaitLimit), so a silent
// service fails a request instead of blocking the scan.
#pragma once

#include "kx_sync.h"
#include "kx_types.h"

#include <cstdint>
#include <memory>

namespace platform {
class LoopbackSocket;
}

// Size queries of KXSize (request types).
enum OPType : u32 {
    OP_DEVICE_SIZE = 9,
    OP_SECTOR_SIZE = 10,
    OP_VOLUME_SIZE = 11,
};

// A growable byte buffer: the client's reply buffer. Never grows beyond kMaxSize.
class KXData {
public:
    static constexpr u64 kMaxSize = 524288000;  // 500 MiB

    KXData() = default;
    KXData(const KXData&) = delete;
    KXData& operator=(const KXData&) = delete;

    // n above kMaxSize is ignored (false). Within the capacity: size n, offset clamped to it. Beyond:
    // exactly n bytes are allocated, the old content kept, size and capacity become n.
    bool resize(u64 n);
    // Moves the offset to n (growing the size to n) within the capacity, else to the capacity; returns
    // the old offset.
    u64 seek(u64 n);
    u8* current();  // data at the offset; null with no data or the offset past the size
    u64 last() const { return m_Capacity > m_Offset ? m_Capacity - m_Offset : 0; }
    u8* data() { return m_Data.get(); }
    u64 size() const { return m_Size; }
    u64 offset() const { return m_Offset; }

private:
    std::unique_ptr<u8[]> m_Data;
    u64 m_Size = 0;
    u64 m_Capacity = 0;
    u64 m_Offset = 0;
};

// The process-wide request counter: first value 1.
class PacketID {
public:
    static u32 GetPacketID();
};

class KXOPClent {
public:
    static constexpr u32 kMagic = 0xF2183789u;
    static constexpr u32 kHeaderSize = 16;
    static constexpr u32 kMaxRequest = 1024;
    static constexpr u32 kConnectWaitMs = 100;
    static constexpr u32 kDefaultWaitLimitMs = 30000;

    KXOPClent();
    ~KXOPClent();
    KXOPClent(const KXOPClent&) = delete;
    KXOPClent& operator=(const KXOPClent&) = delete;

    // The instance; on first use it is created and connected to 127.0.0.1, base port 10000. Never null.
    static KXOPClent* GetInstance();
    // Reconnects the instance (made when missing) to host and base port; the result of Init.
    static bool InitNet(const char16_t* host, std::int16_t port);

    // Drops any connection, then tries ports base + 100 to base + 104 of host (a numeric loopback
    // address) until one answers Hello. A port where nothing answers the connect ends the search.
    bool Init(const char16_t* host, std::int16_t port);
    bool Hello();
    bool Bye();
    bool KXOpen(const char* utf8Path, i32& handle);
    bool KXClose(i32 handle);
    bool KXSeek(i32 handle, i64 position);
    u64 KXTell(i32 handle);
    u64 KXSize(i32 handle, OPType type);
    u32 KXRead(i32 handle, void* buffer, i32 capacity);
    u32 KXReadEx(i32 handle, void* buffer, i32 capacity, i64 position);
    // buffer holds the path (NUL-terminated within capacity) on entry and the volume's display name on
    // return; false when the name does not fit below capacity.
    bool KXGetVolumeShowName(char16_t* buffer, i32 capacity);
    bool KXIsCDRom(const char* utf8Path);

    // Longest wait for the service on any one step of a request (connects wait kConnectWaitMs).
    void SetWaitLimit(u32 milliseconds);

private:
    class Request;
    // Sends the request and receives one whole reply into m_Reply; m_Lock is held by the caller.
    bool SendData(const Request& request);
    // SendData, then the reply's packet id must be the request's and it must hold at least
    // replyBytes bytes.
    bool Exchange(const Request& request, u64 replyBytes);
    bool HeaderOnly(u32 type);
    bool PathQuery(u32 type, const char* utf8Path, u32& value);
    u64 HandleQuery(u32 type, i32 handle);
    void Disconnect();

    std::unique_ptr<platform::LoopbackSocket> m_Socket;
    KXData m_Reply;
    KXCriticalSection m_Lock;
    u32 m_WaitLimitMs = kDefaultWaitLimitMs;
};

// Probes for the service at host and port; the first success is remembered and later calls answer at once.
bool LinkDiskAssistant(const char16_t* host, u16 port);
