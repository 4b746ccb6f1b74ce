// The responder's start record for a run, built from the sheet: the one the operation run starts
// the responder (and the TFTP server) with, and the one the BOOTP fuzz target runs.
#include <arpa/inet.h>

#include <cstring>

#include "netprep/protocol/bootp.h"
#include "pui/socket_notices.h"

namespace netprep {
namespace {

std::uint32_t requestFlags(int operation) {
    switch (operation) {
        case OP_STORE:
        case OP_CHANGE:
            return REQ_SAVE | REQ_RUN;
        case OP_ERASE:
            return REQ_ERASE | REQ_RUN;
        case OP_FIRMWARE:
            return REQ_FIRMWARE | REQ_RUN;
        default:
            return REQ_REBOOT | REQ_RUN;
    }
}

}  // namespace

BootpParams bootpParamsFor(const UnitValues &unit, pcore::WindowHandle window,
                           const char *bootFileName) {
    BootpParams params;
    params.window = window;
    params.message = WM_BOOTP_REQUEST;
    params.localAddress = 0;
    params.localPort = 67;
    params.remoteAddress = 0;
    params.remotePort = 0;
    params.events = pui::kFdRead;
    std::memcpy(params.unitMac, unit.mac.data(), 6);
    params.unitAddress = unit.unitAddress;
    const std::uint32_t host = unit.hostAddress;
    params.serverAddress = htonl(host);
    params.serverAddress2 = htonl(host);
    params.buildReply = &BootpBuildReply;
    params.requestFlags = requestFlags(unit.operation);
    params.bootFileName = bootFileName;
    params.subnetMask = ntohl(unit.subnetMask);
    params.gateway = ntohl(unit.gateway);
    return params;
}

BootpParams bootpParamsFor(const Sheet &sheet, const char *bootFileName) {
    return bootpParamsFor(sheet.values(), sheet.window(), bootFileName);
}

}  // namespace netprep
