// corvane-agent's --state file with N devices: how long a round's write takes (the text, then
// the file written, synced and renamed into place) and how long the start takes to read it back
// (read, parse, into the inventory). No network.
//
//   agent_state_bench [--count 10000] [--repeat 20] [--dir DIR]  (DIR: on the disk to measure;
//   default the current directory)
#include <CLI/CLI.hpp>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corvane-agent/inventory.h"
#include "corvane-agent/state.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void quiet(const std::string &) {}

struct Figures {
    double median = 0, max = 0;
};
Figures figures(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t.back()};
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"corvane-agent --state: write and load times for N devices"};
    int count = 10000;
    int repeat = 20;
    std::string dir = ".";
    app.add_option("--count", count, "devices (10000)");
    app.add_option("--repeat", repeat, "writes and loads timed (20)");
    app.add_option("--dir", dir, "directory of the state file (.)");
    CLI11_PARSE(app, argc, argv);

    // Records as devsim's: every field present, texts of typical length.
    agent::Inventory inv({std::chrono::seconds(0), static_cast<std::size_t>(count)});
    agent::Round round;
    round.ran = true;
    const auto now = agent::WallClock::now();
    for (int i = 0; i < count; ++i) {
        DdDeviceRecord r{};
        r.size = DD_RECORD_SIZE;
        r.textSize = DD_TEXT_SIZE;
        r.presentMask = 0xFFFFu;
        const std::uint8_t mac[6] = {0x00,
                                     0x80,
                                     0xa3,
                                     0x01,
                                     static_cast<std::uint8_t>(i >> 8),
                                     static_cast<std::uint8_t>(i)};
        std::memcpy(r.macAddress, mac, 6);
        r.localAddress = inet_addr("10.200.1.1");
        r.ipAddress = htonl(0x0AC80000u + static_cast<std::uint32_t>(i));
        r.subnetMask = inet_addr("255.255.0.0");
        std::snprintf(r.name, sizeof r.name, "Line %d, cabinet %d", i, i / 48);
        std::snprintf(r.modelName, sizeof r.modelName, "Hublink QX 16");
        std::snprintf(r.firmwareVersion, sizeof r.firmwareVersion, "6.10.0.%d", i % 9);
        r.serialPortCount = 16;
        r.extSettings.size = DD_EXT_SETTINGS_SIZE;
        round.sightings.push_back({r, now});
    }
    round.finishedAt = now;
    round.interfaceNames[inet_addr("10.200.1.1")] = "eth0";
    inv.apply(round);

    const std::string path = dir + "/agent_state_bench.json";
    std::vector<double> text, write, load;
    std::size_t bytes = 0;
    for (int k = 0; k < repeat; ++k) {
        auto t0 = Clock::now();
        const std::string body = agent::stateText(inv.devices());
        auto t1 = Clock::now();
        std::string why;
        if (!agent::writeState(path, body, why)) {
            std::fprintf(stderr, "agent_state_bench: %s\n", why.c_str());
            return 1;
        }
        auto t2 = Clock::now();
        auto devices = agent::loadState(path, quiet).devices;
        agent::Inventory restored({std::chrono::seconds(0), static_cast<std::size_t>(count)});
        restored.restore(std::move(devices));
        auto t3 = Clock::now();
        if (restored.devices().size() != static_cast<std::size_t>(count)) {
            std::fprintf(stderr, "agent_state_bench: %zu devices read back of %d\n",
                         restored.devices().size(), count);
            return 1;
        }
        bytes = body.size();
        text.push_back(ms(t1 - t0));
        write.push_back(ms(t2 - t0));
        load.push_back(ms(t3 - t2));
    }
    ::unlink(path.c_str());
    const Figures ft = figures(text), fw = figures(write), fl = figures(load);
    std::printf("devices %d, file %zu bytes, %d times\n", count, bytes, repeat);
    std::printf(
        "write (text, file, fsync, rename, fsync dir): median %.1f ms, slowest %.1f ms "
        "(the text alone: median %.1f ms)\n",
        fw.median, fw.max, ft.median);
    std::printf("load (read, parse, into the inventory):       median %.1f ms, slowest %.1f ms\n",
                fl.median, fl.max);
    return 0;
}
