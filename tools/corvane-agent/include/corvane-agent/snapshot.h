// What the agent serves: the inventory, the history of its rounds and the /metrics body of the
// last round, behind their own locks. The round loop hands each round in; the HTTP threads read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "corvane-agent/config.h"
#include "corvane-agent/inventory.h"

namespace agent {

class Snapshot {
public:
    explicit Snapshot(const Settings &settings);

    // What taking a round did, for the log.
    struct Taken {
        Changes changes;
        std::size_t devices = 0;      // in the inventory afterwards
        std::uint64_t completed = 0;  // rounds that ran, this one included
    };
    // Takes the round into the inventory and publishes the new /metrics.
    Taken take(const Round &round);

    // The /metrics body of the last round, plain and gzip-compressed (made once per round, so
    // that a scrape only copies bytes out).
    struct Exposition {
        std::string text;
        std::string gzip;
    };
    std::shared_ptr<const Exposition> exposition() const;
    std::string devicesJson() const;
    // Devices of an earlier run (--state), before the first round.
    void restore(std::vector<Device> devices);
    // The --state file's text of the inventory now.
    std::string stateText() const;
    // The /sd body and the HTML page of / (views.h).
    std::string serviceDiscoveryJson() const;
    std::string page() const;
    // 200 with "ok", or 503 with the reason.
    std::pair<int, std::string> health() const;

private:
    using Steady = std::chrono::steady_clock;
    void publish();

    // A round that is late by more than this has stalled (see health()).
    const Steady::duration m_stallLimit;

    // Inventory and round history.
    mutable std::mutex m_inventoryMutex;
    Inventory m_inventory;
    const Steady::time_point m_started;
    Steady::time_point m_lastCompleted{};
    std::uint64_t m_completed = 0;
    bool m_lastRoundRan = true;

    mutable std::mutex m_publishMutex;
    std::shared_ptr<const Exposition> m_metrics;
};

}  // namespace agent
