#include "netprep/protocol/tftp.h"

#include <memory>

#include "netprep/protocol/tftp_server.h"

namespace netprep {
namespace {

// The wizard's and netprep-cli's one unit: one server on the sheet's window, one transfer at a
// time, stopped by the first complete transfer; its lines and buttons go to the sheet.
class SheetListener final : public tftp::Server::Listener {
public:
    explicit SheetListener(Progress &sheet) : m_sheet(&sheet) {}
    void log(std::string_view line) override {
        if (m_sheet != nullptr) {
            m_sheet->AppendLog(line);
        }
    }
    void status(std::string_view a, std::string_view b, std::string_view c) override {
        if (m_sheet != nullptr) {
            m_sheet->SetStatusLines(a, b, c);
        }
    }
    void failed() override {
        if (m_sheet != nullptr) {
            m_sheet->operationFailed();
        }
    }
    void completed(const tftp::Transfer &) override {
        if (m_sheet != nullptr) {
            m_sheet->setWizardButtons(kWizFinish);
        }
    }
    void detach() { m_sheet = nullptr; }

private:
    Progress *m_sheet;
};

struct Unit {
    explicit Unit(Sheet &sheet, pcore::WindowHandle window, unsigned timerPeriodMs)
        : listener(sheet),
          server(listener, window, sheet.firmwarePath(),
                 tftp::Server::Options{.maxTransfers = 1,
                                       .stopAfterCompletion = true,
                                       .timerPeriodMs = timerPeriodMs}) {}
    SheetListener listener;
    tftp::Server server;
};

std::unique_ptr<Unit> g_unit;
std::uint32_t g_listenDatagrams = 0;
unsigned g_timerPeriodMs = 1000;

}  // namespace

void TftpSetTimerPeriod(unsigned milliseconds) {
    g_timerPeriodMs = milliseconds;
}

bool TftpRunning() {
    return g_unit != nullptr && g_unit->server.running();
}

std::uint32_t TftpDatagramsReceived() {
    return g_unit != nullptr ? g_unit->server.datagramsReceived() : g_listenDatagrams;
}

int TftpStart(Sheet &sheet, const BootpParams &params) {
    TftpStop();
    g_unit.reset();
    g_listenDatagrams = 0;
    g_unit = std::make_unique<Unit>(sheet, params.window, g_timerPeriodMs);
    return g_unit->server.start() ? 1 : 0;
}

int TftpStop() {
    if (g_unit != nullptr) {
        // The object stays until the next start: this may run from within one of its handlers.
        g_listenDatagrams = g_unit->server.datagramsReceived();
        g_unit->server.stop();
        g_unit->listener.detach();
    }
    return 1;
}

void TftpServer(int socket, std::uint32_t event, int error) {
    if (g_unit != nullptr) {
        g_unit->server.listenNotice(socket, event, error);
    }
}

void TftpProcess(int socket, std::uint32_t event, int error) {
    if (g_unit != nullptr) {
        g_unit->server.transferNotice(socket, event, error);
    }
}

void TftpTimer() {
    if (g_unit != nullptr) {
        g_unit->server.tick();
    }
}

}  // namespace netprep
