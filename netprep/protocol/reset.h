// The unit reset exchanges over TCP: the port 10001 unlock/inquiry/reset sequence and, only when
// port 10001 cannot be reached, the single reset packet of port 771. Each runs to its end inside
// the call with blocking sockets; connect and every read wait a bounded time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "netprep/protocol/sheet.h"

namespace netprep {

// Resets the unit at unitAddress (network order). 0 when the unit accepted the reset (on
// either port), -1 otherwise; reports its own lines through the sheet. The caller has started
// the socket layer.
int UnitReset(std::uint32_t unitAddress, Sheet &sheet);
// The port 771 exchange alone; same arguments and result.
int UnitResetFallback(std::uint32_t unitAddress, Sheet &sheet);

// Receives exactly count bytes: 0, or -1 when the peer closed, an error came or the wait ran
// out (*timedOut then true).
int sock_read(int socket, std::uint8_t *buffer, std::size_t count, bool *timedOut = nullptr);

// How long a connect, and each read of a reply, may wait (5 s). Tests shorten it.
void UnitResetSetWait(std::chrono::milliseconds wait);
std::chrono::milliseconds UnitResetWait();

}  // namespace netprep
