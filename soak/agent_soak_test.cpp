// corvane-agent for 1,000 rounds at a shortened pace (about 5 minutes) against devsim --hostile
// with 2,000 good devices on two links, /metrics and /devices fetched meanwhile: every sample lists
// every good device up, on the same interface, no hostile reply in it; the agent's memory stays
// flat; it ends cleanly on SIGTERM (under the sanitizer build also without a leak report).
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "agent_probe.h"
#include "lab/gtest.h"
#include "lab/lab.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kGoodDevices = 2000;
constexpr double kRounds = 1000;

int countOf(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) {
        ++n;
    }
    return n;
}

// Samples of the family `name` (lines "name{...} value") whose value is `value`.
int samplesWithValue(const std::string &text, const std::string &name, const std::string &value) {
    int n = 0;
    const std::string start = "\n" + name + "{";
    const std::string end = "} " + value + "\n";
    for (std::size_t at = 0; (at = text.find(start, at)) != std::string::npos; ++at) {
        const std::size_t eol = text.find('\n', at + 1);
        const std::size_t close = text.find(end, at + 1);
        if (close != std::string::npos && close + end.size() - 1 == eol) {
            ++n;
        }
    }
    return n;
}

class AgentSoak : public lab::LabTest {};

TEST_F(AgentSoak, ThousandRoundsKeepEveryDeviceAndFlatMemory) {
    lab::Lab net(lab::Topology::TwoLinks);
    lab::Devsim sim =
        net.startDevsim({"--count", std::to_string(kGoodDevices), "--hostile", "--for", "600000"});
    lab::SpawnOptions o;
    o.lifetime = 590s;
    // A small allocator quarantine under the address sanitizer, so that its memory does not
    // hide (or fake) a trend of the agent's own.
    lab::Process agent =
        net.spawn(net.client(),
                  {"/usr/bin/env", "ASAN_OPTIONS=quarantine_size_mb=8:detect_leaks=1", AGENT_PATH,
                   "--every", "0.05", "--quiet", "30", "--wait", "5000"},
                  o);

    for (int i = 0; i < 50 && agentprobe::get(net.client(), 9362, "/healthz").status != 200; ++i) {
        std::this_thread::sleep_for(100ms);
    }

    // The resident size swings with the phase of a round (its records, the new text), so each
    // window keeps its highest sample: rounds 250-499 against rounds 750-1000.
    long rssEarly = 0;
    long rssLate = 0;
    double rounds = 0;
    int samples = 0;
    // A round takes about a quarter of a second: the replies, the quiet time, and up to the
    // library's 200 ms poll interval until its receive thread has ended.
    const auto end = Clock::now() + 540s;
    while (rounds < kRounds) {
        ASSERT_LT(Clock::now(), end) << "only " << rounds << " rounds\n" << agent.stderrText();
        const auto r = agentprobe::get(net.client(), 9362, "/metrics", samples % 2 == 0);
        ASSERT_EQ(r.status, 200) << agent.stderrText();
        rounds = agentprobe::sampleValue(r.body, "corvane_discovery_rounds_total").value_or(0);
        if (rounds >= 2) {
            ++samples;
            EXPECT_EQ(agentprobe::sampleValue(r.body, "corvane_devices"), kGoodDevices)
                << "round " << rounds;
            EXPECT_EQ(samplesWithValue(r.body, "corvane_device_info", "1"), kGoodDevices)
                << "round " << rounds;
            EXPECT_EQ(samplesWithValue(r.body, "corvane_device_up", "1"), kGoodDevices)
                << "round " << rounds;
            // Devices answer on both links; each keeps the interface of the lower address.
            EXPECT_EQ(countOf(r.body, ",interface=\"c0\""), kGoodDevices) << "round " << rounds;
            // ... and every one answered on each link in the round.
            EXPECT_EQ(agentprobe::sampleValue(
                          r.body, "corvane_discovery_interface_devices{interface=\"c1\"}"),
                      kGoodDevices)
                << "round " << rounds;
            EXPECT_EQ(r.body.find("ba:d0"), std::string::npos);
        }
        const long rss = agentprobe::statusKb(agent.pid(), "VmRSS");
        if (rounds >= kRounds / 4 && rounds < kRounds / 2) {
            rssEarly = std::max(rssEarly, rss);
        } else if (rounds >= kRounds * 3 / 4) {
            rssLate = std::max(rssLate, rss);
        }
        if (samples % 10 == 5) {
            EXPECT_EQ(agentprobe::get(net.client(), 9362, "/devices").status, 200);
        }
        std::this_thread::sleep_for(250ms);
    }
    std::printf(
        "agent RSS, highest sample of rounds 250-499: %.1f MB, of rounds 750-%.0f: "
        "%.1f MB; peak %.1f MB\n",
        static_cast<double>(rssEarly) / 1024, rounds, static_cast<double>(rssLate) / 1024,
        static_cast<double>(agentprobe::statusKb(agent.pid(), "VmHWM")) / 1024);
    ASSERT_GT(rssEarly, 0);
    ASSERT_GT(rssLate, 0);
    EXPECT_LT(rssLate - rssEarly, 4 * 1024) << "memory grew over the rounds";
    EXPECT_GE(samples, 20);
    EXPECT_EQ(agent.stop(10s), 0) << agent.stderrText();
    EXPECT_EQ(sim.requestCount(0), sim.requestCount(1)) << "the agent sent only device queries";
}

}  // namespace
