// The unit reset exchanges over TCP: the port 10001 unlock/inquiry/reset sequence and, only when
// port 10001 cannot be reached, the single reset packet of port 771. UnitReset runs to its end
// inside the call; every connect, send and read waits a bounded time, and the whole exchange
// ends within UnitResetLimit(). The operation run uses UnitResetStart, which runs the same
// exchange on a worker thread so that the UI thread stays free: one ResetExchange
// (reset_exchange.h), of which each unit may have its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "netprep/protocol/sheet.h"

namespace netprep {

// Resets the unit at unitAddress (network order). 0 when the unit accepted the reset (on
// either port), -1 otherwise; reports its own lines through the sheet. The caller has started
// the socket layer.
int UnitReset(std::uint32_t unitAddress, Progress &sheet);
// The port 771 exchange alone; same arguments and result.
int UnitResetFallback(std::uint32_t unitAddress, Progress &sheet);

// Receives exactly count bytes: 0, or -1 when the peer closed, an error came or the wait ran
// out (*timedOut then true).
int sock_read(int socket, std::uint8_t *buffer, std::size_t count, bool *timedOut = nullptr);

// How long a connect, and each read of a reply, may wait (5 s). Tests shorten it.
void UnitResetSetWait(std::chrono::milliseconds wait);
std::chrono::milliseconds UnitResetWait();
// How long the whole exchange may take, both ports included (8 s). Tests shorten it.
void UnitResetSetLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds UnitResetLimit();

// Starts UnitReset on a worker thread. Its lines reach sheet.AppendLog on the UI thread, in
// order, when the sheet's window receives WM_RESET_PROGRESS (routed to UnitResetDeliver);
// after the last one, done(result) is called there. A running exchange is cancelled first.
// False (with a line) when the worker cannot be set up; done is then not called.
bool UnitResetStart(std::uint32_t unitAddress, Progress &sheet, std::function<void(int)> done);
// Handler of WM_RESET_PROGRESS.
void UnitResetDeliver();
// Stops a running exchange at once (its sockets close, no further line, done is not called)
// and waits for the worker to end.
void UnitResetCancel();
bool UnitResetRunning();

}  // namespace netprep
