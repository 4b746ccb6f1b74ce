// Ctrl-C and SIGTERM, taken as events: blocked in every thread (the receive thread inherits
// the mask, so construct this before a search starts) and read from a signalfd, beside an
// eventfd that the receive thread uses to wake the waiting thread.
#pragma once

#include <signal.h>

#include <chrono>

#include "corvane/common/unique_fd.h"

namespace ddtool {

using corvane::UniqueFd;

class Waiter {
public:
    Waiter();
    Waiter(const Waiter &) = delete;
    Waiter &operator=(const Waiter &) = delete;

    bool valid() const { return m_signalFd.valid() && m_wakeFd.valid(); }
    // From any thread.
    void wake();
    // Waits until the time point, a wake() or a signal; the signal number, or 0.
    int waitUntil(std::chrono::steady_clock::time_point until);

private:
    sigset_t m_signals{};
    UniqueFd m_signalFd;
    UniqueFd m_wakeFd;
};

}  // namespace ddtool
