// BOOTP responder: answers the BOOTP requests of one unit (by MAC address) with a reply whose
// vendor area carries a command (save or erase the IP settings), the subnet mask and the router,
// and for a firmware update the boot file the unit then fetches over TFTP.
//
// The functions below run one unit through one bootp::Responder (bootp_responder.h), the one
// of the wizard that can be open or of netprep-cli. Every handler runs on the UI thread,
// driven by socket notices posted to the sheet's window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netprep/protocol/sheet.h"
#include "pcore/window.h"

namespace netprep {

// Bits of BootpParams::requestFlags. The reply's command follows the first of REQ_SAVE,
// REQ_ERASE and REQ_FIRMWARE that is set; REQ_RUN is set in every operation's flags and
// REQ_REBOOT in the reboot's, and the responder reads neither.
inline constexpr std::uint32_t REQ_SAVE = 0x01;
inline constexpr std::uint32_t REQ_ERASE = 0x02;
inline constexpr std::uint32_t REQ_FIRMWARE = 0x04;
inline constexpr std::uint32_t REQ_RUN = 0x08;
inline constexpr std::uint32_t REQ_REBOOT = 0x10;

// The vendor area of a BOOTP message: its size in bytes.
inline constexpr std::size_t kVendorAreaSize = 64;

// Start parameters of the responder, also handed to the TFTP server. Addresses marked "host
// order" have the first octet in the most significant byte; "network order" ones are as on the
// wire.
struct BootpParams {
    pcore::WindowHandle window = nullptr;  // receives WM_BOOTP_REQUEST and WM_BOOTP_REPLY
    std::uint32_t message = 0;             // message of the server socket
    std::uint32_t localAddress = 0;        // host order; server socket binding
    std::uint16_t localPort = 0;
    std::uint32_t remoteAddress = 0;  // host order; 0 = not connected
    std::uint16_t remotePort = 0;
    std::int32_t events = 0;             // pui::kFdRead ...
    std::uint8_t unitMac[6] = {};        // requests are accepted only from this address
    std::uint32_t unitAddress = 0;       // network order; reply yiaddr
    std::uint32_t serverAddress = 0;     // network order; reply siaddr
    std::uint32_t serverAddress2 = 0;    // network order; not read
    void (*buildReply)() = nullptr;      // called for the first accepted request
    std::uint32_t requestFlags = 0;      // REQ_* bits
    const char *bootFileName = nullptr;  // firmware file name without directory
    std::uint32_t subnetMask = 0;        // host order
    std::uint32_t gateway = 0;           // host order
};

// The start record of a run of the sheet's operation: the server socket on port 67 of every
// local address, reporting to the sheet's window; requests accepted from the sheet's unit; the
// reply with the sheet's addresses (this computer's as the server) and the request flags of its
// operation. bootFileName (the firmware file's name, or empty) must outlive the run.
BootpParams bootpParamsFor(const UnitValues &unit, pcore::WindowHandle window,
                           const char *bootFileName);
BootpParams bootpParamsFor(const Sheet &sheet, const char *bootFileName);

// Opens the server socket; 1 when it listens, 0 otherwise. Reports its own lines.
int BootpStart(const BootpParams &params, Sheet &sheet);
// Closes every socket of the responder; nothing when it was not started. Returns 1.
int BootpStop();
// Handler of WM_BOOTP_REQUEST (server socket readiness).
void BootpRequest(int socket, std::uint32_t event, int error);
// Handler of WM_BOOTP_REPLY (reply socket readiness).
void BootpResponse2(int socket, std::uint32_t event, int error);
// Builds the reply to the received request in the packet buffer and opens the reply socket.
void BootpBuildReply();
// True between a successful BootpStart and BootpStop.
bool BootpRunning();

// What came to port 67 since the last BootpStart (kept after BootpStop): every datagram read,
// and the requests accepted from the unit. A run that gave up with no datagram at all points
// at a firewall (or a unit that was never reset).
struct BootpCounts {
    std::uint32_t datagrams = 0;
    std::uint32_t unitRequests = 0;
};
BootpCounts BootpReceived();

// Opens a UDP socket: bind to the local address and port (host order), register it for the
// events as message to window, and, when the remote address is not 0, connect it (for
// 255.255.255.255 with SO_BROADCAST set first, as the kernel refuses a broadcast connect
// otherwise). Returns the socket, or -1 with errno of the failed step (the socket closed).
int OpenAsyncUdpSocket(pcore::WindowHandle window, std::uint32_t message,
                       std::uint32_t localAddress, std::uint16_t localPort,
                       std::uint32_t remoteAddress, std::uint16_t remotePort, std::uint32_t events);

// The last address (first byte most significant) that option 43, sub-option 4 of a request's
// 64-byte vendor area carries, or 0. The walk never leaves the area.
std::uint32_t BootpReportedAddress(const std::uint8_t (&vend)[kVendorAreaSize]);

}  // namespace netprep
