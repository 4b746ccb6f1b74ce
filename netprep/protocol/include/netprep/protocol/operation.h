// The operation run that ties the unit protocols together, and the routing of the sheet's
// window messages to their handlers. Used by the wizard's output page and by netprep-cli.
#pragma once

#include <cstdint>

#include "netprep/protocol/sheet.h"

namespace netprep {

// The output page became active: checks the host address, shows a disabled Finish, fills the
// BOOTP start record from the sheet and starts the responder, the TFTP server or the reset
// exchange for the chosen operation. Every step reports its own lines through the sheet.
void RunOperation(Sheet &sheet);

// Finish was pressed on the output page: stops the BOOTP responder.
void FinishOperation();

// The wizard is going away without Finish (Cancel, or the window closes): closes whatever
// sockets and timers the run still holds, so none outlives the window.
void AbandonOperation();

// The sheet's window procedure passes every message here first: WM_BOOTP_REQUEST,
// WM_BOOTP_REPLY, WM_TFTP_LISTEN, WM_TFTP_TRANSFER and the timer message go to their
// handlers (socket in wParam, event and error in the low and high halves of lParam).
// Returns true when the message was one of these.
bool DispatchSheetMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace netprep
