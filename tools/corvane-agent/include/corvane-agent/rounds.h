// corvane-agent's discovery rounds on a steady pace: one query per round on one discovery
// client, the replies taken as libdd's receive thread reports them, and the stop request that
// ends a round or the wait for the next one at once. Used by the round loop; the receive
// thread's callback and the thread that takes stop signals reach in through it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corvane-agent/config.h"
#include "corvane-agent/inventory.h"
#include "corvane/devices/search.h"
#include "dd/dd.h"

namespace agent {

class Rounds {
public:
    // client stays the caller's and must outlive this.
    Rounds(const Settings &settings, DdClient *client);

    // From any thread: ends the round under way and the wait for the next one.
    void requestStop();
    bool stopping() const;

    // One query: replies are taken as they arrive, and the round ends quietMs after the last
    // reply, or waitMs after the start at the latest (QuietDeadline). The search itself runs on
    // from round to round (RunningSearch: ddDiscoverAgain sends each round's query on its
    // sockets), so a reply that comes after its round ended still arrives: it counts in the
    // next round. The search starts afresh when the host's addresses changed or its thread
    // ended.
    Round run();

    // Waits until the round that started at roundStart is followed by the next one (--every)
    // or a stop is requested; false on a stop.
    bool waitForNext(std::chrono::steady_clock::time_point roundStart);

private:
    using Steady = std::chrono::steady_clock;
    static void onRecords(DdClient *client, void *self);
    void take();

    const Settings m_settings;
    DdClient *const m_client;

    // Round state and the stop flag: m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    RoundCollector *m_collector = nullptr;
    std::optional<corvane::devices::QuietDeadline> m_deadline;  // of the round under way
    // Replies that came between two rounds, for the next one.
    std::vector<std::pair<DdDeviceRecord, WallClock::time_point>> m_between;

    // Round loop only.
    std::size_t m_lastCount = 0;          // devices of the last round
    std::int64_t m_libraryMalformed = 0;  // ddGetMalformedReplyCount after the last round
    // Last, so that its end (ddCancel, the records still waiting) comes while the rest is alive.
    corvane::devices::RunningSearch m_search;
};

// The host's IPv4 addresses that are up and not loopback (network order), sorted: a change
// means the search needs new sockets.
std::vector<std::uint32_t> localAddresses();
// The local addresses of the named interfaces (up, not loopback), sorted; every one of
// localAddresses() when none is named.
std::vector<std::uint32_t> searchAddresses(const std::vector<std::string> &interfaces);
// Local IPv4 address (network order) -> interface name.
std::unordered_map<std::uint32_t, std::string> interfaceNames();

}  // namespace agent
