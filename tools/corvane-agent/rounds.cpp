#include "corvane-agent/rounds.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

#include "corvane/devices/records.h"

namespace agent {

Rounds::Rounds(const Settings &settings, DdClient *client)
    : m_settings(settings), m_client(client), m_search(client, &Rounds::onRecords, this) {}

void Rounds::requestStop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
}

bool Rounds::stopping() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stop;
}

Round Rounds::run() {
    RoundCollector collector(m_settings.maxDevices, m_lastCount + m_lastCount / 8);
    Round &round = collector.round();
    const auto start = Steady::now();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_collector = &collector;
        m_deadline.emplace(start, std::chrono::milliseconds(m_settings.quietMs),
                           std::chrono::milliseconds(m_settings.waitMs));
        for (const auto &[record, at] : m_between) {
            collector.add(record, at);
        }
        m_between.clear();
    }
    round.searched = searchAddresses(m_settings.interfaces);
    if (!m_settings.interfaces.empty()) {
        // The library opens sockets on these only, so nothing goes out through the others.
        ddSetLocalAddresses(m_client, round.searched.data(),
                            static_cast<std::uint32_t>(round.searched.size()));
    }
    round.ran = m_search.next(round.searched) != corvane::devices::RunningSearch::Round::Failed;
    if (round.ran) {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop && !m_deadline->over(Steady::now())) {
            m_cv.wait_until(lock, m_deadline->end());
        }
    }
    if (stopping()) {
        m_search.stop();
    }
    // Records that arrived after the last report may wait in the list.
    take();
    // The replies libdd rejected as malformed in this round join those the agent refused.
    const std::int64_t malformed = ddGetMalformedReplyCount(m_client);
    if (malformed >= m_libraryMalformed) {
        round.malformed += static_cast<std::uint64_t>(malformed - m_libraryMalformed);
        m_libraryMalformed = malformed;
    }
    round.durationSeconds = std::chrono::duration<double>(Steady::now() - start).count();
    round.finishedAt = WallClock::now();
    round.interfaceNames = interfaceNames();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_collector = nullptr;
        m_deadline.reset();
    }
    if (round.ran) {
        m_lastCount = round.sightings.size();
    }
    return std::move(round);
}

bool Rounds::waitForNext(Steady::time_point roundStart) {
    const auto due = roundStart + std::chrono::duration_cast<Steady::duration>(
                                      std::chrono::duration<double>(m_settings.everySeconds));
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_until(lock, due, [this] { return m_stop; });
    return !m_stop;
}

void Rounds::onRecords(DdClient *, void *self) {
    static_cast<Rounds *>(self)->take();
}

// Drains the waiting records into the round.
void Rounds::take() {
    corvane::devices::drainRecords(m_client, [this](std::span<const DdDeviceRecord> batch) {
        const auto at = WallClock::now();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_collector == nullptr) {
                // Between rounds: a late reply to the last round's query, kept for the next
                // round (a reply of every device at most).
                for (std::size_t i = 0;
                     i < batch.size() && m_between.size() < m_settings.maxDevices; ++i) {
                    m_between.emplace_back(batch[i], at);
                }
                return;
            }
            for (const DdDeviceRecord &record : batch) {
                m_collector->add(record, at);
            }
            m_deadline->reply(Steady::now());
        }
        m_cv.notify_all();
    });
}

std::vector<std::uint32_t> localAddresses() {
    std::vector<std::uint32_t> out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return out;
    }
    for (ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
            (a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_LOOPBACK) == 0) {
            out.push_back(reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr);
        }
    }
    freeifaddrs(list);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::uint32_t> searchAddresses(const std::vector<std::string> &interfaces) {
    if (interfaces.empty()) {
        return localAddresses();
    }
    std::vector<std::uint32_t> out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return out;
    }
    for (ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET && a->ifa_name &&
            (a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_LOOPBACK) == 0 &&
            std::find(interfaces.begin(), interfaces.end(), a->ifa_name) != interfaces.end()) {
            out.push_back(reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr);
        }
    }
    freeifaddrs(list);
    std::sort(out.begin(), out.end());
    return out;
}

std::unordered_map<std::uint32_t, std::string> interfaceNames() {
    std::unordered_map<std::uint32_t, std::string> names;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return names;
    }
    for (ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET && a->ifa_name) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
            names.emplace(in->sin_addr.s_addr, a->ifa_name);
        }
    }
    freeifaddrs(list);
    return names;
}

}  // namespace agent
