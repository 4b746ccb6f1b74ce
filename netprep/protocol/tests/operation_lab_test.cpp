// The operation run in this process, over a test sheet on a message window, with the unit
// simulator in the lab: what the wizard sees that netprep-cli cannot show, such as the
// responder staying silent after "Finished!" while the window lives on, and AbandonOperation
// leaving no socket or timer behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <functional>

#include "lab_support.h"
#include "netprep/protocol/operation.h"
#include "netprep/protocol/reset.h"
#include "pui/message_window.h"
#include "pui/socket_notices.h"

namespace {

using namespace netprep_test;
using lab::LabTest;

class TestSheet : public netprep::Sheet {
public:
    explicit TestSheet(int operation) : m_operation(operation) {
        m_window.setProcedure([](std::uint32_t m, pui::WParam w, pui::LParam l) {
            netprep::DispatchSheetMessage(m, w, l);
            return pui::LResult{0};
        });
    }
    pcore::WindowHandle window() const override { return m_window.handle(); }
    int operation() const override { return m_operation; }
    std::array<std::uint8_t, 6> unitMac() const override { return {0x02, 0x5C, 0x3A, 0, 0, 1}; }
    std::uint32_t unitAddress() const override { return htonl(0x0AC80132u); }  // 10.200.1.50
    std::uint32_t subnetMask() const override { return htonl(0xFFFFFF00u); }
    std::uint32_t gateway() const override { return htonl(0x0AC801FEu); }
    std::uint32_t hostAddress() const override { return 0x0AC80101u; }  // 10.200.1.1
    std::string firmwarePath() const override { return m_firmware; }
    std::string firmwareFile() const override {
        return m_firmware.substr(m_firmware.rfind('/') + 1);
    }
    void AppendLog(std::string_view line) override { log.emplace_back(line); }
    void SetStatusLines(std::string_view, std::string_view, std::string_view third) override {
        status = std::string(third);
    }
    void setWizardButtons(unsigned flags) override { buttons.push_back(flags); }

    pui::MessageWindow &messageWindow() { return m_window; }
    void setFirmware(std::string path) { m_firmware = std::move(path); }

    std::vector<std::string> log;
    std::vector<unsigned> buttons;
    std::string status;

private:
    pui::MessageWindow m_window;
    int m_operation;
    std::string m_firmware;
};

class OperationLab : public LabTest {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "operation_lab_test";
        static char *argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) {
            new QCoreApplication(argc, argv);
        }
    }
    // Runs the event loop until done() or the time is up.
    static bool pump(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (done())
                return true;
        }
        return false;
    }
};

TEST_F(OperationLab, AfterFinishedTheResponderReadsNothingMore) {
    lab::Lab lab(lab::Topology::OneAddress);
    lab::InNamespace in(lab.client());
    TestSheet sheet(netprep::OP_STORE);
    netprep::RunOperation(sheet);
    auto unit = startUnit(lab, {"--mac", kMac, "-i", "s0", "--after-requests", "2", "--interval-ms",
                                "300", "--for", "20000"});
    ASSERT_TRUE(pump([&] { return unit.wait(0ms).has_value(); }, 20s)) << unit.stdoutText();
    EXPECT_EQ(0, unit.wait(0ms).value_or(-1)) << unit.stdoutText();
    EXPECT_EQ(0, events(unit.stdoutText(), "done").at(0)["laterReplies"]);
    int received = 0;
    for (auto &l : sheet.log) received += l.rfind("Received request from:", 0) == 0;
    EXPECT_EQ(2, received);
    EXPECT_EQ("Finished!", sheet.log.back());
    ASSERT_EQ(2u, sheet.buttons.size());
    EXPECT_EQ(netprep::kWizDisabledFinish, sheet.buttons[0]);
    EXPECT_EQ(netprep::kWizFinish, sheet.buttons[1]);
    netprep::FinishOperation();
    EXPECT_EQ(0, pui::registeredSocketCount());
}

TEST_F(OperationLab, AbandonClosesSocketsAndTheTimerOfARunningTransfer) {
    lab::Lab lab(lab::Topology::OneAddress);
    lab::InNamespace in(lab.client());
    TestSheet sheet(netprep::OP_FIRMWARE);
    sheet.setFirmware(patternFile(lab, "fw.bin", 8192));
    netprep::RunOperation(sheet);
    EXPECT_EQ(2, pui::registeredSocketCount());  // BOOTP server and TFTP listening socket
    auto unit = startUnit(lab, {"--mac", kMac, "-i", "s0", "--stop-acking-after", "1",
                                "--observe-ms", "3000", "--for", "20000"});
    ASSERT_TRUE(pump([&] { return sheet.status.rfind("Status: Sending 2", 0) == 0; }, 15s))
        << unit.stdoutText();
    EXPECT_TRUE(sheet.messageWindow().hasTimer(1));
    netprep::AbandonOperation();
    EXPECT_EQ(0, pui::registeredSocketCount());
    EXPECT_FALSE(sheet.messageWindow().hasTimer(1));
    // Nothing answers any more: the unit sees no retransmission after the abandon.
    unit.wait(10s);
    const auto f = events(unit.stdoutText(), "firmware").at(0);
    EXPECT_EQ(0, f["repeatsAfterStop"]) << f.dump();
}

// Reboot with a unit that trickles its inquiry data: RunOperation returns at once, the event
// loop goes on (a posted event is handled while the exchange runs), and abandoning the run
// (Cancel) ends the exchange at once, without further lines or a result.
TEST_F(OperationLab, ResetRunsBesideTheEventLoopAndAbandonStopsIt) {
    lab::Lab lab(lab::Topology::OneAddress);
    auto unit = startUnit(lab, {"--reset-server", "--inquiry-bytes", "65535", "--trickle-ms",
                                "4500", "--for", "30000"});
    for (int i = 0; i < 1000 && events(unit.stdoutText(), "listening").empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    lab::InNamespace in(lab.client());
    struct RebootSheet : TestSheet {
        RebootSheet() : TestSheet(netprep::OP_REBOOT) {}
        std::uint32_t unitAddress() const override { return htonl(0x0AC80164u); }  // .100
        void operationFailed() override { ++results; }
        void unitResetAccepted() override { ++results; }
        int results = 0;
    } sheet;
    const auto start = std::chrono::steady_clock::now();
    netprep::RunOperation(sheet);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(std::vector<std::string>{"Starting reset..."}, sheet.log);
    // The exchange is under way (the unit has started sending its data); the loop answers.
    ASSERT_TRUE(pump([&] { return !events(unit.stdoutText(), "listening").empty(); }, 2s));
    std::this_thread::sleep_for(300ms);
    bool handled = false;
    QTimer::singleShot(0, [&] { handled = true; });
    const auto posted = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump([&] { return handled; }, 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - posted, 200ms);
    EXPECT_TRUE(netprep::UnitResetRunning());
    const auto cancel = std::chrono::steady_clock::now();
    netprep::AbandonOperation();
    EXPECT_LT(std::chrono::steady_clock::now() - cancel, 500ms);
    EXPECT_FALSE(netprep::UnitResetRunning());
    pump([] { return false; }, 200ms);
    EXPECT_EQ(std::vector<std::string>{"Starting reset..."}, sheet.log);
    EXPECT_EQ(0, sheet.results);
    for (int i = 0; i < 300 && events(unit.stdoutText(), "reset").empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(1u, events(unit.stdoutText(), "reset").size()) << unit.stdoutText();
    EXPECT_EQ("peer left during the inquiry data", events(unit.stdoutText(), "reset")[0]["result"]);
}

// 1024 bytes: blocks of 512, 512 and 0 bytes; the last acknowledgement completes the transfer,
// Finish is enabled and port 69 is closed while the responder goes on until Finish.
TEST_F(OperationLab, CompleteTransferStopsTheServer) {
    if (tool("tftp").empty())
        GTEST_SKIP() << "tftp is not installed (scripts/deps)";
    lab::Lab lab(lab::Topology::OneAddress);
    lab::InNamespace in(lab.client());
    TestSheet sheet(netprep::OP_FIRMWARE);
    sheet.setFirmware(patternFile(lab, "fw.bin", 1024));
    netprep::RunOperation(sheet);
    const std::string out = lab.directory() + "/fetched";
    auto client =
        lab.spawn(lab.sim(), {tool("tftp"), "-m", "binary", kHost, "-c", "get", "x", out});
    ASSERT_TRUE(pump([&] { return client.wait(0ms).has_value(); }, 20s));
    EXPECT_EQ(0, client.wait(0ms).value_or(-1));
    EXPECT_TRUE(readFile(out) == readFile(sheet.firmwarePath()));
    EXPECT_EQ("Transfer complete!", sheet.log.back());
    EXPECT_EQ("Status: Sending 3     ", sheet.status);
    EXPECT_EQ(netprep::kWizFinish, sheet.buttons.back());
    EXPECT_EQ(1, pui::registeredSocketCount());  // the BOOTP responder only
    {  // A new read request from the unit's side is refused by the kernel: nothing listens.
        lab::InNamespace unitSide(lab.sim());
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(69);
        inet_pton(AF_INET, kHost.c_str(), &to.sin_addr);
        ASSERT_EQ(0, connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to));
        const char rrq[] = "\0\1x\0octet";
        send(s, rrq, sizeof rrq, 0);
        pollfd p{s, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 2000));
        char buf[600];
        EXPECT_EQ(-1, recv(s, buf, sizeof buf, 0));
        EXPECT_EQ(ECONNREFUSED, errno);
        close(s);
    }
    netprep::FinishOperation();
    EXPECT_EQ(0, pui::registeredSocketCount());
}

// The power-cycle line tells the user to make the unit send its request: it comes once every
// server the operation needs is listening, and never after one of them failed to start (the run
// has failed then; nothing would answer). Ports are held by this process in the client
// namespace, so the servers' binds fail there as they do beside another server.
TEST_F(OperationLab, PowerCycleLineOnlyWhenEveryServerStarted) {
    const std::string kPowerCycle = "Please cycle the power on your Lanyx device.";
    const struct {
        const char *name;
        int operation;
        std::vector<std::uint16_t> held;
        const char *failure;  // the failure line expected; nullptr: the run goes on
    } cases[] = {
        {"store, nothing held", netprep::OP_STORE, {}, nullptr},
        {"store, 67 held", netprep::OP_STORE, {67}, "Bootp Server failed!"},
        {"change, 67 held", netprep::OP_CHANGE, {67}, "Bootp Server failed!"},
        {"erase without an address, 67 held", netprep::OP_ERASE, {67}, "Bootp Server failed!"},
        {"firmware, nothing held", netprep::OP_FIRMWARE, {}, nullptr},
        {"firmware, 67 held", netprep::OP_FIRMWARE, {67}, "Bootp Server failed!"},
        {"firmware, 69 held", netprep::OP_FIRMWARE, {69}, "Bind() failed"},
        {"firmware, both held", netprep::OP_FIRMWARE, {67, 69}, "Bind() failed"},
    };
    lab::Lab lab(lab::Topology::OneAddress);
    lab::InNamespace in(lab.client());
    const std::string firmware = patternFile(lab, "fw.bin", 1024);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> holders;
        for (std::uint16_t port : c.held) {
            const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(port);
            ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local)) << port;
            holders.push_back(s);
        }
        struct CountingSheet : TestSheet {
            explicit CountingSheet(int operation) : TestSheet(operation) {}
            std::uint32_t unitAddress() const override { return 0; }  // erase: no reset first
            void operationFailed() override { ++failures; }
            int failures = 0;
        } sheet(c.operation);
        if (c.operation == netprep::OP_FIRMWARE) {
            sheet.setFirmware(firmware);
        }
        netprep::RunOperation(sheet);
        netprep::AbandonOperation();
        for (int s : holders) close(s);
        std::string log;
        for (auto &l : sheet.log) log += l + "\n";
        if (c.failure == nullptr) {
            std::vector<std::string> expected{"Starting Bootp Server...", "Bootp Server started."};
            if (c.operation == netprep::OP_FIRMWARE) {
                expected.insert(expected.end(),
                                {"Starting Tftp Server...", "Tftp Server started."});
            }
            expected.push_back(kPowerCycle);
            EXPECT_EQ(0, sheet.failures);
            EXPECT_EQ(expected, sheet.log);
        } else {
            EXPECT_EQ(1, sheet.failures) << log;
            EXPECT_TRUE(contains(sheet.log, c.failure)) << log;
            EXPECT_FALSE(contains(sheet.log, kPowerCycle)) << log;
        }
        EXPECT_EQ(0, pui::registeredSocketCount());
    }
}

TEST_F(OperationLab, NoHostAddressStartsNothing) {
    struct NoHost : TestSheet {
        NoHost() : TestSheet(netprep::OP_STORE) {}
        std::uint32_t hostAddress() const override { return 0; }
    } sheet;
    netprep::RunOperation(sheet);
    EXPECT_EQ((std::vector<std::string>{"Failed to get host IP address!"}), sheet.log);
    EXPECT_TRUE(sheet.buttons.empty());
    EXPECT_EQ(0, pui::registeredSocketCount());
}

}  // namespace
