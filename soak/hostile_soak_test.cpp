// A minute against hostile devices: devsim mixes malformed replies with the good ones on two
// links, and ddtool watches for the whole minute while discover runs one search after another.
// Nothing may crash or hang, and every good device is listed by every search.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/gtest.h"
#include "lab/lab.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Serves both as devsim's --count and as the length of the list goodMacs() builds, so the
// simulated and the expected devices stay the same set.
constexpr int kGoodDevices = 24;
constexpr auto kSoak = 60s;

// The number fills the last byte in hex, so 24 devices run from 02:43:56:00:00:01 to
// 02:43:56:00:00:18. The digits are lower case because the sets are compared as plain strings,
// case included.
std::set<std::string> goodMacs() {
    std::set<std::string> macs;
    for (int i = 1; i <= kGoodDevices; ++i) {
        // Six hex pairs and five colons make 17 characters, plus the terminating NUL.
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:43:56:00:00:%02x", i);
        macs.insert(mac);
    }
    return macs;
}

// The MACs of the devices a JSON listing (discover --json, or watch --json lines) names.
std::set<std::string> listedMacs(const std::string &out) {
    std::set<std::string> macs;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        // Without a further newline the rest of the text is the last line, and setting at to the
        // size then ends the loop.
        const std::string line = out.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        const auto j = nlohmann::json::parse(line, nullptr, false);
        // Parsing without exceptions yields a discarded value, so a blank or cut-off line is
        // skipped rather than ending the test.
        if (j.is_discarded()) continue;
        auto take = [&](const nlohmann::json &d) {
            if (d.is_object() && d.contains("mac") && d["mac"].is_string()) {
                macs.insert(d["mac"].get<std::string>());
            }
        };
        if (j.contains("devices") && j["devices"].is_array()) {
            for (const auto &d : j["devices"]) take(d);
        } else {
            take(j);
        }
    }
    return macs;
}

// discover --json prints one document over several lines: parse it whole.
std::set<std::string> discoveredMacs(const std::string &out) {
    std::set<std::string> macs;
    const auto j = nlohmann::json::parse(out, nullptr, false);
    if (j.is_discarded() || !j.contains("devices")) return macs;
    for (const auto &d : j["devices"]) {
        if (d.contains("mac") && d["mac"].is_string()) macs.insert(d["mac"].get<std::string>());
    }
    return macs;
}

// One-way check: entries in have beyond those wanted do not matter, so extra devices listed from
// hostile replies cannot fail it.
bool containsAll(const std::set<std::string> &have, const std::set<std::string> &want) {
    for (const auto &m : want) {
        if (!have.count(m)) return false;
    }
    return true;
}

class HostileSoak : public lab::LabTest {};

TEST_F(HostileSoak, DdtoolListsEveryGoodDeviceForAMinute) {
    lab::Lab net(lab::Topology::TwoLinks);
    lab::Devsim sim = net.startDevsim({"--count", std::to_string(kGoodDevices), "--hostile",
                                       "--for", "150000"});
    const auto want = goodMacs();

    lab::SpawnOptions watchOptions;
    // The 30 s beyond watch's own running time let it end by itself, so that its exit status can
    // be checked below.
    watchOptions.lifetime = kSoak + 30s;
    lab::Process watch = net.spawn(
        net.client(),
        {DDTOOL_PATH, "--json", "watch", "--for", std::to_string(kSoak / 1ms)}, watchOptions);

    // The time is looked at only between searches, so the last discover may finish after it.
    const auto end = Clock::now() + kSoak;
    int searches = 0;
    while (Clock::now() < end) {
        const auto started = Clock::now();
        // Two limits apply: a run cut off at 20 s counts as hung and stops the test, while one
        // over 12 s only records a failure and the searches go on.
        const lab::RunResult r = net.run(
            net.client(), {DDTOOL_PATH, "--json", "discover", "--quiet", "400", "--max", "8000"},
            20s);
        ++searches;
        ASSERT_FALSE(r.timedOut) << "discover hung (search " << searches << ")";
        ASSERT_EQ(r.exitCode, 0) << "search " << searches << ": " << r.err;
        EXPECT_LT(Clock::now() - started, 12s) << "search " << searches;
        const auto found = discoveredMacs(r.out);
        ASSERT_TRUE(containsAll(found, want))
            << "search " << searches << " listed " << found.size() << " devices:\n" << r.out;
    }
    // Ten searches in 60 s allow 6 s each on average, which is tighter than the 12 s a single one
    // may take.
    EXPECT_GE(searches, 10);

    const auto status = watch.wait(kSoak + 20s);
    ASSERT_TRUE(status.has_value()) << "watch did not end";
    EXPECT_EQ(*status, 0) << watch.stderrText();
    // Watch's output is taken as a whole: a good device has to be named at least once during the
    // minute, not in each line.
    EXPECT_TRUE(containsAll(listedMacs(watch.stdoutText()), want)) << watch.stdoutText();
    EXPECT_EQ(sim.process().wait(0ms), std::nullopt) << "devsim ended early";
}

}  // namespace
