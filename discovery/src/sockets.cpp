/*
 * Sends a datagram through a set of UDP sockets, one per local address, and collects replies
 * without blocking. SocketSet::open prepares the sockets, sendAll transmits through each of them,
 * and a Poller then tells which ones have something to read. Reading goes one datagram at a time
 * through Socket::readOne or in bulk through BatchReader; both leave zeros after the datagram in
 * its buffer. Each Socket owns its descriptor and closes it on destruction, so sockets can be
 * moved.
 */
#include "sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dd::net {

namespace {

// The address must already be in network byte order; the port comes in host order and is swapped
// here.
sockaddr_in makeAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = address;
    sin.sin_port = htons(port);
    return sin;
}

// Asks for a receive buffer large enough for a reply burst. SO_RCVBUFFORCE passes the system
// limit (net.core.rmem_max) and needs CAP_NET_ADMIN; without it SO_RCVBUF gets what the limit
// allows. Neither failing is fatal: the socket still works with a smaller buffer. Returns the
// size the system reports afterwards (0 when it cannot be read).
int enlargeReceiveBuffer(int fd) {
    const int bytes = kReceiveBufferBytes;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    // Linux reports double the size that was set, to cover its own bookkeeping, so this is not the
    // room for payload.
    int effective = 0;
    socklen_t len = sizeof effective;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &effective, &len) != 0) {
        return 0;
    }
    return effective;
}

}  // namespace

Socket::Socket(Socket &&other) noexcept
    : m_fd(other.m_fd), m_local(other.m_local), m_receiveBuffer(other.m_receiveBuffer) {
    // Without this, both objects would close the same descriptor.
    other.m_fd = -1;
}

Socket &Socket::operator=(Socket &&other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = other.m_fd;
        m_local = other.m_local;
        m_receiveBuffer = other.m_receiveBuffer;
        other.m_fd = -1;
    }
    return *this;
}

Socket::~Socket() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// Any failing step returns an empty Socket, and the destructor of s closes the descriptor opened
// so far.
Socket Socket::open(std::uint32_t localAddress, int ttl) {
    Socket s;
    s.m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s.m_fd < 0) {
        return Socket();
    }
    s.m_local = localAddress;
    // Port 0 lets the system pick a free port for this socket.
    const sockaddr_in local = makeAddress(localAddress, 0);
    if (::bind(s.m_fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        return Socket();
    }
    // Binding sets the source address but does not choose the interface multicast leaves by, so
    // that is set separately.
    in_addr iface{};
    iface.s_addr = localAddress;
    if (setsockopt(s.m_fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) != 0) {
        return Socket();
    }
    if (setsockopt(s.m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
        return Socket();
    }
    const int flags = fcntl(s.m_fd, F_GETFL);
    if (flags < 0 || fcntl(s.m_fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return Socket();
    }
    s.m_receiveBuffer = enlargeReceiveBuffer(s.m_fd);
    return s;
}

long Socket::sendTo(std::span<const std::uint8_t> datagram, const Destination &to) const {
    const sockaddr_in dest = makeAddress(to.group, to.port);
    for (;;) {
        const ssize_t n = ::sendto(m_fd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr *>(&dest), sizeof dest);
        // Only an interrupted call is repeated; any other error is returned as -1.
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

Socket::Read Socket::readOne(std::span<std::uint8_t, kDatagramMax> buffer,
                             std::size_t &length) const {
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
    length = 0;
    ssize_t n;
    do {
        // MSG_TRUNC makes the call return the datagram's real length even when it was longer.
        n = ::recv(m_fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // Empty means nothing was waiting; any other error counts as Dropped.
        return errno == EAGAIN || errno == EWOULDBLOCK ? Read::Empty : Read::Dropped;
    }
    // Only the start of an oversized datagram was stored, so it is wiped and length stays 0.
    if (static_cast<std::size_t>(n) > buffer.size()) {
        std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
        return Read::Dropped;
    }
    length = static_cast<std::size_t>(n);
    return Read::Datagram;
}

bool Socket::boundAddress(std::uint32_t &address) const {
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sin), &len) != 0 ||
        sin.sin_family != AF_INET) {
        return false;
    }
    address = sin.sin_addr.s_addr;
    return true;
}

// All or nothing: one socket that cannot be made yields an empty set. An empty address list also
// gives an empty set.
SocketSet SocketSet::open(const std::vector<std::uint32_t> &localAddresses, int ttl) {
    SocketSet set;
    set.m_sockets.reserve(localAddresses.size());
    for (std::uint32_t address : localAddresses) {
        Socket s = Socket::open(address, ttl);
        if (!s.valid()) {
            return SocketSet();  // the sockets made so far close here
        }
        set.m_sockets.push_back(std::move(s));
    }
    return set;
}

bool SocketSet::sendAll(std::span<const std::uint8_t> datagram, const Destination &to) const {
    long total = 0;
    for (const Socket &s : m_sockets) {
        const long n = s.sendTo(datagram, to);
        // A failed send adds nothing, so the total falls short: with three sockets and 100 bytes,
        // one failure gives 200 instead of 300 and the result is false.
        if (n > 0) {
            total += n;
        }
    }
    return total == static_cast<long>(m_sockets.size() * datagram.size());
}

// Slot i starts at i * kDatagramMax in one shared block. The iovecs keep pointers into it, so
// m_buffers must not be resized later.
BatchReader::BatchReader(std::size_t capacity)
    : m_buffers(capacity * kDatagramMax, 0), m_iovecs(capacity), m_messages(capacity) {
    for (std::size_t i = 0; i < capacity; ++i) {
        m_iovecs[i].iov_base = m_buffers.data() + i * kDatagramMax;
        m_iovecs[i].iov_len = kDatagramMax;
    }
}

std::size_t BatchReader::read(const Socket &socket) {
    // recvmmsg writes results into these headers, so they are rebuilt before each call.
    for (std::size_t i = 0; i < m_messages.size(); ++i) {
        m_messages[i] = mmsghdr{};
        m_messages[i].msg_hdr.msg_iov = &m_iovecs[i];
        m_messages[i].msg_hdr.msg_iovlen = 1;
    }
    int n;
    do {
        n = ::recvmmsg(socket.fd(), m_messages.data(), static_cast<unsigned>(m_messages.size()),
                       MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    // A failed read and an empty socket both count as 0.
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    // The decoder expects a zero-filled buffer around the datagram: clear what lies past it.
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t *slot = m_buffers.data() + i * kDatagramMax;
        const std::size_t len = std::min<std::size_t>(m_messages[i].msg_len, kDatagramMax);
        std::memset(slot + len, 0, kDatagramMax - len);
    }
    return count;
}

// The wake descriptor goes last, so m_fds[i] still matches sockets[i].
Poller::Poller(std::span<const Socket> sockets, int wakeFd)
    : m_fds(sockets.size() + (wakeFd >= 0 ? 1 : 0)), m_hasWake(wakeFd >= 0) {
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        m_fds[i].fd = sockets[i].fd();
        m_fds[i].events = POLLIN;
    }
    if (m_hasWake) {
        m_fds.back().fd = wakeFd;
        m_fds.back().events = POLLIN;
    }
}

int Poller::wait(int timeoutMs) {
    // A failed or interrupted poll may leave revents untouched; clearing them keeps the last
    // pass's readiness from showing again.
    for (auto &p : m_fds) {
        p.revents = 0;
    }
    const int n = ::poll(m_fds.data(), static_cast<nfds_t>(m_fds.size()), timeoutMs);
    if (n < 0) {
        // An interrupted poll is an empty pass, not a failure.
        return errno == EINTR ? 0 : -1;
    }
    // poll counts a descriptor that is not open as ready and would return at once every time, so
    // this is reported as failure.
    for (const auto &p : m_fds) {
        if ((p.revents & POLLNVAL) != 0) {
            return -1;
        }
    }
    return n;
}

}  // namespace dd::net
