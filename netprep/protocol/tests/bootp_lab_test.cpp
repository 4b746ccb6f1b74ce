// The BOOTP responder through netprep-cli against the unit simulator and Debian's bootpc, in
// the lab: the computer is the client namespace, the unit sits in the sim namespace.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>

#include "lab_support.h"

namespace {

using namespace netprep_test;
using lab::LabTest;

// Each test builds its own lab, so no port, address or firewall rule carries over to the next.
// Where the unit simulator takes part, it starts only after the responder has printed its started
// line, since a request sent earlier could find no listener. The verdict then comes from both
// ends: exit codes, the events the simulator prints and the log lines of the command.
class BootpLab : public LabTest {};

// Arguments for a run that hands out settings; the command word comes first and the host address
// value stands at index 10. ReplyLeavesByTheChosenAddresssInterface overwrites that index, so an
// option added in front of it shifts the value and breaks that test.
std::vector<std::string> storeArgs(const char *command = "store") {
    return {command,
            "--mac",
            "02:5c:3a:00:00:01",
            "--ip",
            "10.200.1.50",
            "--mask",
            "255.255.255.0",
            "--gateway",
            "10.200.1.254",
            "--host-address",
            kHost,
            "--timeout",
            "20"};
}

TEST_F(BootpLab, StoreRepliesWithTheSettingsAndFinishesOnTheSecondRequest) {
    lab::Lab lab(lab::Topology::OneAddress);
    auto cli = startCli(lab, storeArgs());
    ASSERT_TRUE(waitForLine(cli, "Bootp Server started.")) << cli.stdoutText() << cli.stderrText();
    auto unit =
        startUnit(lab, {"--mac", kMac, "-i", "s0", "--after-requests", "1", "--for", "20000"});
    // value_or(-1) turns a wait that yields no exit code into a failed comparison, so a process
    // that hangs cannot pass as 0.
    ASSERT_EQ(0, unit.wait(25s).value_or(-1)) << unit.stdoutText() << unit.stderrText();
    ASSERT_EQ(0, cli.wait(25s).value_or(-1)) << cli.stdoutText() << cli.stderrText();

    // The whole log is compared, so an extra, missing or reordered line fails. It shows the two
    // steps: the first request leads to the save and its reply, and only the second request brings
    // the success lines.
    const std::vector<std::string> expected{
        "Starting Bootp Server...",
        "Bootp Server started.",
        "Please cycle the power on your Lanyx device.",
        "Received request from: 02:5C:3A:00:00:01",
        "Saving IP settings...",
        "Received request from: 02:5C:3A:00:00:01",
        "Successfully stored IP settings:",
        "IP address: 10.200.1.50",
        "Subnet mask: 255.255.255.0",
        "Default gateway: 10.200.1.254",
        "Finished!",
    };
    EXPECT_EQ(expected, logLines(cli.stdoutText()));

    const auto replies = events(unit.stdoutText(), "reply");
    ASSERT_EQ(1u, replies.size()) << unit.stdoutText();
    const auto &r = replies[0];
    // A classic BOOTP message has a fixed length: 236 bytes of header fields and a 64-byte vendor
    // area.
    EXPECT_EQ(300, r["size"]);
    EXPECT_NE(67, r["fromPort"]);  // from an ephemeral port
    EXPECT_EQ(0, r["hops"]);
    EXPECT_EQ("10.200.1.50", r["yiaddr"]);
    EXPECT_EQ(kHost, r["siaddr"]);
    // The gateway is expected twice, here in giaddr and again in option 3 of the vendor bytes
    // below, where 0a c8 01 fe is 10.200.1.254.
    EXPECT_EQ("10.200.1.254", r["giaddr"]);
    // Vendor bytes 4-21: 43 3 3 1 1, 1 4 mask, 3 4 gateway, 255.
    EXPECT_EQ(
        "2b0303010101"
        "04ffffff00"
        "03040ac801fe"
        "ff",
        r["vendor"]);
    // The second request only confirms that the first reply arrived; it must not be answered.
    // at(0) throws when the simulator printed no such event, which fails the test.
    EXPECT_EQ(0, events(unit.stdoutText(), "done").at(0)["laterReplies"]);
}

// Requests the responder must drop silently, and it still answers the unit afterwards.
TEST_F(BootpLab, IgnoresForeignShortAndNonEthernetRequests) {
    // A responder run ends with its first success, so each kind of bad request needs a new lab and
    // a new responder.
    for (const char *kind : {"mac", "short", "htype", "hlen"}) {
        SCOPED_TRACE(kind);
        lab::Lab lab(lab::Topology::OneAddress);
        auto cli = startCli(lab, storeArgs("change"));
        ASSERT_TRUE(waitForLine(cli, "Bootp Server started."));
        auto unit = startUnit(lab, {"--mac", kMac, "-i", "s0", "--foreign", kind, "--foreign-count",
                                    "2", "--interval-ms", "200", "--for", "20000"});
        ASSERT_EQ(0, unit.wait(25s).value_or(-1)) << unit.stdoutText() << unit.stderrText();
        ASSERT_EQ(0, cli.wait(25s).value_or(-1)) << cli.stdoutText();
        EXPECT_EQ(0, events(unit.stdoutText(), "foreign").at(0)["replies"]);
        int received = 0;
        for (auto &l : logLines(cli.stdoutText())) {
            // rfind with position 0 matches only at the start of the line, which makes it a prefix
            // test.
            if (l.rfind("Received request from:", 0) == 0) {
                ++received;
                EXPECT_EQ("Received request from: 02:5C:3A:00:00:01", l);
            }
        }
        // The two are the unit's own requests, the one answered and the one that confirms. The
        // address check above would miss a bad request that carries the unit's own MAC; the count
        // catches it, because every logged request raises it.
        EXPECT_EQ(2, received);
    }
}

TEST_F(BootpLab, EraseTakesTheAddressTheUnitReports) {
    // The vendor strings are hex. In the first, 2b 06 opens option 43 with six bytes, 04 04 is
    // sub-option 4 with four bytes, and 0a 00 00 05 is 10.0.0.5. In the second the length is 9,
    // because the three bytes 03 01 01 stand in front of the same six. Without a sub-option 4 the
    // reply must carry 0.0.0.0.
    const struct {
        const char *name;
        const char *vendor;  // request vendor area from offset 4
        const char *yiaddr;
    } cases[] = {
        {"sub-option 4 first",
         "2b06"
         "04040a000005"
         "ff",
         "10.0.0.5"},
        {"sub-option 4 after another",
         "2b09"
         "030101"
         "04040a000005"
         "ff",
         "10.0.0.5"},
        {"option 43 after another option",
         "0104ffffff00"
         "2b06"
         "04040a000005"
         "ff",
         "10.0.0.5"},
        {"no sub-option 4", "2b03030101ff", "0.0.0.0"},
        {"no options", "ff", "0.0.0.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        lab::Lab lab(lab::Topology::OneAddress);
        auto cli =
            startCli(lab, {"erase", "--mac", kMac, "--host-address", kHost, "--timeout", "20"});
        ASSERT_TRUE(waitForLine(cli, "Bootp Server started.")) << cli.stdoutText();
        auto unit =
            startUnit(lab, {"--mac", kMac, "-i", "s0", "--vendor", c.vendor, "--for", "20000"});
        ASSERT_EQ(0, unit.wait(25s).value_or(-1)) << unit.stdoutText() << unit.stderrText();
        ASSERT_EQ(0, cli.wait(25s).value_or(-1)) << cli.stdoutText();
        const auto r = events(unit.stdoutText(), "reply").at(0);
        EXPECT_EQ(c.yiaddr, r["yiaddr"]);
        EXPECT_EQ(2, r["command"]);
        // The erase command line gives no mask or gateway, so the responder supplies both itself;
        // they are the same whatever address the unit reported.
        EXPECT_EQ("255.255.0.0", r["mask"]);
        EXPECT_EQ("0.0.0.0", r["router"]);
        const auto log = logLines(cli.stdoutText());
        EXPECT_TRUE(contains(log, "Erasing IP settings..."));
        EXPECT_TRUE(contains(log, "Successfully erased IP settings."));
        EXPECT_EQ("Finished!", log.back());
    }
}

// The first reply cannot be sent (an output rule in the computer's namespace refuses it, so
// the send fails): the unit's retry then gets a real reply, and success follows only the
// request that came after a reply the unit received.
TEST_F(BootpLab, AReplyThatWasNotSentIsNotASuccess) {
    lab::Lab lab(lab::Topology::OneAddress);
    // Replies go to port 68 and requests come in on port 67, so the rule stops the replies while
    // the responder still hears the unit.
    const std::string rules = lab.writeFile(
        "refuse.nft",
        "table inet bootprefuse {\n  chain out {\n    type filter hook output priority 0; "
        "policy accept;\n    udp dport 68 drop\n  }\n}\n");
    // The rule has to be in place before the responder starts, or the first reply could get out.
    auto r = lab.run(lab.client(), {tool("nft"), "-f", rules});
    ASSERT_EQ(0, r.exitCode) << r.err;
    auto cli = startCli(lab, storeArgs());
    ASSERT_TRUE(waitForLine(cli, "Bootp Server started.")) << cli.stdoutText() << cli.stderrText();
    // Forty requests at 300 ms last about 12 s, which leaves the unit still asking after the rule
    // is gone.
    auto unit = startUnit(lab, {"--mac", kMac, "-i", "s0", "--interval-ms", "300", "--requests",
                                "40", "--for", "20000"});
    ASSERT_TRUE(waitForLine(cli, "Socket error, BootpResponse2")) << cli.stdoutText();
    // Two more requests while the rule holds: still no success.
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(contains(logLines(cli.stdoutText()), "Finished!")) << cli.stdoutText();
    r = lab.run(lab.client(), {tool("nft"), "delete", "table", "inet", "bootprefuse"});
    ASSERT_EQ(0, r.exitCode) << r.err;
    ASSERT_EQ(0, unit.wait(25s).value_or(-1)) << unit.stdoutText() << unit.stderrText();
    ASSERT_EQ(0, cli.wait(25s).value_or(-1)) << cli.stdoutText();
    const auto replies = events(unit.stdoutText(), "reply");
    // Just one reply may reach the unit: the refused ones never left, and the request that
    // confirms gets none.
    ASSERT_EQ(1u, replies.size()) << unit.stdoutText();
    EXPECT_EQ("10.200.1.50", replies[0]["yiaddr"]);
    const auto log = logLines(cli.stdoutText());
    EXPECT_TRUE(contains(log, "The reply did not go out; waiting for the unit's next request."));
    EXPECT_EQ("Finished!", log.back());
    // Every failed reply was followed by a new one, and the success by nothing else.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Socket error, BootpResponse2") + 1,
              std::count(log.begin(), log.end(), "Saving IP settings..."));
}

// A real BOOTP client (Debian's bootpc) with the unit's MAC on its interface.
TEST_F(BootpLab, BootpcGetsTheEnteredSettings) {
    const std::string bootpc = tool("bootpc");
    if (bootpc.empty())
        GTEST_SKIP() << "bootpc is not installed (scripts/deps)";
    lab::Lab lab(lab::Topology::OneAddress);
    // The responder drops requests from a foreign MAC, so the interface bootpc uses must carry the
    // unit's.
    lab::runTool("ip", {"-n", lab.sim().name(), "link", "set", "dev", "s0", "address", kMac});
    // bootpc sends to 255.255.255.255 by the routing table.
    lab::runTool("ip", {"-n", lab.sim().name(), "route", "add", "default", "dev", "s0"});
    auto cli = startCli(lab, storeArgs());
    ASSERT_TRUE(waitForLine(cli, "Bootp Server started."));
    auto r =
        lab.run(lab.sim(), {bootpc, "--dev", "s0", "--timeoutwait", "10", "--returniffail"}, 20s);
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("IPADDR='10.200.1.50'")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("SERVER='10.200.1.1'")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("GATEWAYS='10.200.1.254'")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("NETMASK='255.255.255.0'")) << r.out;
    EXPECT_TRUE(waitForLine(cli, "Saving IP settings..."));
    // bootpc has already exited, so no second request will come to finish the run; the responder
    // has to be stopped by hand.
    cli.stop();
}

// With two links the reply leaves by the interface of the chosen host address, also when that
// is not the first one and no route names the limited broadcast address.
TEST_F(BootpLab, ReplyLeavesByTheChosenAddresssInterface) {
    lab::Lab lab(lab::Topology::TwoLinks);
    auto args = storeArgs();
    args[10] = "10.200.2.1";
    auto cli = startCli(lab, args);
    ASSERT_TRUE(waitForLine(cli, "Bootp Server started."));
    // The unit sits on the second link alone, so a reply sent out by the first would not reach it.
    auto unit = startUnit(lab, {"--mac", kMac, "-i", "s1", "--for", "20000"});
    ASSERT_EQ(0, unit.wait(25s).value_or(-1)) << unit.stdoutText() << cli.stdoutText();
    EXPECT_EQ("10.200.2.1", events(unit.stdoutText(), "reply").at(0)["siaddr"]);
    EXPECT_EQ(0, cli.wait(25s).value_or(-1)) << cli.stdoutText();
}

TEST_F(BootpLab, PortInUseNamesTheHolder) {
    lab::Lab lab(lab::Topology::OneAddress);
    const std::string fw = lab.writeFile("fw.bin", "firmware");
    const std::vector<std::string> firmware{
        "firmware", "--mac",  kMac, "--ip",      "10.200.1.50", "--host-address",
        kHost,      "--file", fw,   "--timeout", "20"};
    auto first = startCli(lab, firmware);  // holds ports 67 and 69
    // The TFTP server starts after the BOOTP server, so this line means that both ports are taken.
    ASSERT_TRUE(waitForLine(first, "Tftp Server started."));
    const std::string holder = "netprep-cli (process " + std::to_string(first.pid()) + ").";
    {
        auto second = startCli(lab, storeArgs());
        EXPECT_EQ(1, second.wait(15s).value_or(-1));
        // The run failed: no power-cycle instruction follows (nothing would answer).
        const std::vector<std::string> expected{"Starting Bootp Server...", "Bootp Server failed!",
                                                "Port 67 is already in use by " + holder};
        EXPECT_EQ(expected, logLines(second.stdoutText()));
    }
    {
        auto second = startCli(lab, firmware);
        EXPECT_EQ(1, second.wait(15s).value_or(-1));
        // A failed BOOTP start does not keep the TFTP server from being tried, so one run reports
        // both busy ports.
        const std::vector<std::string> expected{"Starting Bootp Server...",
                                                "Bootp Server failed!",
                                                "Port 67 is already in use by " + holder,
                                                "Starting Tftp Server...",
                                                "Bind() failed",
                                                "Port 69 is already in use by " + holder};
        EXPECT_EQ(expected, logLines(second.stdoutText()));
    }
    // No unit ever asks this responder for anything, so it would otherwise run on until its
    // timeout.
    first.stop();
}

TEST_F(BootpLab, PrivilegedPortNeedsTheCapability) {
    lab::Lab lab(lab::Topology::OneAddress);
    std::vector<std::string> argv = lab::unprivilegedCommand();
    argv.emplace_back(kCli);
    for (auto &a : storeArgs()) argv.push_back(a);
    auto r = lab.run(lab.client(), argv, 15s);
    if (r.err.find("Permission denied") != std::string::npos && r.out.empty()) {
        GTEST_SKIP() << "the build folder is not readable by nobody: " << r.err;
    }
    EXPECT_EQ(1, r.exitCode) << r.out << r.err;
    const auto log = logLines(r.out);
    ASSERT_GE(log.size(), 3u) << r.out;
    EXPECT_EQ("Bootp Server failed!", log[1]);
    EXPECT_FALSE(contains(log, "Please cycle the power on your Lanyx device.")) << r.out;
    EXPECT_EQ(0u, log[2].find("Port 67 needs root or the cap_net_bind_service capability; grant "
                              "it with: sudo setcap cap_net_bind_service=+ep /"))
        << log[2];
    // It said so at start, too, with the command that grants it.
    EXPECT_EQ(0u, r.err.find("netprep-cli: Without root, serving BOOTP and TFTP (ports 67 and 69) "
                             "needs the cap_net_bind_service capability; grant it with: sudo "
                             "setcap cap_net_bind_service=+ep /"))
        << r.err;
}

}  // namespace

namespace {

// Ctrl-C or a SIGTERM while the run waits for the unit: the run ends at once with its line and
// exit code 3, its sockets closed.
TEST_F(BootpLab, ASignalEndsTheWaitingRun) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        lab::Lab lab(lab::Topology::OneAddress);
        auto cli = startCli(lab, storeArgs());
        ASSERT_TRUE(waitForLine(cli, "Please cycle the power on your Lanyx device."))
            << cli.stdoutText() << cli.stderrText();
        ASSERT_EQ(0, kill(cli.pid(), signal));
        EXPECT_EQ(3, cli.wait(5s).value_or(-1));
        EXPECT_NE(std::string::npos,
                  cli.stderrText().find("netprep-cli: stopped before the operation finished"))
            << cli.stderrText();
    }
}

}  // namespace
