#include "corvane-agent/rounds.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace agent {

Rounds::Rounds(const Settings &settings, DdClient *client)
    : m_settings(settings), m_client(client) {}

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
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_collector = &collector;
        m_any = false;
        for (const auto &[record, at] : m_between) {
            collector.add(record, at);
        }
        m_between.clear();
    }
    const auto start = Steady::now();
    const std::vector<std::uint32_t> addresses = localAddresses();
    if (m_searching && addresses == m_searched && ddDiscoverAgain(m_client) == 0) {
        round.ran = true;
    } else {
        if (m_searching) {
            ddCancel(m_client);
            take();  // what waited from the search that ends
        }
        round.ran = ddDiscoverWithCallback(m_client, &Rounds::onRecords, this) == 0;
        m_searching = round.ran;
        m_searched = addresses;
    }
    if (round.ran) {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto latest = start + std::chrono::milliseconds(m_settings.waitMs);
        for (;;) {
            if (m_stop) {
                break;
            }
            auto until = latest;
            if (m_any) {
                until =
                    std::min(latest, m_lastReply + std::chrono::milliseconds(m_settings.quietMs));
            }
            if (Steady::now() >= until) {
                break;
            }
            m_cv.wait_until(lock, until);
        }
    }
    if (stopping()) {
        ddCancel(m_client);
        m_searching = false;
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
    DdDeviceRecord batch[64];
    for (;;) {
        const int n = ddGetDevices(m_client, batch, 64);
        if (n <= 0) {
            return;
        }
        const auto at = WallClock::now();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_collector == nullptr) {
                // Between rounds: a late reply to the last round's query, kept for the next
                // round (a reply of every device at most).
                for (int i = 0; i < n && m_between.size() < m_settings.maxDevices; ++i) {
                    m_between.emplace_back(batch[i], at);
                }
                continue;
            }
            for (int i = 0; i < n; ++i) {
                m_collector->add(batch[i], at);
            }
            m_any = true;
            m_lastReply = Steady::now();
        }
        m_cv.notify_all();
    }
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
