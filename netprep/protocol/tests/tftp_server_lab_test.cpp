// The TFTP server object in this process, inside the lab's computer namespace, serving two of
// Debian's tftp-hpa clients at the same time: one transfer per client address and port, each
// complete and byte-exact, the server listening on for more.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <functional>

#include "lab_support.h"
#include "netprep/protocol/sheet.h"
#include "netprep/protocol/tftp_server.h"
#include "pui/message_window.h"
#include "pui/socket_notices.h"

namespace {

using namespace netprep_test;
using lab::LabTest;

class Listener : public netprep::tftp::Server::Listener {
public:
    void log(std::string_view line) override { lines.emplace_back(line); }
    void status(std::string_view, std::string_view, std::string_view) override {}
    void failed() override { ++failures; }
    void completed(const netprep::tftp::Transfer &t) override {
        completedPorts.push_back(t.peer().sin_port);
    }

    std::vector<std::string> lines;
    std::vector<std::uint16_t> completedPorts;
    int failures = 0;
};

class TftpServerLab : public LabTest {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "tftp_server_lab_test";
        static char *argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            new QCoreApplication(argc, argv);
        }
    }
};

TEST_F(TftpServerLab, ServesTwoClientsAtOnce) {
    if (tool("tftp").empty())
        GTEST_SKIP() << "tftp is not installed (scripts/deps)";
    lab::Lab lab(lab::Topology::OneAddress);
    lab::InNamespace in(lab.client());
    // 24 MiB (49,153 blocks): long enough for the second client to start while the first
    // one's transfer runs.
    const std::string fw = patternFile(lab, "fw.bin", std::size_t{24} << 20);
    Listener listener;
    pui::MessageWindow window;
    netprep::tftp::Server server(listener, window.handle(), fw,
                                 {.maxTransfers = 8, .stopAfterCompletion = false});
    window.setProcedure([&server](std::uint32_t m, pui::WParam w, pui::LParam l) {
        const int socket = static_cast<int>(w);
        if (m == netprep::WM_TFTP_LISTEN) {
            server.listenNotice(socket, pui::selectEvent(l), pui::selectError(l));
        } else if (m == netprep::WM_TFTP_TRANSFER) {
            server.transferNotice(socket, pui::selectEvent(l), pui::selectError(l));
        } else if (m == pui::kWmTimer) {
            server.tick();
        }
        return pui::LResult{0};
    });
    ASSERT_TRUE(server.start());

    const std::string outA = lab.directory() + "/a", outB = lab.directory() + "/b";
    auto a =
        lab.spawn(lab.sim(), {tool("tftp"), "-m", "binary", kHost, "-c", "get", "a.bin", outA});
    auto b =
        lab.spawn(lab.sim(), {tool("tftp"), "-m", "binary", kHost, "-c", "get", "b.bin", outB});
    std::size_t most = 0;
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < until &&
           !(a.wait(0ms).has_value() && b.wait(0ms).has_value() &&
             listener.completedPorts.size() + listener.failures >= 2)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        most = std::max(most, server.transferCount());
    }
    EXPECT_EQ(0, a.wait(0ms).value_or(-1)) << a.stdoutText() << a.stderrText();
    EXPECT_EQ(0, b.wait(0ms).value_or(-1)) << b.stdoutText() << b.stderrText();
    EXPECT_EQ(2u, most);  // both transfers ran at the same time
    EXPECT_EQ(0, listener.failures);
    ASSERT_EQ(2u, listener.completedPorts.size());
    EXPECT_NE(listener.completedPorts[0], listener.completedPorts[1]);
    EXPECT_EQ(2, std::count(listener.lines.begin(), listener.lines.end(), "Transfer complete!"));
    const std::string want = readFile(fw);
    EXPECT_TRUE(readFile(outA) == want);
    EXPECT_TRUE(readFile(outB) == want);
    EXPECT_TRUE(server.running());
    EXPECT_EQ(0u, server.transferCount());
    server.stop();
    EXPECT_EQ(0, pui::registeredSocketCount());
}

}  // namespace
