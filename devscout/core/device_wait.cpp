/*
 * Queries one device again and again on a worker thread until it answers, a time limit passes or
 * the wait is cancelled. A timer on the owner's side cuts off queries that take too long; the
 * mutex guards the stop flag and the in-flight state both sides use. The outcome goes back as a
 * queued call in the context object's thread.
 */
#include "devscout/core/device_wait.h"

#include <pthread.h>
#include <QMetaObject>

namespace devscout {

using Clock = std::chrono::steady_clock;

DeviceWait::DeviceWait(const Mac &mac, Timing timing, QObject *context, Done done)
    : m_mac(mac),
      m_timing(timing),
      m_client(ddOpen(DD_SIGNATURE_CRVN)),
      m_context(context),
      m_done(std::move(done)) {
    m_deadline = Clock::now() + m_timing.limit;
    // Checks twice per interval whether the query in flight has waited long enough.
    m_pacer.setInterval(std::max(std::chrono::milliseconds(10), m_timing.pace / 2));
    QObject::connect(&m_pacer, &QTimer::timeout, context, [this] { pace(); });
    m_pacer.start();
    // Started last, since run() uses the client, the deadline and the callback at once.
    m_worker = std::thread([this] { run(); });
}

DeviceWait::~DeviceWait() {
    // An outcome already queued may arrive after this object is gone; the flag, held by shared
    // pointer, tells it to do nothing.
    m_alive->store(false);
    m_pacer.stop();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // Makes a query in flight return, otherwise the join below would wait for it.
    if (m_client != nullptr) {
        ddCancel(m_client);
    }
    m_worker.join();
    // Closed only after the join, because the worker uses the client until it ends.
    if (m_client != nullptr) {
        ddClose(m_client);
    }
}

// Does not wait for the worker. The callback still comes, normally with Cancelled, or with
// Answered if the reply was already in.
void DeviceWait::cancel() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_pacer.stop();
    if (m_client != nullptr) {
        ddCancel(m_client);
    }
}

void DeviceWait::pace() {
    bool cut = false;
    {
        std::lock_guard lock(m_mutex);
        const Clock::time_point now = Clock::now();
        // A query is cut after one full pace or at the deadline, whichever is first.
        cut = m_inFlight && (now - m_inFlightSince >= m_timing.pace || now >= m_deadline);
    }
    // Outside the lock: the worker takes it as soon as the query returns.
    if (cut && m_client != nullptr) {
        ddCancel(m_client);
    }
}

void DeviceWait::run() {
    pthread_setname_np(pthread_self(), "device-wait");
    Outcome outcome = Outcome::Cancelled;
    Clock::time_point nextStart = Clock::now();
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The first start time is now, so the first query goes out without delay; a stop ends any
        // later wait early.
        m_wake.wait_until(lock, nextStart, [&] { return m_stop; });
        if (m_stop) {
            outcome = Outcome::Cancelled;
            break;
        }
        const Clock::time_point now = Clock::now();
        if (now < nextStart) {
            continue;
        }
        if (now >= m_deadline) {
            outcome = Outcome::TimedOut;
            break;
        }
        // Counted from the start of the query: with a pace of 2 s, one that fails after 0.5 s is
        // followed by a wait of 1.5 s.
        nextStart = now + m_timing.pace;
        m_inFlight = true;
        m_inFlightSince = now;
        // Released during the query, so that pace() and cancel() can take the mutex and cut it
        // off.
        lock.unlock();
        ++m_queries;
        DdDeviceRecord record{};
        const int result = ddQueryDevice(m_client, m_mac.data(), &record);
        lock.lock();
        m_inFlight = false;
        if (result == 0) {
            outcome = Outcome::Answered;
            break;
        }
        if (m_client == nullptr) {
            // No client: every query fails at once; the pace alone spaces them.
            continue;
        }
    }
    lock.unlock();
    m_ended.store(true);
    std::shared_ptr<std::atomic<bool>> alive = m_alive;
    QMetaObject::invokeMethod(
        m_context,
        [this, alive, outcome] {
            if (alive->load()) {
                m_pacer.stop();
                if (m_done) {
                    // Moved to a local first, so the callback may destroy this object; no member
                    // is touched after the call.
                    Done done = std::move(m_done);
                    done(outcome);
                }
            }
        },
        Qt::QueuedConnection);
}

}  // namespace devscout
