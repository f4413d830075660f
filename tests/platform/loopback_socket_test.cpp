// The loopback connection of the platform layer, against listeners of the test on 127.0.0.1.
#include "loopback_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using platform::LoopbackSocket;
using Status = LoopbackSocket::Status;

// A listener on 127.0.0.1 at a free port.
struct Listener {
    // The address is value-initialised, so sin_port is 0 and bind lets the kernel choose a free
    // port; getsockname then reads the chosen port back into the same struct, and it is converted
    // to host order for the tests to connect to.
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        socklen_t n = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    int Accept() { return ::accept(fd, nullptr, nullptr); }
    int fd;
    uint16_t port;
};

// Only numeric literals inside 127/8 and ::1 count as loopback; the unspecified addresses, the
// name "localhost", an IPv4-mapped IPv6 form, the empty string and a literal with a trailing space
// are all rejected.
TEST(LoopbackSocket, OnlyNumericLoopbackAddressesAreAccepted) {
    struct Case {
        const char* host;
        bool loopback;
    } cases[] = {{"127.0.0.1", true},  {"127.255.3.9", true}, {"::1", true},          {"128.0.0.1", false},
                 {"0.0.0.0", false},   {"::", false},         {"localhost", false},   {"", false},
                 {"10.1.2.3", false},  {"::ffff:10.0.0.1", false}, {"127.0.0.1 ", false}};
    for (const Case& c : cases) EXPECT_EQ(LoopbackSocket::isLoopbackAddress(c.host), c.loopback) << c.host;
    LoopbackSocket s;
    // A non-loopback host makes connect return Error without leaving the socket open.
    EXPECT_EQ(s.connect("192.0.2.1", 80, 100), Status::Error);
    EXPECT_FALSE(s.isOpen());
}

TEST(LoopbackSocket, ExchangesBytesAndBoundsEveryWait) {
    Listener listener;
    LoopbackSocket s;
    ASSERT_EQ(s.connect("127.0.0.1", listener.port, 1000), Status::Ok);
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_EQ(s.sendAll("ping", 4, 1000), Status::Ok);
    char got[8] = {};
    ASSERT_EQ(::recv(peer, got, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), "ping");

    // Nothing sent: the receive gives up at its limit.
    size_t n = 0;
    EXPECT_EQ(s.receiveSome(got, sizeof(got), n, 50), Status::Timeout);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(::send(peer, "pong", 4, 0), 4);
    ASSERT_EQ(s.receiveSome(got, sizeof(got), n, 1000), Status::Ok);
    EXPECT_EQ(std::string(got, n), "pong");

    // Bytes nobody asked for are dropped; a closed peer is reported.
    ASSERT_EQ(::send(peer, "late", 4, 0), 4);
    // The pause gives "late" time to reach the client's receive buffer, so discardPending has
    // bytes to drop and the following timeout shows they are gone.
    usleep(20000);
    EXPECT_EQ(s.discardPending(), Status::Ok);
    EXPECT_EQ(s.receiveSome(got, sizeof(got), n, 50), Status::Timeout);
    ::close(peer);
    // After the peer closes, receiveSome reports Closed instead of waiting out its limit.
    EXPECT_EQ(s.receiveSome(got, sizeof(got), n, 1000), Status::Closed);
}

TEST(LoopbackSocket, SendingToAResetConnectionRaisesNoSignal) {
    Listener listener;
    LoopbackSocket s;
    ASSERT_EQ(s.connect("127.0.0.1", listener.port, 1000), Status::Ok);
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // A linger of on with a zero timeout makes close send a reset instead of an orderly shutdown.
    linger hard{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    ::close(peer);  // reset
    usleep(20000);
    Status last = Status::Ok;
    const std::string data(4096, 'x');
    // The first sends may still land in the local buffer before the reset is noticed, so up to
    // four 4 KiB sends are tried until one fails. A write to a reset socket would normally raise
    // SIGPIPE, whose default action ends the process, so reaching the check shows sendAll
    // suppressed it.
    for (int i = 0; i < 4 && last == Status::Ok; ++i) last = s.sendAll(data.data(), data.size(), 100);
    EXPECT_NE(last, Status::Ok);  // and the process is still running
}

TEST(LoopbackSocket, RefusedConnectionIsAnError) {
    uint16_t port = 0;
    {
        // Closing the listener at the end of this block frees the port, so a connect to it is
        // refused.
        Listener gone;
        port = gone.port;
    }
    LoopbackSocket s;
    EXPECT_EQ(s.connect("127.0.0.1", port, 100), Status::Error);
    EXPECT_FALSE(s.isOpen());
    // sendAll on a socket that never connected reports Closed, not Error.
    EXPECT_EQ(s.sendAll("x", 1, 10), Status::Closed);
}

}  // namespace
