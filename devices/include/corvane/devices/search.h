// Searching for devices on the asynchronous interface (ddDiscoverWithCallback): when a search
// that waits for the replies to stop ends, and a search that runs on from round to round.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "dd/dd.h"

namespace corvane::devices {

using SteadyClock = std::chrono::steady_clock;

// "Search until quiet": the search ends `quiet` after the last reply that counts (a new device
// for ddtool, any reply for the agent), `max` after its start at the latest, and, while nothing
// has answered, `first` after its start (the "no device found" answer comes in seconds; by
// default `first` is `max`). The rule of ddDiscoverTimed, with a first-reply limit and on a
// clock the caller reads, so that the caller's own wait (a signal, a stop request) can end it.
class QuietDeadline {
public:
    QuietDeadline(SteadyClock::time_point start, std::chrono::milliseconds quiet,
                  std::chrono::milliseconds max);
    QuietDeadline(SteadyClock::time_point start, std::chrono::milliseconds quiet,
                  std::chrono::milliseconds max, std::chrono::milliseconds first);

    // A reply that counts came at `at`.
    void reply(SteadyClock::time_point at);
    bool anyReply() const { return m_any; }
    // When the search ends, as things stand.
    SteadyClock::time_point end() const;
    bool over(SteadyClock::time_point now) const { return now >= end(); }

private:
    std::chrono::milliseconds m_quiet;
    SteadyClock::time_point m_deadline;
    SteadyClock::time_point m_firstDeadline;
    SteadyClock::time_point m_last{};
    bool m_any = false;
};

// One search that runs for many rounds on one client: each round's query goes out on the
// sockets the search opened (ddDiscoverAgain), so a reply counts whenever it comes, also after
// the next query. The search starts afresh when the local addresses changed or its receive
// thread ended; the records still waiting from the search that ends go to the callback first.
class RunningSearch {
public:
    enum class Round {
        Again,    // the query went out again on the running search
        Started,  // a new search started (the first round, or new addresses)
        Failed,   // no search could start
    };

    RunningSearch(DdClient *client, DdDiscoverCallback callback, void *userData)
        : m_client(client), m_callback(callback), m_userData(userData) {}
    // Ends the search (ddCancel).
    ~RunningSearch() { stop(); }
    RunningSearch(const RunningSearch &) = delete;
    RunningSearch &operator=(const RunningSearch &) = delete;

    // The query of one round, for the search on `addresses` (the local addresses now).
    Round next(const std::vector<std::uint32_t> &addresses);
    // Ends the search, if one runs; the next round starts a new one.
    void stop();
    bool searching() const { return m_searching; }

private:
    DdClient *m_client;
    DdDiscoverCallback m_callback;
    void *m_userData;
    bool m_searching = false;
    std::vector<std::uint32_t> m_searched;  // the local addresses of the running search
};

}  // namespace corvane::devices
