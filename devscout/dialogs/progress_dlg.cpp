// Waits for a device to answer again after a settings change or a reboot.
//
// A worker thread starts a query for the device's MAC address every query interval, each on a
// thread and client of its own, so that a device which comes back while earlier queries still
// wait for their (lost) reply is seen within one interval rather than one reply wait. The
// first answer, the wait limit or a stop request ends the worker; queries still waiting then
// finish in the background (each within the library's reply wait) and are joined later.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "device_command.h"
#include "pcore/window.h"
#include "pui/messagebox.h"
#include "resources.h"
#include "tasks.h"

using namespace devscout;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kDefaultWaitLimit{60000};
constexpr milliseconds kDefaultQueryInterval{250};
// Queries of one worker that may wait for a reply at the same time (the library's reply wait
// divided by the interval, with room for hosts where a query takes two waits).
constexpr int kMaxQueriesInFlight = 64;
constexpr pui::WParam kProgressTimer = 1;
constexpr unsigned kProgressTimerMs = 500;
constexpr milliseconds kWorkerStopWait{30000};
// Posted by the worker when it has ended.
constexpr std::uint32_t kMsgWorkerEnded = pui::kWmApp + 0x51;

std::atomic<milliseconds::rep> g_waitLimitMs{kDefaultWaitLimit.count()};
std::atomic<milliseconds::rep> g_queryIntervalMs{kDefaultQueryInterval.count()};

// Threads of queries that may outlive the worker that started them. Ended ones are joined
// when new ones start; the rest on waitAll() and at process exit, before the library goes.
class QueryThreads {
public:
    ~QueryThreads() { waitAll(); }

    void start(std::function<void()> work) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([work = std::move(work), done] {
            work();
            done->store(true);
        });
        std::vector<Entry> ended;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_entries.begin(); it != m_entries.end();) {
                if (it->done->load()) {
                    ended.push_back(std::move(*it));
                    it = m_entries.erase(it);
                } else {
                    ++it;
                }
            }
            m_entries.push_back({std::move(thread), std::move(done)});
        }
        for (Entry &e : ended) {
            e.thread.join();
        }
    }

    void waitAll() {
        std::vector<Entry> all;
        {
            std::lock_guard lock(m_mutex);
            all.swap(m_entries);
        }
        for (Entry &e : all) {
            e.thread.join();
        }
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

QueryThreads &queryThreads() {
    static QueryThreads threads;
    return threads;
}

}  // namespace

// What the worker shares with its queries and with the dialog. Owned jointly, so a query or a
// worker that outlives the dialog never touches it.
struct WaitState {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool answered = false;
    bool ended = false;  // the worker has returned
    int queriesInFlight = 0;
};

struct CProgressDlg::Worker {
    std::shared_ptr<WaitState> state = std::make_shared<WaitState>();
    std::jthread thread;
};

namespace {

void startQuery(const std::shared_ptr<WaitState> &state, const std::array<std::uint8_t, 6> &mac) {
    queryThreads().start([state, mac] {
        DdDeviceRecord record;
        std::memset(&record, 0, sizeof record);
        int result = -1;
        {
            DeviceClient client;
            result = ddQueryDevice(client.get(), mac.data(), &record);
        }
        std::lock_guard lock(state->mutex);
        --state->queriesInFlight;
        if (result == 0) {
            state->answered = true;
        }
        state->changed.notify_all();
    });
}

void runWorker(std::stop_token stop, std::shared_ptr<WaitState> state,
               std::array<std::uint8_t, 6> mac, pcore::WindowHandle window, QString failure,
               QString caption, milliseconds limit, milliseconds interval) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + limit;
    Clock::time_point nextQuery = start;
    std::unique_lock lock(state->mutex);
    while (!stop.stop_requested() && !state->answered) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            lock.unlock();
            pui::messageBoxFromWorker(failure, caption, pui::kMbOk | pui::kMbIconStop, stop);
            lock.lock();
            break;
        }
        if (now >= nextQuery && state->queriesInFlight < kMaxQueriesInFlight) {
            ++state->queriesInFlight;
            lock.unlock();
            bool started = true;
            try {
                startQuery(state, mac);
            } catch (const std::system_error &) {
                started = false;  // no thread to be had now: try again at the next interval
            }
            lock.lock();
            if (!started) {
                --state->queriesInFlight;
            }
            nextQuery = now + interval;
        }
        // At the cap the next query waits for one of the running ones to end.
        const bool full = state->queriesInFlight >= kMaxQueriesInFlight;
        const Clock::time_point wakeUp = full ? deadline : std::min(nextQuery, deadline);
        state->changed.wait_until(lock, stop, wakeUp, [&] {
            return state->answered || (full && state->queriesInFlight < kMaxQueriesInFlight);
        });
    }
    state->ended = true;
    state->changed.notify_all();
    lock.unlock();
    pcore::postMessage(window, kMsgWorkerEnded, 0, 0);
}

}  // namespace

CProgressDlg::CProgressDlg(QWidget *parent)
    : pui::Dialog(taskTemplate(kIddProgress), parent, &taskModule()) {}

CProgressDlg::~CProgressDlg() {
    stopWorker();
}

void CProgressDlg::setTimingForTesting(milliseconds waitLimit, milliseconds queryInterval) {
    g_waitLimitMs = (waitLimit.count() > 0 ? waitLimit : kDefaultWaitLimit).count();
    g_queryIntervalMs = (queryInterval.count() > 0 ? queryInterval : kDefaultQueryInterval).count();
}

void CProgressDlg::waitForBackgroundQueries() {
    queryThreads().waitAll();
}

bool CProgressDlg::onInitDialog() {
    m_closing = false;
    if (auto *status = controlAs<QLabel>(kIdcStatus)) {
        status->setText(m_statusText);
    }
    if (auto *bar = controlAs<QProgressBar>(kIdcProgress)) {
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setAccessibleName(m_statusText);
    }
    m_timerId = setTimer(kProgressTimer, kProgressTimerMs);
    if (m_device != nullptr) {
        m_worker = std::make_shared<Worker>();
        std::array<std::uint8_t, 6> mac{};
        std::memcpy(mac.data(), m_device->macAddress, mac.size());
        m_worker->thread = std::jthread(runWorker, m_worker->state, mac, messageHandle(),
                                        taskString(kIdsRebootFailed), taskString(kIdsAppTitle),
                                        milliseconds(g_waitLimitMs.load()),
                                        milliseconds(g_queryIntervalMs.load()));
    }
    return true;
}

pui::LResult CProgressDlg::windowProc(std::uint32_t message, pui::WParam wParam,
                                      pui::LParam lParam) {
    if (message == pui::kWmTimer && wParam == kProgressTimer) {
        bool running = false;
        if (m_worker) {
            std::lock_guard lock(m_worker->state->mutex);
            running = !m_worker->state->ended;
        }
        if (running) {
            if (auto *bar = controlAs<QProgressBar>(kIdcProgress)) {
                bar->setValue(bar->value() + 1 >= 99 ? 0 : bar->value() + 1);
            }
        } else {
            onCancel();
        }
        return 0;
    }
    if (message == kMsgWorkerEnded) {
        onCancel();
        return 0;
    }
    return pui::Dialog::windowProc(message, wParam, lParam);
}

void CProgressDlg::onCancel() {
    if (m_closing) {
        return;
    }
    m_closing = true;
    if (QWidget *cancel = control(pui::kIdCancel)) {
        cancel->setEnabled(false);
    }
    endDialog(pui::kIdCancel);
}

void CProgressDlg::onDestroy() {
    // The window's timer went with it; the worker is asked to stop before it is waited for, so
    // a message box it has open gets its answer at once.
    m_timerId = 0;
    stopWorker();
}

void CProgressDlg::stopWorker() {
    if (!m_worker) {
        return;
    }
    std::shared_ptr<Worker> worker = std::move(m_worker);
    // Stop first: a worker whose message box waits for this thread then gets its answer at once.
    worker->thread.request_stop();
    bool ended = false;
    {
        std::unique_lock lock(worker->state->mutex);
        ended = worker->state->changed.wait_for(lock, kWorkerStopWait,
                                                [&] { return worker->state->ended; });
    }
    if (ended) {
        worker->thread.join();
    } else {
        // It shares nothing with this dialog but the state it co-owns and a handle that
        // posting to is safe after the window has gone.
        worker->thread.detach();
    }
}
