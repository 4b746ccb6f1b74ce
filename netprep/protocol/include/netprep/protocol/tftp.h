// One-file TFTP server (RFC 1350, read requests only) for the run of one unit: serves the
// chosen firmware file in 512-byte blocks whatever name a read request carries, refuses
// writes, one transfer at a time, and stops after the first complete transfer. A thin layer
// over one tftp::Server (tftp_server.h) for the wizard's pages and netprep-cli; UI thread only.
#pragma once

#include <cstdint>

#include "netprep/protocol/bootp.h"
#include "netprep/protocol/sheet.h"

namespace netprep {

// Opens the listening socket on port 69; 1 when it listens, 0 otherwise. The window comes from
// params.window; the sheet gives the log, the firmware path and the Finish button.
int TftpStart(Sheet &sheet, const BootpParams &params);
// Closes the listening socket and a running transfer (socket, file, timer). Returns 1.
int TftpStop();
// Handler of WM_TFTP_LISTEN.
void TftpServer(int socket, std::uint32_t event, int error);
// Handler of WM_TFTP_TRANSFER.
void TftpProcess(int socket, std::uint32_t event, int error);
// Handler of the sheet's timer message (retransmission countdown).
void TftpTimer();
bool TftpRunning();
// Datagrams read on port 69 since the last TftpStart (kept after TftpStop).
std::uint32_t TftpDatagramsReceived();

// The retransmission timer's period, 1000 ms. Tests shorten it so that a run of lost
// acknowledgements does not take half a minute; the programs never change it.
void TftpSetTimerPeriod(unsigned milliseconds);

}  // namespace netprep
