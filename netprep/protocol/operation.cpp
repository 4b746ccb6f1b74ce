#include "netprep/protocol/operation.h"

#include <cstring>

#include "netprep/protocol/bootp.h"
#include "netprep/protocol/reset.h"
#include "netprep/protocol/tftp.h"
#include "pcore/netif.h"
#include "pui/messages.h"
#include "pui/socket_notices.h"

namespace netprep {
namespace {

// The instruction that makes the unit send its BOOTP request. It is shown only once every
// server the operation needs is listening: after a failed start nothing would answer the
// request, and the line would read as the next step after an error.
constexpr const char *kPowerCycleLine = "Please cycle the power on your Lanyx device.";
constexpr std::size_t kBootFileMax = 127;  // the reply's file field holds 128 bytes with its zero

// The boot file name the BOOTP record points to lives as long as the module.
char g_bootFileName[kBootFileMax + 1] = {};

// Erase: the responder starts once the unit was reset (or at once when its address is
// unknown).
void startErase(Sheet &sheet, const BootpParams &params) {
    if (!BootpStart(params, sheet)) {
        sheet.operationFailed();
        return;
    }
    sheet.AppendLog(kPowerCycleLine);
}

}  // namespace

void RunOperation(Sheet &sheet) {
    const std::uint32_t host = sheet.hostAddress();
    if (host == 0) {
        sheet.AppendLog("Failed to get host IP address!");
        sheet.operationFailed();
        return;
    }
    sheet.setWizardButtons(kWizDisabledFinish);
    const int operation = sheet.operation();

    std::memset(g_bootFileName, 0, sizeof g_bootFileName);
    if (operation == OP_FIRMWARE) {
        const std::string file = sheet.firmwareFile();
        if (file.empty() || file.size() > kBootFileMax) {
            // The reply could carry only part of a longer name, and the unit would then ask
            // for a file that is not the chosen one.
            sheet.AppendLog(file.empty() ? "No firmware file was chosen."
                                         : "The firmware file name is longer than 127 "
                                           "characters; rename the file.");
            sheet.operationFailed();
            return;
        }
        std::memcpy(g_bootFileName, file.data(), file.size());
    }
    const BootpParams params = bootpParamsFor(sheet, g_bootFileName);

    switch (operation) {
        case OP_ERASE:
            // The reset runs off the UI thread; its result does not change the course.
            if (params.unitAddress == 0 ||
                !UnitResetStart(params.unitAddress, sheet,
                                [&sheet, params](int) { startErase(sheet, params); })) {
                startErase(sheet, params);
            }
            break;
        case OP_STORE:
        case OP_CHANGE:
            if (!BootpStart(params, sheet)) {
                sheet.operationFailed();
                break;
            }
            sheet.AppendLog(kPowerCycleLine);
            break;
        case OP_FIRMWARE: {
            // Both servers are tried, so that each names what keeps it from starting.
            const bool bootp = BootpStart(params, sheet) != 0;
            const bool tftp = TftpStart(sheet, params) != 0;
            if (!bootp || !tftp) {
                sheet.operationFailed();
                break;
            }
            sheet.AppendLog(kPowerCycleLine);
            break;
        }
        case OP_REBOOT:
            if (params.unitAddress != 0) {
                sheet.AppendLog("Starting reset...");
                const bool started =
                    UnitResetStart(params.unitAddress, sheet, [&sheet](int result) {
                        if (result == 0) {
                            sheet.unitResetAccepted();
                        } else {
                            sheet.operationFailed();
                        }
                    });
                if (!started) {
                    sheet.operationFailed();
                }
            }
            break;
        default:
            break;
    }
}

void FinishOperation() {
    UnitResetCancel();
    BootpStop();
}

void AbandonOperation() {
    UnitResetCancel();
    BootpStop();
    TftpStop();
}

bool DispatchSheetMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    const int socket = static_cast<int>(wParam);
    const std::uint32_t event = pui::selectEvent(lParam);
    const int error = pui::selectError(lParam);
    switch (message) {
        case WM_BOOTP_REQUEST:
            BootpRequest(socket, event, error);
            return true;
        case WM_BOOTP_REPLY:
            BootpResponse2(socket, event, error);
            return true;
        case WM_TFTP_LISTEN:
            TftpServer(socket, event, error);
            return true;
        case WM_TFTP_TRANSFER:
            TftpProcess(socket, event, error);
            return true;
        case WM_RESET_PROGRESS:
            UnitResetDeliver();
            return true;
        case pui::kWmTimer:
            TftpTimer();
            return true;
        default:
            return false;
    }
}

}  // namespace netprep
