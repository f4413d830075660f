#include "loopback_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

// Waits for events on fd; Ok when one of them is reported.
LoopbackSocket::Status Wait(int fd, short events, int timeoutMs) {
    pollfd p{};
    p.fd = fd;
    p.events = events;
    for (;;) {
        // A negative timeout becomes 0, so it polls without waiting instead of blocking forever;
        // an EINTR retry restarts the full timeout.
        const int n = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
        if (n > 0) return LoopbackSocket::Status::Ok;
        if (n == 0) return LoopbackSocket::Status::Timeout;
        if (errno != EINTR) return LoopbackSocket::Status::Error;
    }
}

bool ParseLoopback(const std::string& host, sockaddr_storage& address, socklen_t& length, std::uint16_t port) {
    std::memset(&address, 0, sizeof(address));
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        if ((ntohl(v4.s_addr) >> 24) != 127) return false;
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr = v4;
        length = sizeof(sockaddr_in);
        return true;
    }
    in6_addr v6{};
    // Host names are never resolved, so "localhost" fails both parses and returns false.
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&v6)) return false;
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        a->sin6_addr = v6;
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

}  // namespace

LoopbackSocket::~LoopbackSocket() { close(); }

bool LoopbackSocket::isLoopbackAddress(const std::string& host) {
    sockaddr_storage address;
    socklen_t length = 0;
    // Port 0 only fills the discarded address; the answer depends on the host text alone.
    return ParseLoopback(host, address, length, 0);
}

LoopbackSocket::Status LoopbackSocket::connect(const std::string& host, std::uint16_t port, int timeoutMs) {
    // Any earlier connection is closed first, so a failed connect leaves the object closed.
    close();
    sockaddr_storage address;
    socklen_t length = 0;
    if (!ParseLoopback(host, address, length, port)) return Status::Error;
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Status::Error;
    Status status = Status::Ok;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        // A non-blocking connect normally reports EINPROGRESS, and EINTR also leaves the attempt
        // running, so both wait for writability.
        if (errno != EINPROGRESS && errno != EINTR) {
            status = Status::Error;
        } else {
            status = Wait(fd, POLLOUT, timeoutMs);
            if (status == Status::Ok) {
                int error = 0;
                socklen_t size = sizeof(error);
                // Writability only means the attempt finished; SO_ERROR tells whether it
                // succeeded, and a refused port makes it nonzero and yields Error.
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) status = Status::Error;
            }
        }
    }
    // On timeout or error the descriptor is closed here, so m_Fd only ever holds a connected
    // socket.
    if (status != Status::Ok) {
        ::close(fd);
        return status;
    }
    m_Fd = fd;
    return Status::Ok;
}

LoopbackSocket::Status LoopbackSocket::sendAll(const void* data, std::size_t length, int timeoutMs) {
    if (m_Fd < 0) return Status::Closed;
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of SIGPIPE; MSG_DONTWAIT keeps
        // each call from blocking so that only Wait spends the timeout.
        const ssize_t n = ::send(m_Fd, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            length -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Each wait gets the full timeout afresh, so a slow but steady peer can take longer
            // than timeoutMs in total.
            const Status waited = Wait(m_Fd, POLLOUT, timeoutMs);
            if (waited != Status::Ok) return waited;
            continue;
        }
        // EPIPE means the peer has gone and maps to Closed; any other failure is Error, and the
        // descriptor stays open either way.
        return (n < 0 && errno == EPIPE) ? Status::Closed : Status::Error;
    }
    return Status::Ok;
}

LoopbackSocket::Status LoopbackSocket::receiveSome(void* data, std::size_t length, std::size_t& got, int timeoutMs) {
    got = 0;
    if (m_Fd < 0) return Status::Closed;
    // A zero-length request returns Ok with got 0 without calling recv, whose result of 0 would
    // otherwise read as end of stream.
    if (length == 0) return Status::Ok;
    for (;;) {
        const ssize_t n = ::recv(m_Fd, data, length, MSG_DONTWAIT);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return Status::Ok;
        }
        // A return of 0 is an orderly shutdown by the peer.
        if (n == 0) return Status::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Status::Error;
        const Status waited = Wait(m_Fd, POLLIN, timeoutMs);
        if (waited != Status::Ok) return waited;
    }
}

LoopbackSocket::Status LoopbackSocket::discardPending() {
    if (m_Fd < 0) return Status::Closed;
    char scratch[4096];
    for (;;) {
        // Drains whatever is already buffered without waiting: Ok once the socket would block,
        // Closed if the peer has shut down meanwhile.
        const ssize_t n = ::recv(m_Fd, scratch, sizeof(scratch), MSG_DONTWAIT);
        if (n > 0) continue;
        if (n == 0) return Status::Closed;
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? Status::Ok : Status::Error;
    }
}

void LoopbackSocket::close() {
    // Calling it again is a no-op because m_Fd is reset to -1.
    if (m_Fd < 0) return;
    ::shutdown(m_Fd, SHUT_RDWR);
    ::close(m_Fd);
    m_Fd = -1;
}

}  // namespace platform
