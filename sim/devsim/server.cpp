#include "devsim/server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

namespace devsim {
namespace {

std::atomic<bool> g_stop{false};

void onSignal(int) {
    g_stop = true;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

struct FileCloser {
    void operator()(std::FILE *f) const {
        if (f) {
            std::fclose(f);
        }
    }
};

std::vector<std::string> defaultInterfaces() {
    std::vector<std::string> out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return out;
    }
    for (ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0 ||
            (i->ifa_flags & IFF_MULTICAST) == 0) {
            continue;
        }
        if (std::find(out.begin(), out.end(), i->ifa_name) == out.end()) {
            out.emplace_back(i->ifa_name);
        }
    }
    freeifaddrs(list);
    return out;
}

struct Pending {
    sockaddr_in to{};
    Bytes bytes;
    bool hostile = false;
};

// The server's socket (bound to the port, joined to the group on each interface) and its log.
struct Listener {
    FdCloser socket{-1};
    std::vector<std::string> interfaces;
    std::map<int, std::string> nameOf;  // interface index -> name
    std::unique_ptr<std::FILE, FileCloser> log;
};

// Replies waiting to leave: now, or at their time.
struct Outbox {
    std::vector<Pending> now;
    std::multimap<Clock::time_point, Pending> later;
};

// Opens the socket, joins the group and opens the log; throws std::runtime_error naming what
// failed.
void setUp(Listener &l, const ServerOptions &options) {
    const int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + strerror(errno));
    }
    l.socket.fd = fd;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    // Big buffers: a burst of thousands of replies leaves in one go.
    int big = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    // Oversized test replies are fragmented instead of refused.
    int pmtu = IP_PMTUDISC_DONT;
    setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(options.port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        throw std::runtime_error("bind to port " + std::to_string(options.port) + ": " +
                                 strerror(errno));
    }
    in_addr group{};
    if (inet_pton(AF_INET, options.group.c_str(), &group) != 1) {
        throw std::runtime_error("bad group address " + options.group);
    }
    l.interfaces = options.interfaces.empty() ? defaultInterfaces() : options.interfaces;
    if (l.interfaces.empty()) {
        throw std::runtime_error("no interface to listen on (none is up with IPv4)");
    }
    for (const auto &name : l.interfaces) {
        const unsigned index = if_nametoindex(name.c_str());
        if (index == 0) {
            throw std::runtime_error("no interface " + name);
        }
        ip_mreqn m{};
        m.imr_multiaddr = group;
        m.imr_ifindex = static_cast<int>(index);
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
            throw std::runtime_error("joining " + options.group + " on " + name + ": " +
                                     strerror(errno));
        }
        l.nameOf[static_cast<int>(index)] = name;
    }

    if (!options.logPath.empty()) {
        l.log.reset(std::fopen(options.logPath.c_str(), "w"));
        if (!l.log) {
            throw std::runtime_error("cannot write " + options.logPath + ": " + strerror(errno));
        }
    }
}

void stopOnSignals() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// Sends the batch with sendmmsg in chunks and empties it; a message that cannot be sent is
// counted and skipped.
void sendBatch(int fd, std::vector<Pending> &batch, ServerStats &stats) {
    constexpr std::size_t kChunk = 512;
    std::vector<mmsghdr> msgs(std::min(kChunk, batch.size()));
    std::vector<iovec> iovs(msgs.size());
    for (std::size_t at = 0; at < batch.size();) {
        const std::size_t n = std::min(kChunk, batch.size() - at);
        for (std::size_t i = 0; i < n; ++i) {
            Pending &p = batch[at + i];
            iovs[i] = iovec{p.bytes.data(), p.bytes.size()};
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_name = &p.to;
            msgs[i].msg_hdr.msg_namelen = sizeof p.to;
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = sendmmsg(fd, msgs.data(), static_cast<unsigned>(n), 0);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            ++stats.sendFailures;  // this message is lost; go on with the next
            at += 1;
            continue;
        }
        for (int i = 0; i < sent; ++i) {
            ++stats.replies;
            if (batch[at + static_cast<std::size_t>(i)].hostile) {
                ++stats.hostileReplies;
            }
        }
        at += static_cast<std::size_t>(std::max(sent, 0));
    }
    batch.clear();
}

// Reads what arrived (up to 1024 datagrams), hands each to the network, logs it and queues its
// replies.
void receiveAll(Network &network, Listener &l, Clock::time_point start,
                std::vector<std::uint8_t> &buf, Outbox &outbox, ServerStats &stats) {
    char control[256];
    for (int reads = 0; reads < 1024; ++reads) {
        sockaddr_in from{};
        iovec iov{buf.data(), buf.size()};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(l.socket.fd, &msg, MSG_DONTWAIT);
        if (n < 0) {
            break;
        }
        int ifindex = 0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                ifindex = info.ipi_ifindex;
            }
        }
        const auto it = l.nameOf.find(ifindex);
        const std::string ifName = it != l.nameOf.end() ? it->second : "";
        const auto arrival = Clock::now();
        Handled h =
            network.handle(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n)),
                           ifName, arrival);
        ++stats.received;
        if (l.log) {
            char ip[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
            h.log["n"] = stats.received;
            h.log["ms"] =
                std::chrono::duration_cast<std::chrono::milliseconds>(arrival - start).count();
            h.log["from"] = ip;
            h.log["fromPort"] = ntohs(from.sin_port);
            const std::string line =
                h.log.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
            std::fputs(line.c_str(), l.log.get());
            std::fflush(l.log.get());
        }
        for (auto &r : h.replies) {
            Pending pending{from, std::move(r.bytes), r.hostile};
            if (r.delay.count() == 0) {
                outbox.now.push_back(std::move(pending));
            } else {
                outbox.later.emplace(arrival + r.delay, std::move(pending));
            }
        }
    }
}

// The server loop: waits for datagrams (at most 100 ms at a time, less when a delayed reply is
// due), answers them and sends the replies that are due, until the deadline or a stop signal.
void serve(Network &network, Listener &l, Clock::time_point start, Clock::time_point deadline,
           ServerStats &stats) {
    Outbox outbox;
    std::vector<std::uint8_t> buf(65536);
    while (!g_stop) {
        const auto t = Clock::now();
        if (t >= deadline) {
            break;
        }
        auto until = deadline;
        if (!outbox.later.empty()) {
            until = std::min(until, outbox.later.begin()->first);
        }
        const long long waitMs = std::clamp<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - t).count(), 0, 100);
        pollfd p{l.socket.fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(waitMs));
        if (ready < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("poll: ") + strerror(errno));
        }
        if (ready > 0 && (p.revents & POLLIN)) {
            receiveAll(network, l, start, buf, outbox, stats);
        }
        const auto sendTime = Clock::now();
        while (!outbox.later.empty() && outbox.later.begin()->first <= sendTime) {
            outbox.now.push_back(std::move(outbox.later.begin()->second));
            outbox.later.erase(outbox.later.begin());
        }
        if (!outbox.now.empty()) {
            sendBatch(l.socket.fd, outbox.now, stats);
        }
    }
}

}  // namespace

ServerStats runServer(Network &network, const ServerOptions &options, std::ostream &out) {
    Listener listener;
    setUp(listener, options);
    stopOnSignals();

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(options.forMs);
    {
        std::string joined;
        for (const auto &n : listener.interfaces) {
            joined += (joined.empty() ? "" : ",") + n;
        }
        out << "devsim: " << network.devices().size() << " devices on " << joined << ", port "
            << options.port << ", for " << options.forMs << " ms" << std::endl;
    }
    if (!options.readyPath.empty()) {
        if (std::FILE *f = std::fopen(options.readyPath.c_str(), "w")) {
            std::fputs("ready\n", f);
            std::fclose(f);
        }
    }

    ServerStats stats;
    serve(network, listener, start, deadline, stats);
    out << "devsim: received " << stats.received << " datagrams, sent " << stats.replies
        << " replies (" << stats.hostileReplies << " malformed)";
    if (stats.sendFailures > 0) {
        out << ", " << stats.sendFailures << " sends failed";
    }
    out << std::endl;
    return stats;
}

}  // namespace devsim
