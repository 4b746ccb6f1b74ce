// The protocol objects in this process, inside the lab's computer namespace, serving two peers
// at the same time: the TFTP server two of Debian's tftp-hpa clients (one transfer per client
// address and port, each complete and byte-exact, the server listening on for more), the BOOTP
// responder two simulated units by their MAC addresses (each its own reply and report), and two
// reset exchanges at once, each with its own report and result.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include "lab_support.h"

#include "netprep/protocol/bootp_responder.h"
#include "netprep/protocol/loop.h"
#include "netprep/protocol/reset_exchange.h"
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

// One unit's progress report.
class UnitReport : public netprep::Progress {
public:
    explicit UnitReport(pcore::WindowHandle window) : m_window(window) {}
    pcore::WindowHandle window() const override { return m_window; }
    void AppendLog(std::string_view line) override { log.emplace_back(line); }
    void SetStatusLines(std::string_view, std::string_view, std::string_view) override {}
    void setWizardButtons(unsigned flags) override { buttons.push_back(flags); }

    std::vector<std::string> log;
    std::vector<unsigned> buttons;

private:
    pcore::WindowHandle m_window;
};

// A unit to store settings in: 02:5C:3A:00:00:<last>, 10.200.1.x/24, gateway 10.200.1.254,
// this computer 10.200.1.1.
netprep::UnitValues storeUnit(std::uint8_t last, std::uint32_t address) {
    netprep::UnitValues v;
    v.operation = netprep::OP_STORE;
    v.mac = {0x02, 0x5C, 0x3A, 0, 0, last};
    v.unitAddress = htonl(address);
    v.subnetMask = htonl(0xFFFFFF00u);
    v.gateway = htonl(0x0AC801FEu);
    v.hostAddress = 0x0AC80101u;
    return v;
}

class ServersLab : public LabTest {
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

TEST_F(ServersLab, TftpServerServesTwoClientsAtOnce) {
    if (tool("tftp").empty())
        GTEST_SKIP() << "tftp is not installed (scripts/deps)";
    lab::Lab lab(lab::Topology::OneAddress);
    lab::InNamespace in(lab.client());
    // 24 MiB (49,153 blocks): long enough for the second client to start while the first
    // one's transfer runs.
    const std::string fw = patternFile(lab, "fw.bin", std::size_t{24} << 20);
    Listener listener;
    netprep::Loop loop;
    netprep::tftp::Server server(listener, loop.window(), fw,
                                 {.maxTransfers = 8, .stopAfterCompletion = false});
    loop.add(server);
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

TEST_F(ServersLab, BootpResponderAnswersTwoUnitsByTheirMacAddresses) {
    lab::Lab lab(lab::Topology::OneAddress);
    lab::InNamespace in(lab.client());
    netprep::Loop loop;
    netprep::bootp::Responder responder;
    loop.add(responder);
    const auto window = loop.messageWindow().handle();
    UnitReport one(window), two(window);
    const netprep::UnitValues unitOne = storeUnit(1, 0x0AC80132u);  // 10.200.1.50
    const netprep::UnitValues unitTwo = storeUnit(2, 0x0AC80133u);  // 10.200.1.51
    ASSERT_TRUE(
        responder.start(netprep::bootpParamsFor(unitOne, window, ""), netprep::OP_STORE, one));
    responder.addUnit(netprep::bootpParamsFor(unitTwo, window, ""), netprep::OP_STORE, two);
    const std::vector<std::string> unitArgs{"-i", "s0", "--after-requests", "1", "--for", "20000"};
    auto args = [&](const char *mac) {
        std::vector<std::string> a{"--mac", mac};
        a.insert(a.end(), unitArgs.begin(), unitArgs.end());
        return a;
    };
    auto u1 = startUnit(lab, args("02:5C:3A:00:00:01"));
    auto u2 = startUnit(lab, args("02:5C:3A:00:00:02"));
    const auto until = std::chrono::steady_clock::now() + 25s;
    while (std::chrono::steady_clock::now() < until &&
           !(u1.wait(0ms).has_value() && u2.wait(0ms).has_value())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_EQ(0, u1.wait(0ms).value_or(-1)) << u1.stdoutText() << u1.stderrText();
    ASSERT_EQ(0, u2.wait(0ms).value_or(-1)) << u2.stdoutText() << u2.stderrText();
    const struct {
        UnitReport &report;
        lab::Process &unit;
        const char *mac;
        const char *address;
    } cases[] = {{one, u1, "02:5C:3A:00:00:01", "10.200.1.50"},
                 {two, u2, "02:5C:3A:00:00:02", "10.200.1.51"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mac);
        const std::vector<std::string> expected{
            std::string("Received request from: ") + c.mac,
            "Saving IP settings...",
            std::string("Received request from: ") + c.mac,
            "Successfully stored IP settings:",
            std::string("IP address: ") + c.address,
            "Subnet mask: 255.255.255.0",
            "Default gateway: 10.200.1.254",
            "Finished!",
        };
        const auto &log = c.report.log;
        // The first report also holds the responder's start lines.
        ASSERT_GE(log.size(), expected.size());
        EXPECT_EQ(expected, std::vector<std::string>(log.end() - expected.size(), log.end()));
        EXPECT_EQ(std::vector<unsigned>{netprep::kWizFinish}, c.report.buttons);
        const auto replies = events(c.unit.stdoutText(), "reply");
        ASSERT_EQ(1u, replies.size()) << c.unit.stdoutText();
        EXPECT_EQ(c.address, replies[0]["yiaddr"]);
    }
    EXPECT_EQ(4u, responder.received().unitRequests);  // two from each unit
    responder.stop();
    EXPECT_EQ(0, pui::registeredSocketCount());
}

TEST_F(ServersLab, TwoResetExchangesRunAtOnce) {
    // The unit simulator answers on both of its addresses, one link each.
    lab::Lab lab(lab::Topology::TwoLinks);
    lab::InNamespace in(lab.client());
    auto unit = startUnit(lab, {"--reset-server", "--for", "20000"});
    for (int i = 0; i < 1000 && events(unit.stdoutText(), "listening").empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    netprep::Loop loop;
    UnitReport oneReport(loop.window()), twoReport(loop.window());
    netprep::ResetExchange one(oneReport), two(twoReport);
    std::vector<int> oneResults, twoResults;
    loop.add(one, [&](int result) { oneResults.push_back(result); });
    loop.add(two, [&](int result) { twoResults.push_back(result); });
    ASSERT_TRUE(one.start(htonl(0x0AC80164u)));  // 10.200.1.100
    ASSERT_TRUE(two.start(htonl(0x0AC80264u)));  // 10.200.2.100
    EXPECT_TRUE(one.running() && two.running());
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until && (oneResults.empty() || twoResults.empty())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(std::vector<int>{0}, oneResults) << testing::PrintToString(oneReport.log);
    EXPECT_EQ(std::vector<int>{0}, twoResults) << testing::PrintToString(twoReport.log);
    EXPECT_FALSE(one.running() || two.running());
    for (int i = 0; i < 500 && events(unit.stdoutText(), "reset").size() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    unit.stop();
    const auto resets = events(unit.stdoutText(), "reset");
    ASSERT_EQ(2u, resets.size()) << unit.stdoutText();
    for (const auto &r : resets) EXPECT_EQ("reset", r["result"]) << r.dump();
}

}  // namespace
