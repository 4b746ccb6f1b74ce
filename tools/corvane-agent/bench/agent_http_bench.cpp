// corvane-agent's HTTP side under a crowd, in a lab against devsim --count N: how long a fresh
// scraper waits for /metrics (gzip, as Prometheus asks, and plain) and /healthz while `idle`
// connections that send nothing and `slow` ones that send a header byte every 2 s are held;
// how long 20 scrapers that connect at once take; and how long SIGTERM takes with the crowd
// still connected. The goals: every answer within 1 s, SIGTERM within 2 s.
//
//   agent_http_bench [--count 10000] [--seconds 30] [--idle 500] [--slow 4]
//   (needs root for the lab; release build)
#include <signal.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "agent_probe.h"
#include "lab/lab.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Times {
    std::vector<double> ms;
    int failed = 0;
    void print(const char *what) {
        std::sort(ms.begin(), ms.end());
        if (ms.empty()) {
            std::printf("%-22s no answer, %d failed\n", what, failed);
            return;
        }
        std::printf("%-22s n=%zu median %.1f ms, p99 %.1f ms, max %.1f ms, %d failed\n", what,
                    ms.size(), ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(), failed);
    }
};

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"corvane-agent HTTP benchmark: scrapes while idle and slow clients are held"};
    int count = 10000;
    int seconds = 30;
    int idle = 500;
    int slow = 4;
    app.add_option("--count", count, "simulated devices (10000)");
    app.add_option("--seconds", seconds, "how long the crowd is held (30)");
    app.add_option("--idle", idle, "connections that send nothing (500)");
    app.add_option("--slow", slow, "connections that send a header byte every 2 s (4)");
    CLI11_PARSE(app, argc, argv);

    const std::string why = lab::unavailableReason();
    if (!why.empty()) {
        std::printf("agent_http_bench: skipped: %s\n", why.c_str());
        return 0;
    }
    lab::Lab net(lab::Topology::OneAddress);
    lab::Devsim sim = net.startDevsim({"--count", std::to_string(count)});
    lab::SpawnOptions o;
    o.lifetime = std::chrono::seconds(seconds + 120);
    lab::Process agent = net.spawn(net.client(), {AGENT_PATH, "--quiet", "300"}, o);
    const auto ready = Clock::now() + 60s;
    while (Clock::now() < ready &&
           agentprobe::sampleValue(agentprobe::get(net.client(), 9362, "/metrics").body,
                                   "corvane_devices")
                   .value_or(0) < count) {
        std::this_thread::sleep_for(200ms);
    }
    const std::size_t plainBytes = agentprobe::get(net.client(), 9362, "/metrics").body.size();
    std::printf("agent_http_bench: %d devices, /metrics %zu bytes; crowd %d idle + %d slow, %d s\n",
                count, plainBytes, idle, slow, seconds);

    std::map<std::string, Times> times;
    {
        agentprobe::Crowd crowd(net.client(), 9362, idle, slow, 2000ms,
                                std::chrono::seconds(seconds + 30));
        const auto full = Clock::now() + 20s;
        while (crowd.open() < idle + slow && Clock::now() < full) {
            std::this_thread::sleep_for(50ms);
        }
        std::printf("crowd open: %d\n", crowd.open());
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            for (const auto &[name, path, gzip] : {std::tuple{"/metrics gzip", "/metrics", true},
                                                   std::tuple{"/metrics plain", "/metrics", false},
                                                   std::tuple{"/healthz", "/healthz", false}}) {
                const auto start = Clock::now();
                const auto r = agentprobe::get(net.client(), 9362, path, gzip);
                Times &t = times[name];
                if (r.status == 200) {
                    t.ms.push_back(ms(Clock::now() - start));
                } else {
                    ++t.failed;
                }
            }
            std::this_thread::sleep_for(200ms);
        }
        for (auto &[name, t] : times) {
            t.print(name.c_str());
        }
        std::printf("crowd: %d idle and %d slow connections closed by the agent meanwhile\n",
                    crowd.idleClosed(), crowd.slowClosed());

        // 20 scrapers at once.
        Times burst;
        std::vector<double> each(20, -1);
        std::vector<std::thread> scrapers;
        std::atomic<int> started{0};
        for (int i = 0; i < 20; ++i) {
            scrapers.emplace_back([&, i] {
                ++started;
                while (started < 20) {
                    std::this_thread::yield();
                }
                const auto start = Clock::now();
                const auto r = agentprobe::get(net.client(), 9362, "/metrics", true);
                if (r.status == 200) {
                    each[static_cast<std::size_t>(i)] = ms(Clock::now() - start);
                }
            });
        }
        for (auto &t : scrapers) {
            t.join();
        }
        for (double v : each) {
            if (v < 0) {
                ++burst.failed;
            } else {
                burst.ms.push_back(v);
            }
        }
        burst.print("20 scrapers at once");

        const auto term = Clock::now();
        kill(agent.pid(), SIGTERM);
        const auto status = agent.wait(30s);
        std::printf("SIGTERM with the crowd connected: %s after %.0f ms\n",
                    status ? ("exit " + std::to_string(*status)).c_str() : "still running",
                    ms(Clock::now() - term));
    }
    return 0;
}
