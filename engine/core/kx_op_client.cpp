/*
 * Client for a disk service reached over a loopback socket, kept as one process-wide instance.
 * Init connects and confirms the peer with a Hello exchange. Each file operation then takes
 * m_Lock, builds a Request (magic, packet id, type and length, then operation fields from offset
 * 16) and calls Exchange. Exchange sends the request through SendData, which reads back one whole
 * reply into m_Reply, and then checks that the reply echoes the packet id and is long enough.
 * Results are read from m_Reply at fixed offsets. m_Reply is shared by all operations, so it is
 * only valid under the lock until the next exchange.
 */
#include "kx_op_client.h"

#include "code_page.h"
#include "kx_bytes.h"
#include "loopback_socket.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

// Initial room for the reply buffer.
constexpr u32 kReplyReserve = 20971520;  // 20 MiB
// Smallest growth while a large reply arrives.
constexpr u64 kReplyGrowStep = 1u << 20;

// Sent as the type word at offset 8. Size queries send OPType values instead, through KXSize.
enum RequestType : u32 {
    REQ_OPEN = 0,
    REQ_READ = 1,
    REQ_READ_AT = 2,
    REQ_SEEK = 3,
    REQ_TELL = 4,
    REQ_CLOSE = 5,
    REQ_IS_CDROM = 13,
    REQ_HELLO = 14,
    REQ_BYE = 15,
    REQ_VOLUME_NAME_WIDE = 17,
};

// Guards only the creation of g_KXOPClent, not its use.
std::mutex g_InstanceMutex;
std::unique_ptr<KXOPClent> g_KXOPClent;
// Set once LinkDiskAssistant has succeeded; later calls return at once.
std::atomic<bool> g_AssistantLinked{false};
std::atomic<u32> g_PacketCounter{0};

// Holds a KXCriticalSection for one scope.
class LockScope {
public:
    explicit LockScope(KXCriticalSection& lock) : m_Lock(lock) { m_Lock.Lock(); }
    ~LockScope() { m_Lock.Unlock(); }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

private:
    KXCriticalSection& m_Lock;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------
// KXData

bool KXData::resize(u64 n) {
    if (n > kMaxSize) return false;
    // Staying within capacity keeps the buffer. The offset is clamped so it never lies past the
    // new size.
    if (n <= m_Capacity) {
        m_Size = n;
        m_Offset = std::min(m_Offset, n);
        return true;
    }
    // Grows to exactly n and keeps the old bytes; the offset is unchanged.
    u8* bigger = new (std::nothrow) u8[n];
    if (!bigger) return false;
    if (m_Size) std::memcpy(bigger, m_Data.get(), m_Size);
    m_Data.reset(bigger);
    m_Size = n;
    m_Capacity = n;
    return true;
}

u64 KXData::seek(u64 n) {
    const u64 old = m_Offset;
    // A seek within capacity may lengthen the size to the new offset. A seek beyond capacity stops
    // at capacity and leaves the size as it was. Either way the previous offset is returned.
    if (n <= m_Capacity) {
        m_Offset = n;
        m_Size = std::max(m_Size, n);
    } else {
        m_Offset = m_Capacity;
    }
    return old;
}

u8* KXData::current() {
    if (!m_Data || m_Offset > m_Size) return nullptr;
    return m_Data.get() + m_Offset;
}

// Pre-increment, so the first id is 1; the u32 wraps after 2^32 packets.
u32 PacketID::GetPacketID() { return ++g_PacketCounter; }

// ---------------------------------------------------------------------------------------------------
// Requests

// One request packet, built in place; its packet id is drawn when it is made (under the client lock).
class KXOPClent::Request {
public:
    // Payload fields start at 16. m_Bytes begins zeroed, so any byte not written, such as a path's
    // NUL, is sent as zero.
    Request(u32 type, u32 length) : m_Length(length), m_ID(PacketID::GetPacketID()) {
        Put32(0, kMagic);
        Put32(4, m_ID);
        Put32(8, type);
        Put32(12, length);
    }
    void Put32(u32 at, u32 v) {
        for (int i = 0; i < 4; ++i) m_Bytes[at + i] = static_cast<u8>(v >> (8 * i));
    }
    void Put64(u32 at, u64 v) {
        for (int i = 0; i < 8; ++i) m_Bytes[at + i] = static_cast<u8>(v >> (8 * i));
    }
    void PutBytes(u32 at, const void* p, u32 n) { std::memcpy(m_Bytes + at, p, n); }
    const u8* Bytes() const { return m_Bytes; }
    u32 Length() const { return m_Length; }
    u32 ID() const { return m_ID; }

private:
    // Callers check their length against kMaxRequest before writing.
    u8 m_Bytes[kMaxRequest] = {};
    u32 m_Length;
    u32 m_ID;
};

// ---------------------------------------------------------------------------------------------------
// Instance and connection

KXOPClent::KXOPClent() {
    // The reply buffer's usual room; replies grow it up to KXData::kMaxSize.
    if (m_Reply.resize(kReplyReserve)) m_Reply.resize(0);
}

KXOPClent::~KXOPClent() { Disconnect(); }

KXOPClent* KXOPClent::GetInstance() {
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    if (!g_KXOPClent) {
        g_KXOPClent = std::make_unique<KXOPClent>();
        g_KXOPClent->Init(u"127.0.0.1", 10000);
    }
    return g_KXOPClent.get();
}

bool KXOPClent::InitNet(const char16_t* host, std::int16_t port) {
    KXOPClent* client = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_InstanceMutex);
        if (!g_KXOPClent) g_KXOPClent = std::make_unique<KXOPClent>();
        client = g_KXOPClent.get();
    }
    // Init runs outside g_InstanceMutex, so connect waits do not block other GetInstance callers.
    return client->Init(host, port);
}

void KXOPClent::Disconnect() { m_Socket.reset(); }

void KXOPClent::SetWaitLimit(u32 milliseconds) {
    LockScope lock(m_Lock);
    // Clamped so the later cast to int in SendData stays positive.
    m_WaitLimitMs = std::min<u32>(milliseconds, 0x7FFFFFFF);
}

bool KXOPClent::Init(const char16_t* host, std::int16_t port) {
    LockScope lock(m_Lock);
    Disconnect();
    m_Reply.resize(0);
    if (!host) return false;
    const std::string address = platform::Utf16ToUtf8(std::u16string_view(host));
    if (!platform::LoopbackSocket::isLoopbackAddress(address)) return false;
    // The port is reread as unsigned: −1 becomes 65535, so 65535 + 100 fails the range check
    // below.
    const u32 base = static_cast<u16>(port);
    // Base 10000 tries 10100 to 10104. A refused connect ends the scan; only a failed Hello moves
    // on to the next port.
    for (u32 k = 0; k < 5; ++k) {
        const u32 target = base + 100 + k;
        if (target > 0xFFFF) return false;
        auto socket = std::make_unique<platform::LoopbackSocket>();
        if (socket->connect(address, static_cast<std::uint16_t>(target), kConnectWaitMs) !=
            platform::LoopbackSocket::Status::Ok)
            return false;  // nothing there: the service is not running
        m_Socket = std::move(socket);
        if (Hello()) return true;
        Disconnect();  // something else answers on this port: try the next
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Exchange

bool KXOPClent::SendData(const Request& request) {
    using Status = platform::LoopbackSocket::Status;
    // Cleared first, so every failure leaves an empty reply.
    m_Reply.resize(0);
    if (!m_Socket || !m_Socket->isOpen()) return false;
    const int limit = static_cast<int>(m_WaitLimitMs);
    // A late answer to an abandoned request must not be taken for this one's.
    if (m_Socket->discardPending() != Status::Ok) return false;
    if (m_Socket->sendAll(request.Bytes(), request.Length(), limit) != Status::Ok) return false;

    // Header first; then exactly the length it announces, received into a buffer grown as bytes arrive.
    u64 received = 0;
    u64 length = kHeaderSize;
    bool ok = m_Reply.resize(kHeaderSize);
    while (ok && received < length) {
        if (received == m_Reply.size()) {
            // Doubles, but grows by at least one step and never beyond the announced length. With
            // 4 MiB received, max(8 MiB, 5 MiB) = 8 MiB, then capped at length.
            const u64 grown = std::min(length, std::max(received * 2, received + kReplyGrowStep));
            ok = m_Reply.resize(grown);
            if (!ok) break;
        }
        std::size_t got = 0;
        // Receives only up to the current size, so bytes beyond the announced reply stay on the
        // socket.
        ok = m_Socket->receiveSome(m_Reply.data() + received, static_cast<std::size_t>(m_Reply.size() - received), got,
                                   limit) == Status::Ok;
        received += got;
        // Runs once, when the header is complete. An announced length equal to the header size
        // ends the loop; a bad magic or length fails the exchange.
        if (ok && length == kHeaderSize && received == kHeaderSize) {
            const BByteView header(m_Reply.data(), kHeaderSize);
            u32 magic = 0, announced = 0;
            header.Le32(0, magic);
            header.Le32(12, announced);
            ok = magic == kMagic && announced >= kHeaderSize && announced <= KXData::kMaxSize;
            length = announced;
        }
    }
    if (!ok) {
        m_Reply.resize(0);
        return false;
    }
    m_Reply.resize(length);
    return true;
}

bool KXOPClent::Exchange(const Request& request, u64 replyBytes) {
    if (!SendData(request)) return false;
    const BByteView reply(m_Reply.data(), m_Reply.size());
    u32 id = 0;
    // Fields at or beyond replyBytes are only read once this holds; a mismatched id rejects the
    // reply.
    return reply.Le32(4, id) && id == request.ID() && reply.Has(0, replyBytes);
}

bool KXOPClent::HeaderOnly(u32 type) {
    LockScope lock(m_Lock);
    const Request request(type, kHeaderSize);
    const bool ok = Exchange(request, kHeaderSize);
    // A header-only reply carries nothing to keep.
    m_Reply.resize(0);
    return ok;
}

bool KXOPClent::Hello() { return HeaderOnly(REQ_HELLO); }
bool KXOPClent::Bye() { return HeaderOnly(REQ_BYE); }

// ---------------------------------------------------------------------------------------------------
// File operations

bool KXOPClent::KXOpen(const char* utf8Path, i32& handle) {
    handle = -1;
    if (!utf8Path) return false;
    const u64 n = std::strlen(utf8Path);
    // 24 + n path bytes + NUL + four zero bytes = n + 29.
    if (n + 29 > kMaxRequest) return false;
    LockScope lock(m_Lock);
    Request request(REQ_OPEN, static_cast<u32>(n + 29));
    request.Put32(16, 0);
    request.Put32(20, static_cast<u32>(n + 1));
    request.PutBytes(24, utf8Path, static_cast<u32>(n));  // the NUL and four zero bytes follow
    // The returned handle sits at offset 16.
    if (!Exchange(request, 20)) return false;
    u32 value = 0;
    BByteView(m_Reply.data(), m_Reply.size()).Le32(16, value);
    handle = static_cast<i32>(value);
    return handle != -1;
}

bool KXOPClent::KXClose(i32 handle) {
    LockScope lock(m_Lock);
    Request request(REQ_CLOSE, 20);
    request.Put32(16, static_cast<u32>(handle));
    return Exchange(request, kHeaderSize);
}

bool KXOPClent::KXSeek(i32 handle, i64 position) {
    LockScope lock(m_Lock);
    Request request(REQ_SEEK, 32);
    request.Put32(16, static_cast<u32>(handle));
    // Bytes 20–23 stay zero; the position is a 64-bit value at 24.
    request.Put64(24, static_cast<u64>(position));
    return Exchange(request, kHeaderSize);
}

// Returns 0 on any failure, which cannot be told from a real zero.
u64 KXOPClent::HandleQuery(u32 type, i32 handle) {
    LockScope lock(m_Lock);
    Request request(type, 32);
    request.Put32(16, static_cast<u32>(handle));
    if (!Exchange(request, 32)) return 0;
    u64 value = 0;
    BByteView(m_Reply.data(), m_Reply.size()).Le64(24, value);
    return value;
}

u64 KXOPClent::KXTell(i32 handle) { return HandleQuery(REQ_TELL, handle); }

u64 KXOPClent::KXSize(i32 handle, OPType type) {
    // Only these three OPType values are sent; anything else gives 0 with no exchange.
    if (type != OP_DEVICE_SIZE && type != OP_SECTOR_SIZE && type != OP_VOLUME_SIZE) return 0;
    return HandleQuery(type, handle);
}

u32 KXOPClent::KXRead(i32 handle, void* buffer, i32 capacity) {
    if (!buffer || capacity <= 0) return 0;
    LockScope lock(m_Lock);
    Request request(REQ_READ, 28);
    request.Put32(16, static_cast<u32>(handle));
    // Capacity goes at 20. The reply holds the count at 20 and the data from 24.
    request.Put32(20, static_cast<u32>(capacity));
    if (!Exchange(request, 24)) return 0;
    const BByteView reply(m_Reply.data(), m_Reply.size());
    u32 count = 0;
    reply.Le32(20, count);
    // A count beyond the caller's room or beyond what arrived delivers nothing.
    if (count > static_cast<u32>(capacity) || !reply.Copy(24, buffer, count)) return 0;
    return count;
}

u32 KXOPClent::KXReadEx(i32 handle, void* buffer, i32 capacity, i64 position) {
    if (!buffer || capacity <= 0) return 0;
    LockScope lock(m_Lock);
    // Handle at 16, position at 24, capacity at 32. The reply holds the count at 32 and the data
    // from 36.
    Request request(REQ_READ_AT, 40);
    request.Put32(16, static_cast<u32>(handle));
    request.Put64(24, static_cast<u64>(position));
    request.Put32(32, static_cast<u32>(capacity));
    if (!Exchange(request, 36)) return 0;
    const BByteView reply(m_Reply.data(), m_Reply.size());
    u32 count = 0;
    reply.Le32(32, count);
    if (count > static_cast<u32>(capacity) || !reply.Copy(36, buffer, count)) return 0;
    return count;
}

bool KXOPClent::PathQuery(u32 type, const char* utf8Path, u32& value) {
    if (!utf8Path) return false;
    const u64 n = std::strlen(utf8Path);
    // 20 + n path bytes + NUL + four zero bytes = n + 25.
    if (n + 25 > kMaxRequest) return false;
    LockScope lock(m_Lock);
    Request request(type, static_cast<u32>(n + 25));
    request.Put32(16, static_cast<u32>(n + 1));
    request.PutBytes(20, utf8Path, static_cast<u32>(n));
    if (!Exchange(request, 20)) return false;
    return BByteView(m_Reply.data(), m_Reply.size()).Le32(16, value);
}

bool KXOPClent::KXIsCDRom(const char* utf8Path) {
    u32 value = 0;
    return PathQuery(REQ_IS_CDROM, utf8Path, value) && value != 0;
}

bool KXOPClent::KXGetVolumeShowName(char16_t* buffer, i32 capacity) {
    if (!buffer || capacity <= 0) return false;
    u32 n = 0;
    while (n < static_cast<u32>(capacity) && buffer[n]) ++n;
    if (n == static_cast<u32>(capacity)) return false;  // no terminated path in the buffer
    // The buffer holds the query path on entry and the result on return; 20 + 2n + NUL unit + four
    // zero bytes = 2n + 26.
    if (2ull * n + 26 > kMaxRequest) return false;
    LockScope lock(m_Lock);
    Request request(REQ_VOLUME_NAME_WIDE, 2 * n + 26);
    request.Put32(16, n + 1);
    for (u32 i = 0; i < n; ++i) {
        // Each UTF-16 unit is sent low byte first.
        const u8 unit[2] = {static_cast<u8>(buffer[i] & 0xFF), static_cast<u8>(buffer[i] >> 8)};
        request.PutBytes(20 + 2 * i, unit, 2);
    }
    if (!Exchange(request, 20)) return false;
    const BByteView reply(m_Reply.data(), m_Reply.size());
    u32 raw = 0;
    reply.Le32(16, raw);
    const i32 length = static_cast<i32>(raw);
    // The length must leave room for the terminator: with capacity 64, length 63 is accepted and
    // 64 rejected. The reply must also hold 2 × length bytes from offset 20.
    if (length < 0 || length >= capacity || !reply.Has(20, 2ull * static_cast<u32>(length))) return false;
    for (i32 i = 0; i < length; ++i) {
        u16 unit = 0;
        reply.Le16(20 + 2 * static_cast<u64>(i), unit);
        buffer[i] = static_cast<char16_t>(unit);
    }
    buffer[length] = u'\0';
    return true;
}

bool LinkDiskAssistant(const char16_t* host, u16 port) {
    if (g_AssistantLinked) return true;
    // Returns the flag, which another thread may have set meanwhile.
    if (!KXOPClent::InitNet(host, static_cast<std::int16_t>(port))) return g_AssistantLinked;
    // The link is confirmed with Bye after Init's Hello; Bye's result does not affect the outcome.
    KXOPClent::GetInstance()->Bye();
    g_AssistantLinked = true;
    return true;
}
