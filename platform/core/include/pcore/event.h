// Kernel-object stand-ins shared by worker threads: events and one-shot waitable timers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace pcore {

// Wait value that never times out.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// An event: signalled by set(), cleared by reset(). An auto-reset event is cleared again by the
// one wait that sees it signalled, so each set() releases exactly one waiter.
class Event {
public:
    explicit Event(bool manualReset = false, bool initiallySet = false);
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    void set();
    void reset();
    // Waits up to timeoutMs (kInfinite: no limit); true when the event was signalled.
    bool wait(std::uint32_t timeoutMs);
    // Tests without waiting; consumes the signal of an auto-reset event.
    bool tryWait() { return wait(0); }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_manualReset;
    bool m_signalled;
};

// Event handles: events named by a handle in a process-wide table, like windows. A handle stays
// valid from createEvent() to closeEvent(); afterwards every call on it fails harmlessly (false,
// or kWaitFailed), so a thread that still holds the handle of an event its owner closed
// never touches freed memory. Handles are never null and never reused while the process runs.
using EventHandle = void *;

EventHandle createEvent(bool manualReset = false, bool initiallySet = false);
// Removes the handle; false when it named no live event. A thread waiting on the event at that
// moment keeps waiting until its time runs out (the event itself lives until the last waiter
// returns), like a wait on a handle that another thread closed.
bool closeEvent(EventHandle event);
bool isEvent(EventHandle event);
// false when the handle names no live event.
bool setEvent(EventHandle event);
bool resetEvent(EventHandle event);

enum class WaitResult { Signalled, TimedOut, Failed };
// Waits up to timeoutMs (kInfinite: no limit). Failed for a handle that names no live event.
WaitResult waitEvent(EventHandle event, std::uint32_t timeoutMs);

// One stop object for a worker and the dialog that owns it. requestStop() both signals the
// manual-reset event (for code that waits on events, e.g. between polls) and requests stop on
// the std::stop_source whose token() the blocking helpers take (pui::messageBoxFromWorker), so
// a stop that is signalled in the obvious way withdraws whatever the worker is waiting for.
class StopEvent {
public:
    StopEvent() = default;
    StopEvent(const StopEvent &) = delete;
    StopEvent &operator=(const StopEvent &) = delete;

    void requestStop() {
        m_source.request_stop();
        m_event.set();
    }
    bool stopRequested() const { return m_source.stop_requested(); }
    std::stop_token token() const { return m_source.get_token(); }
    // Waits up to timeoutMs for the stop; true once it was requested.
    bool wait(std::uint32_t timeoutMs) { return m_event.wait(timeoutMs); }
    Event &event() { return m_event; }

private:
    std::stop_source m_source;
    Event m_event{true, false};
};

// A one-shot, auto-reset waitable timer. arm() sets the deadline relative to now (arming again
// moves it); when the deadline passes the timer is signalled until one wait consumes it.
// cancel() disarms it and clears a pending signal.
class WaitableTimer {
public:
    WaitableTimer() = default;
    WaitableTimer(const WaitableTimer &) = delete;
    WaitableTimer &operator=(const WaitableTimer &) = delete;

    void arm(std::chrono::milliseconds due);
    void cancel();
    // Waits up to timeoutMs (kInfinite: no limit) for the timer to fire; true when it fired.
    bool wait(std::uint32_t timeoutMs);
    // Tests without waiting; consumes the signal.
    bool fired() { return wait(0); }

private:
    using Clock = std::chrono::steady_clock;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<Clock::time_point> m_deadline;
    bool m_signalled = false;
};

}  // namespace pcore
