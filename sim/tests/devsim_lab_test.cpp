// devsim over real sockets, inside the lab: it answers the group on its links by unicast, logs
// what it got, sends a burst as fast as asked, and ends on time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/gtest.h"
#include "lab/lab.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const Bytes kDiscovery = {0x43, 0x52, 0x56, 0x4E, 0x00, 0x01, 0x00,
                          0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The receive buffer a client asks for: room for a burst of 10,000 replies.
constexpr int kClientBuffer = 64 << 20;

// A client socket bound to one lab address, multicast leaving through it, with a receive buffer
// big enough for a burst.
class Client {
public:
    explicit Client(const std::string &local) {
        lab::requireLabNamespace();
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        // Past net.core.rmem_max as root of the machine; up to it elsewhere.
        int big = kClientBuffer;
        if (setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0) {
            setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, local.c_str(), &a.sin_addr);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &a.sin_addr, sizeof a.sin_addr);
    }
    ~Client() { close(m_fd); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    void send(const Bytes &d) {
        lab::requireLabNamespace();
        sockaddr_in g{};
        g.sin_family = AF_INET;
        g.sin_port = htons(2362);
        inet_pton(AF_INET, "224.0.5.128", &g.sin_addr);
        ASSERT_EQ(sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&g), sizeof g),
                  static_cast<ssize_t>(d.size()));
    }
    // Every datagram until none came for quiet.
    std::vector<Bytes> receiveAll(std::chrono::milliseconds quiet, std::size_t stopAt = 0) {
        std::vector<Bytes> out;
        Bytes buf(4096);
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(quiet.count())) != 1) {
                return out;
            }
            for (;;) {
                const ssize_t n = recv(m_fd, buf.data(), buf.size(), MSG_DONTWAIT);
                if (n < 0) {
                    break;
                }
                out.emplace_back(buf.begin(), buf.begin() + n);
                if (stopAt != 0 && out.size() >= stopAt) {
                    return out;
                }
            }
        }
    }

private:
    int m_fd = -1;
};

std::string macOfReply(const Bytes &d) {
    // Device information replies of devsim start with the MAC field.
    if (d.size() < 16 || d[8] != 1 || d[9] != 6) {
        return {};
    }
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", d[10], d[11], d[12], d[13],
                  d[14], d[15]);
    return buf;
}

class DevsimLab : public lab::LabTest {};

TEST_F(DevsimLab, AnswersTheGroupByUnicastAndLogsRequests) {
    lab::Lab net(lab::Topology::OneAddress);
    lab::Devsim sim = net.startDevsim({"--count", "3"});
    {
        lab::InNamespace in(net.client());
        Client c("10.200.1.1");
        c.send(kDiscovery);
        const auto replies = c.receiveAll(300ms);
        std::set<std::string> macs;
        for (const auto &r : replies) {
            macs.insert(macOfReply(r));
        }
        EXPECT_EQ(macs, (std::set<std::string>{"02:43:56:00:00:01", "02:43:56:00:00:02",
                                               "02:43:56:00:00:03"}));
        EXPECT_EQ(replies.size(), 3u);
    }
    ASSERT_EQ(sim.waitForRequests(1, 1, 2s), 1u);
    const auto line = nlohmann::json::parse(sim.logLines().at(0));
    EXPECT_EQ(line["from"], "10.200.1.1");
    EXPECT_EQ(line["interface"], "s0");
    EXPECT_TRUE(line["fromPort"].is_number());
    EXPECT_EQ(line["mac"], "ff:ff:ff:ff:ff:ff");
    EXPECT_EQ(line["answered"], 3);
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_NE(sim.process().stdoutText().find("received 1 datagrams, sent 3 replies"),
              std::string::npos)
        << sim.process().stdoutText();
}

// On two links a device bound to one link answers only there.
TEST_F(DevsimLab, DevicesCanLiveOnOneLinkOnly) {
    lab::Lab net(lab::Topology::TwoLinks);
    lab::Devsim sim = net.startDevsim({}, R"([
        {"mac": "00:80:a3:00:00:01", "name": "both"},
        {"mac": "00:80:a3:00:00:02", "name": "second link", "interfaces": ["s1"]}])");
    lab::InNamespace in(net.client());
    const struct {
        const char *local;
        std::size_t replies;
    } cases[] = {{"10.200.1.1", 1}, {"10.200.2.1", 2}};
    for (const auto &c : cases) {
        Client client(c.local);
        client.send(kDiscovery);
        EXPECT_EQ(client.receiveAll(300ms).size(), c.replies) << c.local;
    }
}

// 10,000 devices answer one discovery; all replies arrive. The time from the first to the last
// is printed for the record (the goal is checked by the benchmark, not here).
TEST_F(DevsimLab, AnswersABurstOfTenThousand) {
    long rmemMax = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> rmemMax;
    if (!lab::machineRoot() && rmemMax < kClientBuffer) {
        // Past net.core.rmem_max takes CAP_NET_ADMIN of the machine, not of a user namespace.
        GTEST_SKIP() << "needs root of the machine (not of a user namespace) for a receive "
                        "buffer that holds a burst of 10,000 replies: net.core.rmem_max is "
                     << rmemMax << " bytes";
    }
    lab::Lab net(lab::Topology::OneAddress);
    lab::Devsim sim = net.startDevsim({"--count", "10000"});
    lab::InNamespace in(net.client());
    Client c("10.200.1.1");
    const auto start = std::chrono::steady_clock::now();
    c.send(kDiscovery);
    const auto replies = c.receiveAll(2000ms, 10000);
    const auto took = std::chrono::steady_clock::now() - start;
    std::set<std::string> macs;
    for (const auto &r : replies) {
        macs.insert(macOfReply(r));
    }
    EXPECT_EQ(replies.size(), 10000u);
    EXPECT_EQ(macs.size(), 10000u);
    EXPECT_LT(took, 20s);
    std::printf("burst of %zu replies in %lld ms\n", replies.size(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// Hostile replies cross the wire whole, the oversized one included (fragmented and reassembled).
TEST_F(DevsimLab, HostileRepliesArriveWhole) {
    lab::Lab net(lab::Topology::OneAddress);
    lab::Devsim sim = net.startDevsim({"--count", "1", "--hostile"});
    lab::InNamespace in(net.client());
    Client c("10.200.1.1");
    c.send(kDiscovery);
    const auto replies = c.receiveAll(300ms);
    std::size_t oversized = 0;
    std::size_t good = 0;
    for (const auto &r : replies) {
        oversized += r.size() > 1456 ? 1 : 0;
        good += macOfReply(r) == "02:43:56:00:00:01" ? 1 : 0;
    }
    EXPECT_EQ(oversized, 1u);
    EXPECT_EQ(good, 1u);
    EXPECT_GE(replies.size(), 9u);
}

TEST_F(DevsimLab, StopsWhenItsTimeIsUp) {
    lab::Lab net(lab::Topology::OneAddress);
    const auto start = std::chrono::steady_clock::now();
    const auto r =
        net.run(net.sim(), {lab::Lab::devsimPath(), "--count", "1", "--for", "300"}, 10s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(r.timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    const auto bad = net.run(net.sim(), {lab::Lab::devsimPath(), "--devices", "/nonexistent"});
    EXPECT_NE(bad.exitCode, 0);
}

// Started in the machine's own namespace, devsim refuses before it opens a socket.
TEST(DevsimMachineNamespace, RefusesToRunThere) {
    if (!lab::inMachineNamespace()) {
        GTEST_SKIP() << "this test process does not run in the machine's namespace";
    }
    const std::string path = lab::Lab::devsimPath();
    // An interface that does not exist: should the guard ever fail, devsim still stops before
    // joining any group here.
    std::vector<std::string> args{path,  "--count",     "1",          "--for",
                                  "100", "--interface", "cvlab-none0"};
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
