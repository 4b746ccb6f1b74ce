#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lab/gtest.h"
#include "lab/lab.h"
#include "lab/named_namespace.h"
#include "pcore/netif.h"

namespace {

using namespace std::chrono_literals;

ino_t threadNsInode() {
    struct stat st {};
    EXPECT_EQ(stat("/proc/thread-self/ns/net", &st), 0);
    return st.st_ino;
}

bool netnsExists(const std::string &name) {
    return access(("/run/netns/" + name).c_str(), F_OK) == 0;
}

// The addresses the discovery library would use in this thread's namespace, as text.
std::vector<std::string> visibleAddresses() {
    std::vector<std::string> out;
    for (std::uint32_t address : pcore::localIPv4Addresses()) {
        char buf[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &address, buf, sizeof buf);
        out.emplace_back(buf);
    }
    return out;
}

sockaddr_in makeAddr(const std::string &ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// A UDP socket with a receive timeout; closed with the object.
struct Udp {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    Udp() = default;
    Udp(const Udp &) = delete;
    Udp &operator=(const Udp &) = delete;
    ~Udp() { close(fd); }
    // Receives one datagram within timeout; empty when none came.
    std::string receive(std::chrono::milliseconds timeout, sockaddr_in *from = nullptr,
                        int *ifindex = nullptr) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
            return {};
        }
        char buf[2048];
        char control[256];
        sockaddr_in src{};
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_name = &src;
        msg.msg_namelen = sizeof src;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd, &msg, 0);
        if (n <= 0) {
            return {};
        }
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO && ifindex) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                *ifindex = info.ipi_ifindex;
            }
        }
        if (from) {
            *from = src;
        }
        return std::string(buf, static_cast<std::size_t>(n));
    }
};

// Group listener like a device: port 2362, joined on each named interface.
void joinGroup(const Udp &s, const std::vector<std::string> &interfaces) {
    int one = 1;
    setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(s.fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    sockaddr_in any = makeAddr("0.0.0.0", 2362);
    ASSERT_EQ(bind(s.fd, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
    for (const auto &name : interfaces) {
        ip_mreqn m{};
        inet_pton(AF_INET, "224.0.5.128", &m.imr_multiaddr);
        m.imr_ifindex = static_cast<int>(if_nametoindex(name.c_str()));
        ASSERT_EQ(setsockopt(s.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0) << name;
    }
}

// A client socket like the discovery client's: bound to one local address, multicast out
// through it.
void bindClient(const Udp &s, const std::string &local) {
    sockaddr_in a = makeAddr(local, 0);
    ASSERT_EQ(bind(s.fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << local;
    in_addr ifAddr{};
    inet_pton(AF_INET, local.c_str(), &ifAddr);
    ASSERT_EQ(setsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_IF, &ifAddr, sizeof ifAddr), 0);
    int ttl = 64;
    setsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
}

void sendToGroup(const Udp &s, const std::string &payload) {
    lab::requireLabNamespace();
    sockaddr_in group = makeAddr("224.0.5.128", 2362);
    ASSERT_EQ(sendto(s.fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&group),
                     sizeof group),
              static_cast<ssize_t>(payload.size()));
}

class LabTopology : public lab::LabTest {};

struct TopologyCase {
    lab::Topology topology;
    std::vector<std::string> clientAddresses;
    std::vector<std::string> simInterfaces;
};

const TopologyCase kTopologies[] = {
    {lab::Topology::OneAddress, {"10.200.1.1"}, {"s0"}},
    {lab::Topology::TwoAddressesOneLink, {"10.200.1.1", "10.200.1.2"}, {"s0"}},
    {lab::Topology::TwoLinks, {"10.200.1.1", "10.200.2.1"}, {"s0", "s1"}},
};

// Each topology: the client sees exactly its addresses, a datagram sent to the group from each
// of them reaches the simulator's namespace on the expected link, and the unicast answer comes
// back to the sending socket. Afterwards the namespaces are gone.
TEST_F(LabTopology, BuildsCarriesMulticastAndRemovesItself) {
    for (const auto &tc : kTopologies) {
        std::vector<std::string> names;
        {
            lab::Lab net(tc.topology);
            names = {net.client().name(), net.sim().name()};
            for (const auto &n : names) {
                EXPECT_TRUE(netnsExists(n)) << n;
                EXPECT_NE(n.find("cvlab-" + std::to_string(getpid()) + "-"), std::string::npos);
            }
            EXPECT_EQ(net.client().addresses(), tc.clientAddresses);
            EXPECT_EQ(net.sim().interfaceNames(), tc.simInterfaces);

            lab::InNamespace inSim(net.sim());
            Udp device;
            joinGroup(device, tc.simInterfaces);
            std::thread client([&] {
                lab::InNamespace inClient(net.client());
                EXPECT_EQ(visibleAddresses(), tc.clientAddresses);
                for (std::size_t i = 0; i < tc.clientAddresses.size(); ++i) {
                    const std::string &local = tc.clientAddresses[i];
                    Udp s;
                    bindClient(s, local);
                    sendToGroup(s, "query from " + local);
                    EXPECT_EQ(s.receive(2000ms), "answer to " + local);
                }
            });
            for (std::size_t i = 0; i < tc.clientAddresses.size(); ++i) {
                sockaddr_in from{};
                int ifindex = 0;
                const std::string got = device.receive(2000ms, &from, &ifindex);
                char ip[INET_ADDRSTRLEN];
                inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
                EXPECT_EQ(got, "query from " + std::string(ip));
                EXPECT_EQ(ip, tc.clientAddresses[i]);
                // Link k carries 10.200.(k+1).x; the simulator's end of it is s<k>.
                const std::string expectIf =
                    tc.simInterfaces.size() == 1 ? "s0" : "s" + std::to_string(i);
                EXPECT_EQ(ifindex, static_cast<int>(if_nametoindex(expectIf.c_str())));
                const std::string answer = "answer to " + std::string(ip);
                sendto(device.fd, answer.data(), answer.size(), 0,
                       reinterpret_cast<sockaddr *>(&from), sizeof from);
            }
            client.join();
        }
        for (const auto &n : names) {
            EXPECT_FALSE(netnsExists(n)) << n;
        }
    }
}

TEST_F(LabTopology, DroppingEveryDatagramStopsTheAnswers) {
    lab::Lab net(lab::Topology::OneAddress);
    net.dropIncoming(net.sim(), 100);
    lab::InNamespace inSim(net.sim());
    Udp device;
    joinGroup(device, {"s0"});
    std::thread client([&] {
        lab::InNamespace inClient(net.client());
        Udp s;
        bindClient(s, "10.200.1.1");
        for (int i = 0; i < 5; ++i) {
            sendToGroup(s, "query");
        }
    });
    client.join();
    EXPECT_EQ(device.receive(300ms), "");
}

class LabBridge : public lab::LabTest {};

// A packet socket on the hub's bridge: the Ethernet source of each UDP datagram to port, with
// its payload.
struct FrameTap {
    int fd = -1;
    explicit FrameTap(const std::string &ifName) {
        fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_IP);
        at.sll_ifindex = static_cast<int>(if_nametoindex(ifName.c_str()));
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at), 0) << strerror(errno);
    }
    FrameTap(const FrameTap &) = delete;
    FrameTap &operator=(const FrameTap &) = delete;
    ~FrameTap() { close(fd); }
    // The source MAC ("02:5c:...") of the next datagram to port with that payload; empty when
    // none came within timeout.
    std::string sourceOf(std::uint16_t port, const std::string &payload,
                         std::chrono::milliseconds timeout) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) {
                continue;
            }
            unsigned char buf[2048];
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < static_cast<ssize_t>(sizeof(iphdr) + sizeof(udphdr))) {
                continue;
            }
            iphdr ip{};
            std::memcpy(&ip, buf, sizeof ip);
            const std::size_t ipLength = ip.ihl * 4u;
            udphdr udp{};
            std::memcpy(&udp, buf + ipLength, sizeof udp);
            const std::string body(reinterpret_cast<char *>(buf) + ipLength + sizeof udp,
                                   static_cast<std::size_t>(n) - ipLength - sizeof udp);
            if (ip.protocol != IPPROTO_UDP || ntohs(udp.dest) != port || body != payload) {
                continue;
            }
            char mac[18];
            std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", from.sll_addr[0],
                          from.sll_addr[1], from.sll_addr[2], from.sll_addr[3], from.sll_addr[4],
                          from.sll_addr[5]);
            return mac;
        }
        return {};
    }
};

// A hub with three members on its bridge: a broadcast from each member reaches the hub (from
// the MAC that member was given) and the two other members, the hub's unicast answer reaches
// the sender only, and every namespace goes with the lab.
TEST_F(LabBridge, CarriesBroadcastsBetweenEveryMemberAndTheHub) {
    constexpr std::uint16_t kPort = 40067;
    constexpr int kMembers = 3;
    std::vector<std::string> names;
    {
        lab::Lab net;
        lab::Namespace &hub = net.addNamespace("hub");
        net.addBridge(hub, {"10.200.1.1/24"});
        EXPECT_THROW(net.addBridge(hub, {"10.200.1.2/24"}), lab::Error);
        EXPECT_EQ(hub.interfaceNames(), std::vector<std::string>{"br0"});
        EXPECT_EQ(hub.addresses(), std::vector<std::string>{"10.200.1.1"});
        lab::Namespace &lonely = net.addNamespace("lonely");
        EXPECT_THROW(net.addBridgeMember(lonely, "orphan", "u0", {}), lab::Error);

        std::vector<lab::Namespace *> members;
        std::vector<std::string> macs;
        for (int k = 0; k < kMembers; ++k) {
            macs.push_back("02:5c:3a:00:01:0" + std::to_string(k));
            members.push_back(&net.addBridgeMember(hub, "unit" + std::to_string(k), "u0",
                                                   {"10.200.1." + std::to_string(100 + k) + "/24"},
                                                   macs.back()));
            EXPECT_EQ(members.back()->addresses(),
                      std::vector<std::string>{"10.200.1." + std::to_string(100 + k)});
        }
        names = {hub.name()};
        for (auto *m : members) {
            names.push_back(m->name());
        }

        // Sockets belong to the namespace they were made in; all are made first, then used.
        auto listener = [&](const lab::Namespace &ns) {
            lab::InNamespace in(ns);
            auto s = std::make_unique<Udp>();
            int one = 1;
            setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in any = makeAddr("0.0.0.0", kPort);
            EXPECT_EQ(bind(s->fd, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
            return s;
        };
        std::unique_ptr<Udp> hubSocket = listener(hub);
        std::unique_ptr<FrameTap> tap;
        {
            lab::InNamespace in(hub);
            tap = std::make_unique<FrameTap>("br0");
        }
        std::vector<std::unique_ptr<Udp>> memberSockets;
        for (auto *m : members) {
            memberSockets.push_back(listener(*m));
        }

        for (int k = 0; k < kMembers; ++k) {
            const std::string payload = "hello from unit" + std::to_string(k);
            const std::string own = "10.200.1." + std::to_string(100 + k);
            std::unique_ptr<Udp> sender;
            {
                lab::InNamespace in(*members[k]);
                lab::requireLabNamespace();
                sender = std::make_unique<Udp>();
                int one = 1;
                setsockopt(sender->fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
                sockaddr_in local = makeAddr(own, 0);
                ASSERT_EQ(bind(sender->fd, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
                sockaddr_in all = makeAddr("255.255.255.255", kPort);
                ASSERT_EQ(sendto(sender->fd, payload.data(), payload.size(), 0,
                                 reinterpret_cast<sockaddr *>(&all), sizeof all),
                          static_cast<ssize_t>(payload.size()))
                    << strerror(errno);
            }
            EXPECT_EQ(tap->sourceOf(kPort, payload, 2000ms), macs[k]) << payload;
            sockaddr_in from{};
            EXPECT_EQ(hubSocket->receive(2000ms, &from), payload);
            char ip[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
            EXPECT_EQ(std::string(ip), own);
            for (int other = 0; other < kMembers; ++other) {
                if (other == k) {
                    continue;  // the sender's own copy (looped back) is not the link's
                }
                EXPECT_EQ(memberSockets[other]->receive(2000ms), payload)
                    << "unit" << other << " did not hear unit" << k;
            }
            // The hub answers by unicast, as a server does: only the sender hears it.
            {
                lab::InNamespace in(hub);
                lab::requireLabNamespace();
                const std::string answer = "answer to unit" + std::to_string(k);
                ASSERT_EQ(sendto(hubSocket->fd, answer.data(), answer.size(), 0,
                                 reinterpret_cast<sockaddr *>(&from), sizeof from),
                          static_cast<ssize_t>(answer.size()));
                EXPECT_EQ(sender->receive(2000ms), answer);
            }
            for (auto &s : memberSockets) {
                while (!s->receive(50ms).empty()) {
                }
            }
        }
    }
    for (const auto &n : names) {
        EXPECT_FALSE(netnsExists(n)) << n;
    }
}

class LabNamespaceGuard : public lab::LabTest {};

// The guard moves only the calling thread, threads started inside inherit the namespace, and
// leaving the scope returns to the namespace of before.
TEST_F(LabNamespaceGuard, MovesOneThreadAndReturns) {
    const ino_t machine = threadNsInode();
    EXPECT_TRUE(lab::inMachineNamespace());
    lab::Lab net(lab::Topology::OneAddress);
    ino_t inside = 0;
    ino_t child = 0;
    ino_t bystander = 0;
    {
        lab::InNamespace in(net.client());
        inside = threadNsInode();
        std::thread([&] { child = threadNsInode(); }).join();
        std::thread other([&] { bystander = threadNsInode(); });
        other.join();
        EXPECT_FALSE(lab::inMachineNamespace());
        EXPECT_NO_THROW(lab::requireLabNamespace());
        {
            lab::InNamespace nested(net.sim());
            EXPECT_NE(threadNsInode(), inside);
        }
        EXPECT_EQ(threadNsInode(), inside);
    }
    EXPECT_NE(inside, machine);
    EXPECT_EQ(child, inside);
    EXPECT_EQ(bystander, inside);  // started from inside, so inside as well
    EXPECT_EQ(threadNsInode(), machine);
    std::thread([&] { EXPECT_EQ(threadNsInode(), machine); }).join();
}

// Sending lab traffic is refused in the machine's namespace, also after a lab went away.
TEST_F(LabNamespaceGuard, RefusesOutsideALabNamespace) {
    EXPECT_THROW(lab::requireLabNamespace(), lab::Error);
    int leftoverFd = -1;
    {
        lab::Lab net(lab::Topology::OneAddress);
        lab::InNamespace in(net.client());
        leftoverFd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        EXPECT_NO_THROW(lab::requireLabNamespace());
    }
    // A thread still in the namespace of a removed lab is not inside a live lab.
    ASSERT_GE(leftoverFd, 0);
    std::thread([&] {
        ASSERT_EQ(setns(leftoverFd, CLONE_NEWNET), 0);
        EXPECT_THROW(lab::requireLabNamespace(), lab::Error);
    }).join();
    close(leftoverFd);
    EXPECT_THROW(lab::requireLabNamespace(), lab::Error);
}

// The simulators' guard: a namespace that "ip netns" named is one to run in; the machine's own
// and an unnamed one are not. (It looks at the process's main thread, which runs the test.)
TEST_F(LabNamespaceGuard, SimulatorsRunOnlyInANamedNamespace) {
    ASSERT_TRUE(lab::inMachineNamespace());
    EXPECT_FALSE(lab::inNamedNamespace());
    // A child in a namespace of its own that has no name (no other thread runs yet).
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        _exit(unshare(CLONE_NEWNET) != 0 ? 2 : lab::inNamedNamespace() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: unshare failed, 1: taken for a named namespace";

    lab::Lab net(lab::Topology::OneAddress);
    {
        lab::InNamespace in(net.client());
        EXPECT_TRUE(lab::inNamedNamespace());
    }
    EXPECT_FALSE(lab::inNamedNamespace());
}

class LabProcess : public lab::LabTest {};

TEST_F(LabProcess, RunsInsideTheNamespaceWithInputAndOutput) {
    lab::Lab net(lab::Topology::TwoAddressesOneLink);
    const auto ipOut = net.run(net.client(), {"/usr/sbin/ip", "-o", "-4", "addr", "show"});
    EXPECT_EQ(ipOut.exitCode, 0) << ipOut.err;
    EXPECT_NE(ipOut.out.find("10.200.1.2/24"), std::string::npos) << ipOut.out;
    EXPECT_EQ(ipOut.out.find("10.200.1.100"), std::string::npos) << ipOut.out;

    const auto cat = net.run(net.sim(), {"/bin/cat"}, 5000ms, "fed through stdin\n");
    EXPECT_EQ(cat.exitCode, 0);
    EXPECT_EQ(cat.out, "fed through stdin\n");

    const auto failing = net.run(net.sim(), {"/bin/sh", "-c", "echo oops >&2; exit 3"});
    EXPECT_EQ(failing.exitCode, 3);
    EXPECT_EQ(failing.err, "oops\n");
}

// A child never outlives its lifetime, and run() kills what overstays its timeout.
TEST_F(LabProcess, BoundsTheLifetimeOfChildren) {
    lab::Lab net(lab::Topology::OneAddress);
    const auto start = std::chrono::steady_clock::now();
    lab::SpawnOptions opts;
    opts.lifetime = 200ms;
    lab::Process p = net.spawn(net.sim(), {"/bin/sleep", "30"}, opts);
    const auto status = p.wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 128 + SIGALRM);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    const auto r = net.run(net.sim(), {"/bin/sleep", "30"}, 200ms);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, 128 + SIGTERM);

    EXPECT_THROW(net.spawn(net.sim(), {"sleep", "1"}), lab::Error);
}

class LabCleanup : public lab::LabTest {};

// Namespaces of lab processes that died are swept; those of live processes stay.
TEST_F(LabCleanup, RemovesNamespacesOfDeadProcessesOnly) {
    const pid_t dead = fork();
    if (dead == 0) {
        _exit(0);
    }
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const std::string stale = "cvlab-" + std::to_string(dead) + "-0-leftover";
    // This process is alive; the name cannot clash with its labs (their parts are numbers).
    const std::string live = "cvlab-" + std::to_string(getpid()) + "-sweep-alive";
    lab::runTool("ip", {"netns", "add", stale});
    lab::runTool("ip", {"netns", "add", live});
    const std::string staleDir = "/tmp/cvlab-" + std::to_string(dead) + "-test";
    ASSERT_EQ(mkdir(staleDir.c_str(), 0700), 0);
    // A parallel test process may sweep the stale one first, so only the outcome is checked.
    lab::removeStaleNamespaces();
    EXPECT_FALSE(netnsExists(stale));
    EXPECT_NE(access(staleDir.c_str(), F_OK), 0);
    EXPECT_TRUE(netnsExists(live));
    lab::runTool("ip", {"netns", "del", live});
}

TEST_F(LabCleanup, RejectsDuplicateRolesAndUnknownRoles) {
    lab::Lab net;
    net.addNamespace("a");
    EXPECT_THROW(net.addNamespace("a"), lab::Error);
    EXPECT_THROW(net.ns("b"), lab::Error);
    EXPECT_FALSE(net.directory().empty());
    const std::string file = net.writeFile("x.txt", "hello");
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
}

}  // namespace
