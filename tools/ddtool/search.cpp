#include "search.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "corvane/devices/client.h"
#include "corvane/devices/records.h"
#include "corvane/devices/search.h"
#include "corvane/firewall_hint.h"
#include "dd/dd.h"
#include "ddtool/watch.h"
#include "netinfo.h"
#include "waiter.h"

namespace ddtool {
namespace {

namespace devices = corvane::devices;

void printNoReply() {
    std::cerr << "ddtool: no device found\n"
              << "ddtool: " << corvane::noReplyFirewallHint() << "\n";
}

Exit noInterface() {
    std::cerr << "ddtool: no network interface with an IPv4 address is up, so there is nowhere "
                 "to search ('ddtool doctor' lists the interfaces)\n";
    return kNoReply;
}

// One record per device, the first reply's, as a synchronous search keeps them.
struct DiscoverState {
    DiscoverState(Waiter &w, devices::QuietDeadline d) : waiter(w), deadline(d) {}
    Waiter &waiter;
    std::mutex mutex;
    std::vector<DdDeviceRecord> records;
    std::set<std::string> macs;
    devices::QuietDeadline deadline;  // a new device counts as a reply
};

void onDiscoverRecords(DdClient *client, void *userData) {
    auto *state = static_cast<DiscoverState *>(userData);
    bool first = false;
    devices::drainRecords(client, [state, &first](std::span<const DdDeviceRecord> batch) {
        std::lock_guard<std::mutex> lock(state->mutex);
        for (const DdDeviceRecord &r : batch) {
            if (state->macs.insert(macText(r.macAddress)).second) {
                first = first || state->records.empty();
                state->records.push_back(r);
                state->deadline.reply(std::chrono::steady_clock::now());
            }
        }
    });
    if (first) {
        state->waiter.wake();  // the end of the search moves from --max to --quiet after this
    }
}

void printDevices(const Globals &g, const std::vector<DdDeviceRecord> &records) {
    if (g.json) {
        nlohmann::json j;
        j["count"] = records.size();
        j["devices"] = nlohmann::json::array();
        for (const auto &r : records) {
            j["devices"].push_back(recordJson(r));
        }
        std::cout << dumpJson(j, 2) << "\n";
    } else if (!records.empty()) {
        std::cout << deviceTable(records);
    }
    std::cout.flush();
}

struct WatchState {
    bool json = false;
    bool changes = false;
    std::mutex mutex;
    WatchTracker tracker;
};

void printWatchEvent(const WatchState &state, WatchEvent event, const DdDeviceRecord &r) {
    if (!state.changes && event != WatchEvent::New) {
        return;  // without --changes each device shows once, when it first answers
    }
    if (state.json) {
        nlohmann::json j = recordJson(r);
        if (state.changes) {
            j["event"] = watchEventName(event);
        }
        std::cout << dumpJson(j, -1) << "\n";
    } else {
        if (state.changes) {
            char word[12];
            std::snprintf(word, sizeof word, "%-8s ", watchEventName(event));
            std::cout << word;
        }
        std::cout << watchLine(r);
    }
}

void onWatchRecords(DdClient *client, void *userData) {
    auto *state = static_cast<WatchState *>(userData);
    devices::drainRecords(client, [state](std::span<const DdDeviceRecord> batch) {
        std::lock_guard<std::mutex> lock(state->mutex);
        for (const DdDeviceRecord &r : batch) {
            if (const auto event = state->tracker.reply(r)) {
                printWatchEvent(*state, *event, r);
            }
        }
        std::cout.flush();
    });
}

}  // namespace

// Like ddDiscoverTimed, with the first-reply limit that devscout's list has ("No devices
// found" after 10 s), so that the firewall hint comes in seconds. It runs on the asynchronous
// interface so that Ctrl-C can end it and still print what was found.
std::optional<std::vector<DdDeviceRecord>> searchUntilQuiet(std::uint32_t signature, Waiter &waiter,
                                                            std::uint32_t quietMs,
                                                            std::uint32_t maxMs,
                                                            std::uint32_t firstMs, int &signal) {
    signal = 0;
    devices::Client c(signature);
    if (!c) {
        return std::nullopt;
    }
    DiscoverState state(waiter, devices::QuietDeadline(std::chrono::steady_clock::now(),
                                                       std::chrono::milliseconds(quietMs),
                                                       std::chrono::milliseconds(maxMs),
                                                       std::chrono::milliseconds(firstMs)));
    if (ddDiscoverWithCallback(c.get(), onDiscoverRecords, &state) != 0) {
        return std::nullopt;
    }
    for (;;) {
        std::chrono::steady_clock::time_point end;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            end = state.deadline.end();
        }
        if (std::chrono::steady_clock::now() >= end) {
            break;
        }
        signal = waiter.waitUntil(end);
        if (signal != 0) {
            break;
        }
    }
    ddCancel(c.get());
    return state.records;  // the thread has ended
}

Exit runDiscover(const Globals &g, std::uint32_t quietMs, std::uint32_t maxMs,
                 std::uint32_t firstMs) {
    if (searchAddresses().empty()) {
        return noInterface();
    }
    Waiter waiter;
    if (!waiter.valid()) {
        std::cerr << "ddtool: the discovery could not run\n";
        return kNoReply;
    }
    const std::uint32_t signature = signatureValue(g.signature);
    int signal = 0;
    const auto found = searchUntilQuiet(signature, waiter, quietMs, maxMs, firstMs, signal);
    if (!found) {
        if (!devices::Client(signature)) {
            return failOpen();
        }
        std::cerr << "ddtool: the discovery could not run\n";
        return kNoReply;
    }
    const std::vector<DdDeviceRecord> &records = *found;
    printDevices(g, records);
    if (signal != 0) {
        std::cerr << "ddtool: interrupted; " << records.size()
                  << (records.size() == 1 ? " device" : " devices") << " found so far\n";
        return static_cast<Exit>(128 + signal);
    }
    if (records.empty()) {
        printNoReply();
        return kNoReply;
    }
    return kDone;
}

// Rounds of everyMs: one search runs for the whole watch and sends its query again at the start
// of each round, so a reply counts in the round it arrives in however late it comes, also after
// the next query went out (devices::RunningSearch). A device that comes up later is seen in the
// next round.
Exit runWatch(const Globals &g, long long forMs, long long everyMs, bool changes) {
    Waiter waiter;
    devices::Client c(signatureValue(g.signature));
    if (!c || !waiter.valid()) {
        return failOpen();
    }
    WatchState state;
    state.json = g.json;
    state.changes = changes;
    if (!g.json) {
        std::cout << "watching for devices (a query every " << durationText(everyMs) << ")"
                  << (forMs > 0 ? "" : "; Ctrl-C stops") << "\n";
        std::cout.flush();
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = forMs > 0 ? start + std::chrono::milliseconds(forMs)
                                    : std::chrono::steady_clock::time_point::max();
    bool warnedNoInterface = false;
    devices::RunningSearch search(c.get(), onWatchRecords, &state);
    for (;;) {
        // Each round lasts --every from its own start, so a late start never makes a short
        // round (which would count as a missed one).
        const auto roundEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(everyMs);
        const std::vector<std::uint32_t> addresses = searchAddresses();
        if (addresses.empty()) {
            search.stop();
            if (!warnedNoInterface) {
                std::cerr << "ddtool: no network interface with an IPv4 address is up; "
                             "watching on until one is\n";
                warnedNoInterface = true;
            }
        } else if (search.next(addresses) == devices::RunningSearch::Round::Failed) {
            std::cerr << "ddtool: the discovery could not start\n";
            return kNoReply;
        }
        const int signal = waiter.waitUntil(std::min(roundEnd, deadline));
        if (signal != 0 || std::chrono::steady_clock::now() < roundEnd) {
            break;  // Ctrl-C, SIGTERM or the end of --for: the round is not whole
        }
        std::lock_guard<std::mutex> lock(state.mutex);
        for (const auto &r : state.tracker.endRound()) {
            printWatchEvent(state, WatchEvent::Gone, r);
        }
        std::cout.flush();
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    search.stop();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.tracker.anySeen()) {
        printNoReply();
        return kNoReply;
    }
    return kDone;
}

}  // namespace ddtool
