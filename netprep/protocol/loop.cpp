#include "netprep/protocol/loop.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>

#include "netprep/protocol/bootp_responder.h"
#include "netprep/protocol/operation.h"
#include "netprep/protocol/reset_exchange.h"
#include "netprep/protocol/tftp_server.h"
#include "pui/messages.h"
#include "pui/socket_notices.h"

namespace netprep {
namespace {

std::atomic<int> g_signal{0};

extern "C" void noteSignal(int signal) {
    g_signal = signal;
}

}  // namespace

Loop::Loop() {
    m_window.setProcedure([this](std::uint32_t message, pui::WParam w, pui::LParam l) {
        // Every handler takes only its own sockets and timer: the objects added here and the
        // run functions' own ones share the window.
        dispatch(message, w, l);
        DispatchSheetMessage(message, w, l);
        return pui::LResult{0};
    });
}

Loop::~Loop() {
    m_window.setProcedure(nullptr);
}

void Loop::add(ResetExchange &exchange, std::function<void(int)> done) {
    m_resets.push_back({&exchange, std::move(done)});
}

void Loop::remove(const void *object) {
    std::erase_if(m_tftp, [object](const void *p) { return p == object; });
    std::erase_if(m_bootp, [object](const void *p) { return p == object; });
    std::erase_if(m_resets, [object](const Reset &r) { return r.exchange == object; });
}

bool Loop::dispatch(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    const int socket = static_cast<int>(wParam);
    const std::uint32_t event = pui::selectEvent(lParam);
    const int error = pui::selectError(lParam);
    switch (message) {
        case WM_TFTP_REPORTS:
            if (m_tftp.empty()) {
                return false;
            }
            for (tftp::Server *s : std::vector(m_tftp)) {
                s->reportsNotice();
            }
            return true;
        case WM_TFTP_LISTEN:
        case WM_TFTP_TRANSFER:
        case pui::kWmTimer: {
            if (m_tftp.empty() || (message == pui::kWmTimer && wParam != tftp::Server::kTimerId)) {
                return false;
            }
            // A copy: a handler may remove its server.
            for (tftp::Server *s : std::vector(m_tftp)) {
                if (message == WM_TFTP_LISTEN) {
                    s->listenNotice(socket, event, error);
                } else if (message == WM_TFTP_TRANSFER) {
                    s->transferNotice(socket, event, error);
                } else {
                    s->tick();
                }
            }
            return true;
        }
        case WM_BOOTP_REQUEST:
        case WM_BOOTP_REPLY:
            if (m_bootp.empty()) {
                return false;
            }
            for (bootp::Responder *r : std::vector(m_bootp)) {
                if (message == WM_BOOTP_REQUEST) {
                    r->requestNotice(socket, event, error);
                } else {
                    r->replyNotice(socket, event, error);
                }
            }
            return true;
        case WM_RESET_PROGRESS: {
            if (m_resets.empty()) {
                return false;
            }
            for (Reset r : std::vector(m_resets)) {
                if (const std::optional<int> result = r.exchange->deliver()) {
                    if (r.done) {
                        r.done(*result);
                    }
                }
            }
            return true;
        }
        default:
            return false;
    }
}

void Loop::every(std::chrono::milliseconds period, std::function<void()> what) {
    auto timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, std::move(what));
    timer->start(period);
    m_timers.push_back(std::move(timer));
}

void Loop::after(std::chrono::milliseconds delay, std::function<void()> what) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    QObject::connect(timer.get(), &QTimer::timeout, std::move(what));
    timer->start(delay);
    m_timers.push_back(std::move(timer));
}

void Loop::onSignal(std::function<void(int)> what) {
    std::signal(SIGINT, noteSignal);
    std::signal(SIGTERM, noteSignal);
    // The handler only notes the signal; a poll on the loop's thread acts on it.
    every(std::chrono::milliseconds(100), [what = std::move(what)] {
        if (const int signal = g_signal.exchange(0); signal != 0) {
            what(signal);
        }
    });
}

void Loop::run() {
    QCoreApplication::exec();
}

void Loop::quit() {
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
}

}  // namespace netprep
