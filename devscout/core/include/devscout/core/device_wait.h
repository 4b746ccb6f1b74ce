// The wait for a device to answer again after a settings change or a reboot, without a window:
// one worker thread with one client and at most one query in flight. A query is re-sent at a
// steady pace (at most one start per pace interval): the one in flight is cut short with
// ddCancel once it has waited a pace interval, so a device that comes back is seen within
// about one interval instead of one reply wait.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "dd/dd.h"
#include "devscout/core/device_record.h"

namespace devscout {

class DeviceWait {
public:
    enum class Outcome { Answered, TimedOut, Cancelled };
    struct Timing {
        std::chrono::milliseconds limit{60000};  // give up once this has passed
        std::chrono::milliseconds pace{250};     // one query start per interval at most
    };
    using Done = std::function<void(Outcome)>;

    // Starts at once. done runs once, on context's thread (through its event loop), when the
    // device answered, the limit passed or cancel() was called; never after destruction.
    DeviceWait(const Mac &mac, Timing timing, QObject *context, Done done);
    // Cancels and waits for the worker (the query in flight ends within one poll interval).
    ~DeviceWait();
    DeviceWait(const DeviceWait &) = delete;
    DeviceWait &operator=(const DeviceWait &) = delete;

    // From context's thread. Ends the query in flight; done follows with Cancelled unless an
    // outcome was already on its way.
    void cancel();
    bool running() const { return !m_ended.load(); }
    // Queries started so far.
    int queriesStarted() const { return m_queries.load(); }

private:
    void run();
    void pace();

    Mac m_mac;
    Timing m_timing;
    DdClient *m_client;
    QObject *m_context;
    Done m_done;
    QTimer m_pacer;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_inFlight = false;
    std::chrono::steady_clock::time_point m_inFlightSince;
    std::chrono::steady_clock::time_point m_deadline;
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_queries{0};
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    std::thread m_worker;
};

}  // namespace devscout
