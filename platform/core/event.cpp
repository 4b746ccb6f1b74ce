#include "pcore/event.h"

namespace pcore {

Event::Event(bool manualReset, bool initiallySet)
    : m_manualReset(manualReset), m_signalled(initiallySet) {}

void Event::set() {
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    if (m_manualReset) {
        m_cv.notify_all();
    } else {
        m_cv.notify_one();
    }
}

void Event::reset() {
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

bool Event::wait(std::uint32_t timeoutMs) {
    std::unique_lock lock(m_mutex);
    auto ready = [this] { return m_signalled; };
    if (timeoutMs == kInfinite) {
        m_cv.wait(lock, ready);
    } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return false;
    }
    if (!m_manualReset) {
        m_signalled = false;
    }
    return true;
}

void WaitableTimer::arm(std::chrono::milliseconds due) {
    bool earlier;
    {
        std::lock_guard lock(m_mutex);
        const auto deadline = Clock::now() + due;
        earlier = !m_deadline || deadline < *m_deadline;
        m_deadline = deadline;
        m_signalled = false;
    }
    // A waiter sleeps until the old deadline at the latest and then looks again, so only an
    // earlier deadline needs to wake it. Re-arming for a later time (the quiet timer of a
    // discovery moves on every pass of a reply burst) thus costs no wake-up.
    if (earlier) {
        m_cv.notify_all();
    }
}

void WaitableTimer::cancel() {
    {
        std::lock_guard lock(m_mutex);
        m_deadline.reset();
        m_signalled = false;
    }
    m_cv.notify_all();
}

bool WaitableTimer::wait(std::uint32_t timeoutMs) {
    std::unique_lock lock(m_mutex);
    const auto until = timeoutMs == kInfinite ? Clock::time_point::max()
                                              : Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (m_deadline && Clock::now() >= *m_deadline) {
            m_deadline.reset();
            m_signalled = true;
        }
        if (m_signalled) {
            m_signalled = false;
            return true;
        }
        const auto now = Clock::now();
        if (now >= until) {
            return false;
        }
        // Wake at the earlier of our own limit and the deadline; arm()/cancel() also wake us.
        auto wakeAt = until;
        if (m_deadline && *m_deadline < wakeAt) {
            wakeAt = *m_deadline;
        }
        if (wakeAt == Clock::time_point::max()) {
            m_cv.wait(lock);
        } else {
            m_cv.wait_until(lock, wakeAt);
        }
    }
}

}  // namespace pcore
