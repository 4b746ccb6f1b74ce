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

    // The handle that worker threads post to; valid until this object is destroyed.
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
    // receives kWmTimer with wParam = id. Returns id, or 0 on failure. Like the platform it
    // replaces, a timer that falls behind is not queued more than once.
    WParam setTimer(WParam id, unsigned intervalMs);
    // Stops the timer; false when no such timer runs.
    bool killTimer(WParam id);
    bool hasTimer(WParam id) const { return m_timers.count(id) != 0; }

protected:
    bool event(QEvent *event) override;

private:
    class Sink;
    pcore::WindowHandle m_handle = nullptr;
    std::shared_ptr<Sink> m_sink;
    Procedure m_procedure;
    std::map<WParam, std::unique_ptr<QTimer>> m_timers;
};

}  // namespace pui
