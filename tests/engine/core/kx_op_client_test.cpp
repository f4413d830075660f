// The disk-service client against fake services on loopback ports. Only 127.0.0.1 is ever contacted.
#include "kx_op_client.h"

#include "fixtures.h"
#include "kx_device.h"
#include "kx_file.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr u32 kMagic = 0xF2183789u;

u32 Get32(const std::vector<u8>& b, size_t at) {
    return at + 4 <= b.size() ? u32(b[at]) | u32(b[at + 1]) << 8 | u32(b[at + 2]) << 16 | u32(b[at + 3]) << 24 : 0;
}
u64 Get64(const std::vector<u8>& b, size_t at) { return u64(Get32(b, at)) | u64(Get32(b, at + 4)) << 32; }
void Put32(std::vector<u8>& b, size_t at, u32 v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (8 * i));
}
void Put64(std::vector<u8>& b, size_t at, u64 v) {
    Put32(b, at, u32(v));
    Put32(b, at + 4, u32(v >> 32));
}

// A listening socket on 127.0.0.1; port 0 picks a free one.
int Listen(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// count listening sockets on consecutive ports; the first port is returned through first.
std::vector<int> ListenRun(int count, uint16_t& first) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int probe = Listen(0);
        const uint16_t base = PortOf(probe);
        ::close(probe);
        if (base < 200 || base > 65000) continue;
        std::vector<int> fds;
        for (int i = 0; i < count; ++i) {
            const int fd = Listen(uint16_t(base + i));
            if (fd < 0) break;
            fds.push_back(fd);
        }
        if (int(fds.size()) == count) {
            first = base;
            return fds;
        }
        for (int fd : fds) ::close(fd);
    }
    ADD_FAILURE() << "no run of free loopback ports";
    return {};
}

struct Packet {
    u32 id = 0, type = 0;
    std::vector<u8> bytes;  // whole packet
};

// What the service does with one request.
struct Reply {
    std::vector<u8> bytes;  // sent as they are
    bool close = false;     // then close the connection
    bool silent = false;    // send nothing, keep the connection
};

Reply Header(const Packet& p, std::vector<u8> body = {}, std::optional<u32> id = std::nullopt) {
    std::vector<u8> b(16);
    Put32(b, 0, kMagic);
    Put32(b, 4, id.value_or(p.id));
    Put32(b, 8, p.type);
    b.insert(b.end(), body.begin(), body.end());
    Put32(b, 12, u32(b.size()));
    return {b};
}

// A fake disk-access service on one listening socket: one connection at a time, each request answered
// by the responder. Records every request it saw.
class FakeService {
public:
    using Responder = std::function<Reply(const Packet&)>;
    FakeService(int listenFd, Responder responder) : m_Fd(listenFd), m_Responder(std::move(responder)) {
        m_Thread = std::thread([this] { Run(); });
    }
    ~FakeService() {
        m_Stop = true;
        m_Thread.join();
        ::close(m_Fd);
    }
    int Connections() const { return m_Connections; }
    std::vector<u32> Types() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Types;
    }

private:
    bool ReadExact(int fd, u8* p, size_t n) {
        while (n) {
            pollfd w{fd, POLLIN, 0};
            const int r = ::poll(&w, 1, 50);
            if (m_Stop) return false;
            if (r <= 0) continue;
            const ssize_t got = ::recv(fd, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }
    void Serve(int fd) {
        for (;;) {
            Packet p;
            p.bytes.resize(16);
            if (!ReadExact(fd, p.bytes.data(), 16)) return;
            const u32 length = Get32(p.bytes, 12);
            if (Get32(p.bytes, 0) != kMagic || length < 16 || length > 1024) return;
            p.bytes.resize(length);
            if (!ReadExact(fd, p.bytes.data() + 16, length - 16)) return;
            p.id = Get32(p.bytes, 4);
            p.type = Get32(p.bytes, 8);
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Types.push_back(p.type);
            }
            const Reply r = m_Responder(p);
            if (r.silent) {
                // Hold the connection open without answering until the client gives up.
                u8 byte;
                while (!m_Stop) {
                    pollfd w{fd, POLLIN, 0};
                    if (::poll(&w, 1, 50) > 0 && ::recv(fd, &byte, 1, MSG_PEEK) <= 0) return;
                    if (w.revents) break;
                }
                continue;
            }
            if (!r.bytes.empty() && ::send(fd, r.bytes.data(), r.bytes.size(), MSG_NOSIGNAL) < 0) return;
            if (r.close) return;
        }
    }
    void Run() {
        while (!m_Stop) {
            pollfd w{m_Fd, POLLIN, 0};
            if (::poll(&w, 1, 50) <= 0) continue;
            const int c = ::accept(m_Fd, nullptr, nullptr);
            if (c < 0) continue;
            ++m_Connections;
            Serve(c);
            ::shutdown(c, SHUT_RDWR);
            ::close(c);
        }
    }

    int m_Fd;
    Responder m_Responder;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Connections{0};
    std::mutex m_Mutex;
    std::vector<u32> m_Types;
    std::thread m_Thread;
};

Reply HelloOnly(const Packet& p) { return Header(p); }

// A working service over the bytes of a disk: handle 7 for any path, volume name "FAKEVOL".
class DiskService {
public:
    explicit DiskService(std::vector<u8> disk) : m_Disk(std::move(disk)) {}
    Reply operator()(const Packet& p) {
        switch (p.type) {
        case 0: {
            m_LastPath.assign(reinterpret_cast<const char*>(&p.bytes[24]));
            std::vector<u8> body(4);
            Put32(body, 0, 7);
            return Header(p, body);
        }
        case 1:
        case 2: {
            const bool positioned = p.type == 2;
            const u64 at = positioned ? Get64(p.bytes, 24) : m_Position;
            const u32 want = Get32(p.bytes, positioned ? 32 : 20);
            const u64 n = at >= m_Disk.size() ? 0 : std::min<u64>(want, m_Disk.size() - at);
            m_Position = at + n;
            std::vector<u8> body(positioned ? 20 : 8);
            Put32(body, positioned ? 16 : 4, u32(n));
            body.insert(body.end(), m_Disk.begin() + at, m_Disk.begin() + at + n);
            return Header(p, body);
        }
        case 3:
            m_Position = Get64(p.bytes, 24);
            return Header(p);
        case 4:
        case 9:
        case 10:
        case 11: {
            std::vector<u8> body(16);
            Put64(body, 8, p.type == 4 ? m_Position : p.type == 10 ? 512 : m_Disk.size());
            return Header(p, body);
        }
        case 13: {
            std::vector<u8> body(4);
            Put32(body, 0, 1);
            return Header(p, body);
        }
        case 17: {
            const std::u16string name = u"FAKEVOL";
            std::vector<u8> body(4);
            Put32(body, 0, u32(name.size()));
            for (char16_t c : name) {
                body.push_back(u8(c));
                body.push_back(u8(c >> 8));
            }
            return Header(p, body);
        }
        default:
            return Header(p);
        }
    }
    std::string m_LastPath;

private:
    std::vector<u8> m_Disk;
    u64 m_Position = 0;
};

std::vector<u8> Pattern(size_t n) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = u8(i * 7 + i / 512);
    return v;
}

// The process-wide client, with short waits so that silent services fail quickly.
KXOPClent* Client() {
    uint16_t base = 0;
    std::vector<int> fds = ListenRun(1, base);
    for (int fd : fds) ::close(fd);  // nothing listens there now: the connect is refused
    KXOPClent::InitNet(u"127.0.0.1", std::int16_t(base - 100));
    KXOPClent* client = KXOPClent::GetInstance();
    client->SetWaitLimit(300);
    return client;
}

// Connects the client to one service; base + 100 is the service's port.
bool Connect(KXOPClent* client, uint16_t port) { return client->Init(u"127.0.0.1", std::int16_t(port - 100)); }

TEST(KXOPClentConnect, TriesTheNextPortWhenHelloFailsAndStopsWhereNothingListens) {
    KXOPClent* client = Client();
    uint16_t base = 0;
    std::vector<int> fds = ListenRun(5, base);
    ASSERT_EQ(fds.size(), 5u);
    FakeService wrongId(fds[0], [](const Packet& p) { return Header(p, {}, p.id + 1); });
    FakeService closes(fds[1], [](const Packet&) { return Reply{{}, true}; });
    FakeService good(fds[2], HelloOnly);
    FakeService unused(fds[3], HelloOnly);
    ASSERT_TRUE(Connect(client, base));
    EXPECT_EQ(wrongId.Connections(), 1);
    EXPECT_EQ(closes.Connections(), 1);
    EXPECT_EQ(good.Connections(), 1);
    EXPECT_EQ(unused.Connections(), 0);
    EXPECT_TRUE(client->Bye());
    EXPECT_EQ(good.Types(), (std::vector<u32>{14, 15}));
    ::close(fds[4]);
}

TEST(KXOPClentConnect, FailsWhenEveryPortMisbehaves) {
    KXOPClent* client = Client();
    uint16_t base = 0;
    std::vector<int> fds = ListenRun(5, base);
    ASSERT_EQ(fds.size(), 5u);
    FakeService a(fds[0], [](const Packet& p) { return Header(p, {}, p.id + 1); });
    FakeService b(fds[1], [](const Packet&) { return Reply{{}, true}; });
    FakeService c(fds[2], [](const Packet&) { return Reply{{}, false, true}; });  // silence
    FakeService d(fds[3], [](const Packet&) { return Reply{{0x89, 0x37, 0x18, 0xF2, 1, 0, 0, 0}, true}; });  // short
    FakeService e(fds[4], [](const Packet& p) {
        Reply r = Header(p);
        Put32(r.bytes, 12, 8);  // a length shorter than the header itself
        return r;
    });
    EXPECT_FALSE(Connect(client, base));
    for (FakeService* s : {&a, &b, &c, &d, &e}) EXPECT_EQ(s->Connections(), 1);
    EXPECT_FALSE(client->Hello());  // no connection is kept
}

TEST(KXOPClentConnect, NothingListeningEndsTheSearch) {
    KXOPClent* client = Client();
    uint16_t base = 0;
    std::vector<int> fds = ListenRun(2, base);
    ASSERT_EQ(fds.size(), 2u);
    ::close(fds[0]);
    FakeService next(fds[1], HelloOnly);
    EXPECT_FALSE(Connect(client, base));
    EXPECT_EQ(next.Connections(), 0);
}

TEST(KXOPClentConnect, OnlyLoopbackAddressesAreContacted) {
    KXOPClent* client = Client();
    for (const char16_t* host : {u"192.0.2.1", u"10.0.0.1", u"localhost", u"0.0.0.0", u""})
        EXPECT_FALSE(client->Init(host, 10000));
    EXPECT_FALSE(client->Init(nullptr, 10000));
}

TEST(KXOPClentRequests, RemoteFileReadsTheServiceDevice) {
    KXOPClent* client = Client();
    uint16_t port = 0;
    std::vector<int> fds = ListenRun(1, port);
    ASSERT_EQ(fds.size(), 1u);
    const std::vector<u8> disk = Pattern(64 * 1024);
    DiskService service(disk);
    FakeService fake(fds[0], std::ref(service));
    ASSERT_TRUE(Connect(client, port));

    BFile file(BString("/dev/remote0"), true);
    ASSERT_TRUE(file.Open(ACCESS_READ, BDT_NET_DISK));
    EXPECT_EQ(service.m_LastPath, "/dev/remote0");
    EXPECT_EQ(file.Size(), disk.size());
    EXPECT_EQ(file.GetDeviceSectorSize(), 512u);
    EXPECT_TRUE(file.IsMobileDevice());
    std::vector<char> buffer(1000);
    ASSERT_EQ(file.Read(buffer.data(), 1000, 5000), 1000u);
    EXPECT_EQ(0, std::memcmp(buffer.data(), disk.data() + 5000, 1000));
    file.Seek(100);
    EXPECT_EQ(file.Tell(), 100u);
    ASSERT_EQ(file.Read(buffer.data(), 10), 10u);
    EXPECT_EQ(0, std::memcmp(buffer.data(), disk.data() + 100, 10));
    EXPECT_EQ(file.Read(buffer.data(), 1000, disk.size() - 10), 10u);  // short at the end
    EXPECT_EQ(file.Write(buffer.data(), 10, 0), 0u);                    // never written
    EXPECT_TRUE(file.Close());

    char16_t name[64] = u"/dev/remote0";
    EXPECT_TRUE(client->KXGetVolumeShowName(name, 64));
    EXPECT_EQ(std::u16string(name), u"FAKEVOL");
}

TEST(KXOPClentRequests, NetworkVolumeOpensAsAnEngineDevice) {
    KORVEL_REQUIRE_FIXTURE("fat16.img");
    std::ifstream in(korvel::test::fixturePath("fat16.img"), std::ios::binary);
    const std::vector<u8> image((std::istreambuf_iterator<char>(in)), {});
    KXOPClent* client = Client();
    uint16_t port = 0;
    std::vector<int> fds = ListenRun(1, port);
    ASSERT_EQ(fds.size(), 1u);
    DiskService service(image);
    FakeService fake(fds[0], std::ref(service));
    ASSERT_TRUE(Connect(client, port));

    BFile file(BString("/dev/remote1"), true);
    KXDevice* device = KXDevice::GetInstance(BDT_NET_VOLUME);
    ASSERT_TRUE(device->Open(&file));
    EXPECT_EQ(device->GetFileSystemType(), BFS_FAT16);
    EXPECT_EQ(std::string(device->GetShowName().ToStr()), "FAKEVOL");
    std::vector<u8> sector(512);
    ASSERT_TRUE(device->Read(512 * 3, sector.data(), 512, true));
    EXPECT_EQ(0, std::memcmp(sector.data(), image.data() + 512 * 3, 512));
    device->Release();
}

TEST(KXOPClentRequests, RepliesAreCheckedAgainstTheRequestAndWhatArrived) {
    KXOPClent* client = Client();
    uint16_t port = 0;
    std::vector<int> fds = ListenRun(1, port);
    ASSERT_EQ(fds.size(), 1u);
    // Each request's answer is chosen by the test before it is made.
    std::mutex mutex;
    std::function<Reply(const Packet&)> next = HelloOnly;
    FakeService fake(fds[0], [&](const Packet& p) {
        std::lock_guard<std::mutex> lock(mutex);
        return next(p);
    });
    ASSERT_TRUE(Connect(client, port));
    auto answer = [&](std::function<Reply(const Packet&)> f) {
        std::lock_guard<std::mutex> lock(mutex);
        next = std::move(f);
    };
    auto readReply = [](const Packet& p, u32 count, size_t dataBytes) {
        std::vector<u8> body(20);
        Put32(body, 16, count);
        body.resize(20 + dataBytes, 0xAB);
        return Header(p, body);
    };
    std::vector<u8> buffer(256, 0);

    answer([&](const Packet& p) { return readReply(p, 100, 100); });
    EXPECT_EQ(client->KXReadEx(7, buffer.data(), 256, 0), 100u);
    EXPECT_EQ(buffer[99], 0xAB);

    // More than the caller's room: nothing is copied.
    std::fill(buffer.begin(), buffer.end(), 0);
    answer([&](const Packet& p) { return readReply(p, 300, 300); });
    EXPECT_EQ(client->KXReadEx(7, buffer.data(), 256, 0), 0u);
    EXPECT_EQ(buffer[0], 0);
    // A count beyond the bytes that came with it.
    answer([&](const Packet& p) { return readReply(p, 200, 50); });
    EXPECT_EQ(client->KXReadEx(7, buffer.data(), 256, 0), 0u);
    // A negative count.
    answer([&](const Packet& p) { return readReply(p, 0xFFFFFFF0u, 16); });
    EXPECT_EQ(client->KXReadEx(7, buffer.data(), 256, 0), 0u);
    // The same through the sequential read (count at 20, data at 24).
    answer([&](const Packet& p) {
        std::vector<u8> body(8);
        Put32(body, 4, 1000);
        body.resize(8 + 1000);
        return Header(p, body);
    });
    EXPECT_EQ(client->KXRead(7, buffer.data(), 256), 0u);

    // Another request's packet id, however plausible the content.
    answer([&](const Packet& p) {
        Reply r = readReply(p, 10, 10);
        Put32(r.bytes, 4, p.id - 1);
        return r;
    });
    EXPECT_EQ(client->KXReadEx(7, buffer.data(), 256, 0), 0u);
    answer([&](const Packet& p) { return Header(p, {0x05, 0, 0, 0}, p.id + 7); });
    i32 handle = 99;
    EXPECT_FALSE(client->KXOpen("/dev/x", handle));
    EXPECT_EQ(handle, -1);

    // Replies too short for their fields.
    answer([](const Packet& p) { return Header(p); });
    EXPECT_FALSE(client->KXOpen("/dev/x", handle));
    EXPECT_EQ(client->KXSize(7, OP_DEVICE_SIZE), 0u);
    EXPECT_EQ(client->KXTell(7), 0u);
    EXPECT_FALSE(client->KXIsCDRom("/dev/x"));
    // A name that does not fit below the caller's room, or that did not arrive.
    answer([](const Packet& p) {
        std::vector<u8> body(4);
        Put32(body, 0, 8);
        body.resize(4 + 16, 'a');
        return Header(p, body);
    });
    char16_t name[8] = u"/d";
    EXPECT_FALSE(client->KXGetVolumeShowName(name, 8));
    answer([](const Packet& p) {
        std::vector<u8> body(4);
        Put32(body, 0, 6);
        body.resize(4 + 4, 'a');
        return Header(p, body);
    });
    EXPECT_FALSE(client->KXGetVolumeShowName(name, 8));

    // A reply cut off by the service going silent: the request fails within the wait limit.
    answer([](const Packet& p) {
        Reply r = Header(p, std::vector<u8>(100));
        r.bytes.resize(50);
        return r;
    });
    EXPECT_EQ(client->KXReadEx(7, buffer.data(), 256, 0), 0u);
    answer([](const Packet&) { return Reply{{}, false, true}; });
    EXPECT_FALSE(client->KXSeek(7, 0));

    // An announced reply beyond the largest buffer is refused before anything is allocated for it.
    answer([](const Packet& p) {
        Reply r = Header(p);
        Put32(r.bytes, 12, 0xFFFFFFF0u);
        return r;
    });
    EXPECT_FALSE(client->KXClose(7));

    // After all that the connection still serves well-formed answers.
    answer([&](const Packet& p) { return readReply(p, 4, 4); });
    EXPECT_EQ(client->KXReadEx(7, buffer.data(), 256, 0), 4u);
}

TEST(KXOPClentRequests, OversizedRequestsAreNeverSent) {
    KXOPClent* client = Client();
    uint16_t port = 0;
    std::vector<int> fds = ListenRun(1, port);
    ASSERT_EQ(fds.size(), 1u);
    DiskService service(Pattern(1024));
    FakeService fake(fds[0], std::ref(service));
    ASSERT_TRUE(Connect(client, port));
    i32 handle = 0;
    EXPECT_FALSE(client->KXOpen(std::string(996, 'p').c_str(), handle));  // 996 + 29 = 1,025 bytes
    EXPECT_TRUE(client->KXOpen(std::string(995, 'p').c_str(), handle));
    std::u16string longPath(500, u'p');
    longPath.resize(600, u'\0');
    EXPECT_FALSE(client->KXGetVolumeShowName(longPath.data(), 600));  // 2 x 500 + 26 bytes
    EXPECT_FALSE(client->KXIsCDRom(std::string(1000, 'p').c_str()));
    EXPECT_EQ(fake.Types(), (std::vector<u32>{14, 0}));
}

TEST(KXOPClentRequests, AServiceThatWentAwayFailsRequestsWithoutASignal) {
    KXOPClent* client = Client();
    uint16_t port = 0;
    std::vector<int> fds = ListenRun(1, port);
    ASSERT_EQ(fds.size(), 1u);
    {
        FakeService once(fds[0], [](const Packet& p) { return Reply{Header(p).bytes, true}; });
        ASSERT_TRUE(Connect(client, port));
    }
    // The peer has closed: every later request fails, and the process is still here to see it.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(client->KXSeek(7, i));
    EXPECT_EQ(client->KXTell(7), 0u);
}

TEST(KXOPClentLink, LinkDiskAssistantConnectsOnce) {
    Client();
    uint16_t base = 0;
    std::vector<int> fds = ListenRun(1, base);
    ASSERT_EQ(fds.size(), 1u);
    FakeService service(fds[0], HelloOnly);
    EXPECT_TRUE(LinkDiskAssistant(u"127.0.0.1", u16(base - 100)));
    EXPECT_EQ(service.Types(), (std::vector<u32>{14, 15}));
    EXPECT_TRUE(LinkDiskAssistant(u"127.0.0.1", u16(base - 100)));
    EXPECT_EQ(service.Connections(), 1);
}

TEST(KXData, GrowsWithinItsLimit) {
    KXData data;
    EXPECT_TRUE(data.resize(100));
    EXPECT_EQ(data.size(), 100u);
    EXPECT_EQ(data.last(), 100u);
    std::memset(data.data(), 7, 100);
    EXPECT_EQ(data.seek(40), 0u);
    EXPECT_EQ(*data.current(), 7);
    EXPECT_TRUE(data.resize(30));  // within the capacity: offset clamped
    EXPECT_EQ(data.offset(), 30u);
    EXPECT_TRUE(data.resize(200));  // beyond: the old bytes stay
    EXPECT_EQ(data.data()[29], 7);
    EXPECT_EQ(data.seek(500), 30u);  // past the capacity: stops at it
    EXPECT_EQ(data.offset(), 200u);
    EXPECT_FALSE(data.resize(KXData::kMaxSize + 1));
    EXPECT_EQ(data.size(), 200u);
}

TEST(PacketID, CountsUpFromWhereItIs) {
    const u32 a = PacketID::GetPacketID();
    EXPECT_EQ(PacketID::GetPacketID(), a + 1);
}

}  // namespace
