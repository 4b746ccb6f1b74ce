#include "waiter.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace ddtool {

Waiter::Waiter() {
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
    m_signalFd.reset(signalfd(-1, &m_signals, SFD_CLOEXEC | SFD_NONBLOCK));
    m_wakeFd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

void Waiter::wake() {
    const std::uint64_t one = 1;
    (void)!write(m_wakeFd.get(), &one, sizeof one);
}

int Waiter::waitUntil(std::chrono::steady_clock::time_point until) {
    for (;;) {
        // Rounded up: the wait ends once `until` has come, never a fraction of a ms before
        // (a caller compares the clock with `until` afterwards).
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            return 0;
        }
        pollfd p[2] = {{m_signalFd.get(), POLLIN, 0}, {m_wakeFd.get(), POLLIN, 0}};
        const int n = poll(p, 2, static_cast<int>(std::min<long long>(left, 3600000)));
        if (n < 0) {
            if (errno == EINTR) {
                continue;  // a stop and continue (SIGSTOP, SIGCONT): the deadline stays
            }
            return 0;
        }
        if (p[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(m_signalFd.get(), &info, sizeof info) == sizeof info) {
                return static_cast<int>(info.ssi_signo);
            }
        }
        if (p[1].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!read(m_wakeFd.get(), &count, sizeof count);
            return 0;
        }
    }
}

}  // namespace ddtool
