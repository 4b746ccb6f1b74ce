// The one event loop that drives the protocol objects: the message window their socket notices
// and retransmission timers arrive on (each message goes to the objects added here and to the
// run functions' own objects through DispatchSheetMessage), plain timers, and SIGINT and
// SIGTERM. Runs on Qt's event loop (a QCoreApplication must exist); UI thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "pcore/window.h"
#include "pui/message_window.h"

class QTimer;

namespace netprep {

class ResetExchange;
namespace tftp {
class Server;
}
namespace bootp {
class Responder;
}

class Loop {
public:
    Loop();
    ~Loop();
    Loop(const Loop &) = delete;
    Loop &operator=(const Loop &) = delete;

    pcore::WindowHandle window() const { return m_window.handle(); }
    pui::MessageWindow &messageWindow() { return m_window; }

    // Objects whose notices this loop's window receives (one TFTP server per window: its
    // timer has a fixed id). They must outlive the loop or be removed first.
    void add(tftp::Server &server) { m_tftp.push_back(&server); }
    void add(bootp::Responder &responder) { m_bootp.push_back(&responder); }
    // done(result) follows the exchange's last line.
    void add(ResetExchange &exchange, std::function<void(int)> done);
    void remove(const void *object);

    // Calls what every period, from the next period on, while the loop lives.
    void every(std::chrono::milliseconds period, std::function<void()> what);
    // Calls what once, after delay.
    void after(std::chrono::milliseconds delay, std::function<void()> what);
    // SIGINT and SIGTERM from now on: what(signal) within 100 ms of one, on the loop's thread.
    void onSignal(std::function<void(int)> what);

    // Runs until quit().
    void run();
    void quit();

private:
    bool dispatch(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    struct Reset {
        ResetExchange *exchange;
        std::function<void(int)> done;
    };
    pui::MessageWindow m_window;
    std::vector<tftp::Server *> m_tftp;
    std::vector<bootp::Responder *> m_bootp;
    std::vector<Reset> m_resets;
    std::vector<std::unique_ptr<QTimer>> m_timers;
};

}  // namespace netprep
