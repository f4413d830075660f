// A TCP connection to a service on this machine: the only network access the engine has.
//
// Rules this layer enforces for everyone above it:
// - Only numeric loopback addresses are ever contacted (127.0.0.0/8 and ::1); anything else, host
//   names included, is refused without touching the network.
// - Every wait is bounded: connecting, sending and receiving each take a time limit from the caller.
// - Sending never raises SIGPIPE; a peer that went away is an ordinary failure.
//
// Threading: no lock; one object is used by one thread at a time (the engine's disk-service client
// serialises its calls). Closing happens on destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class LoopbackSocket {
public:
    enum class Status {
        Ok,
        Closed,   // the peer closed the connection (or it was never open)
        Timeout,  // nothing happened within the time limit
        Error,    // refused, reset, not a loopback address, or another socket error
    };

    LoopbackSocket() = default;
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    // True for a numeric IPv4 address in 127.0.0.0/8 or the IPv6 address ::1.
    static bool isLoopbackAddress(const std::string& host);

    // Connects to host:port, waiting at most timeoutMs for the connection. Closes an earlier one first.
    Status connect(const std::string& host, std::uint16_t port, int timeoutMs);
    bool isOpen() const { return m_Fd >= 0; }

    // Sends all length bytes; each wait for room in the send buffer lasts at most timeoutMs.
    Status sendAll(const void* data, std::size_t length, int timeoutMs);
    // Receives between 1 and length bytes into data (got), waiting at most timeoutMs for the first.
    Status receiveSome(void* data, std::size_t length, std::size_t& got, int timeoutMs);
    // Drops whatever has already arrived and not been read (a late answer to an abandoned request).
    // Closed when the peer has gone away meanwhile.
    Status discardPending();
    // Shuts the connection down in both directions and closes it.
    void close();

private:
    int m_Fd = -1;
};

}  // namespace platform
