#include "corvane-agent/snapshot.h"

#include "corvane-agent/state.h"
#include "corvane-agent/views.h"

namespace agent {

Snapshot::Snapshot(const Settings &s)
    // A round takes at most waitMs; one that is late by more than two paces has stalled.
    : m_stallLimit(std::chrono::duration_cast<Steady::duration>(
          std::chrono::duration<double>(2 * s.everySeconds + 5) +
          std::chrono::milliseconds(s.waitMs))),
      m_inventory(Inventory::Options{std::chrono::seconds(s.forgetAfterSeconds), s.maxDevices}),
      m_started(Steady::now()) {
    publish();
}

Snapshot::Taken Snapshot::take(const Round &round) {
    Taken taken;
    {
        std::lock_guard<std::mutex> lock(m_inventoryMutex);
        taken.changes = m_inventory.apply(round);
        taken.devices = m_inventory.devices().size();
        m_lastRoundRan = round.ran;
        if (round.ran) {
            m_lastCompleted = Steady::now();
            ++m_completed;
        }
        taken.completed = m_completed;
    }
    publish();
    return taken;
}

std::shared_ptr<const Snapshot::Exposition> Snapshot::exposition() const {
    std::lock_guard<std::mutex> lock(m_publishMutex);
    return m_metrics;
}

std::string Snapshot::devicesJson() const {
    std::lock_guard<std::mutex> lock(m_inventoryMutex);
    return m_inventory.devicesJson();
}

void Snapshot::restore(std::vector<Device> devices) {
    {
        std::lock_guard<std::mutex> lock(m_inventoryMutex);
        m_inventory.restore(std::move(devices));
    }
    publish();
}

std::string Snapshot::stateText() const {
    std::lock_guard<std::mutex> lock(m_inventoryMutex);
    return agent::stateText(m_inventory.devices());
}

std::string Snapshot::serviceDiscoveryJson() const {
    std::lock_guard<std::mutex> lock(m_inventoryMutex);
    return agent::serviceDiscoveryJson(m_inventory);
}

std::string Snapshot::page() const {
    std::lock_guard<std::mutex> lock(m_inventoryMutex);
    return inventoryPage(m_inventory);
}

std::pair<int, std::string> Snapshot::health() const {
    std::lock_guard<std::mutex> lock(m_inventoryMutex);
    const auto now = Steady::now();
    if (!m_lastRoundRan) {
        return {503, "failing: the last discovery round could not start\n"};
    }
    if (m_completed == 0) {
        if (now - m_started > m_stallLimit) {
            return {503, "failing: no discovery round has completed since the start\n"};
        }
        return {200, "ok: starting, the first discovery round is under way\n"};
    }
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - m_lastCompleted);
    if (now - m_lastCompleted > m_stallLimit) {
        return {503, "failing: no discovery round completed for " + std::to_string(age.count()) +
                         " s\n"};
    }
    return {200, "ok: " + std::to_string(m_inventory.devices().size()) + " devices, " +
                     std::to_string(m_completed) + " rounds\n"};
}

void Snapshot::publish() {
    auto e = std::make_shared<Exposition>();
    {
        std::lock_guard<std::mutex> lock(m_inventoryMutex);
        e->text = m_inventory.metrics();
    }
    e->gzip = gzipText(e->text);
    std::lock_guard<std::mutex> lock(m_publishMutex);
    m_metrics = std::move(e);
}

}  // namespace agent
