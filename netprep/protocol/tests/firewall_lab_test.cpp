// netprep-cli behind a stateful default-deny firewall in the lab's client namespace (the table and
// chain of Debian's /etc/nftables.conf): the unit's BOOTP and TFTP requests are dropped, and when
// netprep-cli gives up it says why in one line whose nftables command, run as it stands, lets the
// unit through.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <sstream>

#include "corvane/firewall_hint.h"
#include "lab_support.h"

namespace {

using namespace netprep_test;
using lab::LabTest;

class FirewallLab : public LabTest {
protected:
    void SetUp() override {
        LabTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_nft = tool("nft");
        if (m_nft.empty()) {
            GTEST_SKIP() << "nft is not installed (package nftables)";
        }
        m_lab = std::make_unique<lab::Lab>(lab::Topology::OneAddress);
        const std::string ruleset =
            m_lab->writeFile("deny.nft",
                             "table inet filter {\n"
                             "  chain input {\n"
                             "    type filter hook input priority filter; policy drop;\n"
                             "    ct state established,related accept\n"
                             "    iif \"lo\" accept\n"
                             "  }\n"
                             "}\n");
        nft({"-f", ruleset});
    }

    void nft(std::vector<std::string> args) {
        args.insert(args.begin(), {"netns", "exec", m_lab->client().name(), m_nft});
        lab::runTool("ip", args);
    }

    // Runs netprep-cli to its end while a unit asks in the sim namespace.
    lab::RunResult runWithUnit(std::vector<std::string> cliArgs,
                               std::vector<std::string> unitArgs) {
        auto cli = startCli(*m_lab, std::move(cliArgs));
        EXPECT_TRUE(waitForLine(cli, "Please cycle the power on your Lanyx device."))
            << cli.stdoutText() << cli.stderrText();
        unitArgs.insert(unitArgs.begin(), {"--mac", kMac, "-i", "s0", "--for", "8000"});
        auto unit = startUnit(*m_lab, unitArgs);
        lab::RunResult r;
        r.exitCode = cli.wait(30s).value_or(-1);
        r.out = cli.stdoutText();
        r.err = cli.stderrText();
        unit.stop();
        return r;
    }

    std::string m_nft;
    std::unique_ptr<lab::Lab> m_lab;
};

// The words of the nftables command of a hint (between single quotes).
std::vector<std::string> nftCommand(const std::string &text) {
    const std::size_t at = text.find("'nft ");
    if (at == std::string::npos) {
        return {};
    }
    std::istringstream in(text.substr(at + 1, text.find('\'', at + 1) - at - 1));
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return {words.begin() + 1, words.end()};  // without "nft"
}

std::vector<std::string> storeArgs(const char *timeout) {
    return {"store",         "--mac",          kMac,  "--ip",      "10.200.1.50", "--mask",
            "255.255.255.0", "--host-address", kHost, "--timeout", timeout};
}

// Without --timeout netprep-cli waits for the unit as long as it takes; 10 s without a datagram at
// port 67 bring the line (once), and the run goes on. With the line's nftables command the unit's
// store finishes.
TEST_F(FirewallLab, StoreNamesTheRuleForTheUnitsPortsAndWorksWithIt) {
    std::vector<std::string> args = storeArgs("3");
    args.resize(args.size() - 2);  // no --timeout
    auto cli = startCli(*m_lab, args);
    ASSERT_TRUE(waitForLine(cli, "Please cycle the power on your Lanyx device."))
        << cli.stdoutText() << cli.stderrText();
    const auto started = std::chrono::steady_clock::now();
    auto unit = startUnit(*m_lab, {"--mac", kMac, "-i", "s0", "--for", "20000"});
    const std::string hint = "netprep-cli: " + corvane::netprepFirewallHint(false);
    while (cli.stderrText().find(hint) == std::string::npos &&
           std::chrono::steady_clock::now() - started < 20s && !cli.wait(50ms)) {
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_NE(std::string::npos, cli.stderrText().find(hint)) << cli.stderrText();
    EXPECT_GE(waited, 9s);
    EXPECT_LT(waited, 20s);
    EXPECT_FALSE(cli.wait(0ms)) << "the run goes on after the line";
    EXPECT_FALSE(contains(lines(cli.stdoutText()), "Received request from: 02:5C:3A:00:00:01"))
        << "the firewall let the request in";
    EXPECT_LT(hint.find("'nft "), hint.find("'firewall-cmd ")) << hint;
    EXPECT_NE(hint.find("ports 67 and 69"), std::string::npos) << hint;
    kill(cli.pid(), SIGINT);
    EXPECT_EQ(3, cli.wait(5s).value_or(-1));
    const std::string err = cli.stderrText();
    EXPECT_EQ(err.find(hint), err.rfind(hint)) << "the line comes once: " << err;
    unit.stop();

    const auto allow = nftCommand(hint);
    ASSERT_FALSE(allow.empty()) << hint;
    nft(allow);
    const auto allowed = runWithUnit(storeArgs("20"), {"--after-requests", "1"});
    EXPECT_EQ(0, allowed.exitCode) << allowed.out << allowed.err;
    EXPECT_TRUE(contains(lines(allowed.out), "Finished!")) << allowed.out;
    EXPECT_EQ(std::string::npos, allowed.err.find("firewall")) << allowed.err;
}

// Port 67 open but not 69: the unit gets its BOOTP reply and its TFTP request is dropped; the
// hint then says that no TFTP request came. The transfer itself needs no rule of its own.
TEST_F(FirewallLab, FirmwareWithoutTheTftpPortSaysSoAndCompletesWithTheRule) {
    const std::string fw = patternFile(*m_lab, "fw.bin", 3000);
    const std::vector<std::string> firmware{
        "firmware",       "--mac", kMac,     "--ip", "10.200.1.50",
        "--host-address", kHost,   "--file", fw,     "--timeout"};
    nft({"add", "rule", "inet", "filter", "input", "udp", "dport", "67", "accept"});
    auto args = firmware;
    args.push_back("4");
    const auto dropped = runWithUnit(args, {});
    EXPECT_EQ(3, dropped.exitCode) << dropped.out << dropped.err;
    EXPECT_TRUE(contains(lines(dropped.out), "Received request from: 02:5C:3A:00:00:01"))
        << dropped.out;
    EXPECT_EQ("netprep-cli: " + corvane::netprepFirewallHint(true), lines(dropped.err).back())
        << dropped.err;

    nft(nftCommand(corvane::netprepFirewallHint(true)));
    args.back() = "20";
    const auto allowed = runWithUnit(args, {});
    EXPECT_EQ(0, allowed.exitCode) << allowed.out << allowed.err;
    EXPECT_TRUE(contains(logLines(allowed.out), "Transfer complete!")) << allowed.out;
}

}  // namespace
