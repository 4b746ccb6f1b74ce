// Events that carry window messages through Qt's event queue (internal to pui).
#pragma once

#include <QEvent>

#include <cstdint>

#include "pui/messages.h"

namespace pui::detail {

QEvent::Type postedMessageType();
QEvent::Type socketNoticeType();

class PostedMessageEvent : public QEvent {
public:
    PostedMessageEvent(std::uint32_t msg, WParam w, LParam l,
                       QEvent::Type type = postedMessageType())
        : QEvent(type), message(msg), wParam(w), lParam(l) {}
    std::uint32_t message;
    WParam wParam;
    LParam lParam;
};

// A socket readiness notice. It is dropped on delivery when the registration that produced it
// has been replaced or cancelled meanwhile, so a handler never sees a notice for a socket it
// already closed or re-registered.
class SocketNoticeEvent : public PostedMessageEvent {
public:
    SocketNoticeEvent(std::uint64_t registration, std::uint32_t msg, WParam w, LParam l)
        : PostedMessageEvent(msg, w, l, socketNoticeType()), serial(registration) {}
    std::uint64_t serial;
};

// True while the socket registration with this serial is current (socket_notices.cpp).
bool socketRegistrationCurrent(std::uint64_t serial);

}  // namespace pui::detail
