#include "netprep/protocol/reset.h"

#include "netprep/protocol/reset_exchange.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/common/unlock.h"
#include "format.h"
#include "netprep/protocol/wire.h"
#include "pcore/netif.h"
#include "pui/message_window.h"

namespace netprep {
namespace {

constexpr std::uint16_t kResetPort = 10001;
constexpr std::uint16_t kFallbackPort = 771;
constexpr std::uint8_t FAS_UNIT_UNLOCK = 0x16;
constexpr std::uint8_t FAS_UNIT_INQUIRY = 0x17;
constexpr std::uint8_t FAS_UNIT_RESET = 0x19;

using Clock = std::chrono::steady_clock;

// g_wait bounds one connect, one whole read or one whole write; g_limit bounds all of them
// together. With 5 s and 8 s, a first connect that times out leaves the second port about 3 s. The
// exchange reads both on its own thread without a lock, so set them while none is running.
std::chrono::milliseconds g_wait{5000};
std::chrono::milliseconds g_limit{8000};

// Whole seconds are shown as seconds, anything else as milliseconds: 5000 gives "5 seconds", 1500
// gives "1500 ms".
std::string msText(std::chrono::milliseconds d) {
    const auto ms = d.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
}

std::string waitText() {
    return msText(g_wait);
}

// The exchange in progress on this thread: its overall deadline, and the descriptor that
// becomes readable when the exchange is to stop (-1: cannot be stopped).
struct Exchange {
    Clock::time_point deadline;
    int stopFd = -1;
    bool overran = false;  // the overall deadline ended a wait
    bool stopped = false;  // the stop descriptor ended a wait
};
// Points to a local of UnitReset or of the worker's lambda, and both clear it before that local
// goes away. While it is null, a wait has only its own deadline and cannot be stopped.
thread_local Exchange *t_exchange = nullptr;

// TimedOut covers both deadlines; Exchange::overran tells which one it was.
enum class Wait { Ready, TimedOut, Stopped, Failed };

// Waits until fd reports events, at most until waitDeadline and the exchange's deadline, or
// until the exchange is stopped.
Wait waitFor(int fd, short events, Clock::time_point waitDeadline) {
    Exchange *x = t_exchange;
    const Clock::time_point until =
        x != nullptr ? std::min(waitDeadline, x->deadline) : waitDeadline;
    for (;;) {
        // Rounded up, because 0.4 ms cut down to 0 would make poll return at once and the loop
        // spin until the deadline. A deadline already past still gives one poll with a zero
        // timeout.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        // poll ignores a negative descriptor and leaves its revents 0, so an exchange without a
        // stop descriptor needs no separate path.
        pollfd p[2] = {{fd, events, 0}, {x != nullptr ? x->stopFd : -1, POLLIN, 0}};
        const int n = poll(p, 2, static_cast<int>(std::max<long long>(0, left)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Wait::Failed;
        }
        // Checked before fd, so a stop wins over data that is ready. Only a real stop descriptor
        // can set revents, so x is not null here. The stop byte is never read, so every later wait
        // of the exchange ends here as well.
        if (p[1].revents != 0) {
            x->stopped = true;
            return Wait::Stopped;
        }
        if (n == 0) {
            if (Clock::now() < until) {
                continue;  // poll may wake a little early
            }
            if (x != nullptr && Clock::now() >= x->deadline) {
                x->overran = true;
            }
            return Wait::TimedOut;
        }
        // An error or a hang-up on fd also counts as ready; the caller learns of it from SO_ERROR,
        // send or recv.
        return Wait::Ready;
    }
}

bool overran() {
    return t_exchange != nullptr && t_exchange->overran;
}
bool stopped() {
    return t_exchange != nullptr && t_exchange->stopped;
}

std::string overallLine() {
    return "The unit did not complete the reset within " + msText(g_limit) +
           "; check the unit and try again.";
}

// Closes the socket when the exchange ends, on every path.
class Socket {
public:
    // The constructor can fail and leave -1, so callers check fd() before use. Copying is deleted
    // because two owners would close the same descriptor twice.
    Socket() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The zeroed address means any local address and port 0, so the kernel picks a free port.
bool bindAny(int fd) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        std::perror("bind failed");
        return false;
    }
    return true;
}

enum class Connect { Done, Failed, TimedOut, Stopped };

// A connect that waits at most the exchange's wait (and never past its overall deadline).
Connect connectWithin(int fd, std::uint32_t address, std::uint16_t port) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = address;
    remote.sin_port = htons(port);
    const int flags = fcntl(fd, F_GETFL);
    // The socket stays non-blocking from here on; otherwise connect itself could block far longer
    // than g_wait.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&remote), sizeof remote) == 0) {
        return Connect::Done;
    }
    if (errno != EINPROGRESS) {
        return Connect::Failed;
    }
    switch (waitFor(fd, POLLOUT, Clock::now() + g_wait)) {
        case Wait::Ready:
            break;
        case Wait::TimedOut:
            return Connect::TimedOut;
        case Wait::Stopped:
            return Connect::Stopped;
        case Wait::Failed:
            return Connect::Failed;
    }
    // A refused connect makes the socket writable too, so only SO_ERROR separates success from
    // failure.
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    return err != 0 ? Connect::Failed : Connect::Done;
}

// The line for a connect that ran out of time: its own wait, or the whole exchange's.
std::string connectTimeoutLine(std::uint16_t port) {
    return overran() ? overallLine()
                     : "No connection to the unit on port " + std::to_string(port) + " within " +
                           waitText() + ".";
}

// Sends all bytes on the non-blocking socket; MSG_NOSIGNAL keeps a closed peer from killing
// the process with SIGPIPE. A send waits as long as a read may.
bool sockWrite(int fd, const std::uint8_t *data, std::size_t count) {
    // One deadline for the whole buffer: a peer that takes a few bytes at a time does not extend
    // it.
    const auto deadline = Clock::now() + g_wait;
    while (count > 0) {
        const ssize_t n = send(fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFor(fd, POLLOUT, deadline) != Wait::Ready) {
                return false;
            }
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads count bytes; on failure appends the timeout line (when the wait ran out) and then the
// exchange's own failure line.
bool readOrReport(Progress &sheet, int fd, std::uint8_t *buffer, std::size_t count,
                  const char *failureLine) {
    bool timedOut = false;
    if (sock_read(fd, buffer, count, &timedOut) == 0) {
        return true;
    }
    if (stopped()) {
        return false;
    }
    if (overran()) {
        sheet.AppendLog(overallLine());
    } else if (timedOut) {
        sheet.AppendLog("The unit did not answer within " + waitText() + ".");
    }
    sheet.AppendLog(failureLine);
    return false;
}

}  // namespace

void UnitResetSetWait(std::chrono::milliseconds wait) {
    g_wait = wait;
}
std::chrono::milliseconds UnitResetWait() {
    return g_wait;
}

int sock_read(int socket, std::uint8_t *buffer, std::size_t count, bool *timedOut) {
    if (timedOut != nullptr) {
        *timedOut = false;
    }
    // Fixed before the loop, so bytes that trickle in share one wait. A count of 0 succeeds
    // without touching the socket.
    const auto deadline = Clock::now() + g_wait;
    while (count > 0) {
        switch (waitFor(socket, POLLIN, deadline)) {
            case Wait::Ready:
                break;
            case Wait::TimedOut:
                if (timedOut != nullptr) {
                    *timedOut = true;
                }
                return -1;
            case Wait::Stopped:
            case Wait::Failed:
                return -1;
        }
        const ssize_t n = recv(socket, buffer, count, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        // 0 means the peer closed before count bytes came. The buffer may then hold part of the
        // data, so callers must not use it after -1.
        if (n <= 0) {
            return -1;
        }
        buffer += n;
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

namespace {

int unitResetWithin(std::uint32_t unitAddress, Progress &sheet) {
    Socket s;
    if (s.fd() < 0) {
        sheet.AppendLog("attempt to create socket failed.");
        return -1;
    }
    if (!bindAny(s.fd())) {
        return -1;
    }
    switch (connectWithin(s.fd(), unitAddress, kResetPort)) {
        case Connect::Done:
            break;
        case Connect::TimedOut:
            sheet.AppendLog(connectTimeoutLine(kResetPort));
            if (overran()) {
                return -1;
            }
            return UnitResetFallback(unitAddress, sheet);
        case Connect::Failed:
            return UnitResetFallback(unitAddress, sheet);
        case Connect::Stopped:
            return -1;
    }
    std::uint8_t request[8] = {FAS_UNIT_UNLOCK};
    if (!sockWrite(s.fd(), request, sizeof request)) {
        sheet.AppendLog("sock_write on LXS failed.");
        return -1;
    }
    std::uint8_t reply[8] = {};
    if (!readOrReport(sheet, s.fd(), reply, sizeof reply, "sock_read on LXS failed.")) {
        return -1;
    }
    if (reply[0] != FAS_UNIT_UNLOCK) {
        sheet.AppendLog("unlock response code error.");
        return -1;
    }
    std::uint8_t challenge[6];
    std::memcpy(challenge, reply + 2, 6);
    std::uint8_t answer[3];
    corvane::unlockAnswer(challenge, answer);
    std::uint8_t inquiry[8] = {FAS_UNIT_INQUIRY, 0, answer[0], answer[1], answer[2]};
    if (!sockWrite(s.fd(), inquiry, sizeof inquiry)) {
        sheet.AppendLog("FAS_UNIT_INQUIRY write failed.");
        return -1;
    }
    std::memset(reply, 0, sizeof reply);
    if (!readOrReport(sheet, s.fd(), reply, sizeof reply, "sock_read LXS inquiry failed.")) {
        return -1;
    }
    if (reply[0] != FAS_UNIT_INQUIRY) {
        sheet.AppendLog(Format("inquiry response code error. op=%2.2x", reply[0]));
        return -1;
    }
    // The inquiry data: N bytes, low byte first, read and discarded in pieces.
    std::size_t left = static_cast<std::size_t>(reply[6] | (reply[7] << 8));
    std::uint8_t discard[512];
    while (left > 0) {
        const std::size_t piece = std::min(left, sizeof discard);
        if (!readOrReport(sheet, s.fd(), discard, piece, "sock_read")) {
            return -1;
        }
        left -= piece;
    }
    std::uint8_t reset[8] = {FAS_UNIT_RESET};
    if (!sockWrite(s.fd(), reset, sizeof reset)) {
        sheet.AppendLog("FAS_UNIT_RESET write failed.");
        return -1;
    }
    std::memset(reply, 0, sizeof reply);
    if (!readOrReport(sheet, s.fd(), reply, sizeof reply, "sock_read LXS reset failed.")) {
        return -1;
    }
    if (reply[0] == FAS_UNIT_RESET) {
        return 0;
    }
    sheet.AppendLog(Format("reset response code error. op=%d, stat=0x%x", reply[0], reply[1]));
    return -1;
}

}  // namespace

int UnitReset(std::uint32_t unitAddress, Progress &sheet) {
    // The whole exchange, both ports included, ends within the limit; a unit that answers
    // each read just in time (say 512 bytes of a long inquiry every 4.5 s) cannot hold it.
    if (t_exchange != nullptr) {
        return unitResetWithin(unitAddress, sheet);
    }
    Exchange exchange{Clock::now() + g_limit};
    t_exchange = &exchange;
    const int result = unitResetWithin(unitAddress, sheet);
    t_exchange = nullptr;
    return result;
}

int UnitResetFallback(std::uint32_t unitAddress, Progress &sheet) {
    Socket s;
    if (s.fd() < 0) {
        sheet.AppendLog("attempt to create socket 2 failed.");
        return -1;
    }
    if (!bindAny(s.fd())) {
        return -1;
    }
    sheet.AppendLog("Creating socket connection...");
    switch (connectWithin(s.fd(), unitAddress, kFallbackPort)) {
        case Connect::Done:
            break;
        case Connect::TimedOut:
            sheet.AppendLog(connectTimeoutLine(kFallbackPort));
            return -1;
        case Connect::Failed:
        case Connect::Stopped:
            return -1;
    }
    sheet.AppendLog("Sending reset packet...");
    std::uint8_t packet[18] = {0xFD, 0x00, 0x04};
    packet[11] = 6;
    std::memcpy(packet + 12, "BZPWIN", 6);
    if (!sockWrite(s.fd(), packet, sizeof packet)) {
        sheet.AppendLog("sock_write on LXS failed.");
        return -1;
    }
    std::uint8_t reply[12] = {};
    if (!readOrReport(sheet, s.fd(), reply, sizeof reply, "sock_read on LXS failed.")) {
        return -1;
    }
    if (reply[0] == 0xFD && reply[2] == 4) {
        sheet.AppendLog("Got response 3...");
        if (reply[10] == 0 && reply[11] == 0) {
            sheet.AppendLog("Reset complete.");
            return 0;
        }
    }
    sheet.AppendLog("Bad reset response received from Lanyx module.");
    return -1;
}

// ---------------------------------------------------------------------------------------------
// The exchange off the UI thread. Its blocking waits run on a worker; the lines it reports
// and its result come back to the sheet's window as WM_RESET_PROGRESS, so the sheet is only
// ever touched on the UI thread, which keeps answering input meanwhile.

namespace {

// What the exchange sees of the report on the worker thread: only the log, queued.
class QueuedLog : public Progress {
public:
    QueuedLog(pcore::WindowHandle window, std::mutex &mutex, std::vector<std::string> &lines)
        : m_window(window), m_mutex(mutex), m_lines(lines) {}
    pcore::WindowHandle window() const override { return m_window; }
    void AppendLog(std::string_view line) override {
        {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        }
        pui::postMessage(m_window, WM_RESET_PROGRESS, 0, 0);
    }
    void SetStatusLines(std::string_view, std::string_view, std::string_view) override {}
    void setWizardButtons(unsigned) override {}

private:
    pcore::WindowHandle m_window;
    std::mutex &m_mutex;
    std::vector<std::string> &m_lines;
};

// The one exchange of the wizard's (or netprep-cli's) run, and what follows its end.
std::unique_ptr<ResetExchange> g_exchange;
std::function<void(int)> g_done;

}  // namespace

bool ResetExchange::start(std::uint32_t unitAddress) {
    cancel();
    int pipeEnds[2] = {-1, -1};
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        m_report.AppendLog("attempt to create socket failed.");
        return false;
    }
    m_stopRead.reset(pipeEnds[0]);
    m_stopWrite.reset(pipeEnds[1]);
    pcore::socketStartup();
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
        m_result.reset();
    }
    const pcore::WindowHandle window = m_report.window();
    const int stopFd = m_stopRead.get();
    m_thread = std::thread([this, window, stopFd, unitAddress] {
        QueuedLog log(window, m_mutex, m_lines);
        Exchange exchange{Clock::now() + g_limit, stopFd};
        t_exchange = &exchange;
        const int result = UnitReset(unitAddress, log);
        t_exchange = nullptr;
        {
            std::lock_guard lock(m_mutex);
            m_result = result;
        }
        pui::postMessage(window, WM_RESET_PROGRESS, 0, 0);
    });
    return true;
}

void ResetExchange::finish() {
    if (m_thread.joinable()) {
        m_thread.join();
        m_stopRead.reset();
        m_stopWrite.reset();
        pcore::socketCleanup();
    }
}

std::optional<int> ResetExchange::deliver() {
    if (!running()) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::optional<int> result;
    {
        std::lock_guard lock(m_mutex);
        lines.swap(m_lines);
        result = m_result;
    }
    for (const auto &line : lines) {
        m_report.AppendLog(line);
    }
    if (result) {
        finish();
    }
    return result;
}

void ResetExchange::cancel() {
    if (!running()) {
        return;
    }
    const char stop = 1;
    [[maybe_unused]] const ssize_t n = write(m_stopWrite.get(), &stop, 1);
    finish();
    std::lock_guard lock(m_mutex);
    m_lines.clear();
    m_result.reset();
}

void UnitResetSetLimit(std::chrono::milliseconds limit) {
    g_limit = limit;
}
std::chrono::milliseconds UnitResetLimit() {
    return g_limit;
}

bool UnitResetStart(std::uint32_t unitAddress, Progress &sheet, std::function<void(int)> done) {
    UnitResetCancel();
    auto exchange = std::make_unique<ResetExchange>(sheet);
    if (!exchange->start(unitAddress)) {
        return false;
    }
    g_exchange = std::move(exchange);
    g_done = std::move(done);
    return true;
}

void UnitResetDeliver() {
    if (!g_exchange) {
        return;
    }
    const std::optional<int> result = g_exchange->deliver();
    if (!result) {
        return;
    }
    // What follows may start the next exchange.
    std::unique_ptr<ResetExchange> finished = std::move(g_exchange);
    std::function<void(int)> done = std::move(g_done);
    if (done) {
        done(*result);
    }
}

void UnitResetCancel() {
    std::unique_ptr<ResetExchange> exchange = std::move(g_exchange);
    g_done = nullptr;
    if (exchange) {
        exchange->cancel();
    }
}

bool UnitResetRunning() {
    return g_exchange != nullptr;
}

}  // namespace netprep
