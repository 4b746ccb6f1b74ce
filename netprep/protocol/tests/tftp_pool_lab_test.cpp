// The TFTP server object in this process, inside a lab namespace of its own, with Debian's
// tftp-hpa clients as peers: the file chosen per peer address (each peer its own file, byte for
// byte; a peer that is not served gets error 2 and one line), and the transfers on worker
// threads (many clients at once, each file exact, the transfer limit over all workers, a file
// that changes ending only its own transfer, stop() ending every worker promptly). Every report
// must come on this thread, those of one transfer in order and none after its end. Peers that
// are not proper clients (idle, a stranger's acknowledgement, a stray packet) beside one that is.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "lab_support.h"
#include "netprep/protocol/loop.h"
#include "netprep/protocol/tftp_server.h"
#include "pui/socket_notices.h"

namespace {

using namespace netprep_test;
using lab::LabTest;
using netprep::tftp::FirmwareFile;
using netprep::tftp::Server;

std::string address(const sockaddr_in &a) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

std::string peerKey(const sockaddr_in &a) {
    return address(a) + ":" + std::to_string(ntohs(a.sin_port));
}

// Every report by transfer (address:port), as "log:LINE", "status", "failed", "completed" and
// "report" (transferCompleted); also calls that came on another thread and reports that came
// after their transfer's end.
class Recorder : public Server::Listener {
public:
    void log(std::string_view line) override { serverLines.emplace_back(line); }
    void status(std::string_view, std::string_view, std::string_view) override {}
    void transferLog(const sockaddr_in &peer, std::string_view line) override {
        note(peer, "log:" + std::string(line));
    }
    void transferStatus(const sockaddr_in &peer, std::string_view client, std::string_view,
                        std::string_view block) override {
        note(peer, "status");
        if (client != "Client: " + address(peer)) {
            ++wrongStatus;
        }
        // The blocks shown only move on (or wrap after block 65535).
        int shown = -1;
        std::sscanf(std::string(block).c_str(), "Status: Sending %d", &shown);
        int &last = m_lastBlock[peerKey(peer)];
        if (shown < 0 || (shown < last && last - shown < 30000)) {
            ++wrongStatus;
        }
        last = shown;
        if (onStatus) {
            onStatus();
        }
    }
    void transferFailed(const Server::TransferReport &r) override {
        note(r.peer, "failed");
        failures.push_back(r);
    }
    void completed(const netprep::tftp::Transfer &t) override { note(t.peer(), "completed"); }
    void transferCompleted(const Server::TransferReport &r) override {
        note(r.peer, "report");
        completions.push_back(r);
    }

    // The reports of one transfer with the status lines left out.
    std::vector<std::string> without_status(const std::string &peer) const {
        std::vector<std::string> out;
        for (const auto &e : events.at(peer)) {
            if (e != "status") {
                out.push_back(e);
            }
        }
        return out;
    }

    std::map<std::string, std::vector<std::string>> events;
    std::vector<std::string> serverLines;
    std::vector<Server::TransferReport> failures, completions;
    std::function<void()> onStatus;
    int otherThread = 0;
    int afterEnd = 0;
    bool stopped = false;  // set by a test that stopped the server
    int afterStop = 0;
    int wrongStatus = 0;

private:
    void note(const sockaddr_in &peer, std::string what) {
        if (std::this_thread::get_id() != m_thread) {
            ++otherThread;
        }
        auto &list = events[peerKey(peer)];
        if (!list.empty() && (list.back() == "report" || list.back() == "failed")) {
            ++afterEnd;
        }
        if (stopped) {
            ++afterStop;
        }
        list.push_back(std::move(what));
    }
    std::thread::id m_thread = std::this_thread::get_id();
    std::map<std::string, int> m_lastBlock;
};

std::size_t countEntries(const char *dir) {
    std::size_t n = 0;
    if (DIR *d = opendir(dir)) {
        while (const dirent *e = readdir(d)) {
            n += e->d_name[0] != '.';
        }
        closedir(d);
    }
    return n;
}

std::size_t threadCount() {
    return countEntries("/proc/self/task");
}
std::size_t fdCount() {
    return countEntries("/proc/self/fd");
}

// The lab: this process's namespace "computer" with one link per peer namespace: peer k has
// 10.200.(k+1).100 and reaches the computer at 10.200.(k+1).1.
class TftpPoolLab : public LabTest {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "tftp_pool_lab_test";
        static char *argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            new QCoreApplication(argc, argv);
        }
        // The thread sanitizer starts a thread of its own with the process's first one: that
        // one is there before the tests count threads.
        std::thread([] {}).join();
    }

    void makeLab(int peers) {
        m_lab = std::make_unique<lab::Lab>();
        auto &computer = m_lab->addNamespace("computer");
        for (int k = 0; k < peers; ++k) {
            const std::string index = std::to_string(k);
            const std::string net = "10.200." + std::to_string(k + 1) + ".";
            auto &peer = m_lab->addNamespace(std::string("peer").append(index));
            m_lab->addLink(computer, std::string("c").append(index), {net + "1/24"}, peer, "p0",
                           {net + "100/24"});
            m_peers.push_back(&peer);
        }
        m_in = std::make_unique<lab::InNamespace>(computer);
    }

    // tftp-hpa in peer k fetching name into out.
    lab::Process fetch(int k, const std::string &name, const std::string &out) {
        const std::string host = "10.200." + std::to_string(k + 1) + ".1";
        return m_lab->spawn(*m_peers[static_cast<std::size_t>(k)],
                            {tool("tftp"), "-m", "binary", host, "-c", "get", name, out},
                            lab::SpawnOptions{120s, {}, false});
    }

    // Runs the event loop until done() or the time is up.
    template <typename Done>
    bool runUntil(Done done, std::chrono::seconds limit = 90s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (done())
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return done();
    }

    // The checks every run ends with: all reports on this thread, none after its transfer's
    // end, status lines in order and of the right client.
    static void expectOrderly(const Recorder &r) {
        EXPECT_EQ(0, r.otherThread);
        EXPECT_EQ(0, r.afterEnd);
        EXPECT_EQ(0, r.wrongStatus);
    }

    void TearDown() override {
        m_in.reset();
        m_lab.reset();
    }

    std::unique_ptr<lab::Lab> m_lab;
    std::unique_ptr<lab::InNamespace> m_in;
    std::vector<lab::Namespace *> m_peers;
};

TEST_F(TftpPoolLab, ChooserGivesEachPeerItsFileAndRefusesOthers) {
    if (tool("tftp").empty())
        GTEST_SKIP() << "tftp is not installed (scripts/deps)";
    for (unsigned workers : {0u, 4u}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        makeLab(3);
        // Sizes that differ, so that a mix-up shows in the size alone.
        const FirmwareFile one(patternFile(*m_lab, "one.bin", (3u << 20) + 100));
        const FirmwareFile two(patternFile(*m_lab, "two.bin", (2u << 20) + 7));
        std::vector<std::string> asked;
        auto chooser = [&](const sockaddr_in &peer, std::string_view name) -> const FirmwareFile * {
            asked.push_back(address(peer) + " " + std::string(name));
            const std::string a = address(peer);
            return a == "10.200.1.100" ? &one : a == "10.200.2.100" ? &two : nullptr;
        };
        Recorder recorder;
        netprep::Loop loop;
        Server server(recorder, loop.window(), chooser,
                      {.maxTransfers = 8, .stopAfterCompletion = false, .workers = workers});
        loop.add(server);
        ASSERT_TRUE(server.start());
        const std::string dir = m_lab->directory();
        auto a = fetch(0, "unit-a.bin", dir + "/a");
        auto b = fetch(1, "unit-b.bin", dir + "/b");
        auto c = fetch(2, "unit-c.bin", dir + "/c");
        EXPECT_TRUE(runUntil([&] {
            return a.wait(0ms) && b.wait(0ms) && c.wait(0ms) && recorder.completions.size() >= 2;
        }));
        EXPECT_EQ(0, a.wait(0ms).value_or(-1)) << a.stdoutText() << a.stderrText();
        EXPECT_EQ(0, b.wait(0ms).value_or(-1)) << b.stdoutText() << b.stderrText();
        EXPECT_TRUE(readFile(dir + "/a") == readFile(one.path()));
        EXPECT_TRUE(readFile(dir + "/b") == readFile(two.path()));
        const std::string refused = c.stdoutText() + c.stderrText();
        EXPECT_NE(std::string::npos, refused.find("Access violation")) << refused;
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ((std::vector<std::string>{"10.200.1.100 unit-a.bin", "10.200.2.100 unit-b.bin",
                                            "10.200.3.100 unit-c.bin"}),
                  asked);

        // Each served peer: its reports end with the complete line and the two completion
        // calls; the report names the file and its size.
        ASSERT_EQ(2u, recorder.completions.size());
        for (const auto &r : recorder.completions) {
            const FirmwareFile &want = address(r.peer) == "10.200.1.100" ? one : two;
            EXPECT_EQ(want.path(), r.file);
            EXPECT_EQ(readFile(want.path()).size(), r.bytes);
            EXPECT_TRUE(r.completed);
            EXPECT_EQ("", r.failure);
            EXPECT_EQ(address(r.peer), r.clientText);
            const auto list = recorder.without_status(peerKey(r.peer));
            EXPECT_EQ((std::vector<std::string>{"log:Transfer complete!", "completed", "report"}),
                      list);
            EXPECT_LT(0, std::count(recorder.events.at(peerKey(r.peer)).begin(),
                                    recorder.events.at(peerKey(r.peer)).end(), "status"));
        }
        // The refused peer: one line naming it, nothing else.
        std::vector<std::string> refusedLines;
        for (const auto &[peer, list] : recorder.events) {
            if (peer.rfind("10.200.3.100:", 0) == 0) {
                refusedLines = list;
                ASSERT_EQ(1u, list.size());
                EXPECT_EQ("log:Refused the read request of " + peer +
                              " for \"unit-c.bin\": no file is served to this address.",
                          list[0]);
            }
        }
        EXPECT_EQ(1u, refusedLines.size());
        EXPECT_TRUE(recorder.failures.empty());
        expectOrderly(recorder);
        EXPECT_TRUE(server.running());
        EXPECT_EQ(0u, server.transferCount());
        server.stop();
        EXPECT_EQ(0, pui::registeredSocketCount());
        TearDown();
        m_peers.clear();
    }
}

// Sixteen tftp-hpa clients at once, from sixteen ports, on four workers: each one gets the
// whole file and its reports in order; with a limit of four transfers no more than four run at
// once over all workers, and the rest are served as slots free up. Afterwards no thread and no
// descriptor of the server is left.
TEST_F(TftpPoolLab, ManyClientsAtOnceOnFourWorkers) {
    if (tool("tftp").empty())
        GTEST_SKIP() << "tftp is not installed (scripts/deps)";
    constexpr int kClients = 16;
    for (std::size_t limit : {std::size_t{32}, std::size_t{4}}) {
        SCOPED_TRACE("maxTransfers " + std::to_string(limit));
        makeLab(1);
        const std::string fw = patternFile(*m_lab, "fw.bin", (1u << 20) + 300);
        const std::string want = readFile(fw);
        const std::size_t threads = threadCount(), fds = fdCount();
        {
            Recorder recorder;
            netprep::Loop loop;
            Server server(recorder, loop.window(), fw,
                          {.maxTransfers = limit, .stopAfterCompletion = false, .workers = 4});
            loop.add(server);
            ASSERT_TRUE(server.start());
            std::vector<lab::Process> clients;
            for (int i = 0; i < kClients; ++i) {
                clients.push_back(
                    fetch(0, "fw.bin", m_lab->directory() + "/out" + std::to_string(i)));
            }
            std::size_t most = 0;
            EXPECT_TRUE(runUntil([&] {
                most = std::max(most, server.transferCount());
                return recorder.completions.size() + recorder.failures.size() >= kClients &&
                       std::all_of(clients.begin(), clients.end(),
                                   [](lab::Process &p) { return p.wait(0ms).has_value(); });
            }));
            for (int i = 0; i < kClients; ++i) {
                auto &c = clients[static_cast<std::size_t>(i)];
                EXPECT_EQ(0, c.wait(0ms).value_or(-1)) << c.stdoutText() << c.stderrText();
                EXPECT_TRUE(readFile(m_lab->directory() + "/out" + std::to_string(i)) == want)
                    << "client " << i;
            }
            EXPECT_LE(most, limit);
            EXPECT_TRUE(recorder.failures.empty());
            ASSERT_EQ(std::size_t{kClients}, recorder.completions.size());
            std::vector<std::string> peers;
            for (const auto &r : recorder.completions) {
                peers.push_back(peerKey(r.peer));
                EXPECT_EQ(want.size(), r.bytes);
                EXPECT_EQ(
                    (std::vector<std::string>{"log:Transfer complete!", "completed", "report"}),
                    recorder.without_status(peerKey(r.peer)));
            }
            std::sort(peers.begin(), peers.end());
            EXPECT_EQ(peers.end(), std::unique(peers.begin(), peers.end()));
            expectOrderly(recorder);
            EXPECT_EQ(0u, server.transferCount());
            EXPECT_TRUE(server.running());
            server.stop();
            EXPECT_EQ(threads, threadCount());
        }
        EXPECT_EQ(fds, fdCount());
        EXPECT_EQ(0, pui::registeredSocketCount());
        TearDown();
        m_peers.clear();
    }
}

// Two peers, each its own file, on two workers: the file of one changes during its transfer.
// That transfer ends with the failure line and the client gets an error; the other one
// completes byte for byte.
TEST_F(TftpPoolLab, FileChangeEndsOnlyItsOwnTransfer) {
    if (tool("tftp").empty())
        GTEST_SKIP() << "tftp is not installed (scripts/deps)";
    makeLab(2);
    const FirmwareFile changing(patternFile(*m_lab, "changing.bin", std::size_t{64} << 20));
    const FirmwareFile steady(patternFile(*m_lab, "steady.bin", std::size_t{24} << 20));
    auto chooser = [&](const sockaddr_in &peer, std::string_view) {
        return address(peer) == "10.200.1.100" ? &changing : &steady;
    };
    Recorder recorder;
    netprep::Loop loop;
    Server server(recorder, loop.window(), chooser,
                  {.maxTransfers = 8, .stopAfterCompletion = false, .workers = 2});
    loop.add(server);
    ASSERT_TRUE(server.start());
    const std::string outA = m_lab->directory() + "/a", outB = m_lab->directory() + "/b";
    auto a = fetch(0, "fw.bin", outA);
    auto b = fetch(1, "fw.bin", outB);
    struct stat st {};
    EXPECT_TRUE(
        runUntil([&] { return stat(outA.c_str(), &st) == 0 && st.st_size >= (2 << 20); }, 60s));
    ASSERT_EQ(0, truncate(changing.path().c_str(), 1 << 20));
    EXPECT_TRUE(runUntil([&] {
        return a.wait(0ms) && b.wait(0ms) &&
               recorder.completions.size() + recorder.failures.size() >= 2;
    }));
    EXPECT_EQ(0, b.wait(0ms).value_or(-1)) << b.stdoutText() << b.stderrText();
    EXPECT_TRUE(readFile(outB) == readFile(steady.path()));
    const std::string said = a.stdoutText() + a.stderrText();
    EXPECT_NE(std::string::npos, said.find("Firmware file changed")) << said;

    const std::string changed =
        "The firmware file changed during the transfer; the unit did not get it. Start the "
        "update again.";
    ASSERT_EQ(1u, recorder.failures.size());
    const auto &f = recorder.failures[0];
    EXPECT_EQ("10.200.1.100", address(f.peer));
    EXPECT_EQ(changed, f.failure);
    EXPECT_FALSE(f.completed);
    EXPECT_EQ(changing.path(), f.file);
    EXPECT_GE(f.bytes, std::uint64_t{2} << 20);
    EXPECT_LT(f.bytes, std::uint64_t{64} << 20);
    EXPECT_EQ((std::vector<std::string>{"log:" + changed, "failed"}),
              recorder.without_status(peerKey(f.peer)));
    ASSERT_EQ(1u, recorder.completions.size());
    EXPECT_EQ("10.200.2.100", address(recorder.completions[0].peer));
    expectOrderly(recorder);
    server.stop();
}

// stop() while eight transfers run on four workers, from outside and from within a listener
// call: it returns promptly, no report comes after it, and no thread or descriptor is left.
TEST_F(TftpPoolLab, StopEndsEveryWorkerPromptly) {
    if (tool("tftp").empty())
        GTEST_SKIP() << "tftp is not installed (scripts/deps)";
    constexpr std::size_t kClients = 8;
    for (bool fromListener : {false, true}) {
        SCOPED_TRACE(fromListener ? "from within a listener call" : "from outside");
        makeLab(1);
        const std::string fw = patternFile(*m_lab, "fw.bin", std::size_t{64} << 20);
        const std::size_t threads = threadCount(), fds = fdCount();
        {
            Recorder recorder;
            netprep::Loop loop;
            Server server(recorder, loop.window(), fw,
                          {.maxTransfers = 16, .stopAfterCompletion = false, .workers = 4});
            loop.add(server);
            ASSERT_TRUE(server.start());
            std::chrono::steady_clock::duration took{};
            auto stop = [&] {
                const auto t0 = std::chrono::steady_clock::now();
                server.stop();
                took = std::chrono::steady_clock::now() - t0;
                recorder.stopped = true;
            };
            if (fromListener) {
                recorder.onStatus = [&] {
                    if (!recorder.stopped && server.transferCount() == kClients) {
                        stop();
                    }
                };
            }
            std::vector<lab::Process> clients;
            for (std::size_t i = 0; i < kClients; ++i) {
                clients.push_back(
                    fetch(0, "fw.bin", m_lab->directory() + "/out" + std::to_string(i)));
            }
            EXPECT_TRUE(runUntil([&] {
                return fromListener ? recorder.stopped : server.transferCount() == kClients;
            }));
            if (!fromListener) {
                ASSERT_EQ(kClients, server.transferCount());
                stop();
            }
            ASSERT_TRUE(recorder.stopped);
            EXPECT_LT(took, 1s);
            EXPECT_FALSE(server.running());
            EXPECT_EQ(0u, server.transferCount());
            EXPECT_EQ(threads, threadCount());
            // Reports queued before the stop are dropped, and nothing else comes.
            runUntil([] { return false; }, 1s);
            EXPECT_EQ(0, recorder.afterStop);
            EXPECT_TRUE(recorder.completions.empty());
            expectOrderly(recorder);
        }
        EXPECT_EQ(fds, fdCount());
        EXPECT_EQ(0, pui::registeredSocketCount());
        TearDown();
        m_peers.clear();
    }
}

// Peers that are not a proper client, beside one that is, on worker threads: a client that
// takes the first block and never acknowledges (its transfer retries and fails with
// "Timed-out"), an acknowledgement from another port of the same address (dropped: the block
// does not move on), a datagram that is no TFTP packet of a read transfer (ends that transfer
// quietly), and a runt on port 69. tftp-hpa's fetch on the other link is not held up by any of
// them, and every slot is free afterwards.
TEST_F(TftpPoolLab, OddPeersOnWorkersLeaveAProperClientAlone) {
    if (tool("tftp").empty())
        GTEST_SKIP() << "tftp is not installed (scripts/deps)";
    makeLab(2);
    const std::string fw = patternFile(*m_lab, "fw.bin", (1u << 20) + 11);
    Recorder recorder;
    netprep::Loop loop;
    Server server(
        recorder, loop.window(), fw,
        {.maxTransfers = 8, .stopAfterCompletion = false, .timerPeriodMs = 20, .workers = 2});
    loop.add(server);
    ASSERT_TRUE(server.start());

    // A datagram socket in peer 1's namespace (the thread enters it while it opens the socket;
    // a socket stays in the namespace it was made in).
    auto udp = [this] {
        int fd = -1;
        std::thread([&] {
            lab::InNamespace in(*m_peers[1]);
            fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        }).join();
        return fd;
    };
    auto sendTo = [](int fd, std::uint16_t port, const std::string &bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "10.200.2.1", &to.sin_addr);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    };
    // The next datagram within ms while the loop runs, and the port it came from.
    auto receive = [this](int fd, int ms, std::uint16_t *from = nullptr) {
        std::string got;
        runUntil(
            [&] {
                std::string buf(70000, '\0');
                sockaddr_in a{};
                socklen_t len = sizeof a;
                const ssize_t n = recvfrom(fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr *>(&a), &len);
                if (n < 0)
                    return false;
                got = buf.substr(0, static_cast<std::size_t>(n));
                if (from != nullptr)
                    *from = ntohs(a.sin_port);
                return true;
            },
            std::chrono::seconds(ms / 1000 + 1));
        return got;
    };
    const std::string rrq("\0\1fw.bin\0octet\0", 15);
    const std::string ack1("\0\4\0\1", 4);

    auto proper = fetch(0, "fw.bin", m_lab->directory() + "/out");
    const int idle = udp(), client = udp(), stranger = udp();
    ASSERT_GE(idle, 0);
    ASSERT_GE(client, 0);
    ASSERT_GE(stranger, 0);
    sendTo(idle, 69, std::string("\0", 1));  // a runt on port 69
    sendTo(idle, 69, rrq);
    EXPECT_EQ(std::string("\0\3\0\1", 4), receive(idle, 3000).substr(0, 4));
    std::uint16_t port = 0;
    sendTo(client, 69, rrq);
    ASSERT_EQ(std::string("\0\3\0\1", 4), receive(client, 3000, &port).substr(0, 4));
    sendTo(stranger, port, ack1);
    // Only block 1 again (a retransmission), never block 2, until the client itself acks.
    const std::string again = receive(client, 300);
    EXPECT_TRUE(again.empty() || again.substr(0, 4) == std::string("\0\3\0\1", 4));
    sendTo(client, port, ack1);
    std::string next;
    for (int i = 0; i < 10 && next.substr(0, 4) != std::string("\0\3\0\2", 4); ++i) {
        next = receive(client, 1000);
    }
    EXPECT_EQ(std::string("\0\3\0\2", 4), next.substr(0, 4));
    // A large DATA packet from the client: not a packet of a read transfer.
    sendTo(client, port, std::string("\0\3\0\1", 4) + std::string(60000, 'x'));

    EXPECT_TRUE(runUntil([&] {
        return proper.wait(0ms).has_value() && recorder.completions.size() == 1 &&
               recorder.failures.size() == 1 && server.transferCount() == 0;
    }));
    EXPECT_EQ(0, proper.wait(0ms).value_or(-1)) << proper.stdoutText() << proper.stderrText();
    EXPECT_TRUE(readFile(m_lab->directory() + "/out") == readFile(fw));
    ASSERT_EQ(1u, recorder.failures.size());
    EXPECT_EQ("10.200.2.100", address(recorder.failures[0].peer));
    EXPECT_FALSE(recorder.failures[0].completed);
    ASSERT_EQ(1u, recorder.completions.size());
    EXPECT_EQ("10.200.1.100", address(recorder.completions[0].peer));
    EXPECT_TRUE(server.running());
    expectOrderly(recorder);
    for (int fd : {idle, client, stranger}) close(fd);
    server.stop();
}

}  // namespace
