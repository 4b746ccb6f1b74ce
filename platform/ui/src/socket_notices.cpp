#include "pui/socket_notices.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "posted_events.h"
#include "pui/message_window.h"

namespace pui {
namespace {

struct Registration {
    int fd = -1;
    std::uint64_t serial = 0;
    pcore::WindowHandle window = nullptr;
    std::uint32_t message = 0;
    std::uint32_t events = 0;
    bool stream = false;
    bool connecting = false;  // a socketConnect() in progress
    bool connected = false;   // the stream has had a peer (so a lost peer is a close)
    bool closeReported = false;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
};

// fd -> registration; serials of live registrations. UI thread only.
std::unordered_map<int, std::unique_ptr<Registration>> &registrations() {
    static std::unordered_map<int, std::unique_ptr<Registration>> map;
    return map;
}

std::unordered_set<std::uint64_t> &liveSerials() {
    static std::unordered_set<std::uint64_t> serials;
    return serials;
}

std::uint64_t nextSerial() {
    static std::uint64_t serial = 0;
    return ++serial;
}

Registration *find(int fd) {
    auto it = registrations().find(fd);
    return it == registrations().end() ? nullptr : it->second.get();
}

void cancel(int fd) {
    auto it = registrations().find(fd);
    if (it != registrations().end()) {
        liveSerials().erase(it->second->serial);
        registrations().erase(it);
    }
}

void notify(const Registration &reg, std::uint32_t event, int error) {
    MessageWindow *window = MessageWindow::fromHandle(reg.window);
    if (window == nullptr) {
        return;
    }
    QCoreApplication::postEvent(
        window, new detail::SocketNoticeEvent(reg.serial, reg.message, static_cast<WParam>(reg.fd),
                                              selectLParam(event, error)));
}

int socketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

// Asked each time, not only at registration: a socket may be registered first and listen later.
bool isListening(int fd) {
    int accepting = 0;
    socklen_t length = sizeof accepting;
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) == 0 && accepting != 0;
}

bool hasPeer(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0;
}

// The read side became ready: exactly one notice, then silence until the handler reads,
// accepts or registers again.
void onReadable(Registration &reg) {
    reg.readNotifier->setEnabled(false);
    if (reg.stream) {
        if (isListening(reg.fd)) {
            if (reg.events & kFdAccept) {
                notify(reg, kFdAccept, 0);
            }
            return;
        }
        // A stream that never had a peer polls as hung up, and a refused connect as readable
        // with an error. Neither is a close, and a peek here would consume the connect's error
        // before onWritable() reads it. Reading stays off; a completed connect turns it on.
        if (reg.connecting) {
            return;
        }
        if (!reg.connected) {
            if (!hasPeer(reg.fd)) {
                return;
            }
            reg.connected = true;
        }
        char probe;
        ssize_t n = recv(reg.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            int error = n == 0 ? 0 : errno;
            if (!reg.closeReported && (reg.events & kFdClose)) {
                reg.closeReported = true;
                notify(reg, kFdClose, error);
            }
            return;  // nothing more to read from a closed stream
        }
        if (n < 0) {
            reg.readNotifier->setEnabled(true);  // spurious wake-up
            return;
        }
    }
    if (reg.events & kFdRead) {
        notify(reg, kFdRead, 0);
    }
}

// Reading was off while the stream had no peer; data or a close may already be waiting.
void becameConnected(Registration &reg) {
    reg.connected = true;
    if (reg.readNotifier && !reg.closeReported) {
        reg.readNotifier->setEnabled(true);
    }
}

void onWritable(Registration &reg) {
    reg.writeNotifier->setEnabled(false);
    if (reg.connecting) {
        reg.connecting = false;
        int error = socketError(reg.fd);
        if (reg.events & kFdConnect) {
            notify(reg, kFdConnect, error);
        }
        if (error != 0) {
            return;  // a failed connect reports nothing else
        }
        becameConnected(reg);
    } else if (reg.stream) {
        if (!hasPeer(reg.fd)) {
            return;  // a stream that is not connected cannot send; socketConnect() re-arms
        }
        if (!reg.connected) {
            becameConnected(reg);  // connected by a plain connect()
        }
    }
    if (reg.events & kFdWrite) {
        notify(reg, kFdWrite, 0);
    }
}

void rearmRead(int fd) {
    Registration *reg = find(fd);
    if (reg != nullptr && reg->readNotifier && !reg->closeReported) {
        reg->readNotifier->setEnabled(true);
    }
}

void rearmWriteAfterBlock(int fd, ssize_t result) {
    if (result >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        return;
    }
    int saved = errno;
    Registration *reg = find(fd);
    if (reg != nullptr && reg->writeNotifier) {
        reg->writeNotifier->setEnabled(true);
    }
    errno = saved;
}

}  // namespace

namespace detail {

bool socketRegistrationCurrent(std::uint64_t serial) {
    return liveSerials().count(serial) != 0;
}

}  // namespace detail

int asyncSelect(int fd, pcore::WindowHandle window, std::uint32_t message, std::uint32_t events) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        errno = EBADF;
        return -1;
    }
    bool wasConnecting = false;
    bool wasConnected = false;
    if (Registration *old = find(fd)) {
        wasConnecting = old->connecting;
        wasConnected = old->connected;
    }
    cancel(fd);
    if (message == 0 || events == 0) {
        return 0;
    }
    if (MessageWindow::fromHandle(window) == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return -1;
    }

    auto reg = std::make_unique<Registration>();
    reg->fd = fd;
    reg->serial = nextSerial();
    reg->window = window;
    reg->message = message;
    reg->events = events;
    reg->connecting = wasConnecting;
    int type = 0;
    socklen_t length = sizeof type;
    reg->stream = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
    reg->connected = reg->stream && (wasConnected || hasPeer(fd));

    Registration *raw = reg.get();
    if (events & (kFdRead | kFdAccept | kFdClose | kFdOob)) {
        raw->readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(raw->readNotifier.get(), &QSocketNotifier::activated,
                         [raw] { onReadable(*raw); });
    }
    // A stream watched only for reading still needs the write side: it tells when a connect
    // has completed, and only then is reading turned on.
    if ((events & (kFdWrite | kFdConnect)) || (raw->stream && raw->readNotifier)) {
        raw->writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(raw->writeNotifier.get(), &QSocketNotifier::activated,
                         [raw] { onWritable(*raw); });
    }
    liveSerials().insert(raw->serial);
    registrations()[fd] = std::move(reg);
    return 0;
}

ssize_t socketRecv(int fd, void *buffer, std::size_t length, int flags) {
    ssize_t n = recv(fd, buffer, length, flags);
    int saved = errno;
    if (!(flags & MSG_PEEK)) {
        rearmRead(fd);
    }
    errno = saved;
    return n;
}

ssize_t socketRecvFrom(int fd, void *buffer, std::size_t length, int flags, sockaddr *from,
                       socklen_t *fromLength) {
    ssize_t n = recvfrom(fd, buffer, length, flags, from, fromLength);
    int saved = errno;
    if (!(flags & MSG_PEEK)) {
        rearmRead(fd);
    }
    errno = saved;
    return n;
}

ssize_t socketSend(int fd, const void *buffer, std::size_t length, int flags) {
    ssize_t n = send(fd, buffer, length, flags | MSG_NOSIGNAL);
    rearmWriteAfterBlock(fd, n);
    return n;
}

ssize_t socketSendTo(int fd, const void *buffer, std::size_t length, int flags, const sockaddr *to,
                     socklen_t toLength) {
    ssize_t n = sendto(fd, buffer, length, flags | MSG_NOSIGNAL, to, toLength);
    rearmWriteAfterBlock(fd, n);
    return n;
}

int socketAccept(int fd, sockaddr *address, socklen_t *addressLength) {
    int client = accept(fd, address, addressLength);
    int saved = errno;
    rearmRead(fd);
    errno = saved;
    return client;
}

int socketConnect(int fd, const sockaddr *address, socklen_t addressLength) {
    int result = connect(fd, address, addressLength);
    int saved = errno;
    // A stream connect completed at once or in progress: either way onWritable() reports the
    // outcome, the connect notice first and then the write notice, and turns reading on. (A
    // datagram socket's connect only sets its default peer.)
    if (result == 0 || saved == EINPROGRESS) {
        if (Registration *reg = find(fd); reg != nullptr && reg->stream && reg->writeNotifier) {
            reg->connecting = true;
            reg->writeNotifier->setEnabled(true);
        }
    }
    errno = saved;
    return result;
}

int socketListen(int fd, int backlog) {
    int result = listen(fd, backlog);
    int saved = errno;
    if (result == 0) {
        rearmRead(fd);  // reading went off while the socket had neither peer nor backlog
    }
    errno = saved;
    return result;
}

int socketClose(int fd) {
    cancel(fd);
    return close(fd);
}

int cancelSocketRegistrations(pcore::WindowHandle window) {
    int cancelled = 0;
    for (auto it = registrations().begin(); it != registrations().end();) {
        if (it->second->window == window) {
            liveSerials().erase(it->second->serial);
            it = registrations().erase(it);
            ++cancelled;
        } else {
            ++it;
        }
    }
    return cancelled;
}

int registeredSocketCount() {
    return static_cast<int>(registrations().size());
}

}  // namespace pui
