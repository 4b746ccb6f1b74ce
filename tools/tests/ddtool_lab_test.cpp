// ddtool end to end: the program runs in the lab's client namespace against devsim.
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/gtest.h"
#include "lab/lab.h"

namespace {

using namespace std::chrono_literals;

const char *const kAlpha = "00:80:a3:00:00:01";

// Two devices; alpha takes the build's default password and refuses others with 3/12.
const char *const kDevices = R"([
  {"mac": "00:80:a3:00:00:01", "ip": "10.200.1.50", "mask": "255.255.255.0",
   "gateway": "10.200.1.254", "name": "alpha", "modelName": "Hublink QX 8", "firmware": "6.1",
   "refusal": {"status": 3, "code": 12, "text": "Wrong password"}, "values": [5, 6, 7],
   "rebootDowntimeMs": 0, "answerTwice": true},
  {"mac": "00:80:a3:00:00:02", "name": "beta"}])";

class DdtoolLab : public lab::LabTest {
protected:
    void SetUp() override {
        lab::LabTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_net = std::make_unique<lab::Lab>(lab::Topology::OneAddress);
    }

    lab::RunResult ddtool(std::vector<std::string> args,
                          std::chrono::milliseconds timeout = 20000ms) {
        args.insert(args.begin(), DDTOOL_PATH);
        lab::RunResult r = m_net->run(m_net->client(), args, timeout);
        m_outputs += r.out + r.err;
        return r;
    }

    void TearDown() override {
        // Whatever ran, the password never showed.
        EXPECT_EQ(m_outputs.find(CORVANE_DEFAULT_PASSWORD), std::string::npos) << m_outputs;
        EXPECT_EQ(m_outputs.find("not-the-password"), std::string::npos) << m_outputs;
    }

    std::unique_ptr<lab::Lab> m_net;
    std::string m_outputs;
};

TEST_F(DdtoolLab, DiscoversAsTableAndJson) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    const auto table = ddtool({"discover", "--quiet", "300", "--max", "5000"});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    EXPECT_EQ(table.out.rfind("MAC ADDRESS", 0), 0u) << table.out;
    EXPECT_NE(table.out.find("00:80:a3:00:00:01  10.200.1.50  alpha"), std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("beta"), std::string::npos) << table.out;

    const auto json = ddtool({"--json", "discover", "--quiet", "300", "--max", "5000"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["count"], 2);  // alpha answered twice; one record per device
    ASSERT_EQ(j["devices"].size(), 2u);
    for (const auto &d : j["devices"]) {
        EXPECT_EQ(d["localAddress"], "10.200.1.1");
    }
    EXPECT_EQ(sim.requestCount(1), 2u);
}

TEST_F(DdtoolLab, WatchPrintsEachDeviceOnce) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    const auto r = ddtool({"--json", "watch", "--for", "1000"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> macs;
    std::size_t start = 0;
    for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
        macs.push_back(nlohmann::json::parse(r.out.substr(start, nl - start))["mac"]);
    }
    std::sort(macs.begin(), macs.end());
    EXPECT_EQ(macs, (std::vector<std::string>{"00:80:a3:00:00:01", "00:80:a3:00:00:02"}));
}

TEST_F(DdtoolLab, RunsEachCommandAgainstTheDevice) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    const std::string wrongPassword = m_net->writeFile("pw.txt", "not-the-password\n");
    const struct {
        std::vector<std::string> args;
        int exit;
        const char *shows;  // in stdout + stderr
        int type;           // request type devsim must have logged
        const char *field;  // ... with this log field
        nlohmann::json value;
    } cases[] = {
        {{"query", kAlpha}, 0, "Name:          alpha", 1, "mac", kAlpha},
        {{"values", kAlpha}, 0, "2      7", 11, "mac", kAlpha},
        {{"--password-file", wrongPassword, "reboot", kAlpha},
         1,
         "refused by the device (status 3, error 12: Wrong password)",
         5,
         "refused",
         true},
        {{"set-static", kAlpha, "10.200.1.60", "255.255.255.0", "10.200.1.254"},
         0,
         "set-static 00:80:a3:00:00:01: done",
         3,
         "ip",
         "10.200.1.60"},
        {{"set-dhcp", kAlpha, "on"}, 0, "done", 7, "dhcp", 1},
        {{"send-config", kAlpha, "--ext2", "4660", "--ext5", "abcd"},
         0,
         "done",
         9,
         "settings",
         nlohmann::json::array({225, 229})},
        {{"reboot", kAlpha}, 0, "reboot 00:80:a3:00:00:01: done", 5, "passwordOk", true},
    };
    for (const auto &c : cases) {
        const std::size_t before = sim.requestCount(c.type);
        const auto r = ddtool(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << c.args[0] << ": " << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.shows), std::string::npos)
            << c.args[0] << ": " << r.out << r.err;
        // One address: the command goes out once, without a device query first.
        ASSERT_EQ(sim.waitForRequests(before + 1, c.type, 2s), before + 1) << c.args[0];
        const auto lines = sim.logLines();
        const auto last = nlohmann::json::parse(lines.back());
        EXPECT_EQ(last["type"], c.type);
        EXPECT_EQ(last[c.field], c.value) << c.args[0] << ": " << lines.back();
    }
    EXPECT_EQ(sim.requestCount(0), std::size(cases));

    const auto json =
        ddtool({"--json", "--password-file", wrongPassword, "set-dhcp", kAlpha, "off"});
    EXPECT_EQ(json.exitCode, 1);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["result"], "refused");
    EXPECT_EQ(j["status"], 3);
    EXPECT_EQ(j["code"], 12);
    EXPECT_EQ(j["message"], "Wrong password");
}

TEST_F(DdtoolLab, ReportsNoDeviceAndNoReply) {
    const auto none = ddtool({"discover", "--quiet", "200", "--max", "600"});
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_NE(none.err.find("no device found"), std::string::npos);

    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    // Nobody has this MAC: the query waits out the 7.5 s reply wait.
    const auto absent = ddtool({"query", "00:80:a3:99:99:99"});
    EXPECT_EQ(absent.exitCode, 3);
    EXPECT_NE(absent.err.find("no reply"), std::string::npos);
}

TEST_F(DdtoolLab, RefusesBadUsageWithoutSending) {
    lab::Devsim sim = m_net->startDevsim({}, kDevices);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"reboot"},
        {"reboot", "ff:ff:ff:ff:ff:ff"},
        {"reboot", kAlpha, "--password", "x"},
        {"query", "00:80:a3:00:00"},
        {"set-static", kAlpha, "10.200.1.060", "255.255.255.0", "10.200.1.254"},
        {"set-static", kAlpha, "10.200.1.60", "255.255.255", "10.200.1.254"},
        {"set-static", kAlpha, "10.200.1.60", "255.255.255.0"},
        {"set-dhcp", kAlpha, "maybe"},
        {"send-config", kAlpha},
        {"send-config", kAlpha, "--ext1", "0g"},
        {"send-config", kAlpha, "--ext2", "65536"},
        {"discover", "--quiet", "0"},
        {"--password-file", "/nonexistent", "reboot", kAlpha},
        {"--password-file", "/dev/null", "--ask-password", "reboot", kAlpha},
        // The lab runs it without a controlling terminal, so there is nobody to ask.
        {"--ask-password", "reboot", kAlpha},
    };
    for (const auto &args : cases) {
        const auto r = ddtool(args);
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "(none)" : args[0]) << ": " << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(sim.requestCount(0), 0u);

    const auto version = ddtool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("ddtool ", 0), 0u);
    const auto help = ddtool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("set-static"), std::string::npos);
}

}  // namespace
