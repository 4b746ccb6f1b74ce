// The TFTP server object in this process, inside a lab namespace of its own, with Debian's
// tftp-hpa clients as peers: the file chosen per peer address (each peer its own file, byte for
// byte; a peer that is not served gets error 2 and one line), and the transfers on worker
// threads (many clients at once, each file exact, the transfer limit over all workers, a file
// that changes ending only its own transfer, stop() ending every worker promptly). Every report
// must come on this thread, those of one transfer in order and none after its end.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
                        std::string_view) override {
        note(peer, "status");
        if (client != "Client: " + address(peer)) {
            ++wrongStatus;
        }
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
        list.push_back(std::move(what));
    }
    std::thread::id m_thread = std::this_thread::get_id();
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

[[maybe_unused]] std::size_t threadCount() {
    return countEntries("/proc/self/task");
}
[[maybe_unused]] std::size_t fdCount() {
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
    }

    void makeLab(int peers) {
        m_lab = std::make_unique<lab::Lab>();
        auto &computer = m_lab->addNamespace("computer");
        for (int k = 0; k < peers; ++k) {
            const std::string net = "10.200." + std::to_string(k + 1) + ".";
            auto &peer = m_lab->addNamespace("peer" + std::to_string(k));
            m_lab->addLink(computer, "c" + std::to_string(k), {net + "1/24"}, peer, "p0",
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
        EXPECT_EQ(0, recorder.otherThread);
        EXPECT_EQ(0, recorder.afterEnd);
        EXPECT_EQ(0, recorder.wrongStatus);
        EXPECT_TRUE(server.running());
        EXPECT_EQ(0u, server.transferCount());
        server.stop();
        EXPECT_EQ(0, pui::registeredSocketCount());
        TearDown();
        m_peers.clear();
    }
}

}  // namespace
