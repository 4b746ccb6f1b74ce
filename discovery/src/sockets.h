// UDP sockets of the discovery engine and the device commands: one socket per local IPv4
// address, bound to that address, sending multicast out of its interface; reads of whole
// datagrams of at most kDatagramMax bytes.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dd::net {

// Largest datagram the protocol reads; longer ones are dropped unread.
inline constexpr std::size_t kDatagramMax = 1456;

// Receive buffer asked for each socket: room for a burst of thousands of replies queued in the
// kernel while the receive thread is busy (a reply the kernel drops is a lost device).
inline constexpr int kReceiveBufferBytes = 16 * 1024 * 1024;

// Where requests go and how far they travel.
struct Destination {
    std::uint32_t group;  // IPv4 address, network order
    std::uint16_t port;   // host order
    int ttl;
};

// One non-blocking UDP socket bound to a local address and an ephemeral port, with
// IP_MULTICAST_IF set to that address and the given multicast TTL. Move-only; closes on
// destruction.
class Socket {
public:
    Socket() = default;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    Socket(Socket &&other) noexcept;
    Socket &operator=(Socket &&other) noexcept;
    ~Socket();

    // Makes the socket; an invalid Socket when any step fails.
    static Socket open(std::uint32_t localAddress, int ttl);

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    std::uint32_t localAddress() const { return m_local; }

    // Sends the datagram to the group and port; the number of bytes sent, or -1.
    long sendTo(std::span<const std::uint8_t> datagram, const Destination &to) const;

    // The outcome of reading one datagram.
    enum class Read {
        Datagram,  // a datagram of at most kDatagramMax bytes is in the buffer
        Dropped,   // a datagram was consumed but is not usable (too long, read error)
        Empty,     // nothing waiting
    };
    // Zero-fills buffer (kDatagramMax bytes), then reads one datagram into it without waiting.
    Read readOne(std::span<std::uint8_t, kDatagramMax> buffer, std::size_t &length) const;

    // The address the socket is bound to, read back from the system; false when that fails.
    bool boundAddress(std::uint32_t &address) const;

    // The receive buffer the system granted, as read back after asking for
    // kReceiveBufferBytes (Linux reports twice the usable size). Without CAP_NET_ADMIN it is
    // capped by net.core.rmem_max, often a few hundred KB: a burst of thousands of replies
    // then overflows it and replies are lost.
    int receiveBufferBytes() const { return m_receiveBuffer; }
    bool receiveBufferShort() const { return m_receiveBuffer < kReceiveBufferBytes; }

private:
    int m_fd = -1;
    std::uint32_t m_local = 0;
    int m_receiveBuffer = 0;
};

// One socket per address, in address order. Empty when any socket cannot be made.
class SocketSet {
public:
    static SocketSet open(const std::vector<std::uint32_t> &localAddresses, int ttl);

    bool empty() const { return m_sockets.empty(); }
    std::size_t size() const { return m_sockets.size(); }
    const Socket &operator[](std::size_t i) const { return m_sockets[i]; }
    const std::vector<Socket> &sockets() const { return m_sockets; }

    // Sends the datagram on every socket in order; true when every send took all bytes.
    bool sendAll(std::span<const std::uint8_t> datagram, const Destination &to) const;

private:
    std::vector<Socket> m_sockets;
};

// Reads up to `capacity` datagrams at once from a socket (recvmmsg). Each slot has its own
// kDatagramMax buffer, zero-filled before every read; a datagram that was longer is flagged as
// truncated and must be dropped.
class BatchReader {
public:
    explicit BatchReader(std::size_t capacity);
    BatchReader(const BatchReader &) = delete;
    BatchReader &operator=(const BatchReader &) = delete;

    // Reads without waiting; the number of datagrams read (0 when none waited or on error).
    std::size_t read(const Socket &socket);

    std::span<const std::uint8_t, kDatagramMax> buffer(std::size_t i) const {
        return std::span<const std::uint8_t, kDatagramMax>(m_buffers.data() + i * kDatagramMax,
                                                           kDatagramMax);
    }
    std::size_t length(std::size_t i) const { return m_messages[i].msg_len; }
    bool truncated(std::size_t i) const {
        return (m_messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
    }
    std::size_t capacity() const { return m_messages.size(); }

private:
    std::vector<std::uint8_t> m_buffers;
    std::vector<iovec> m_iovecs;
    std::vector<mmsghdr> m_messages;
};

// Readiness poll for reading over a fixed list of sockets and, optionally, one more descriptor
// that only wakes the poll (an eventfd that another thread writes to end a wait early).
class Poller {
public:
    explicit Poller(std::span<const Socket> sockets, int wakeFd = -1);
    explicit Poller(const Socket &socket) : Poller(std::span<const Socket>(&socket, 1)) {}

    // Waits at most timeoutMs; returns the number of ready descriptors (the wake descriptor
    // included), or -1 when the poll failed.
    int wait(int timeoutMs);
    // Socket i (in the order given) is ready.
    bool ready(std::size_t i) const { return m_fds[i].revents != 0; }
    // The wake descriptor is readable.
    bool woken() const { return m_hasWake && m_fds.back().revents != 0; }
    // Number of sockets polled.
    std::size_t size() const { return m_fds.size() - (m_hasWake ? 1 : 0); }

private:
    std::vector<pollfd> m_fds;
    bool m_hasWake = false;
};

}  // namespace dd::net
