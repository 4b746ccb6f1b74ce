#include "pui/message_window.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <unordered_map>

#include "posted_events.h"
#include "pui/socket_notices.h"

namespace pui {

namespace detail {

QEvent::Type postedMessageType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type socketNoticeType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace detail

namespace {

// Qt hands a posted event to the window's thread under locks of its own, which the thread
// sanitizer does not see (the system's Qt is not instrumented): without these marks the event a
// worker allocated and filled looks unsynchronised where the window's thread reads and frees it.
#if defined(__SANITIZE_THREAD__)
#define PUI_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PUI_TSAN 1
#endif
#endif
#ifdef PUI_TSAN
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
void handedOver(void *event) {
    __tsan_release(event);
}
void takenOver(void *event) {
    __tsan_acquire(event);
}
#else
void handedOver(void *) {}
void takenOver(void *) {}
#endif

// Handle -> window, touched on the UI thread only.
std::unordered_map<pcore::WindowHandle, MessageWindow *> &liveWindows() {
    static std::unordered_map<pcore::WindowHandle, MessageWindow *> windows;
    return windows;
}

}  // namespace

// Runs under the window table's lock on any thread: it only queues. Qt keeps posted events to
// one receiver in posting order, which gives the in-order delivery the handlers rely on.
class MessageWindow::Sink : public pcore::MessageSink {
public:
    explicit Sink(MessageWindow *window) : m_window(window) {}
    void deliver(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        auto *event = new detail::PostedMessageEvent(message, wParam, lParam);
        handedOver(event);
        QCoreApplication::postEvent(m_window, event);
    }

private:
    MessageWindow *m_window;
};

MessageWindow::MessageWindow(QObject *parent) : QObject(parent) {
    m_sink = std::make_shared<Sink>(this);
    m_handle = pcore::registerWindow(m_sink);
    liveWindows()[m_handle] = this;
}

MessageWindow::~MessageWindow() {
    // After unregisterWindow() returns no thread can queue to this object any more; events
    // already queued are discarded by QObject's destructor.
    destroyWindow();
}

void MessageWindow::destroyWindow() {
    if (m_handle == nullptr) {
        return;
    }
    pcore::unregisterWindow(m_handle);
    liveWindows().erase(m_handle);
    cancelSocketRegistrations(m_handle);
    m_handle = nullptr;
    m_procedure = nullptr;
    // A timer may be the one whose tick is being delivered right now: stop it and let the
    // event loop free it (or this object, as its parent, whichever comes first).
    for (auto &[id, timer] : m_timers) {
        timer->stop();
        timer->disconnect();
        timer->setParent(this);
        timer.release()->deleteLater();
    }
    m_timers.clear();
}

MessageWindow *MessageWindow::fromHandle(pcore::WindowHandle handle) {
    auto it = liveWindows().find(handle);
    return it == liveWindows().end() ? nullptr : it->second;
}

LResult MessageWindow::send(std::uint32_t message, WParam wParam, LParam lParam) {
    if (!m_procedure) {
        return 0;
    }
    // A copy: the procedure may replace itself while it runs.
    Procedure procedure = m_procedure;
    return procedure(message, wParam, lParam);
}

bool MessageWindow::post(std::uint32_t message, WParam wParam, LParam lParam) const {
    return pcore::postMessage(m_handle, message, wParam, lParam);
}

bool postMessage(pcore::WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam) {
    return pcore::postMessage(window, message, wParam, lParam);
}

WParam MessageWindow::setTimer(WParam id, unsigned intervalMs) {
    if (id == 0 || m_handle == nullptr) {
        return 0;
    }
    intervalMs = std::clamp(intervalMs, kMinTimerMs, kMaxTimerMs);
    auto &timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, this,
                         [this, id] { send(kWmTimer, id, 0); });
    }
    timer->start(static_cast<int>(intervalMs));
    return id;
}

bool MessageWindow::killTimer(WParam id) {
    return m_timers.erase(id) != 0;
}

bool MessageWindow::event(QEvent *event) {
    takenOver(event);  // before the first read of it
    if (event->type() == detail::postedMessageType()) {
        auto *posted = static_cast<detail::PostedMessageEvent *>(event);
        send(posted->message, posted->wParam, posted->lParam);
        return true;
    }
    if (event->type() == detail::socketNoticeType()) {
        auto *notice = static_cast<detail::SocketNoticeEvent *>(event);
        if (detail::socketRegistrationCurrent(notice->serial)) {
            send(notice->message, notice->wParam, notice->lParam);
        }
        return true;
    }
    return QObject::event(event);
}

bool sendMessage(QObject *target, std::uint32_t message, WParam wParam, LParam lParam,
                 LResult *result) {
    if (target == nullptr) {
        return false;
    }
    LResult answer = 0;
    if (auto *handler = dynamic_cast<MessageHandler *>(target)) {
        answer = handler->handleMessage(message, wParam, lParam);
    } else if (auto *window =
                   target->findChild<MessageWindow *>(QString(), Qt::FindDirectChildrenOnly)) {
        answer = window->send(message, wParam, lParam);
    } else {
        return false;
    }
    if (result != nullptr) {
        *result = answer;
    }
    return true;
}

}  // namespace pui
