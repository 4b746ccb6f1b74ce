// A window handle for a Qt object: an entry of the process-wide window table whose posted
// messages are delivered on the UI thread in the order they were posted, plus SetTimer-style
// timers that arrive as kWmTimer messages.
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>

#include "pcore/window.h"
#include "pui/messages.h"

class QTimer;

namespace pui {

class MessageWindow : public QObject {
public:
    using Procedure = std::function<LResult(std::uint32_t, WParam, LParam)>;

    // Must be created on the UI thread (the thread whose event loop delivers the messages).
    explicit MessageWindow(QObject *parent = nullptr);
    ~MessageWindow() override;
    MessageWindow(const MessageWindow &) = delete;
    MessageWindow &operator=(const MessageWindow &) = delete;

    // The handle that worker threads post to; valid until destroyWindow() or the destructor
    // (null afterwards).
    pcore::WindowHandle handle() const { return m_handle; }
    // The live window of a handle, or null. UI thread only.
    static MessageWindow *fromHandle(pcore::WindowHandle handle);

    // The window procedure: receives posted, sent and timer messages. Without one, messages
    // are dropped.
    void setProcedure(Procedure procedure) { m_procedure = std::move(procedure); }

    // Calls the procedure at once (a sent message). Returns 0 without a procedure.
    LResult send(std::uint32_t message, WParam wParam, LParam lParam);
    // Queues the message to this window from any thread; false when it is gone.
    bool post(std::uint32_t message, WParam wParam, LParam lParam) const;

    // Starts or restarts the periodic timer id (id 0 is refused): every intervalMs the window
    // receives kWmTimer with wParam = id. Returns id, or 0 on failure (also after
    // destroyWindow()). Like the platform it replaces, a timer that falls behind is not queued
    // more than once, and the interval is clamped to kMinTimerMs..kMaxTimerMs: a timer of 0 ms
    // would otherwise fire on every pass of the event loop.
    WParam setTimer(WParam id, unsigned intervalMs);
    // Stops the timer; false when no such timer runs.
    bool killTimer(WParam id);
    bool hasTimer(WParam id) const { return m_timers.count(id) != 0; }
    static constexpr unsigned kMinTimerMs = 10;
    static constexpr unsigned kMaxTimerMs = 0x7FFFFFFF;

    // Ends the window as a destroyed one ends, while the object itself may live on (it may be
    // in the middle of delivering a message): the handle leaves the window table (posts to it
    // fail, posts already queued are dropped), every timer is killed, every socket
    // registration for it is cancelled, and the procedure is dropped. The destructor does the
    // same. Idempotent.
    void destroyWindow();
    bool isDestroyed() const { return m_handle == nullptr; }

protected:
    bool event(QEvent *event) override;

private:
    class Sink;
    pcore::WindowHandle m_handle = nullptr;
    std::shared_ptr<Sink> m_sink;
    Procedure m_procedure;
    std::map<WParam, std::unique_ptr<QTimer>> m_timers;
};

// Posts to a window by its handle alone, from any thread: the call for workers, which must not
// touch the window object (it may be gone). False when the handle names no live window.
bool postMessage(pcore::WindowHandle window, std::uint32_t message, WParam wParam, LParam lParam);

}  // namespace pui
