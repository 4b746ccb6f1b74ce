// One unit's reset exchange off the UI thread: UnitReset() runs on a worker thread of its
// own, and its lines and result come back to the UI thread when the unit's window receives
// WM_RESET_PROGRESS and its owner calls deliver(). Several units' exchanges may run at once,
// each reporting to its own progress report.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "netprep/protocol/sheet.h"
#include "netprep/protocol/unique_fd.h"

namespace netprep {

class ResetExchange {
public:
    // Lines go to report.AppendLog, on the UI thread; report.window() receives the messages.
    explicit ResetExchange(Progress &report) : m_report(report) {}
    ~ResetExchange() { cancel(); }
    ResetExchange(const ResetExchange &) = delete;
    ResetExchange &operator=(const ResetExchange &) = delete;

    // Starts the exchange with the unit at unitAddress (network order); a running one is
    // cancelled first. False (with a line) when the worker cannot be set up.
    bool start(std::uint32_t unitAddress);
    // Hands the lines reported so far to the report; once the exchange ended (after its last
    // line) the worker is gone and its result (0 the unit accepted the reset, -1 otherwise)
    // comes back, once.
    std::optional<int> deliver();
    // Stops a running exchange at once (its sockets close, no further line) and waits for the
    // worker to end.
    void cancel();
    bool running() const { return m_thread.joinable(); }

private:
    void finish();

    Progress &m_report;
    std::thread m_thread;
    FileFd m_stopRead;
    FileFd m_stopWrite;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;  // guarded by m_mutex
    std::optional<int> m_result;       // guarded by m_mutex
};

}  // namespace netprep
