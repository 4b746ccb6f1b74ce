// ddtool apply of a plan of N rows against devsim --count N in a lab namespace: a quarter of the
// rows keep the device's settings (unchanged), a quarter give a new static address, half switch
// to DHCP. Checks every row's outcome and that a second run finds every row unchanged; prints the
// time of one discovery round (ddtool discover with the same --quiet), of one command (a
// ddtool set-dhcp), and of the apply, against the round plus the sends (changed rows / --parallel
// commands one after another). The program's start and --quiet are taken off every time.
//
//   apply_bench [--count N] [--parallel P] [--quiet MS]   (needs root for the lab; release build)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/lab.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char **argv) {
    int count = 1000, parallel = 8, quiet = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--count") == 0) {
            count = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--parallel") == 0) {
            parallel = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--quiet") == 0) {
            quiet = std::atoi(argv[i + 1]);
        }
    }
    if (lab::inMachineNamespace() && geteuid() != 0) {
        std::fprintf(stderr, "apply_bench: needs root for the lab namespaces; skipped\n");
        return 77;
    }
    lab::Lab net(lab::Topology::OneAddress);
    lab::Devsim sim = net.startDevsim({"--count", std::to_string(count), "--for", "600000"});
    const std::string q = std::to_string(quiet);
    const auto ddtool = [&](std::vector<std::string> args, const std::string &in = {}) {
        args.insert(args.begin(), DDTOOL_PATH);
        return net.run(net.client(), args, 300000ms, in);
    };

    // The program's start (median of 5), taken off every time below.
    const auto median = [&](const std::vector<std::string> &args) {
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            const auto t = Clock::now();
            ddtool(args);
            ms.push_back(msSince(t));
        }
        std::sort(ms.begin(), ms.end());
        return ms[2];
    };
    const double startMs = median({"--version"});
    // One round of replies, and what each device holds.
    auto t = Clock::now();
    const auto found = ddtool({"--json", "discover", "--quiet", q});
    const double roundMs = msSince(t) - startMs - quiet;
    const auto devices = nlohmann::json::parse(found.out)["devices"];
    if (static_cast<int>(devices.size()) != count) {
        std::fprintf(stderr, "apply_bench: the discovery found %zu of %d devices\n", devices.size(),
                     count);
        return 1;
    }
    // One command (median of 5 set-dhcp off to a device that is already off).
    const double commandMs =
        std::max(0.0, median({"set-dhcp", std::string(devices[0]["mac"]), "off"}) - startMs);

    std::string plan = "mac,mode,ip,mask,gateway\n";
    std::map<std::string, std::string> expected;
    int changed = 0;
    for (int i = 0; i < count; ++i) {
        const auto &d = devices[i];
        const std::string mac = d["mac"];
        if (i % 4 == 0) {
            plan += mac + ",static," + std::string(d["ip"]) + "," + std::string(d["subnetMask"]) +
                    "," + std::string(d["gateway"]) + "\n";
            expected[mac] = "unchanged";
        } else if (i % 4 == 1) {
            plan += mac + ",static,10.202." + std::to_string(i / 250) + "." +
                    std::to_string(i % 250 + 1) + ",255.255.0.0,10.202.255.254\n";
            expected[mac] = "changed";
            ++changed;
        } else {
            plan += mac + ",dhcp,,,\n";
            expected[mac] = "changed";
            ++changed;
        }
    }

    t = Clock::now();
    const auto applied = ddtool(
        {"--json", "apply", "--parallel", std::to_string(parallel), "--quiet", q, "-"}, plan);
    const double applyMs = msSince(t) - startMs - quiet;
    int wrong = 0;
    const auto outcomes = nlohmann::json::parse(applied.out);
    for (const auto &o : outcomes) {
        wrong += o["outcome"] != expected[o["mac"]];
    }
    const std::size_t commands =
        sim.requestCount(3) + sim.requestCount(7) - 5;  // the set-dhcp above aside
    const auto again = ddtool({"--json", "apply", "--quiet", q, "-"}, plan);
    int notUnchanged = 0;
    for (const auto &o : nlohmann::json::parse(again.out)) {
        notUnchanged += o["outcome"] != "unchanged";
    }

    const double sendsMs = static_cast<double>((changed + parallel - 1) / parallel) * commandMs;
    std::printf("rows %d, changed %d, --parallel %d, --quiet %d ms (taken off the times)\n", count,
                changed, parallel, quiet);
    std::printf(
        "apply exit %d, wrong outcomes %d, commands devsim got %zu; second run exit %d, "
        "rows not unchanged %d\n",
        applied.exitCode, wrong, commands, again.exitCode, notUnchanged);
    std::printf("one round of replies %.0f ms, one command %.1f ms, sends %.0f ms\n", roundMs,
                commandMs, sendsMs);
    std::printf("apply %.0f ms = %.2f x (round + sends)\n", applyMs, applyMs / (roundMs + sendsMs));
    return applied.exitCode == 0 && wrong == 0 && again.exitCode == 0 && notUnchanged == 0 &&
                   static_cast<int>(commands) == changed
               ? 0
               : 1;
}
