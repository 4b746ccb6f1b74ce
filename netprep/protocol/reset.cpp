#include "netprep/protocol/reset.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "netprep/protocol/format.h"
#include "netprep/protocol/unlock.h"
#include "netprep/protocol/wire.h"

namespace netprep {
namespace {

constexpr std::uint16_t kResetPort = 10001;
constexpr std::uint16_t kFallbackPort = 771;
constexpr std::uint8_t FAS_UNIT_UNLOCK = 0x16;
constexpr std::uint8_t FAS_UNIT_INQUIRY = 0x17;
constexpr std::uint8_t FAS_UNIT_RESET = 0x19;

std::chrono::milliseconds g_wait{5000};

int waitMs() {
    return static_cast<int>(g_wait.count());
}

std::string waitText() {
    const auto ms = g_wait.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
}

// Closes the socket when the exchange ends, on every path.
class Socket {
public:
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

bool bindAny(int fd) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        std::perror("bind failed");
        return false;
    }
    return true;
}

enum class Connect { Done, Failed, TimedOut };

// A connect that waits at most the exchange's wait; the socket is blocking again afterwards.
Connect connectWithin(int fd, std::uint32_t address, std::uint16_t port) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = address;
    remote.sin_port = htons(port);
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    Connect result = Connect::Done;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&remote), sizeof remote) != 0) {
        if (errno != EINPROGRESS) {
            result = Connect::Failed;
        } else {
            pollfd p{fd, POLLOUT, 0};
            int n;
            do {
                n = poll(&p, 1, waitMs());
            } while (n < 0 && errno == EINTR);
            if (n == 0) {
                result = Connect::TimedOut;
            } else {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                result = (n < 0 || err != 0) ? Connect::Failed : Connect::Done;
            }
        }
    }
    fcntl(fd, F_SETFL, flags);
    if (result == Connect::Done) {
        // A send may wait as long as a read; MSG_NOSIGNAL keeps a closed peer from killing the
        // process with SIGPIPE.
        timeval tv{static_cast<time_t>(g_wait.count() / 1000),
                   static_cast<suseconds_t>((g_wait.count() % 1000) * 1000)};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    return result;
}

bool sockWrite(int fd, const std::uint8_t *data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = send(fd, data, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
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
bool readOrReport(Sheet &sheet, int fd, std::uint8_t *buffer, std::size_t count,
                  const char *failureLine) {
    bool timedOut = false;
    if (sock_read(fd, buffer, count, &timedOut) == 0) {
        return true;
    }
    if (timedOut) {
        sheet.appendLog("The unit did not answer within " + waitText() + ".");
    }
    sheet.appendLog(failureLine);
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
    const auto deadline = std::chrono::steady_clock::now() + g_wait;
    while (count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{socket, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            if (timedOut != nullptr) {
                *timedOut = true;
            }
            return -1;
        }
        if (ready < 0) {
            return -1;
        }
        const ssize_t n = recv(socket, buffer, count, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        buffer += n;
        count -= static_cast<std::size_t>(n);
    }
    return 0;
}

int UnitReset(std::uint32_t unitAddress, Sheet &sheet) {
    Socket s;
    if (s.fd() < 0) {
        sheet.appendLog("attempt to create socket failed.");
        return -1;
    }
    if (!bindAny(s.fd())) {
        return -1;
    }
    switch (connectWithin(s.fd(), unitAddress, kResetPort)) {
        case Connect::Done:
            break;
        case Connect::TimedOut:
            sheet.appendLog("No connection to the unit on port 10001 within " + waitText() + ".");
            return UnitResetFallback(unitAddress, sheet);
        case Connect::Failed:
            return UnitResetFallback(unitAddress, sheet);
    }
    std::uint8_t request[8] = {FAS_UNIT_UNLOCK};
    if (!sockWrite(s.fd(), request, sizeof request)) {
        sheet.appendLog("sock_write on LXS failed.");
        return -1;
    }
    std::uint8_t reply[8] = {};
    if (!readOrReport(sheet, s.fd(), reply, sizeof reply, "sock_read on LXS failed.")) {
        return -1;
    }
    if (reply[0] != FAS_UNIT_UNLOCK) {
        sheet.appendLog("unlock response code error.");
        return -1;
    }
    std::uint8_t challenge[6];
    std::memcpy(challenge, reply + 2, 6);
    std::uint8_t answer[3];
    UnlockAnswer(challenge, answer);
    std::uint8_t inquiry[8] = {FAS_UNIT_INQUIRY, 0, answer[0], answer[1], answer[2]};
    if (!sockWrite(s.fd(), inquiry, sizeof inquiry)) {
        sheet.appendLog("FAS_UNIT_INQUIRY write failed.");
        return -1;
    }
    std::memset(reply, 0, sizeof reply);
    if (!readOrReport(sheet, s.fd(), reply, sizeof reply, "sock_read LXS inquiry failed.")) {
        return -1;
    }
    if (reply[0] != FAS_UNIT_INQUIRY) {
        sheet.appendLog(Format("inquiry response code error. op=%2.2x", reply[0]));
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
        sheet.appendLog("FAS_UNIT_RESET write failed.");
        return -1;
    }
    std::memset(reply, 0, sizeof reply);
    if (!readOrReport(sheet, s.fd(), reply, sizeof reply, "sock_read LXS reset failed.")) {
        return -1;
    }
    if (reply[0] == FAS_UNIT_RESET) {
        return 0;
    }
    sheet.appendLog(Format("reset response code error. op=%d, stat=0x%x", reply[0], reply[1]));
    return -1;
}

int UnitResetFallback(std::uint32_t unitAddress, Sheet &sheet) {
    Socket s;
    if (s.fd() < 0) {
        sheet.appendLog("attempt to create socket 2 failed.");
        return -1;
    }
    if (!bindAny(s.fd())) {
        return -1;
    }
    sheet.appendLog("Creating socket connection...");
    switch (connectWithin(s.fd(), unitAddress, kFallbackPort)) {
        case Connect::Done:
            break;
        case Connect::TimedOut:
            sheet.appendLog("No connection to the unit on port 771 within " + waitText() + ".");
            return -1;
        case Connect::Failed:
            return -1;
    }
    sheet.appendLog("Sending reset packet...");
    std::uint8_t packet[18] = {0xFD, 0x00, 0x04};
    packet[11] = 6;
    std::memcpy(packet + 12, "BZPWIN", 6);
    if (!sockWrite(s.fd(), packet, sizeof packet)) {
        sheet.appendLog("sock_write on LXS failed.");
        return -1;
    }
    std::uint8_t reply[12] = {};
    if (!readOrReport(sheet, s.fd(), reply, sizeof reply, "sock_read on LXS failed.")) {
        return -1;
    }
    if (reply[0] == 0xFD && reply[2] == 4) {
        sheet.appendLog("Got response 3...");
        if (reply[10] == 0 && reply[11] == 0) {
            sheet.appendLog("Reset complete.");
            return 0;
        }
    }
    sheet.appendLog("Bad reset response received from Lanyx module.");
    return -1;
}

}  // namespace netprep
