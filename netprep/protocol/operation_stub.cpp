// Placeholder until the unit protocols are built: the run reports that it cannot start.
#include "netprep/protocol/operation.h"

namespace netprep {

void RunOperation(Sheet &sheet) { sheet.appendLog("The unit protocols are not available."); }
void FinishOperation(Sheet &) {}
void AbandonOperation(Sheet &) {}
bool DispatchSheetMessage(Sheet &, std::uint32_t, std::uintptr_t, std::intptr_t) { return false; }

}  // namespace netprep
