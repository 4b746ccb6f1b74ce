#include "devscout/core/device_wait.h"

#include <pthread.h>
#include <QMetaObject>
#include <algorithm>

namespace devscout {

using Clock = std::chrono::steady_clock;

namespace {

std::uint32_t clampMs(std::chrono::milliseconds ms) {
    // At least 1 ms (0 is refused by the library); DD_INFINITE - 1 at most, so a long limit
    // stays a limit.
    return static_cast<std::uint32_t>(
        std::clamp<std::chrono::milliseconds::rep>(ms.count(), 1, DD_INFINITE - 1));
}

}  // namespace

DeviceWait::DeviceWait(const Mac &mac, Timing timing, QObject *context, Done done)
    : m_mac(mac),
      m_timing(timing),
      m_client(ddOpen(DD_SIGNATURE_CRVN)),
      m_context(context),
      m_done(std::move(done)) {
    m_deadline = Clock::now() + m_timing.limit;
    m_worker = std::thread([this] { run(); });
}

DeviceWait::~DeviceWait() {
    m_alive->store(false);
    stopWorker();
    m_worker.join();
    if (m_client != nullptr) {
        ddClose(m_client);
    }
}

void DeviceWait::cancel() {
    stopWorker();
}

void DeviceWait::stopWorker() {
    std::unique_lock lock(m_mutex);
    m_stop = true;
    m_wake.notify_all();
    // ddCancel ends only a call in progress: the worker may have tested the stop flag and not
    // yet entered the call. Cancel again until it has left it.
    while (m_inCall) {
        lock.unlock();
        if (m_client != nullptr) {
            ddCancel(m_client);
        }
        lock.lock();
        m_wake.wait_for(lock, std::chrono::milliseconds(5), [this] { return !m_inCall; });
    }
}

void DeviceWait::run() {
    pthread_setname_np(pthread_self(), "device-wait");
    Outcome outcome = Outcome::Cancelled;
    std::unique_lock lock(m_mutex);
    if (m_client == nullptr) {
        // No client: nothing can be asked; the wait runs out its limit unless cancelled.
        outcome = m_wake.wait_until(lock, m_deadline, [this] { return m_stop; })
                      ? Outcome::Cancelled
                      : Outcome::TimedOut;
    } else if (!m_stop) {
        m_inCall = true;
        lock.unlock();
        // Rounded up: the wait ends once the limit has passed, not just before.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now());
        DdDeviceRecord record{};
        const int result =
            ddWaitForDevice(m_client, m_mac.data(), clampMs(m_timing.pace), clampMs(left), &record);
        const bool cancelled = ddGetLastError(m_client) == DD_STATUS_CANCELLED;
        lock.lock();
        m_inCall = false;
        m_wake.notify_all();
        if (result == 0) {
            outcome = Outcome::Answered;
        } else if (m_stop || cancelled) {
            outcome = Outcome::Cancelled;
        } else {
            outcome = Outcome::TimedOut;
        }
    }
    lock.unlock();
    m_ended.store(true);
    std::shared_ptr<std::atomic<bool>> alive = m_alive;
    QMetaObject::invokeMethod(
        m_context,
        [this, alive, outcome] {
            if (alive->load()) {
                if (m_done) {
                    Done done = std::move(m_done);
                    done(outcome);
                }
            }
        },
        Qt::QueuedConnection);
}

}  // namespace devscout
