// Socket readiness as window messages, with the edge semantics protocol handlers rely on.
//
// asyncSelect() registers a socket for some events; each event arrives as `message` at the
// window, wParam = the socket, lParam = event in the low 16 bits and an error code in the high 16
// bits (selectEvent(), selectError()). Qt's QSocketNotifier is level-triggered: a handler that
// does not read, or a socket that stays writable, would be called in a loop. Here:
//   - read: one notice per arrival; the next one only after the handler called socketRecv()
//     or socketRecvFrom() (if data is still waiting then, it comes at once);
//   - write: one notice after registration when the socket can send, and again only after a
//     socketSend()/socketSendTo() failed with EWOULDBLOCK and the socket can send again;
//   - accept: one notice per pending connection, again after socketAccept();
//   - connect: one notice when a socketConnect() completes, at once or later (error code in
//     the high half); a successful connect is followed by a write notice when registered, a
//     failed one by nothing else;
//   - close: one notice when a stream peer has closed (after the data it sent was read) or
//     reset the connection (error code in the high half).
// A stream registered before it is connected or listening reports nothing until
// socketConnect() completes or socketListen() succeeds.
// Registering again replaces the old registration and re-arms every event, so waiting data or
// a writable socket is reported once more. Notices that were queued for a registration that
// was replaced, cancelled or closed meanwhile are dropped. All of this runs on the UI thread.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "pcore/window.h"
#include "pui/messages.h"

namespace pui {

enum SocketEvent : std::uint32_t {
    kFdRead = 0x01,
    kFdWrite = 0x02,
    kFdOob = 0x04,
    kFdAccept = 0x08,
    kFdConnect = 0x10,
    kFdClose = 0x20,
};

inline LParam selectLParam(std::uint32_t event, int error) {
    return static_cast<LParam>((static_cast<std::uint32_t>(error & 0xFFFF) << 16) |
                               (event & 0xFFFFu));
}
inline std::uint32_t selectEvent(LParam lParam) {
    return static_cast<std::uint32_t>(lParam) & 0xFFFFu;
}
inline int selectError(LParam lParam) {
    return static_cast<int>((static_cast<std::uint32_t>(lParam) >> 16) & 0xFFFFu);
}

// Registers fd for events, reported as message to window (a MessageWindow handle). Makes the
// socket non-blocking. message 0 or events 0 cancels the registration. Returns 0, or -1 with
// errno: EBADF for a bad descriptor, EINVAL when window is not a live MessageWindow.
int asyncSelect(int fd, pcore::WindowHandle window, std::uint32_t message, std::uint32_t events);

// Socket calls that keep the notices above in step. Same results and errno as the system calls.
ssize_t socketRecv(int fd, void *buffer, std::size_t length, int flags = 0);
ssize_t socketRecvFrom(int fd, void *buffer, std::size_t length, int flags, sockaddr *from,
                       socklen_t *fromLength);
ssize_t socketSend(int fd, const void *buffer, std::size_t length, int flags = 0);
ssize_t socketSendTo(int fd, const void *buffer, std::size_t length, int flags, const sockaddr *to,
                     socklen_t toLength);
int socketAccept(int fd, sockaddr *address, socklen_t *addressLength);
int socketConnect(int fd, const sockaddr *address, socklen_t addressLength);
int socketListen(int fd, int backlog);
// Cancels the registration, then closes the descriptor.
int socketClose(int fd);

// Cancels every registration that reports to window (the descriptors stay open); the number
// cancelled. A MessageWindow does this when it is destroyed, so a window that is gone leaves no
// registration behind.
int cancelSocketRegistrations(pcore::WindowHandle window);

// Number of sockets currently registered (for leak checks in tests).
int registeredSocketCount();

}  // namespace pui
