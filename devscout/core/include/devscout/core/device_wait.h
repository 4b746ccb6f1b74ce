// The wait for a device to answer again after a settings change or a reboot, without a window:
// one worker thread with one client running one ddWaitForDevice. That call sends the device
// query at a steady pace (at most one per pace interval) on sockets that stay open for the
// whole wait, so a reply counts whenever it comes, also one that arrives after the next query
// went out (a device that answers late is seen as soon as its first reply arrives).
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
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
        std::chrono::milliseconds pace{250};     // one query per interval at most
    };
    using Done = std::function<void(Outcome)>;

    // Starts at once. done runs once, on context's thread (through its event loop), when the
    // device answered, the limit passed or cancel() was called; never after destruction.
    DeviceWait(const Mac &mac, Timing timing, QObject *context, Done done);
    // Cancels and waits for the worker (the wait ends within one poll interval).
    ~DeviceWait();
    DeviceWait(const DeviceWait &) = delete;
    DeviceWait &operator=(const DeviceWait &) = delete;

    // From context's thread. Ends the wait; done follows with Cancelled unless an outcome was
    // already on its way. Returns once the worker has left the library call.
    void cancel();
    bool running() const { return !m_ended.load(); }

private:
    void run();
    void stopWorker();

    Mac m_mac;
    Timing m_timing;
    DdClient *m_client;
    QObject *m_context;
    Done m_done;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_inCall = false;  // the worker is inside ddWaitForDevice, or about to enter it
    std::chrono::steady_clock::time_point m_deadline;
    std::atomic<bool> m_ended{false};
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    std::thread m_worker;
};

}  // namespace devscout
