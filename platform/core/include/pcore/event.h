// Kernel-object stand-ins shared by worker threads: events and one-shot waitable timers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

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
