// The unit reset exchanges through netprep-cli against the unit simulator's reset modes.
#include <gtest/gtest.h>

#include <csignal>

#include "lab_support.h"

namespace {

using namespace netprep_test;
using lab::LabTest;

// unitsim says when its reset listeners are open; a connect before that would be refused and
// taken for a unit without port 10001. Up to 10 s, for a loaded machine.
void waitUntilListening(lab::Process &unit) {
    for (int i = 0; i < 1000 && events(unit.stdoutText(), "listening").empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(events(unit.stdoutText(), "listening").empty()) << unit.stdoutText();
}

class ResetLab : public LabTest {};

struct Case {
    const char *name;
    std::vector<std::string> unit;   // unitsim reset options
    std::vector<std::string> lines;  // after "Starting reset..."
    int exit;
    const char *unitResult;  // result of the last exchange unitsim saw ("" = none on 10001)
};

TEST_F(ResetLab, EdgeCasesOfBothExchanges) {
    const Case cases[] = {
        {"accepted on 10001", {}, {}, 0, "reset"},
        {"inquiry with 300 bytes of data", {"--inquiry-bytes", "300"}, {}, 0, "reset"},
        {"10001 refused, 771 accepts",
         {"--refuse-10001"},
         {"Creating socket connection...", "Sending reset packet...", "Got response 3...",
          "Reset complete."},
         0,
         "reset"},
        {"771 reply with byte 11 = 1",
         {"--refuse-10001", "--fallback-reply", "fd0004000000000000000001"},
         {"Creating socket connection...", "Sending reset packet...", "Got response 3...",
          "Bad reset response received from Lanyx module."},
         1,
         "reset"},
        {"771 reply with byte 2 = 3",
         {"--refuse-10001", "--fallback-reply", "fd0003000000000000000000"},
         {"Creating socket connection...", "Sending reset packet...",
          "Bad reset response received from Lanyx module."},
         1,
         "reset"},
        {"nothing listens",
         {"--refuse-10001", "--no-771"},
         {"Creating socket connection..."},
         1,
         ""},
        {"unlock reply code 0x17",
         {"--unlock-code", "0x17"},
         {"unlock response code error."},
         1,
         "no inquiry"},
        {"inquiry reply code 0x18",
         {"--inquiry-code", "0x18"},
         {"inquiry response code error. op=18"},
         1,
         "no reset request"},
        {"reset reply 18 05",
         {"--reset-reply", "1805"},
         {"reset response code error. op=24, stat=0x5"},
         1,
         "reset"},
        {"closed in the unlock reply",
         {"--close-in", "unlock"},
         {"sock_read on LXS failed."},
         1,
         "stopped in unlock"},
        {"closed in the inquiry reply",
         {"--close-in", "inquiry"},
         {"sock_read LXS inquiry failed."},
         1,
         "stopped in inquiry"},
        {"closed in the inquiry data",
         {"--inquiry-bytes", "300", "--announce-only", "100"},
         {"sock_read"},
         1,
         "closed in inquiry data"},
        {"closed in the reset reply",
         {"--close-in", "reset"},
         {"sock_read LXS reset failed."},
         1,
         "stopped in reset"},
        {"771 closed in its reply",
         {"--refuse-10001", "--close-in", "fallback"},
         {"Creating socket connection...", "Sending reset packet...", "sock_read on LXS failed."},
         1,
         "stopped in reply"},
        {"silent unlock (bounded wait)",
         {"--silent-in", "unlock"},
         {"The unit did not answer within 300 ms.", "sock_read on LXS failed."},
         1,
         "stopped in unlock"},
        {"silent reset reply",
         {"--silent-in", "reset"},
         {"The unit did not answer within 300 ms.", "sock_read LXS reset failed."},
         1,
         "stopped in reset"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        lab::Lab lab(lab::Topology::OneAddress);
        std::vector<std::string> unitArgs{"--reset-server", "--for", "6000"};
        unitArgs.insert(unitArgs.end(), c.unit.begin(), c.unit.end());
        auto unit = startUnit(lab, unitArgs);
        waitUntilListening(unit);
        auto r = lab.run(lab.client(),
                         {kCli, "reboot", "--mac", kMac, "--ip", kUnit, "--host-address", kHost,
                          "--reset-wait-ms", "300", "--timeout", "20"},
                         30s);
        // netprep-cli may end before unitsim has seen the connection close: wait for the
        // exchange's line (bounded) before stopping it. A stop still lets unitsim write the
        // line of an exchange under way, marked "stopping", which would be a failure here.
        if (*c.unitResult != '\0') {
            for (int i = 0; i < 500 && events(unit.stdoutText(), "reset").empty(); ++i) {
                std::this_thread::sleep_for(10ms);
            }
        }
        unit.stop();
        std::vector<std::string> expected{"Starting reset..."};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(expected, logLines(r.out)) << r.err;
        EXPECT_EQ(c.exit, r.exitCode) << r.out << r.err;
        const auto seen = events(unit.stdoutText(), "reset");
        if (std::string(c.unitResult).empty()) {
            EXPECT_TRUE(seen.empty()) << unit.stdoutText();
        } else {
            ASSERT_EQ(1u, seen.size())
                << unit.stdoutText();  // one exchange: 771 not tried after 10001
            EXPECT_EQ(c.unitResult, seen[0]["result"]);
            EXPECT_FALSE(seen[0].contains("stopping")) << seen[0].dump();
            if (seen[0]["port"] == 10001 && seen[0].contains("answerOk")) {
                EXPECT_TRUE(seen[0]["answerOk"]);  // the unlock answer matched
            }
        }
    }
}

// SIGTERM in the middle of an exchange: unitsim ends it at once and still writes its line,
// marked as written during the stop, and exits with 128 + 15.
TEST_F(ResetLab, UnitsimStoppedMidExchangeWritesItsLine) {
    const std::string ss = tool("ss");
    if (ss.empty())
        GTEST_SKIP() << "ss is not installed (iproute2)";
    lab::Lab lab(lab::Topology::OneAddress);
    auto unit = startUnit(lab, {"--reset-server", "--silent-in", "unlock", "--for", "20000"});
    waitUntilListening(unit);
    auto cli = startCli(lab, {"reboot", "--mac", kMac, "--ip", kUnit, "--host-address", kHost,
                              "--reset-wait-ms", "5000", "--timeout", "20"});
    // unitsim has read the unlock request (nothing left unread on its end of the connection):
    // it is in the silent reply now.
    bool inExchange = false;
    for (int i = 0; i < 500 && !inExchange; ++i) {
        const auto r =
            lab.run(lab.sim(), {ss, "-Htn", "state", "established", "sport", "=", ":10001"});
        inExchange = r.out.rfind("0 ", 0) == 0;
        if (!inExchange)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(inExchange) << unit.stdoutText();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(128 + SIGTERM, unit.stop(5s)) << unit.stderrText();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    const auto seen = events(unit.stdoutText(), "reset");
    ASSERT_EQ(1u, seen.size()) << unit.stdoutText();
    EXPECT_EQ("stopped in unlock", seen[0]["result"]);
    EXPECT_EQ(true, seen[0].value("stopping", false));
    EXPECT_EQ(1, cli.wait(10s).value_or(-1)) << cli.stdoutText();
}

// The real wait: a unit that accepts and never answers holds the run for five seconds, not
// for ever.
TEST_F(ResetLab, SilentUnitIsGivenUpAfterFiveSeconds) {
    lab::Lab lab(lab::Topology::OneAddress);
    auto unit = startUnit(lab, {"--reset-server", "--silent-in", "inquiry", "--for", "20000"});
    waitUntilListening(unit);
    const auto start = std::chrono::steady_clock::now();
    auto r = lab.run(lab.client(),
                     {kCli, "reboot", "--mac", kMac, "--ip", kUnit, "--timeout", "30"}, 40s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(1, r.exitCode) << r.out << r.err;
    EXPECT_EQ(
        (std::vector<std::string>{"Starting reset...", "The unit did not answer within 5 seconds.",
                                  "sock_read LXS inquiry failed."}),
        logLines(r.out));
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 15s);
}

// A unit that announces 65,535 bytes of inquiry data and sends 512 of them every 4.5 s answers
// each read in time, but the whole exchange is bounded: it ends after 8 seconds, not 577.
TEST_F(ResetLab, TricklingUnitIsGivenUpAfterTheExchangeLimit) {
    lab::Lab lab(lab::Topology::OneAddress);
    auto unit = startUnit(lab, {"--reset-server", "--inquiry-bytes", "65535", "--trickle-ms",
                                "4500", "--for", "30000"});
    waitUntilListening(unit);
    const auto start = std::chrono::steady_clock::now();
    auto r = lab.run(lab.client(), {kCli, "reboot", "--mac", kMac, "--ip", kUnit}, 40s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(1, r.exitCode) << r.out << r.err;
    EXPECT_EQ((std::vector<std::string>{
                  "Starting reset...",
                  "The unit did not complete the reset within 8 seconds; check the unit and "
                  "try again.",
                  "sock_read"}),
              logLines(r.out));
    EXPECT_GE(took, 7900ms);
    EXPECT_LT(took, 12s);
    // The unit saw the connection end while it was still sending the data.
    for (int i = 0; i < 200 && events(unit.stdoutText(), "reset").empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const auto seen = events(unit.stdoutText(), "reset");
    ASSERT_EQ(1u, seen.size()) << unit.stdoutText();
    EXPECT_EQ("peer left during the inquiry data", seen[0]["result"]);
    EXPECT_LE(seen[0]["trickled"].get<int>(), 3 * 512);
}

// Erase with the unit's current address: the reset runs before the responder starts.
TEST_F(ResetLab, EraseWithAKnownAddressResetsFirst) {
    lab::Lab lab(lab::Topology::OneAddress);
    auto unit = startUnit(lab, {"--reset-server", "--mac", kMac, "-i", "s0", "--for", "20000"});
    waitUntilListening(unit);
    auto cli = startCli(
        lab, {"erase", "--mac", kMac, "--ip", kUnit, "--host-address", kHost, "--timeout", "20"});
    ASSERT_EQ(0, cli.wait(25s).value_or(-1)) << cli.stdoutText() << cli.stderrText();
    ASSERT_EQ(0, unit.wait(25s).value_or(-1)) << unit.stdoutText();
    const auto log = logLines(cli.stdoutText());
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ("Starting Bootp Server...", log[0]);  // a success on 10001 adds no line
    EXPECT_EQ("reset", events(unit.stdoutText(), "reset").at(0)["result"]);
    // The erase reply takes its address from the request only (none here), not from --ip.
    EXPECT_EQ("0.0.0.0", events(unit.stdoutText(), "reply").at(0)["yiaddr"]);
    EXPECT_EQ(2, events(unit.stdoutText(), "reply").at(0)["command"]);
    EXPECT_EQ("Finished!", log.back());
}

// Without the reset exchange the fallback's lines come first for a unit on 771.
TEST_F(ResetLab, EraseLinesOfTheFallbackComeBeforeTheResponder) {
    lab::Lab lab(lab::Topology::OneAddress);
    auto unit = startUnit(lab, {"--reset-server", "--refuse-10001", "--for", "5000"});
    waitUntilListening(unit);
    auto cli = startCli(
        lab, {"erase", "--mac", kMac, "--ip", kUnit, "--host-address", kHost, "--timeout", "1"});
    EXPECT_EQ(3, cli.wait(10s).value_or(-1));
    const std::vector<std::string> expected{"Creating socket connection...",
                                            "Sending reset packet...",
                                            "Got response 3...",
                                            "Reset complete.",
                                            "Starting Bootp Server...",
                                            "Bootp Server started.",
                                            "Please cycle the power on your Lanyx device."};
    EXPECT_EQ(expected, logLines(cli.stdoutText()));
    EXPECT_NE(std::string::npos, cli.stderrText().find("did not finish within 1 seconds"));
}

}  // namespace
