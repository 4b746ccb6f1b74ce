// ddtool apply end to end: plans run in the lab's client namespace against devsim, whose request
// log shows what reached the devices.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/gtest.h"
#include "lab/lab.h"

namespace {

using namespace std::chrono_literals;

constexpr int kSetStatic = 3, kReboot = 5, kSetDhcp = 7;

// alpha: default password; beta: password "secret"; gamma refuses every command; delta holds
// 10.200.1.77 and is in no plan.
const char *const kDevices = R"([
  {"mac": "00:80:a3:00:00:01", "ip": "10.200.1.50", "mask": "255.255.255.0",
   "gateway": "10.200.1.254", "dhcp": 0, "name": "alpha", "rebootDowntimeMs": 0},
  {"mac": "00:80:a3:00:00:02", "ip": "10.200.1.51", "mask": "255.255.255.0",
   "gateway": "10.200.1.254", "dhcp": 0, "name": "beta", "password": "secret",
   "refusal": {"status": 3, "code": 12, "text": "Wrong password"}},
  {"mac": "00:80:a3:00:00:03", "ip": "10.200.1.52", "mask": "255.255.255.0",
   "gateway": "10.200.1.254", "dhcp": 0, "name": "gamma", "refuseAlways": true,
   "refusal": {"status": 4, "code": 13, "text": "Locked"}},
  {"mac": "00:80:a3:00:00:04", "ip": "10.200.1.77", "mask": "255.255.255.0",
   "gateway": "10.200.1.254", "dhcp": 1, "name": "delta"}])";

class DdtoolApplyLab : public lab::LabTest {
protected:
    void SetUp() override {
        lab::LabTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_net = std::make_unique<lab::Lab>(lab::Topology::OneAddress);
    }

    lab::RunResult apply(std::vector<std::string> args, const std::string &stdinText = {},
                         std::chrono::milliseconds timeout = 60000ms) {
        args.insert(args.begin(), DDTOOL_PATH);
        return m_net->run(m_net->client(), args, timeout, stdinText);
    }

    // The commands devsim received (anything but a discovery or device query).
    static std::vector<nlohmann::json> commands(const lab::Devsim &sim) {
        std::vector<nlohmann::json> out;
        for (const std::string &line : sim.logLines()) {
            const auto j = nlohmann::json::parse(line);
            if (j.value("type", 0) != 1) {
                out.push_back(j);
            }
        }
        return out;
    }

    std::unique_ptr<lab::Lab> m_net;
};

// Each rule refuses the plan before any command goes out, and every bad row is named by line.
TEST_F(DdtoolApplyLab, RefusesABadPlanNamingEveryBadRow) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    const std::string header = "mac,mode,ip,mask,gateway\n";
    const std::string good = "00:80:a3:00:00:01,static,10.200.1.60,255.255.255.0,10.200.1.254\n";
    const struct {
        std::string plan;
        std::vector<std::string> shows;
    } cases[] = {
        {header + good + "00:80:a3:00:00:2,dhcp,,,\n",
         {"plan line 3: bad MAC address '00:80:a3:00:00:2'"}},
        {header + "00:80:a3:00:00:01,static,10.200.1.060,255.255.255.0,10.200.1.254\n",
         {"plan line 2: bad IP address '10.200.1.060'"}},
        {header + "00:80:a3:00:00:01,static,224.0.0.5,255.255.255.0,0.0.0.0\n", {"plan line 2: "}},
        {header + "00:80:a3:00:00:01,static,10.200.1.60,255.255.255.0,10.9.9.1\n",
         {"plan line 2: "}},
        {header + "00:80:a3:00:00:01,static,10.200.1.255,255.255.255.0,0.0.0.0\n",
         {"plan line 2: "}},
        {header + good + "00:80:A3:00:00:01,dhcp,,,\n",
         {"plan line 3: MAC 00:80:a3:00:00:01 is already on line 2"}},
        {header + good + "00:80:a3:00:00:02,static,10.200.1.60,255.255.255.0,10.200.1.254\n",
         {"plan line 3: address 10.200.1.60 is already on line 2"}},
        {header + "00:80:a3:00:00:01,static,10.200.1.77,255.255.255.0,10.200.1.254\n",
         {"plan line 2: address 10.200.1.77 is held by device 00:80:a3:00:00:04"}},
        {header + "00:80:a3:00:00:01,bootp,,,\n00:80:a3:00:00:02,dhcp,10.200.1.9,,\n",
         {"plan line 2: mode is dhcp or static", "plan line 3: a dhcp row takes no ip"}},
        {header + "\n" + good + "ff:ff:ff:ff:ff:ff,dhcp,,,\n00:80:a3:00:00:05,dhcp,,\n",
         {"plan line 4: ff:ff:ff:ff:ff:ff names every device",
          "plan line 5: 4 fields where the header has 5"}},
        {"[\n  {\"mac\": \"00:80:a3:00:00:01\", \"mode\": \"dhcp\"},\n"
         "  {\"mac\": \"00:80:a3:00:00:02\",\n   \"mode\": \"static\", \"ip\": \"10.200.1.0\",\n"
         "   \"mask\": \"255.255.255.0\", \"gateway\": \"0.0.0.0\"},\n"
         "  {\"mac\": \"00:80:a3:00:00:03\", \"mode\": \"dhcp\", \"vlan\": \"4\"}\n]\n",
         {"plan line 3: ", "plan line 6: unknown field 'vlan'"}},
    };
    for (const auto &c : cases) {
        const std::string path = m_net->writeFile("bad.plan", c.plan);
        const auto r = apply({"apply", "--quiet", "300", path});
        EXPECT_EQ(r.exitCode, 2) << c.plan << r.out << r.err;
        for (const std::string &text : c.shows) {
            EXPECT_NE(r.err.find(text), std::string::npos) << c.plan << r.err;
        }
        const std::size_t named =
            static_cast<std::size_t>(std::count(r.err.begin(), r.err.end(), '\n') - 1);
        EXPECT_EQ(named, c.shows.size()) << c.plan << r.err;  // the refused rows, and no more
        EXPECT_NE(r.err.find("the plan is refused"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(commands(sim).empty()) << "a refused plan sent a command";
}

TEST_F(DdtoolApplyLab, DryRunShowsCurrentAndPlannedAndSendsNoCommand) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    const std::string plan =
        "mac,mode,ip,mask,gateway\n"
        "00:80:a3:00:00:01,static,10.200.1.60,255.255.255.0,10.200.1.254\n"
        "00:80:a3:00:00:02,static,10.200.1.51,255.255.255.0,10.200.1.254\n"
        "00:80:a3:00:00:09,dhcp,,,\n";
    const auto r = apply({"apply", "--dry-run", "--quiet", "300", "-"}, plan);
    EXPECT_EQ(r.exitCode, 3) << r.err;  // a row's device was not found
    EXPECT_NE(r.out.find("would change  static 10.200.1.50 255.255.255.0 10.200.1.254  "
                         "static 10.200.1.60 255.255.255.0 10.200.1.254"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("00:80:a3:00:00:02  unchanged"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("00:80:a3:00:00:09  not found"), std::string::npos) << r.out;
    EXPECT_TRUE(commands(sim).empty()) << "--dry-run sent a command";
    EXPECT_GE(sim.requestCount(1), 1u);
}

TEST_F(DdtoolApplyLab, ReportsEachRowsOutcomeAndTheExitCode) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    // beta takes its own password after refusing the default one; gamma refuses both.
    const std::string plan =
        "mac,mode,ip,mask,gateway,password\n"
        "00:80:a3:00:00:01,static,10.200.1.60,255.255.255.0,10.200.1.254,\n"
        "00:80:a3:00:00:02,dhcp,,,,secret\n"
        "00:80:a3:00:00:03,dhcp,,,,\"se,cret\"\n"
        "00:80:a3:00:00:04,dhcp,,,,\n"
        "00:80:a3:00:00:09,dhcp,,,,\n";
    const std::string path = m_net->writeFile("mixed.csv", plan);
    const auto r = apply({"--json", "apply", "--quiet", "300", path});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 5u);
    const char *expected[] = {"changed", "changed", "refused", "unchanged", "not found"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(j[i]["line"], static_cast<int>(i) + 2);
        EXPECT_EQ(j[i]["outcome"], expected[i]) << j[i].dump();
    }
    EXPECT_EQ(j[2]["code"], 13);
    EXPECT_EQ(j[2]["text"], "Locked");
    EXPECT_EQ(j[0]["planned"]["ip"], "10.200.1.60");

    // What devsim received: alpha one set-static with the planned values, beta the default
    // password, refused, then its own; gamma twice; nothing to delta or the missing device.
    int alpha = 0, beta = 0, gamma = 0;
    for (const auto &c : commands(sim)) {
        const std::string mac = c.value("mac", "");
        if (mac == "00:80:a3:00:00:01") {
            ++alpha;
            EXPECT_EQ(c["type"], kSetStatic);
            EXPECT_EQ(c["ip"], "10.200.1.60");
        } else if (mac == "00:80:a3:00:00:02") {
            EXPECT_EQ(c["type"], kSetDhcp);
            EXPECT_EQ(c["passwordOk"], beta++ == 1) << c.dump();
        } else if (mac == "00:80:a3:00:00:03") {
            ++gamma;
        } else {
            ADD_FAILURE() << "a command to " << mac;
        }
    }
    EXPECT_EQ(alpha, 1);
    EXPECT_EQ(beta, 2);
    EXPECT_EQ(gamma, 2);

    // A second run finds the changes made: every found row unchanged, the missing one gives 3;
    // without it, 0.
    const auto again = apply({"apply", "--quiet", "300", path});
    EXPECT_EQ(again.exitCode, 1) << again.out;  // gamma still refuses
    const std::string done =
        "mac,mode,ip,mask,gateway\n"
        "00:80:a3:00:00:01,static,10.200.1.60,255.255.255.0,10.200.1.254\n"
        "00:80:a3:00:00:02,dhcp,,,\n";
    EXPECT_EQ(apply({"apply", "--quiet", "300", "-"}, done).exitCode, 0);
    EXPECT_EQ(
        apply({"apply", "--quiet", "300", "-"}, done + "00:80:a3:00:00:09,dhcp,,,\n").exitCode, 3);
}

// The device answers again only after its downtime: the wait (devscout's, 250 ms pace) sees it.
TEST_F(DdtoolApplyLab, RebootWaitsForTheDeviceToAnswerAgain) {
    lab::Devsim sim = m_net->startDevsim({}, R"([
      {"mac": "00:80:a3:00:00:01", "ip": "10.200.1.50", "mask": "255.255.255.0",
       "gateway": "10.200.1.254", "dhcp": 0, "rebootDowntimeMs": 2500}])");
    const auto start = std::chrono::steady_clock::now();
    const auto r = apply({"apply", "--reboot", "--quiet", "300", "-"},
                         "mac,mode,ip,mask,gateway\n00:80:a3:00:00:01,dhcp,,,\n");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("changed and back"), std::string::npos) << r.out;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2500ms);
    const auto cs = commands(sim);
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0]["type"], kSetDhcp);
    EXPECT_EQ(cs[1]["type"], kReboot);
    // Queries at the pace during the downtime, after the reboot.
    EXPECT_GE(sim.requestCount(1), 1u + 5u);
}

// With --parallel 3 and devices that take 400 ms per answer, no four commands overlap.
TEST_F(DdtoolApplyLab, SendsToAtMostParallelDevicesAtOnce) {
    lab::Devsim sim = m_net->startDevsim({"--count", "9", "--delay", "400"});
    std::string plan = "mac,mode,ip,mask,gateway\n";
    for (int i = 1; i <= 9; ++i) {
        plan += "02:43:56:00:00:0" + std::to_string(i) + ",dhcp,,,\n";
    }
    const auto r = apply({"apply", "--parallel", "3", "--quiet", "300", "-"}, plan);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<double> at;
    for (const auto &c : commands(sim)) {
        at.push_back(c["ms"].get<double>());
    }
    ASSERT_EQ(at.size(), 9u);
    std::sort(at.begin(), at.end());
    EXPECT_LT(at[2] - at[0], 200) << "three did not go at once";
    for (std::size_t i = 0; i + 3 < at.size(); ++i) {
        EXPECT_GE(at[i + 3] - at[i], 350) << "a fourth command went while three were open";
    }
}

// Ctrl-C ends the commands in flight and prints the outcomes so far.
TEST_F(DdtoolApplyLab, CtrlCPrintsTheOutcomesSoFar) {
    lab::Devsim sim = m_net->startDevsim({"--count", "3", "--delay", "1500"});
    const std::string path = m_net->writeFile("plan.csv",
                                              "mac,mode,ip,mask,gateway\n"
                                              "02:43:56:00:00:01,dhcp,,,\n"
                                              "02:43:56:00:00:02,dhcp,,,\n"
                                              "02:43:56:00:00:03,dhcp,,,\n");
    lab::Process p = m_net->spawn(m_net->client(), {DDTOOL_PATH, "--json", "apply", "--parallel",
                                                    "1", "--quiet", "300", path});
    ASSERT_EQ(sim.waitForRequests(2, kSetDhcp, 20000ms), 2u) << p.stderrText();
    kill(p.pid(), SIGINT);
    const auto status = p.wait(3s);
    ASSERT_TRUE(status) << "apply did not end on SIGINT";
    EXPECT_EQ(*status, 130) << p.stderrText();
    const auto j = nlohmann::json::parse(p.stdoutText());
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0]["outcome"], "changed");
    EXPECT_EQ(j[1]["outcome"], "not done");
    EXPECT_EQ(j[2]["outcome"], "not done");
    EXPECT_NE(p.stderrText().find("interrupted"), std::string::npos);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(sim.requestCount(kSetDhcp), 2u) << "a command went out after Ctrl-C";
}

}  // namespace
