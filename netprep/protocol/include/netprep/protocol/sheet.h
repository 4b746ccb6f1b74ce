// What the unit protocols (BOOTP responder, TFTP server, unit reset) need of the run of one
// unit: its values (UnitValues), and its progress report (Progress: the progress box, the
// wizard buttons and the window that receives socket notices and the retransmission timer).
// The wizard sheet (Sheet) is both.
//
// The wizard (CNetprepWizard) implements this over its pages; netprep-cli implements it over a
// plain event loop and standard output. The protocol code sees nothing else of either.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "pcore/window.h"

namespace netprep {

// The operations, in the order of the radio buttons on the first page.
enum Operation : int {
    OP_STORE = 0,
    OP_ERASE = 1,
    OP_CHANGE = 2,
    OP_FIRMWARE = 3,
    OP_REBOOT = 4,
};

// Flags of the wizard buttons (the sheet's PSM_SETWIZBUTTONS).
inline constexpr unsigned kWizBack = 0x1;
inline constexpr unsigned kWizNext = 0x2;
inline constexpr unsigned kWizFinish = 0x4;
inline constexpr unsigned kWizDisabledFinish = 0x8;

// Messages the sheet's window routes to the protocol handlers (see operation.h).
inline constexpr std::uint32_t WM_BOOTP_REQUEST = 0x8001;   // WM_APP + 1
inline constexpr std::uint32_t WM_BOOTP_REPLY = 0x8002;     // WM_APP + 2
inline constexpr std::uint32_t WM_RESET_PROGRESS = 0x8003;  // WM_APP + 3: reset lines, result
inline constexpr std::uint32_t WM_TFTP_LISTEN = 0x401;      // WM_USER + 1
inline constexpr std::uint32_t WM_TFTP_TRANSFER = 0x402;    // WM_USER + 2
inline constexpr std::uint32_t WM_TFTP_REPORTS = 0x403;     // WM_USER + 3: TFTP workers' reports

// The values of one unit's run: what the pages (or netprep-cli's options) collected.
struct UnitValues {
    int operation = OP_STORE;
    std::array<std::uint8_t, 6> mac{};
    std::uint32_t unitAddress = 0;  // network order; 0 = unknown
    std::uint32_t subnetMask = 0;   // network order
    std::uint32_t gateway = 0;      // network order
    std::uint32_t hostAddress = 0;  // host order (first octet most significant)
    std::string firmwarePath;       // full path, empty unless OP_FIRMWARE
    std::string firmwareFile;       // the same file's name without directory
};

// One unit's progress report: the progress box, the wizard buttons, the run's end, and the
// window that receives the socket notices and timers of the protocol objects serving it.
class Progress {
public:
    virtual ~Progress() = default;

    // A pui::MessageWindow handle: socket notices and the TFTP timer are registered on it, and
    // its window procedure hands every message to DispatchSheetMessage(). Valid while the
    // report exists.
    virtual pcore::WindowHandle window() const = 0;

    // The progress box: AppendLog adds the line and a line break; SetStatusLines replaces the
    // whole text by three lines.
    virtual void AppendLog(std::string_view line) = 0;
    virtual void SetStatusLines(std::string_view first, std::string_view second,
                                std::string_view third) = 0;

    // The wizard buttons (kWiz* flags); kWizFinish means the operation finished.
    virtual void setWizardButtons(unsigned flags) = 0;

    // The run can no longer end with Finish: a server it needs did not start, the reply socket
    // could not be opened, or (Reboot) the unit did not accept the reset. The wizard needs
    // nothing here (Finish simply stays disabled); a headless runner ends with a failure.
    virtual void operationFailed() {}
    // Reboot: the unit accepted the reset. The wizard keeps Finish disabled all the same.
    virtual void unitResetAccepted() {}
};

// The wizard sheet (or netprep-cli's stand-in) of one unit's run: its values, read from the
// pages, and its progress report.
class Sheet : public Progress {
public:
    // The values the pages stored (m_nOperation, m_unitMac, ...).
    virtual int operation() const = 0;
    virtual std::array<std::uint8_t, 6> unitMac() const = 0;
    virtual std::uint32_t unitAddress() const = 0;  // network order; 0 = unknown
    virtual std::uint32_t subnetMask() const = 0;   // network order
    virtual std::uint32_t gateway() const = 0;      // network order
    virtual std::uint32_t hostAddress() const = 0;  // host order (first octet most significant)
    virtual std::string firmwarePath() const = 0;   // full path, empty unless OP_FIRMWARE
    virtual std::string firmwareFile() const = 0;   // the same file's name without directory

    // All of them at once.
    UnitValues values() const {
        return UnitValues{operation(), unitMac(),     unitAddress(),  subnetMask(),
                          gateway(),   hostAddress(), firmwarePath(), firmwareFile()};
    }
};

}  // namespace netprep
