#include "pcore/event.h"

#include "handle_table.h"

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

namespace {

// Never destroyed: worker threads may still set events during static destruction.
HandleTable<Event> &eventTable() {
    static auto *t = new HandleTable<Event>(0x2000);
    return *t;
}

std::shared_ptr<Event> lookup(EventHandle handle) { return eventTable().find(handle); }

}  // namespace

EventHandle createEvent(bool manualReset, bool initiallySet) {
    return eventTable().add(std::make_shared<Event>(manualReset, initiallySet));
}

bool closeEvent(EventHandle handle) { return eventTable().remove(handle); }

bool isEvent(EventHandle handle) {
    return lookup(handle) != nullptr;
}

bool setEvent(EventHandle handle) {
    auto event = lookup(handle);
    if (!event) {
        return false;
    }
    event->set();
    return true;
}

bool resetEvent(EventHandle handle) {
    auto event = lookup(handle);
    if (!event) {
        return false;
    }
    event->reset();
    return true;
}

WaitResult waitEvent(EventHandle handle, std::uint32_t timeoutMs) {
    auto event = lookup(handle);
    if (!event) {
        return WaitResult::Failed;
    }
    return event->wait(timeoutMs) ? WaitResult::Signalled : WaitResult::TimedOut;
}

}  // namespace pcore
