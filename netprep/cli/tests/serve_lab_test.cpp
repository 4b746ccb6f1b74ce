// `netprep-cli serve --plan` with simulated units, each in its own namespace on one bridge with
// the computer: store and firmware units side by side (each firmware unit its own file, checked
// by its digest), a MAC address the plan does not name, a planned unit that never asks, a
// transfer that fails, --parallel 1, and --reset. What the user sees: the per-unit lines with
// the MAC address in front, the end table or JSON document, the exit code.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "../../protocol/tests/lab_support.h"

namespace {

using namespace netprep_test;

std::string unitMac(int k) {
    return lab::bridgeUnitMac(k);
}
std::string unitIp(int k) {
    return lab::bridgeUnitAddress(k);
}

// The computer (the lab's client namespace) with br0 10.200.1.1/24, and the units on it.
class ServeLab : public lab::LabTest {
protected:
    void SetUp() override {
        lab::LabTest::SetUp();
        if (IsSkipped())
            return;
        m_lab = std::make_unique<lab::Lab>();
        m_hub = &m_lab->addNamespace("client");
        m_lab->addBridge(*m_hub, {kHost + "/24"});
    }

    lab::Lab &lab() { return *m_lab; }

    // Unit k in a namespace of its own (interface u0, 10.200.1.(100+k), MAC 02:5C:3A:00:01:kk),
    // running unitsim with args.
    lab::Process startUnitAt(int k, std::vector<std::string> args) {
        lab::Namespace &ns = m_lab->addBridgeMember(*m_hub, "unit" + std::to_string(k), "u0",
                                                    {unitIp(k) + "/24"}, unitMac(k));
        m_units[k] = &ns;
        std::vector<std::string> argv{kUnitsim, "--mac", unitMac(k), "-i", "u0", "--for", "45000"};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_lab->spawn(ns, argv, lab::SpawnOptions{60s, {}, false});
    }

    lab::Process startServe(std::vector<std::string> args) {
        args.insert(args.begin(), {kCli, "serve", "--host-address", kHost});
        return m_lab->spawn(*m_hub, args, lab::SpawnOptions{90s, {}, false});
    }

    std::string sha256(const std::string &path) {
        return m_lab->run(*m_hub, {tool("sha256sum"), path}).out.substr(0, 64);
    }

    std::unique_ptr<lab::Lab> m_lab;
    lab::Namespace *m_hub = nullptr;
    std::map<int, lab::Namespace *> m_units;
};

// The rows of the end table by MAC address: the whole line.
std::map<std::string, std::string> tableRows(const std::string &out) {
    std::map<std::string, std::string> rows;
    for (const std::string &l : lines(out)) {
        const std::size_t at = l.find("02:5C:3A:");
        if (at != std::string::npos && at < 8 && l.find("  ") != std::string::npos) {
            rows[l.substr(at, 17)] = l;
        }
    }
    return rows;
}

// The words of a table row from the first-th on, count of them.
std::vector<std::string> cells(const std::string &row, std::size_t first, std::size_t count) {
    std::vector<std::string> words;
    std::istringstream in(row);
    for (std::string w; in >> w;) words.push_back(w);
    if (words.size() < first + count)
        return words;
    return {words.begin() + static_cast<long>(first),
            words.begin() + static_cast<long>(first + count)};
}

TEST_F(ServeLab, StoreAndFirmwareUnitsAnUnplannedMacAndAnAbsentUnit) {
    const std::string fwA = patternFile(lab(), "LX-A.prm", 300000);
    const std::string fwB = patternFile(lab(), "LX-B.prm", 70001);
    const std::string plan = lab().writeFile(
        "plan.csv", "mac,ip,mask,gateway,firmware\n" + unitMac(0) + "," + unitIp(0) +
                        ",255.255.255.0,10.200.1.254,\n" + unitMac(1) + "," + unitIp(1) + ",,,\n" +
                        unitMac(2) + "," + unitIp(2) + ",255.255.255.0,," + fwA + "\n" +
                        unitMac(3) + "," + unitIp(3) + ",,," + fwB + "\n" + unitMac(4) + "," +
                        unitIp(4) + ",,,\n");
    std::vector<lab::Process> units;
    units.push_back(startUnitAt(0, {}));
    units.push_back(startUnitAt(1, {}));
    units.push_back(startUnitAt(2, {"--expect-sha256", sha256(fwA)}));
    units.push_back(startUnitAt(3, {"--expect-sha256", sha256(fwB)}));
    // Not in the plan (unit 4 of the plan has no namespace: it never asks).
    auto stranger = startUnitAt(5, {"--requests", "6", "--interval-ms", "300"});
    auto cli = startServe({"--plan", plan, "--timeout", "20", "--json", "--tftp-tick-ms", "100"});
    // A TFTP client at an address the plan does not name, once the server listens.
    for (int i = 0; i < 1000 && cli.stderrText().find("Tftp Server started.") == std::string::npos;
         ++i) {
        std::this_thread::sleep_for(10ms);
    }
    auto fetcher = startUnitAt(6, {"--tftp-from", kHost, "--tftp-file", "LX-A.prm"});
    ASSERT_EQ(3, cli.wait(40s).value_or(-1)) << cli.stdoutText() << cli.stderrText();
    for (std::size_t k = 0; k < units.size(); ++k) {
        EXPECT_EQ(0, units[k].wait(10s).value_or(-1)) << k << units[k].stdoutText();
    }
    for (int k : {2, 3}) {
        const auto fw = events(units[k].stdoutText(), "firmware");
        ASSERT_EQ(1u, fw.size()) << units[k].stdoutText();
        EXPECT_TRUE(fw[0]["digestOk"]) << fw[0];
    }
    stranger.wait(10s);
    EXPECT_TRUE(events(stranger.stdoutText(), "reply").empty()) << stranger.stdoutText();
    fetcher.wait(10s);
    const auto refused = events(fetcher.stdoutText(), "firmware");
    ASSERT_EQ(1u, refused.size()) << fetcher.stdoutText();
    EXPECT_FALSE(refused[0]["complete"]);
    EXPECT_EQ(0, refused[0]["bytes"]);

    // stdout is the one JSON document; the progress lines went to stderr.
    const auto doc = nlohmann::json::parse(cli.stdoutText(), nullptr, false);
    ASSERT_TRUE(doc.is_object()) << cli.stdoutText();
    const auto &rows = doc["units"];
    ASSERT_EQ(5u, rows.size()) << doc.dump(2);
    const char *outcomes[] = {"stored", "stored", "firmware sent", "firmware sent", "not seen"};
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(unitMac(k), rows[k]["mac"]);
        EXPECT_EQ(k + 2, rows[k]["line"]);
        EXPECT_EQ(unitIp(k), rows[k]["ip"]);
        EXPECT_EQ(outcomes[k], rows[k]["outcome"]) << rows[k].dump();
        EXPECT_TRUE(rows[k]["reset"].is_null());
    }
    EXPECT_EQ("255.255.0.0", rows[1]["mask"]);
    EXPECT_EQ("0.0.0.0", rows[1]["gateway"]);
    EXPECT_EQ(fwA, rows[2]["firmware"]);
    EXPECT_NE(std::string::npos, rows[3]["detail"].get<std::string>().find("70001 bytes"));
    ASSERT_EQ(1u, doc["unplanned"].size()) << doc.dump(2);
    EXPECT_EQ(unitMac(5), doc["unplanned"][0]["mac"]);

    const auto log = lines(cli.stderrText());
    EXPECT_TRUE(contains(log, "Please cycle the power on your Lanyx devices."));
    EXPECT_EQ(1, std::count(log.begin(), log.end(),
                            unitMac(5) + " unplanned: not in the plan, not answered"));
    for (const std::string &line :
         {unitMac(0) + " Received request from: " + unitMac(0), unitMac(0) + " Finished!",
          unitMac(0) + " Subnet mask: 255.255.255.0", unitMac(1) + " Finished!",
          unitMac(2) + " Starting firmware update...", unitMac(2) + " Transfer complete!",
          unitMac(3) + " Transfer complete!"}) {
        EXPECT_TRUE(contains(log, line)) << line << "\n" << cli.stderrText();
    }
    EXPECT_NE(std::string::npos,
              cli.stderrText().find("Refused the read request of " + unitIp(6) + ":"))
        << cli.stderrText();
    EXPECT_NE(std::string::npos, cli.stderrText().find("not every unit finished within 20 seconds"))
        << cli.stderrText();
}

TEST_F(ServeLab, ParallelOneServesThreeFirmwareUnitsOneAtATime) {
    const std::string fw = patternFile(lab(), "LX-P.prm", 400000);
    const std::string digest = sha256(fw);
    std::string plan = "[\n";
    for (int k = 0; k < 3; ++k) {
        plan += std::string(k ? ",\n" : "") + "{\"mac\": \"" + unitMac(k) + "\", \"ip\": \"" +
                unitIp(k) + "\", \"mask\": \"255.255.255.0\", \"gateway\": \"\"}";
    }
    plan += "\n]\n";
    std::vector<lab::Process> units;
    for (int k = 0; k < 3; ++k) {
        units.push_back(startUnitAt(
            k, {"--expect-sha256", digest, "--interval-ms", "200", "--requests", "150"}));
    }
    // The plan from standard input; --firmware for every row.
    const auto run = lab().run(*m_hub,
                               {kCli, "serve", "--host-address", kHost, "--plan", "-", "--firmware",
                                fw, "--parallel", "1", "--timeout", "60"},
                               70s, plan);
    ASSERT_EQ(0, run.exitCode) << run.out << run.err;
    std::vector<std::pair<long long, long long>> spans;
    for (auto &u : units) {
        EXPECT_EQ(0, u.wait(10s).value_or(-1)) << u.stdoutText();
        const auto f = events(u.stdoutText(), "firmware");
        ASSERT_EQ(1u, f.size()) << u.stdoutText();
        EXPECT_TRUE(f[0]["digestOk"]);
        spans.emplace_back(f[0]["startUs"].get<long long>(), f[0]["endUs"].get<long long>());
    }
    // One at a time: no fetch started before the one before it ended.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        EXPECT_GE(spans[i].first, spans[i - 1].second);
    }
    const auto rows = tableRows(run.out);
    ASSERT_EQ(3u, rows.size()) << run.out;
    for (const auto &[mac, row] : rows) {
        EXPECT_NE(std::string::npos, row.find("firmware sent")) << row;
    }
    // The units that had to wait were told so, once each.
    int waited = 0;
    for (int k = 0; k < 3; ++k) {
        const auto log = lines(run.out);
        const long n = std::count_if(log.begin(), log.end(), [&](const std::string &l) {
            return l.rfind(unitMac(k) + " not answered yet: 1 unit is in progress", 0) == 0;
        });
        EXPECT_LE(n, 1);
        waited += static_cast<int>(n);
    }
    EXPECT_GE(waited, 1) << run.out;
}

// Real clients in a unit's place: Debian's bootpc (with the planned MAC on its interface) gets
// the unit's planned settings and the name of its firmware file, and curl, from the planned
// address, fetches that file with a negotiated block size; the unit ends as firmware sent.
TEST_F(ServeLab, BootpcAndCurlInAUnitsPlaceGetItsSettingsAndFirmware) {
    const std::string bootpc = tool("bootpc");
    const std::string curl = tool("curl");
    if (bootpc.empty() || curl.empty())
        GTEST_SKIP() << "bootpc or curl is not installed (scripts/deps)";
    const std::string fw = patternFile(lab(), "LX-R.prm", 150001);
    const std::string plan = lab().writeFile(
        "plan.json", "[{\"mac\": \"" + unitMac(0) + "\", \"ip\": \"" + unitIp(0) +
                         "\", \"mask\": \"255.255.255.0\", \"gateway\": \"10.200.1.254\", "
                         "\"firmware\": \"" +
                         fw + "\"}]");
    lab::Namespace &unit =
        lab().addBridgeMember(*m_hub, "unit0", "u0", {unitIp(0) + "/24"}, unitMac(0));
    // bootpc sends to 255.255.255.255 by the routing table.
    lab::runTool("ip", {"-n", unit.name(), "route", "add", "default", "dev", "u0"});
    auto cli = startServe({"--plan", plan, "--timeout", "30", "--json"});
    for (int i = 0; i < 1000 && cli.stderrText().find("Tftp Server started.") == std::string::npos;
         ++i) {
        std::this_thread::sleep_for(10ms);
    }
    auto reply =
        lab().run(unit, {bootpc, "--dev", "u0", "--timeoutwait", "10", "--returniffail"}, 20s);
    ASSERT_EQ(0, reply.exitCode) << reply.out << reply.err << cli.stderrText();
    for (const std::string &field :
         {"IPADDR='" + unitIp(0) + "'", "SERVER='" + kHost + "'",
          std::string("NETMASK='255.255.255.0'"), std::string("GATEWAYS='10.200.1.254'"),
          // bootpc shows the reply's file field behind a "0-" of its own.
          std::string("BOOTFILE='0-LX-R.prm'")}) {
        EXPECT_NE(std::string::npos, reply.out.find(field)) << field << "\n" << reply.out;
    }
    const std::string out = lab().directory() + "/fetched.prm";
    auto fetch = lab().run(
        unit, {curl, "-sS", "--tftp-blksize", "1428", "-o", out, "tftp://" + kHost + "/LX-R.prm"},
        20s);
    EXPECT_EQ(0, fetch.exitCode) << fetch.out << fetch.err;
    ASSERT_EQ(0, cli.wait(20s).value_or(-1)) << cli.stdoutText() << cli.stderrText();
    EXPECT_EQ(sha256(fw), sha256(out));
    const auto doc = nlohmann::json::parse(cli.stdoutText(), nullptr, false);
    ASSERT_TRUE(doc.is_object()) << cli.stdoutText();
    EXPECT_EQ("firmware sent", doc["units"][0]["outcome"]) << doc.dump(2);
    EXPECT_TRUE(contains(lines(cli.stderrText()), unitMac(0) + " Transfer complete!"))
        << cli.stderrText();
}

TEST_F(ServeLab, AFailedTransferFailsItsUnitAndTheRun) {
    const std::string fw = patternFile(lab(), "LX-F.prm", 200000);
    const std::string plan = lab().writeFile(
        "plan.csv", "mac,ip,mask,gateway,firmware\n" + unitMac(0) + "," + unitIp(0) + ",,," + fw +
                        "\n" + unitMac(1) + "," + unitIp(1) + ",,,\n");
    auto failing = startUnitAt(0, {"--stop-acking-after", "3", "--observe-ms", "3000"});
    auto store = startUnitAt(1, {});
    // The transfers on the main thread here; the other tests run them on worker threads.
    auto cli = startServe(
        {"--plan", plan, "--timeout", "30", "--tftp-tick-ms", "20", "--tftp-workers", "0"});
    ASSERT_EQ(1, cli.wait(40s).value_or(-1)) << cli.stdoutText() << cli.stderrText();
    const auto rows = tableRows(cli.stdoutText());
    ASSERT_EQ(2u, rows.size()) << cli.stdoutText();
    EXPECT_NE(std::string::npos, rows.at(unitMac(0)).find("failed")) << rows.at(unitMac(0));
    EXPECT_NE(std::string::npos, rows.at(unitMac(0)).find("the transfer failed: Timed-out"));
    EXPECT_NE(std::string::npos, rows.at(unitMac(1)).find("stored")) << rows.at(unitMac(1));
    const auto log = lines(cli.stdoutText());
    EXPECT_TRUE(contains(log, unitMac(0) + " Timed-out")) << cli.stdoutText();
    EXPECT_FALSE(contains(log, unitMac(0) + " Transfer complete!"));
}

// A unit whose transfer stalls and that asks again from another port: the second transfer
// goes on when the first one times out, and the unit ends with its firmware sent.
TEST_F(ServeLab, AUnitThatAsksAgainGoesOnWithItsNewTransfer) {
    if (tool("curl").empty())
        GTEST_SKIP() << "curl is not installed (scripts/deps)";
    const std::string fw = patternFile(lab(), "LX-R.prm", std::size_t{8} << 20);
    const std::string plan =
        lab().writeFile("plan.csv", "mac,ip,mask,gateway,firmware\n" + unitMac(0) + "," +
                                        unitIp(0) + ",,," + fw + "\n");
    auto stalled = startUnitAt(0, {"--stop-acking-after", "3", "--observe-ms", "8000"});
    // The stalled transfer times out 30 ticks (0.3 s) after its last block went out, well
    // before the second one's 16,385 blocks are through.
    auto cli = startServe({"--plan", plan, "--timeout", "40", "--tftp-tick-ms", "10"});
    ASSERT_TRUE(waitForLine(cli, unitMac(0) + " Client: " + unitIp(0), 20s)) << cli.stdoutText();
    const std::string out = lab().directory() + "/again.bin";
    const auto curl = lab().run(*m_units.at(0),
                                {tool("curl"), "-sS", "--tftp-no-options", "--max-time", "30", "-o",
                                 out, "tftp://" + kHost + "/LX-R.prm"},
                                35s);
    EXPECT_EQ(0, curl.exitCode) << curl.err;
    ASSERT_EQ(0, cli.wait(15s).value_or(-1)) << cli.stdoutText() << cli.stderrText();
    EXPECT_TRUE(readFile(out) == readFile(fw));
    const auto log = lines(cli.stdoutText());
    EXPECT_TRUE(contains(log, unitMac(0) + " Timed-out")) << cli.stdoutText();
    EXPECT_TRUE(contains(log, unitMac(0) + " Transfer complete!"));
    const auto rows = tableRows(cli.stdoutText());
    ASSERT_EQ(1u, rows.size()) << cli.stdoutText();
    EXPECT_EQ((std::vector<std::string>{"firmware", "sent"}), cells(rows.at(unitMac(0)), 3, 2));
}

TEST_F(ServeLab, ResetMakesUnitsAskAndARefusedResetFailsItsUnit) {
    auto resettable = startUnitAt(0, {"--reset-server"});
    // Unit 1's namespace exists, but nothing answers on its reset ports.
    auto deaf = startUnitAt(1, {"--requests", "1"});
    for (int i = 0; i < 500 && events(resettable.stdoutText(), "listening").empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const std::string plan =
        lab().writeFile("plan.csv", "mac,ip,mask,gateway\n" + unitMac(0) + "," + unitIp(0) +
                                        ",,\n" + unitMac(1) + "," + unitIp(1) + ",,\n");
    auto cli = startServe({"--plan", plan, "--reset", "--timeout", "30", "--reset-wait-ms", "500"});
    ASSERT_EQ(1, cli.wait(40s).value_or(-1)) << cli.stdoutText() << cli.stderrText();
    const auto resets = events(resettable.stdoutText(), "reset");
    ASSERT_FALSE(resets.empty()) << resettable.stdoutText();
    EXPECT_EQ("reset", resets[0]["result"]);
    const auto rows = tableRows(cli.stdoutText());
    ASSERT_EQ(2u, rows.size()) << cli.stdoutText();
    EXPECT_EQ((std::vector<std::string>{"stored", "accepted"}), cells(rows.at(unitMac(0)), 3, 2));
    EXPECT_EQ((std::vector<std::string>{"failed", "refused", "the", "reset", "was", "not"}),
              cells(rows.at(unitMac(1)), 3, 6));
    const auto log = lines(cli.stdoutText());
    EXPECT_TRUE(contains(log, unitMac(0) + " Starting reset...")) << cli.stdoutText();
    EXPECT_TRUE(contains(log, unitMac(0) + " The unit accepted the reset."));
    EXPECT_TRUE(contains(log, unitMac(1) + " The unit did not accept the reset."));
    EXPECT_FALSE(contains(log, "Please cycle the power on your Lanyx devices."));
}

TEST_F(ServeLab, CtrlCShowsTheOutcomesSoFar) {
    auto unit = startUnitAt(0, {});
    const std::string plan =
        lab().writeFile("plan.csv", "mac,ip,mask,gateway\n" + unitMac(0) + "," + unitIp(0) +
                                        ",,\n" + unitMac(1) + "," + unitIp(1) + ",,\n");
    auto cli = startServe({"--plan", plan});
    ASSERT_TRUE(waitForLine(cli, unitMac(0) + " Finished!", 20s)) << cli.stdoutText();
    ::kill(cli.pid(), SIGINT);
    ASSERT_EQ(3, cli.wait(10s).value_or(-1)) << cli.stdoutText() << cli.stderrText();
    const auto rows = tableRows(cli.stdoutText());
    ASSERT_EQ(2u, rows.size()) << cli.stdoutText();
    EXPECT_EQ((std::vector<std::string>{"stored", "-"}), cells(rows.at(unitMac(0)), 3, 2));
    EXPECT_EQ((std::vector<std::string>{"not", "seen", "-", "no", "BOOTP", "request", "came"}),
              cells(rows.at(unitMac(1)), 3, 7));
    EXPECT_NE(std::string::npos, cli.stderrText().find("stopped before every unit finished"))
        << cli.stderrText();
}

TEST_F(ServeLab, ABadPlanIsRefusedWithEveryBadRowAndNothingSent) {
    auto unit = startUnitAt(0, {"--requests", "8", "--interval-ms", "200"});
    const std::string plan =
        lab().writeFile("plan.csv", "mac,ip,mask,gateway\n" + unitMac(0) + "," + unitIp(0) +
                                        ",,\n" + "02:5C:3A:00:01,10.200.1.120,,\n" + unitMac(2) +
                                        "," + unitIp(0) + ",,10.200.1.300\n");
    auto cli = startServe({"--plan", plan, "--timeout", "5"});
    ASSERT_EQ(2, cli.wait(20s).value_or(-1)) << cli.stdoutText() << cli.stderrText();
    EXPECT_EQ("", cli.stdoutText());
    const auto err = lines(cli.stderrText());
    ASSERT_GE(err.size(), 4u) << cli.stderrText();
    EXPECT_EQ(0u, err[0].rfind("netprep-cli: plan line 3: bad MAC address '02:5C:3A:00:01'", 0));
    EXPECT_EQ(0u, err[1].rfind("netprep-cli: plan line 4: bad gateway '10.200.1.300'", 0));
    EXPECT_EQ("netprep-cli: plan line 4: address 10.200.1.100 is already on line 2", err[2]);
    EXPECT_EQ("netprep-cli: the plan is refused (3 problems); nothing was sent", err.back());
    unit.wait(10s);
    EXPECT_TRUE(events(unit.stdoutText(), "reply").empty()) << unit.stdoutText();
}

}  // namespace
