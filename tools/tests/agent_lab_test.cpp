// corvane-agent end to end in a lab: devsim answers in its namespace, the agent runs in the
// client namespace, and a real Prometheus (Debian's, started here in the same namespace with a
// scrape configuration of this test) scrapes it over the namespace's loopback.
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_probe.h"
#include "lab/gtest.h"
#include "lab/lab.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char *const kPrometheus = "/usr/bin/prometheus";
const char *const kPromtool = "/usr/bin/promtool";
const char *const kGoneMac = "00:80:a3:00:00:05";

std::string agentPath() {
    return agentprobe::agentPath(AGENT_PATH);
}

// The alert rules under test: the tree's, or the installed ones named by CORVANE_RULES_PATH.
std::string rulesPath() {
    const char *other = std::getenv("CORVANE_RULES_PATH");
    return other != nullptr && *other != '\0' ? other : RULES_PATH;
}

// Five devices; one with a name that the exposition format must escape and sanitise.
std::string devicesJson(bool withGone) {
    std::string j = R"([
  {"mac": "00:80:a3:00:00:01", "ip": "10.200.1.51", "name": "line 1", "modelName": "Hublink QX 8",
   "firmware": "6.10.0.2"},
  {"mac": "00:80:a3:00:00:02", "ip": "10.200.1.52",
   "name": "say \"hi\" \\o/\nline two\u001b[2J\u0085end", "modelName": "Hublink Duo",
   "firmware": "6.1"},
  {"mac": "00:80:a3:00:00:03", "ip": "10.200.1.53", "name": "line 3"},
  {"mac": "00:80:a3:00:00:04"})";
    if (withGone) {
        j += R"(,
  {"mac": "00:80:a3:00:00:05", "ip": "10.200.1.55", "name": "goes away"})";
    }
    return j + "]";
}
// The hostile name as Prometheus gives it back: the escapes undone, control characters '?'.
const char *const kHostileName = "say \"hi\" \\o/\nline two?[2J?end";

struct Reply {
    int status = 0;  // 0: no connection
    std::string body;
};

// One GET to 127.0.0.1:port inside the namespace.
Reply get(const lab::Namespace &ns, int port, const std::string &path,
          const httplib::Params &params = {}) {
    lab::InNamespace in(ns);
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(2s);
    c.set_read_timeout(10s);
    const auto res = params.empty() ? c.Get(path) : c.Get(path, params, httplib::Headers{});
    if (!res) {
        return {};
    }
    return {res->status, res->body};
}

using agentprobe::waitFor;

// The value of the sample line that starts with `sample ` ("corvane_devices", or
// "corvane_device_up{mac=\"...\"}"); the soak's and the benchmark's helper.
using agentprobe::sampleValue;

// The result vector of a Prometheus instant query (at `time`, Unix seconds, when given), or null
// when the query failed.
nlohmann::json query(const lab::Namespace &ns, const std::string &promql,
                     std::optional<double> time = std::nullopt) {
    httplib::Params params{{"query", promql}};
    if (time) {
        params.emplace("time", std::to_string(*time));
    }
    const Reply r = get(ns, 9090, "/api/v1/query", params);
    if (r.status != 200) {
        return nullptr;
    }
    const auto j = nlohmann::json::parse(r.body, nullptr, false);
    if (!j.is_object() || j.value("status", "") != "success" || !j.contains("data")) {
        return nullptr;
    }
    return j["data"].value("result", nlohmann::json());
}

class AgentLab : public lab::LabTest {
protected:
    void SetUp() override {
        lab::LabTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_net = std::make_unique<lab::Lab>(lab::Topology::OneAddress);
    }

    lab::Process startAgent(std::vector<std::string> args) {
        args.insert(args.begin(), agentPath());
        lab::SpawnOptions o;
        o.lifetime = 170s;
        return m_net->spawn(m_net->client(), args, o);
    }

    std::unique_ptr<lab::Lab> m_net;
};

TEST_F(AgentLab, PrometheusSeesEveryDeviceAndNoticesOneGone) {
    if (access(kPrometheus, X_OK) != 0 || access(kPromtool, X_OK) != 0) {
        GTEST_SKIP() << "Debian's prometheus is not installed (see .ci/run for an install that "
                        "starts no service)";
    }
    lab::Devsim sim = m_net->startDevsim({"--hostile", "--for", "150000"}, devicesJson(true));
    lab::Process agent = startAgent({"--every", "1", "--quiet", "300", "--wait", "3000"});

    const std::string config = m_net->writeFile("prometheus.yml", R"(global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: corvane
    static_configs:
      - targets: ['127.0.0.1:9362']
)");
    lab::SpawnOptions po;
    po.lifetime = 170s;
    lab::Process prometheus =
        m_net->spawn(m_net->client(),
                     {kPrometheus, "--config.file=" + config,
                      "--storage.tsdb.path=" + m_net->directory() + "/tsdb",
                      "--web.listen-address=127.0.0.1:9090", "--log.level=warn"},
                     po);

    // Prometheus's query API: one corvane_device_info series per simulated device.
    nlohmann::json info;
    ASSERT_TRUE(waitFor(
        [&] {
            info = query(m_net->client(), "corvane_device_info");
            return info.is_array() && info.size() == 5;
        },
        40s))
        << "Prometheus: " << info.dump() << "\n"
        << prometheus.stderrText() << "\nagent: " << agent.stderrText();
    std::set<std::string> macs;
    for (const auto &series : info) {
        const auto &labels = series["metric"];
        const std::string mac = labels.value("mac", "");
        macs.insert(mac);
        EXPECT_EQ(labels.value("job", ""), "corvane");
        EXPECT_EQ(labels.value("interface", ""), "c0");
        if (mac == "00:80:a3:00:00:02") {
            EXPECT_EQ(labels.value("name", ""), kHostileName);
            EXPECT_EQ(labels.value("model", ""), "Hublink Duo");
            EXPECT_EQ(labels.value("firmware", ""), "6.1");
            EXPECT_EQ(labels.value("ip", ""), "10.200.1.52");
        }
        if (mac == "00:80:a3:00:00:04") {
            // The reply carried no address: an empty label, which Prometheus leaves out.
            EXPECT_FALSE(labels.contains("ip")) << labels.dump();
        }
    }
    EXPECT_EQ(macs, (std::set<std::string>{"00:80:a3:00:00:01", "00:80:a3:00:00:02",
                                           "00:80:a3:00:00:03", "00:80:a3:00:00:04", kGoneMac}));

    // The exposition itself: promtool accepts it, and no hostile reply (MACs 02:ba:d0:...)
    // reached a label, although devsim sent them in every round.
    const Reply metrics = get(m_net->client(), 9362, "/metrics");
    ASSERT_EQ(metrics.status, 200);
    const lab::RunResult check =
        m_net->run(m_net->client(), {kPromtool, "check", "metrics"}, 30s, metrics.body);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err << metrics.body;
    EXPECT_EQ(metrics.body.find("ba:d0"), std::string::npos) << metrics.body;
    // The agent's own families reach Prometheus as well.
    for (const char *family : {"corvane_agent_build_info", "process_start_time_seconds",
                               "process_resident_memory_bytes", "process_open_fds"}) {
        const nlohmann::json own = query(m_net->client(), family);
        EXPECT_TRUE(own.is_array() && own.size() == 1) << family << ": " << own.dump();
    }
    EXPECT_GE(sampleValue(metrics.body, "corvane_discovery_replies_total").value_or(0), 5);
    // devsim's hostile set holds six replies per query that claim to be discovery replies but
    // are malformed (libdd rejects them: see EngineDiscovery.HostileRepliesNeverBecomeRecords);
    // each round's query gets them.
    const double rounds = sampleValue(metrics.body, "corvane_discovery_rounds_total").value_or(0);
    const double malformed =
        sampleValue(metrics.body, "corvane_discovery_malformed_replies_total").value_or(-1);
    EXPECT_GE(rounds, 1);
    EXPECT_GE(malformed, 6 * (rounds - 1)) << metrics.body;
    EXPECT_LE(malformed, 6 * rounds) << metrics.body;
    EXPECT_GT(malformed, 0) << metrics.body;
    const auto all = query(m_net->client(), "{job=\"corvane\"}");
    ASSERT_TRUE(all.is_array());
    EXPECT_EQ(all.dump().find("ba:d0"), std::string::npos);

    const Reply devices = get(m_net->client(), 9362, "/devices");
    ASSERT_EQ(devices.status, 200);
    const auto listing = nlohmann::json::parse(devices.body);
    EXPECT_EQ(listing["count"], 5);
    for (const auto &d : listing["devices"]) {
        for (const char *field : {"mac", "ip", "subnetMask", "gateway", "name", "modelName",
                                  "firmwareVersion", "serialPorts", "statusFlags", "localAddress",
                                  "presentMask", "firstSeen", "lastSeen", "up"}) {
            EXPECT_TRUE(d.contains(field)) << field;
        }
        EXPECT_EQ(d["up"], true);
    }
    const Reply health = get(m_net->client(), 9362, "/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body.rfind("ok", 0), 0u) << health.body;

    // The device goes away: devsim starts again without it. The round under way at the stop
    // may still have had its reply; two rounds after that it is down.
    sim.stop();
    EXPECT_EQ(sim.requestCount(0), sim.requestCount(1)) << "the agent sent only device queries";
    const double roundsAtStop =
        sampleValue(get(m_net->client(), 9362, "/metrics").body, "corvane_discovery_rounds_total")
            .value_or(-1);
    lab::Devsim after = m_net->startDevsim({"--for", "150000"}, devicesJson(false));
    const std::string upGone = std::string("corvane_device_up{mac=\"") + kGoneMac + "\"}";
    std::string text;
    ASSERT_TRUE(waitFor(
        [&] {
            text = get(m_net->client(), 9362, "/metrics").body;
            return sampleValue(text, upGone) == 0.0;
        },
        20s))
        << text;
    const double roundsDown = sampleValue(text, "corvane_discovery_rounds_total").value_or(-1);
    EXPECT_LE(roundsDown - roundsAtStop, 3)
        << "down only after " << roundsDown - roundsAtStop << " rounds";
    EXPECT_EQ(sampleValue(text, "corvane_device_up{mac=\"00:80:a3:00:00:01\"}"), 1.0);
    EXPECT_EQ(sampleValue(text, "corvane_devices"), 5.0) << "a device that went away stays known";

    nlohmann::json up;
    ASSERT_TRUE(waitFor(
        [&] {
            up = query(m_net->client(), upGone);
            return up.is_array() && up.size() == 1 && up[0]["value"][1] == "0";
        },
        15s))
        << up.dump();
    const auto upSum = query(m_net->client(), "sum(corvane_device_up)");
    ASSERT_TRUE(upSum.is_array() && upSum.size() == 1);
    EXPECT_EQ(upSum[0]["value"][1], "4");

    EXPECT_EQ(agent.stop(), 0) << agent.stderrText();
    EXPECT_NE(agent.stderrText().find("gone (missed two rounds): " + std::string(kGoneMac)),
              std::string::npos)
        << agent.stderrText();
}

// The shipped alert rules loaded by a real Prometheus that gets the agent's series from two
// sources (the same agent scraped as replica a and b, as a central Prometheus sees an HA pair
// of site servers): every rule evaluates without an error, and once the site goes dark the
// expressions of CorvaneDeviceGone and CorvaneSiteDark, as Prometheus loaded them, give one
// result per device and source and one per source. Those need 5 minutes without a reply; the
// expressions are evaluated at a time 305 s after the last reply, whose look-back window holds
// the samples scraped since (the agent keeps exporting a gone device's last-seen time).
TEST_F(AgentLab, ShippedAlertRulesHoldWithTwoSourcesAndSeeTheSiteGoDark) {
    if (access(kPrometheus, X_OK) != 0) {
        GTEST_SKIP() << "Debian's prometheus is not installed (see .ci/run for an install that "
                        "starts no service)";
    }
    lab::Devsim sim = m_net->startDevsim({"--for", "150000"}, devicesJson(false));
    lab::Process agent = startAgent({"--every", "1", "--quiet", "300", "--wait", "1000"});
    const std::string config = m_net->writeFile("prometheus.yml", R"(global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files:
  - )" + rulesPath() + R"(
scrape_configs:
  - job_name: corvane
    static_configs:
      - targets: ['127.0.0.1:9362']
        labels:
          replica: a
      - targets: ['127.0.0.1:9362']
        labels:
          replica: b
)");
    lab::SpawnOptions po;
    po.lifetime = 170s;
    lab::Process prometheus =
        m_net->spawn(m_net->client(),
                     {kPrometheus, "--config.file=" + config,
                      "--storage.tsdb.path=" + m_net->directory() + "/tsdb",
                      "--web.listen-address=127.0.0.1:9090", "--log.level=warn"},
                     po);
    nlohmann::json info;
    ASSERT_TRUE(waitFor(
        [&] {
            info = query(m_net->client(), "corvane_device_info");
            return info.is_array() && info.size() == 8;
        },
        40s))
        << "Prometheus: " << info.dump() << "\n"
        << prometheus.stderrText() << "\nagent: " << agent.stderrText();

    // The alerting rules as Prometheus loaded them, once each has been evaluated on both
    // sources' series: name -> {health, last error, expression}.
    struct Rule {
        std::string health, error, expr;
    };
    std::map<std::string, Rule> rules;
    const auto readRules = [&] {
        rules.clear();
        const Reply r = get(m_net->client(), 9090, "/api/v1/rules");
        const auto j = nlohmann::json::parse(r.body, nullptr, false);
        if (r.status != 200 || !j.is_object() || !j.contains("data")) {
            return false;
        }
        for (const auto &group : j["data"].value("groups", nlohmann::json::array())) {
            for (const auto &rule : group.value("rules", nlohmann::json::array())) {
                rules[rule.value("name", "")] = {
                    rule.value("health", ""), rule.value("lastError", ""), rule.value("query", "")};
            }
        }
        return true;
    };
    const std::set<std::string> names{"CorvaneDeviceGone", "CorvaneSiteDark",
                                      "CorvaneAgentRoundsFailing", "CorvaneAgentRoundsStalled",
                                      "CorvaneAgentDown"};
    // Two evaluations after the series of both sources were there.
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(readRules());
    for (const auto &name : names) {
        ASSERT_TRUE(rules.count(name)) << name << " not loaded";
        EXPECT_EQ(rules[name].health, "ok") << name << ": " << rules[name].error;
    }

    // The site goes dark: every device stops answering while the agent keeps its rounds.
    sim.stop();
    const std::string allDown = "max(corvane_device_up) == 0";
    nlohmann::json down;
    ASSERT_TRUE(waitFor(
        [&] {
            down = query(m_net->client(), allDown);
            return down.is_array() && down.size() == 1;
        },
        15s))
        << down.dump() << "\nagent: " << agent.stderrText();
    const auto lastSeen = query(m_net->client(), "max(corvane_device_last_seen_timestamp_seconds)");
    ASSERT_TRUE(lastSeen.is_array() && lastSeen.size() == 1) << lastSeen.dump();
    const double lastReply = std::stod(lastSeen[0]["value"][1].get<std::string>());
    // Samples for the look-back window at lastReply + 305 s, which starts 5 s after the reply:
    // rounds that completed without one.
    ASSERT_TRUE(waitFor(
        [&] {
            const auto newest = query(m_net->client(), "min(timestamp(corvane_devices))");
            return newest.is_array() && newest.size() == 1 &&
                   std::stod(newest[0]["value"][1].get<std::string>()) > lastReply + 12;
        },
        30s));
    const double at = lastReply + 305;

    const auto gone = query(m_net->client(), rules["CorvaneDeviceGone"].expr, at);
    ASSERT_TRUE(gone.is_array()) << rules["CorvaneDeviceGone"].expr;
    std::multiset<std::string> goneSources;
    for (const auto &series : gone) {
        const auto &labels = series["metric"];
        goneSources.insert(labels.value("replica", "") + " " + labels.value("mac", ""));
        if (labels.value("mac", "") == "00:80:a3:00:00:01") {
            EXPECT_EQ(labels.value("name", ""), "line 1");
            EXPECT_EQ(labels.value("ip", ""), "10.200.1.51");
            EXPECT_EQ(labels.value("model", ""), "Hublink QX 8");
        }
        EXPECT_GT(std::stod(series["value"][1].get<std::string>()), 300);
    }
    std::multiset<std::string> expected;
    for (const char *replica : {"a", "b"}) {
        for (const char *mac :
             {"00:80:a3:00:00:01", "00:80:a3:00:00:02", "00:80:a3:00:00:03", "00:80:a3:00:00:04"}) {
            expected.insert(std::string(replica) + " " + mac);
        }
    }
    EXPECT_EQ(goneSources, expected) << gone.dump();

    const auto dark = query(m_net->client(), rules["CorvaneSiteDark"].expr, at);
    ASSERT_TRUE(dark.is_array()) << rules["CorvaneSiteDark"].expr;
    std::set<std::string> darkSources;
    for (const auto &series : dark) {
        darkSources.insert(series["metric"].value("replica", ""));
        EXPECT_EQ(series["value"][1], "4") << "the devices the agent knows";
    }
    EXPECT_EQ(darkSources, (std::set<std::string>{"a", "b"})) << dark.dump();
    // Rounds complete: neither rounds alert.
    for (const char *name : {"CorvaneAgentRoundsFailing", "CorvaneAgentRoundsStalled"}) {
        const auto none = query(m_net->client(), rules[name].expr);
        EXPECT_TRUE(none.is_array() && none.empty()) << name << ": " << none.dump();
    }
    ASSERT_TRUE(readRules());
    for (const auto &name : names) {
        EXPECT_EQ(rules[name].health, "ok") << name << ": " << rules[name].error;
    }
    EXPECT_EQ(agent.stop(), 0) << agent.stderrText();
}

// A device that answers 1.5 s late, behind one that answers at once: its reply comes after the
// round has ended (the quiet time after the prompt reply, and the round's limit, are shorter)
// and still reaches the inventory, through the search that stays open between rounds.
TEST_F(AgentLab, ADeviceThatAnswersAfterItsRoundEndedIsListed) {
    lab::Devsim sim = m_net->startDevsim({}, R"([
      {"mac": "00:80:a3:00:00:01", "name": "prompt"},
      {"mac": "00:80:a3:00:00:05", "name": "Shipping scale", "delayMs": 1500}])");
    const lab::RunResult r = m_net->run(m_net->client(),
                                        {agentPath(), "--every", "0.5", "--quiet", "200", "--wait",
                                         "1000", "--rounds", "6", "--listen", "127.0.0.1:9401"},
                                        30s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("first round: 1 devices"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("new: 00:80:a3:00:00:05"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("gone"), std::string::npos) << r.err;
    // One search: every query from the same socket.
    std::set<int> ports;
    for (const std::string &line : sim.logLines()) {
        ports.insert(nlohmann::json::parse(line).value("fromPort", 0));
    }
    EXPECT_EQ(ports.size(), 1u);
    EXPECT_EQ(sim.requestCount(1), 6u) << "one query per round";
}

// curl's body of a GET to 127.0.0.1:port inside the namespace ("" when it failed).
std::string curl(lab::Lab &net, int port, const std::string &path) {
    const lab::RunResult r =
        net.run(net.client(),
                {"/usr/bin/curl", "-sf", "http://127.0.0.1:" + std::to_string(port) + path}, 15s);
    return r.exitCode == 0 ? r.out : std::string();
}

std::string fileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// --state: the agent is stopped, the devices are switched off, the agent starts again and
// still lists every device, down, with the last-seen time of the first run; a device that comes
// back is up with its first-seen time kept. The device state gauges come from the records
// (restored ones too). A damaged file is set aside with one line in the log and the agent
// serves as usual.
TEST_F(AgentLab, TheInventorySurvivesARestartAndADamagedStateFileIsSetAside) {
    const std::string state = m_net->directory() + "/state/inventory.json";
    std::filesystem::create_directories(m_net->directory() + "/state");
    const std::vector<std::string> args = {"--every",  "0.5",           "--quiet", "200",
                                           "--wait",   "1000",          "--state", state,
                                           "--listen", "127.0.0.1:9402"};
    nlohmann::json before;
    {
        lab::Devsim sim = m_net->startDevsim({}, R"([
          {"mac": "00:80:a3:00:00:01", "name": "stays", "dhcp": 1, "ports": 16, "statusFlags": 0},
          {"mac": "00:80:a3:00:00:02", "name": "switched off", "dhcp": 0, "ports": 2,
           "statusFlags": 1}])");
        lab::Process agent = startAgent(args);
        ASSERT_TRUE(waitFor(
            [&] {
                const auto j =
                    nlohmann::json::parse(curl(*m_net, 9402, "/devices"), nullptr, false);
                return j.is_object() && j.value("count", 0) == 2;
            },
            15s))
            << agent.stderrText();
        EXPECT_EQ(agent.stop(), 0);
        before = nlohmann::json::parse(fileText(state), nullptr, false);
        ASSERT_TRUE(before.is_object()) << fileText(state);
        ASSERT_EQ(before["devices"].size(), 2u);
        EXPECT_NE(agent.stderrText().find("no saved inventory in " + state), std::string::npos)
            << agent.stderrText();
    }

    // Nobody answers now.
    std::this_thread::sleep_for(1100ms);  // so a new last-seen time would differ by a second
    {
        lab::Process agent = startAgent(args);
        std::string metrics;
        ASSERT_TRUE(waitFor(
            [&] {
                metrics = curl(*m_net, 9402, "/metrics");
                return sampleValue(metrics, "corvane_discovery_rounds_total").value_or(0) >= 3;
            },
            15s))
            << agent.stderrText();
        EXPECT_NE(agent.stderrText().find("restored 2 devices from " + state), std::string::npos)
            << agent.stderrText();
        EXPECT_EQ(agent.stderrText().find("gone"), std::string::npos) << agent.stderrText();
        for (const auto &d : before["devices"]) {
            const std::string mac = d["mac"];
            const std::string labels = "{mac=\"" + mac + "\"}";
            EXPECT_EQ(sampleValue(metrics, "corvane_device_up" + labels), 0.0) << mac;
            EXPECT_NEAR(
                *sampleValue(metrics, "corvane_device_last_seen_timestamp_seconds" + labels),
                d["lastSeen"].get<double>() / 1000, 0.0011)
                << mac;
        }
        EXPECT_EQ(sampleValue(metrics, "corvane_device_configured{mac=\"00:80:a3:00:00:01\"}"), 1);
        EXPECT_EQ(sampleValue(metrics, "corvane_device_configured{mac=\"00:80:a3:00:00:02\"}"), 0);
        EXPECT_EQ(sampleValue(metrics, "corvane_device_dhcp_enabled{mac=\"00:80:a3:00:00:01\"}"),
                  1);
        EXPECT_EQ(sampleValue(metrics, "corvane_device_dhcp_enabled{mac=\"00:80:a3:00:00:02\"}"),
                  0);
        EXPECT_EQ(sampleValue(metrics, "corvane_device_serial_ports{mac=\"00:80:a3:00:00:01\"}"),
                  16);
        EXPECT_EQ(sampleValue(metrics, "corvane_device_serial_ports{mac=\"00:80:a3:00:00:02\"}"),
                  2);
        const auto listed = nlohmann::json::parse(curl(*m_net, 9402, "/devices"), nullptr, false);
        ASSERT_TRUE(listed.is_object());
        ASSERT_EQ(listed["devices"].size(), 2u);
        EXPECT_EQ(listed["devices"][1]["name"], "switched off");
        EXPECT_EQ(listed["devices"][1]["up"], false);
        const std::string firstSeen = listed["devices"][0]["firstSeen"];

        // One device is switched on again.
        lab::Devsim sim = m_net->startDevsim(
            {}, R"([{"mac": "00:80:a3:00:00:01", "name": "stays", "ports": 16}])");
        ASSERT_TRUE(waitFor(
            [&] {
                metrics = curl(*m_net, 9402, "/metrics");
                return sampleValue(metrics, "corvane_device_up{mac=\"00:80:a3:00:00:01\"}") == 1.0;
            },
            15s))
            << agent.stderrText();
        EXPECT_EQ(sampleValue(metrics, "corvane_device_up{mac=\"00:80:a3:00:00:02\"}"), 0.0);
        const auto again = nlohmann::json::parse(curl(*m_net, 9402, "/devices"), nullptr, false);
        EXPECT_EQ(again["devices"][0]["firstSeen"], firstSeen);
        EXPECT_EQ(agent.stop(), 0);
    }
    EXPECT_NE(fileText(state).find("\"mac\":\"00:80:a3:00:00:02\""), std::string::npos);

    // A damaged file.
    const std::string damaged = "{\"format\":\"corvane-agent inventory\",\"devi";
    std::ofstream(state, std::ios::binary | std::ios::trunc) << damaged;
    lab::Devsim sim = m_net->startDevsim({}, R"([{"mac": "00:80:a3:00:00:07"}])");
    lab::Process agent = startAgent(args);
    ASSERT_TRUE(waitFor(
        [&] {
            return sampleValue(curl(*m_net, 9402, "/metrics"), "corvane_devices").value_or(0) == 1;
        },
        15s))
        << agent.stderrText();
    EXPECT_EQ(agent.stop(), 0);
    const std::string log = agent.stderrText();
    const auto line = log.find("the saved inventory " + state + " is damaged");
    ASSERT_NE(line, std::string::npos) << log;
    std::size_t lines = 0;
    std::istringstream logLines(log);
    for (std::string l; std::getline(logLines, l);) {
        lines += l.find(state) != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(lines, 1u) << "one line: " << log;
    const auto asideAt = log.find("set aside as ", line);
    ASSERT_NE(asideAt, std::string::npos) << log;
    const std::string aside = log.substr(asideAt + 13, log.find(';', asideAt) - asideAt - 13);
    EXPECT_EQ(fileText(aside), damaged) << aside;
    const auto now = nlohmann::json::parse(fileText(state), nullptr, false);
    ASSERT_TRUE(now.is_object());
    ASSERT_EQ(now["devices"].size(), 1u);
    EXPECT_EQ(now["devices"][0]["mac"], "00:80:a3:00:00:07");
}

// /sd lists every device that is up and has an address for Prometheus's HTTP service discovery
// (checked through Prometheus's own target list), and the page at / shows every device, its
// texts escaped, in a headless Chromium whose picture goes into the gallery.
TEST_F(AgentLab, ServiceDiscoveryTargetsAndThePageInChromium) {
    const std::string hostile = R"(<script>alert(1)</script> & \"x\")";
    lab::Devsim sim = m_net->startDevsim({"--for", "150000"}, R"([
  {"mac": "00:80:a3:00:00:01", "ip": "10.200.1.51", "name": "line 1", "modelName": "Hublink QX 8",
   "firmware": "6.10.0.2"},
  {"mac": "00:80:a3:00:00:02", "ip": "10.200.1.52", "name": ")" + hostile +
                                                                  R"(",
   "modelName": "Hublink Duo", "firmware": "6.1"},
  {"mac": "00:80:a3:00:00:03", "ip": "10.200.1.53", "name": "line 3"},
  {"mac": "00:80:a3:00:00:04", "name": "no address"}])");
    lab::Process agent = startAgent({"--every", "1", "--quiet", "300", "--wait", "3000"});
    ASSERT_TRUE(waitFor(
        [&] {
            const Reply d = get(m_net->client(), 9362, "/devices");
            return d.status == 200 && nlohmann::json::parse(d.body)["count"] == 4;
        },
        20s))
        << agent.stderrText();

    const Reply sd = get(m_net->client(), 9362, "/sd");
    ASSERT_EQ(sd.status, 200);
    const auto groups = nlohmann::json::parse(sd.body);
    ASSERT_TRUE(groups.is_array()) << sd.body;
    EXPECT_EQ(groups.size(), 3u) << sd.body;

    if (access(kPrometheus, X_OK) != 0) {
        ADD_FAILURE() << "Debian's prometheus is not installed (scripts/install-test-tools)";
    } else {
        const std::string config = m_net->writeFile("prometheus-sd.yml", R"(global:
  scrape_interval: 1s
scrape_configs:
  - job_name: device-pages
    http_sd_configs:
      - url: http://127.0.0.1:9362/sd
        refresh_interval: 1s
)");
        lab::SpawnOptions po;
        po.lifetime = 120s;
        lab::Process prometheus =
            m_net->spawn(m_net->client(),
                         {kPrometheus, "--config.file=" + config,
                          "--storage.tsdb.path=" + m_net->directory() + "/tsdb-sd",
                          "--web.listen-address=127.0.0.1:9090", "--log.level=warn"},
                         po);
        nlohmann::json active;
        ASSERT_TRUE(waitFor(
            [&] {
                const Reply t = get(m_net->client(), 9090, "/api/v1/targets");
                if (t.status != 200) {
                    return false;
                }
                active = nlohmann::json::parse(t.body)["data"]["activeTargets"];
                return active.size() == 3;
            },
            40s))
            << active.dump() << "\n"
            << prometheus.stderrText();
        std::map<std::string, nlohmann::json> byMac;
        for (const auto &t : active) {
            byMac[t["discoveredLabels"].value("__meta_corvane_mac", "")] = t["discoveredLabels"];
        }
        ASSERT_EQ(byMac.size(), 3u) << active.dump();
        EXPECT_EQ(byMac["00:80:a3:00:00:01"].value("__address__", ""), "10.200.1.51");
        EXPECT_EQ(byMac["00:80:a3:00:00:01"].value("__meta_corvane_model", ""), "Hublink QX 8");
        EXPECT_EQ(byMac["00:80:a3:00:00:01"].value("__meta_corvane_firmware", ""), "6.10.0.2");
        EXPECT_EQ(byMac["00:80:a3:00:00:02"].value("__meta_corvane_name", ""),
                  R"(<script>alert(1)</script> & "x")");
        EXPECT_EQ(byMac["00:80:a3:00:00:03"].value("__address__", ""), "10.200.1.53");
        EXPECT_EQ(byMac.count("00:80:a3:00:00:04"), 0u) << "no address, no target";
    }

    const Reply page = get(m_net->client(), 9362, "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find("<script>alert"), std::string::npos) << "device text escaped";
    EXPECT_NE(page.body.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;x&quot;"),
              std::string::npos)
        << page.body;

    const char *const chromium = "/usr/bin/chromium";
    if (access(chromium, X_OK) != 0) {
        GTEST_SKIP() << "Debian's chromium is not installed (scripts/install-test-tools)";
    }
    std::vector<std::string> args{chromium,
                                  "--headless",
                                  "--disable-gpu",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + m_net->directory() + "/chromium-dom"};
    if (geteuid() == 0) {
        args.push_back("--no-sandbox");
    }
    std::vector<std::string> dump = args;
    dump.push_back("--dump-dom");
    dump.push_back("http://127.0.0.1:9362/");
    const lab::RunResult dom = m_net->run(m_net->client(), dump, 60s);
    ASSERT_EQ(dom.exitCode, 0) << dom.err;
    // The DOM after the script ran: one row per device, sort buttons in the headers.
    std::size_t rows = 0;
    for (std::size_t at = dom.out.find("<td>00:80:a3:00:00:0"); at != std::string::npos;
         at = dom.out.find("<td>00:80:a3:00:00:0", at + 1)) {
        ++rows;
    }
    EXPECT_EQ(rows, 4u) << dom.out;
    EXPECT_NE(dom.out.find("<th scope=\"col\"><button type=\"button\">Name</button></th>"),
              std::string::npos)
        << dom.out;
    EXPECT_EQ(dom.out.find("<script>alert"), std::string::npos) << dom.out;

    std::vector<std::string> shot = args;
    shot[7] = "--user-data-dir=" + m_net->directory() + "/chromium-shot";
    const std::string picture = std::string(AGENT_GALLERY_DIR) + "/corvane_agent_page.png";
    std::filesystem::create_directories(AGENT_GALLERY_DIR);
    shot.push_back("--window-size=1200,480");
    shot.push_back("--screenshot=" + picture);
    shot.push_back("http://127.0.0.1:9362/");
    const lab::RunResult taken = m_net->run(m_net->client(), shot, 60s);
    EXPECT_EQ(taken.exitCode, 0) << taken.err;
    EXPECT_TRUE(std::filesystem::exists(picture)) << taken.err;
    std::printf("gallery: %s\n", picture.c_str());
}

// --interface: the query goes out through the named interface only (devsim hears nothing on
// the other link), the round figures carry that interface, and a name this computer does not
// have is a usage error.
TEST_F(AgentLab, SearchesOnlyTheNamedInterface) {
    m_net = std::make_unique<lab::Lab>(lab::Topology::TwoLinks);
    lab::Devsim sim = m_net->startDevsim({}, R"([
  {"mac": "00:80:a3:00:00:01", "ip": "10.200.1.51", "name": "left", "interfaces": ["s0"]},
  {"mac": "00:80:a3:00:00:02", "ip": "10.200.2.52", "name": "right", "interfaces": ["s1"]}])");
    lab::Process agent =
        startAgent({"--every", "0.5", "--quiet", "200", "--wait", "1000", "--interface", "c1"});
    Reply metrics;
    ASSERT_TRUE(waitFor(
        [&] {
            metrics = get(m_net->client(), 9362, "/metrics");
            return sampleValue(metrics.body, "corvane_discovery_rounds_total").value_or(0) >= 2;
        },
        20s))
        << agent.stderrText();
    EXPECT_EQ(sampleValue(metrics.body, "corvane_devices"), 1) << metrics.body;
    EXPECT_EQ(sampleValue(metrics.body, "corvane_discovery_interface_devices{interface=\"c1\"}"), 1)
        << metrics.body;
    EXPECT_GE(sampleValue(metrics.body, "corvane_discovery_interface_replies{interface=\"c1\"}")
                  .value_or(0),
              1)
        << metrics.body;
    EXPECT_EQ(metrics.body.find("interface=\"c0\""), std::string::npos) << metrics.body;
    EXPECT_NE(metrics.body.find("name=\"right\""), std::string::npos);
    const std::vector<std::string> heard = sim.logLines();
    ASSERT_FALSE(heard.empty());
    for (const std::string &line : heard) {
        const auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j.value("interface", ""), "s1") << line;
        EXPECT_EQ(j.value("from", ""), "10.200.2.1") << line;
    }
    EXPECT_EQ(agent.stop(), 0);

    const lab::RunResult unknown =
        m_net->run(m_net->client(), {agentPath(), "--interface", "nosuch0"}, 10s);
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("bad --interface 'nosuch0'"), std::string::npos) << unknown.err;
}

TEST_F(AgentLab, StopsOnSigtermAndSaysWhenItCannotListen) {
    lab::Devsim sim = m_net->startDevsim({"--count", "3"});
    lab::Process agent = startAgent({"--every", "0.5", "--quiet", "200"});
    ASSERT_TRUE(waitFor([&] { return get(m_net->client(), 9362, "/healthz").status == 200; }, 10s))
        << agent.stderrText();

    // A second agent on the same port says so and ends with 1.
    const lab::RunResult second = m_net->run(m_net->client(), {agentPath()}, 10s);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:9362"), std::string::npos) << second.err;

    // Read-only: the server has no handler for anything but GET.
    {
        lab::InNamespace in(m_net->client());
        httplib::Client c("127.0.0.1", 9362);
        const auto post = c.Post("/metrics", "x", "text/plain");
        ASSERT_TRUE(post);
        EXPECT_GE(post->status, 400);
    }
    EXPECT_EQ(get(m_net->client(), 9362, "/nothing").status, 404);

    EXPECT_EQ(agent.stop(), 0);
    EXPECT_NE(agent.stderrText().find("corvane-agent: stopped"), std::string::npos)
        << agent.stderrText();

    // --rounds ends the agent by itself.
    const lab::RunResult counted = m_net->run(m_net->client(),
                                              {agentPath(), "--every", "0.2", "--quiet", "100",
                                               "--rounds", "3", "--listen", "127.0.0.1:9400"},
                                              20s);
    EXPECT_EQ(counted.exitCode, 0) << counted.err;
    EXPECT_NE(counted.err.find("first round: 3 devices"), std::string::npos) << counted.err;
    EXPECT_EQ(sim.requestCount(0), sim.requestCount(1)) << "only device queries were sent";
}

}  // namespace
