// corvane-agent against devsim --count N in a lab: how long /metrics takes to answer (plain and
// gzip, as Prometheus asks for it), the agent's memory after the first rounds and over R rounds
// at a shortened pace while /metrics is fetched once a second, and whether every round kept
// every device up.
//
//   agent_bench [--count 10000] [--rounds 1000] [--scrapes 50] [--every 0.05] [--quiet 100]
//   (needs root for the lab; release build)
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "agent_probe.h"
#include "lab/lab.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Converts to a floating-point count, so fractions of a millisecond survive: 1,500 µs gives 1.5.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Times are in milliseconds; bytes is the body size of the last request, not a sum.
struct Timing {
    double median = 0, p90 = 0, max = 0;
    std::size_t bytes = 0;
};

// Sends the requests one after another. The 20 ms pause lies outside the measured span, so it
// spaces the requests without adding to their times. scrapes has to be at least 1, as the results
// are picked by index.
Timing timeScrapes(const lab::Namespace &ns, int scrapes, bool gzip) {
    std::vector<double> t;
    std::size_t bytes = 0;
    for (int i = 0; i < scrapes; ++i) {
        const auto start = Clock::now();
        const auto r = agentprobe::get(ns, 9362, "/metrics", gzip);
        t.push_back(ms(Clock::now() - start));
        bytes = r.body.size();
        std::this_thread::sleep_for(20ms);
    }
    std::sort(t.begin(), t.end());
    // Indexes into the sorted times, rounded down: with 50 scrapes the median is t[25] and the 90%
    // value t[45], the 46th smallest.
    return {t[t.size() / 2], t[t.size() * 9 / 10], t.back(), bytes};
}

// Counts the device_up samples whose value is exactly 1. The leading newline and the opening brace
// in the pattern keep out comment lines and longer metric names.
int upCount(const std::string &text) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find("\ncorvane_device_up{", at)) != std::string::npos;) {
        // Moves only to the closing brace, so the newline after the value is still there to begin
        // the next match; skipping past it would miss every second one of adjacent samples.
        at = text.find('}', at);
        if (text.compare(at, 4, "} 1\n") == 0) {
            ++n;
        }
    }
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"corvane-agent benchmark: /metrics time and memory against devsim --count N"};
    int count = 10000;
    long rounds = 1000;
    int scrapes = 50;
    std::string every = "0.05";
    std::string quiet = "100";
    app.add_option("--count", count, "simulated devices (10000)");
    app.add_option("--rounds", rounds, "rounds of the memory run (1000)");
    app.add_option("--scrapes", scrapes, "timed /metrics requests of each kind (50)");
    app.add_option("--every", every, "the agent's --every (0.05: rounds back to back)");
    app.add_option("--quiet", quiet, "the agent's --quiet in ms (100)");
    CLI11_PARSE(app, argc, argv);

    // Comes after the option parsing, so --help works without the lab. A missing lab counts as
    // skipped, with exit status 0.
    const std::string why = lab::unavailableReason();
    if (!why.empty()) {
        std::printf("agent_bench: skipped: %s\n", why.c_str());
        return 0;
    }
    lab::Lab net(lab::Topology::OneAddress);
    lab::Devsim sim = net.startDevsim({"--count", std::to_string(count), "--for", "3600000"});
    lab::SpawnOptions o;
    o.lifetime = std::chrono::hours(2);
    lab::Process agent = net.spawn(
        net.client(), {AGENT_PATH, "--every", every, "--quiet", quiet, "--wait", "10000"}, o);

    // Two complete rounds with every device.
    std::string text;
    // Bounds the start-up. Until the agent reports both metrics they read as 0, so the loop simply
    // asks again; the limit is checked after the success test, so a complete answer is accepted
    // even when it arrives late.
    const auto deadline = Clock::now() + 120s;
    for (;;) {
        text = agentprobe::get(net.client(), 9362, "/metrics").body;
        const auto devices = agentprobe::sampleValue(text, "corvane_devices").value_or(0);
        const auto done = agentprobe::sampleValue(text, "corvane_discovery_rounds_total").value_or(0);
        if (devices >= count && done >= 2) {
            break;
        }
        if (Clock::now() > deadline) {
            std::printf("agent_bench: after 120 s: %.0f devices, %.0f rounds\n%s\n", devices, done,
                        agent.stderrText().c_str());
            return 1;
        }
        std::this_thread::sleep_for(200ms);
    }
    const pid_t pid = agent.pid();
    std::printf("devices %d; first rounds: %.3f s per round (duration of the last)\n", count,
                agentprobe::sampleValue(text, "corvane_discovery_duration_seconds").value_or(0));

    const Timing plain = timeScrapes(net.client(), scrapes, false);
    const Timing gz = timeScrapes(net.client(), scrapes, true);
    std::printf("/metrics plain: median %.1f ms, 90%% %.1f ms, slowest %.1f ms (%zu bytes)\n",
                plain.median, plain.p90, plain.max, plain.bytes);
    std::printf("/metrics gzip:  median %.1f ms, 90%% %.1f ms, slowest %.1f ms\n", gz.median,
                gz.p90, gz.max);
    const auto devStart = Clock::now();
    const auto devices = agentprobe::get(net.client(), 9362, "/devices");
    std::printf("/devices: %.1f ms (%zu bytes)\n", ms(Clock::now() - devStart),
                devices.body.size());

    // Memory over the rounds, /metrics fetched once a second meanwhile.
    std::printf("%8s %10s %10s %8s\n", "round", "RSS MB", "peak MB", "up");
    const auto mb = [](long kb) { return static_cast<double>(kb) / 1024.0; };
    // A negative firstRss means that the early sample has not been taken yet.
    long firstRss = -1, lastRss = -1, maxRss = 0;
    // The first sample prints a row at once, then one is due every tenth of the run: with 1000
    // rounds at 100, 200 and so on. The threshold moves one step per row, so after a jump over
    // several steps the next samples each print until it has caught up.
    double nextPrint = 0;
    // Starts at the full count and can only fall, so a single sample with a device missing stays
    // visible in the summary. A reply without any up samples brings it to 0.
    int minUp = count;
    double lastRound = 0;
    const auto runStart = Clock::now();
    for (;;) {
        text = agentprobe::get(net.client(), 9362, "/metrics", true).body;
        lastRound = agentprobe::sampleValue(text, "corvane_discovery_rounds_total").value_or(0);
        minUp = std::min(minUp, upCount(text));
        const long rss = agentprobe::statusKb(pid, "VmRSS");
        maxRss = std::max(maxRss, rss);
        // Takes the early figure at a tenth of the rounds rather than at the start, which leaves
        // the agent's first allocations out of the comparison with the end. With 1000 rounds it is
        // the first sample at round 100 or later.
        if (firstRss < 0 && lastRound >= static_cast<double>(rounds) / 10) {
            firstRss = rss;
        }
        lastRss = rss;
        if (lastRound >= nextPrint) {
            std::printf("%8.0f %10.1f %10.1f %8d\n", lastRound, mb(rss),
                        mb(agentprobe::statusKb(pid, "VmHWM")), upCount(text));
            // Output to a file or pipe is block buffered; flushing shows each row while the run
            // goes on.
            std::fflush(stdout);
            nextPrint += static_cast<double>(rounds) / 10;
        }
        // Tested after the sample is recorded, so the final round is included in lastRss, maxRss
        // and minUp.
        if (lastRound >= static_cast<double>(rounds)) {
            break;
        }
        std::this_thread::sleep_for(1s);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - runStart).count();
    // VmHWM is the kernel's own high-water mark and also catches peaks between the one-second
    // samples, so it can exceed the highest sampled value. It has to be read before the agent is
    // stopped, while the process still has a status to read.
    std::printf("rounds %.0f in %.0f s; RSS at round %ld: %.1f MB, at the end: %.1f MB, highest "
                "sampled %.1f MB, peak (VmHWM) %.1f MB; fewest devices up in a sample: %d of %d\n",
                lastRound, seconds, rounds / 10, mb(firstRss), mb(lastRss), mb(maxRss),
                mb(agentprobe::statusKb(pid, "VmHWM")), minUp, count);
    const int status = agent.stop();
    std::printf("agent exit status %d\n", status);
    // Only the agent's exit status decides the result here; memory growth and missing devices are
    // printed for the reader to judge.
    return status == 0 ? 0 : 1;
}
