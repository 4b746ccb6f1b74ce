#include "netprep/protocol/bootp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

#include "bind_hint.h"
#include "bootp_vendor.h"
#include "format.h"
#include "netprep/protocol/wire.h"
#include "pcore/netif.h"
#include "pui/socket_notices.h"

namespace netprep {
namespace {

// Offsets of the BOOTP message (RFC 951).
constexpr std::size_t kOp = 0, kHtype = 1, kHlen = 2, kHops = 3, kYiaddr = 16, kSiaddr = 20,
                      kGiaddr = 24, kChaddr = 28, kFile = 108, kVend = 236;
constexpr std::size_t kFileSize = 128;
constexpr std::size_t kMessageSize = 300;  // the least a request may be, and every reply's size
constexpr std::uint16_t kClientPort = 68;

enum class RequestState { Waiting, Replied, Finished };

struct Responder {
    int serverSocket = -1;
    int replySocket = -1;
    bool started = false;
    RequestState state = RequestState::Waiting;
    BootpParams params;
    Sheet *sheet = nullptr;
    std::uint8_t packet[512] = {};
    char bootFile[kFileSize] = {};
};

Responder g_bootp;
BootpCounts g_received;

void log(std::string_view line) {
    if (g_bootp.sheet != nullptr) {
        g_bootp.sheet->AppendLog(line);
    }
}

std::span<std::uint8_t> packet() {
    return {g_bootp.packet, sizeof g_bootp.packet};
}

void listenAgain() {
    pui::asyncSelect(g_bootp.serverSocket, g_bootp.params.window, g_bootp.params.message,
                     pui::kFdRead);
}

std::string dotted(std::uint32_t hostOrder) {
    return Format("%d.%d.%d.%d", static_cast<int>(hostOrder >> 24),
                  static_cast<int>((hostOrder >> 16) & 0xFF),
                  static_cast<int>((hostOrder >> 8) & 0xFF), static_cast<int>(hostOrder & 0xFF));
}

void putNetworkOrder(std::size_t offset, std::uint32_t networkOrder) {
    std::memcpy(g_bootp.packet + offset, &networkOrder, 4);
}

void writeBootFile() {
    std::memset(g_bootp.packet + kFile, 0, kFileSize);
    std::memcpy(g_bootp.packet + kFile, g_bootp.bootFile, strnlen(g_bootp.bootFile, kFileSize - 1));
}

// The reply socket: connected to the limited broadcast address, port 68. It is bound to this
// computer's chosen address so that the kernel sends the broadcast out of that address's
// interface (a limited broadcast from a socket bound to a local address leaves by the
// interface that holds it); bound to any address it would leave by the routing table, which on
// a host with several interfaces is often the wrong one, and without a default route fails.
int openReplySocket() {
    const std::uint32_t host = ntohl(g_bootp.params.serverAddress);
    int s = OpenAsyncUdpSocket(g_bootp.params.window, WM_BOOTP_REPLY, host, 0, 0xFFFFFFFFu,
                               kClientPort, pui::kFdWrite);
    if (s < 0 && host != 0) {
        s = OpenAsyncUdpSocket(g_bootp.params.window, WM_BOOTP_REPLY, 0, 0, 0xFFFFFFFFu,
                               kClientPort, pui::kFdWrite);
    }
    return s;
}

void setServerAndGateway() {
    putNetworkOrder(kSiaddr, g_bootp.params.serverAddress);
    wire::putU32(packet(), kGiaddr, g_bootp.params.gateway);
}

}  // namespace

int OpenAsyncUdpSocket(pcore::WindowHandle window, std::uint32_t message,
                       std::uint32_t localAddress, std::uint16_t localPort,
                       std::uint32_t remoteAddress, std::uint16_t remotePort,
                       std::uint32_t events) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return -1;
    }
    auto fail = [s] {
        const int err = errno;
        pui::socketClose(s);
        errno = err;
        return -1;
    };
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(localAddress);
    local.sin_port = htons(localPort);
    if (bind(s, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        return fail();
    }
    if (pui::asyncSelect(s, window, message, events) != 0) {
        return fail();
    }
    if (remoteAddress == 0xFFFFFFFFu) {
        const int on = 1;
        if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            return fail();
        }
    }
    if (remoteAddress != 0) {
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr.s_addr = htonl(remoteAddress);
        remote.sin_port = htons(remotePort);
        if (pui::socketConnect(s, reinterpret_cast<const sockaddr *>(&remote), sizeof remote) !=
            0) {
            return fail();
        }
    }
    return s;
}

int BootpStart(const BootpParams &params, Sheet &sheet) {
    BootpStop();  // a second run replaces the first, without leaving its socket behind
    g_received = BootpCounts{};
    g_bootp.sheet = &sheet;
    log("Starting Bootp Server...");
    pcore::socketStartup();
    const int s = OpenAsyncUdpSocket(params.window, params.message, params.localAddress,
                                     params.localPort, params.remoteAddress, params.remotePort,
                                     static_cast<std::uint32_t>(params.events));
    if (s < 0) {
        const int err = errno;
        log("Bootp Server failed!");
        for (const auto &line : PortBindHint(params.localPort, err)) {
            log(line);
        }
        g_bootp.params = BootpParams{};
        pcore::socketCleanup();
        return 0;
    }
    log("Bootp Server started.");
    g_bootp.serverSocket = s;
    g_bootp.replySocket = -1;
    g_bootp.params = params;
    g_bootp.state = RequestState::Waiting;
    std::memset(g_bootp.bootFile, 0, sizeof g_bootp.bootFile);
    if (params.bootFileName != nullptr) {
        std::memcpy(g_bootp.bootFile, params.bootFileName,
                    strnlen(params.bootFileName, kFileSize - 1));
    }
    g_bootp.started = true;
    return 1;
}

int BootpStop() {
    if (!g_bootp.started) {
        return 1;
    }
    pui::socketClose(g_bootp.serverSocket);
    if (g_bootp.replySocket >= 0) {
        pui::socketClose(g_bootp.replySocket);
    }
    g_bootp.serverSocket = -1;
    g_bootp.replySocket = -1;
    g_bootp.params = BootpParams{};
    g_bootp.state = RequestState::Waiting;
    g_bootp.started = false;
    g_bootp.sheet = nullptr;
    pcore::socketCleanup();
    return 1;
}

bool BootpRunning() {
    return g_bootp.started;
}

BootpCounts BootpReceived() {
    return g_received;
}

void BootpBuildReply() {
    const vendor::Area area = packet().subspan<kVend, kVendorAreaSize>();
    const std::uint32_t reported = vendor::reportedAddress(area);

    std::uint8_t *p = g_bootp.packet;
    p[kOp] = 2;
    p[kHops] = 0;
    std::optional<std::uint8_t> command;
    const std::uint32_t flags = g_bootp.params.requestFlags;
    if (flags & REQ_SAVE) {
        log("Saving IP settings...");
        command = vendor::kCommandSave;
        putNetworkOrder(kYiaddr, g_bootp.params.unitAddress);
    } else if (flags & REQ_ERASE) {
        log("Erasing IP settings...");
        command = vendor::kCommandErase;
        if (reported != 0) {
            wire::putU32(packet(), kYiaddr, reported);
        }
    } else if (flags & REQ_FIRMWARE) {
        log("Starting firmware update...");
        command = vendor::kCommandSave;
        putNetworkOrder(kYiaddr, g_bootp.params.unitAddress);
        writeBootFile();
    }
    vendor::putReplyOptions(area, command, g_bootp.params.subnetMask, g_bootp.params.gateway);

    g_bootp.replySocket = openReplySocket();
    if (g_bootp.replySocket < 0) {
        log("Unable to start Bootp Server Response.");
        if (g_bootp.sheet != nullptr) {
            g_bootp.sheet->operationFailed();
        }
        return;
    }
    setServerAndGateway();
}

void BootpRequest(int socket, std::uint32_t event, int) {
    if (!g_bootp.started || socket != g_bootp.serverSocket || !(event & pui::kFdRead) ||
        g_bootp.replySocket >= 0 || g_bootp.state == RequestState::Finished) {
        return;
    }
    pui::asyncSelect(g_bootp.serverSocket, g_bootp.params.window, 0, 0);
    const ssize_t n = pui::socketRecv(g_bootp.serverSocket, g_bootp.packet, sizeof g_bootp.packet);
    if (n >= 0) {
        ++g_received.datagrams;
    }
    const std::uint8_t *p = g_bootp.packet;
    if (n < static_cast<ssize_t>(kMessageSize) || p[kOp] != 1 || p[kHtype] != 1 || p[kHlen] != 6 ||
        std::memcmp(p + kChaddr, g_bootp.params.unitMac, 6) != 0) {
        listenAgain();
        return;
    }
    ++g_received.unitRequests;
    log(Format("Received request from: %02X:%02X:%02X:%02X:%02X:%02X", p[kChaddr], p[kChaddr + 1],
               p[kChaddr + 2], p[kChaddr + 3], p[kChaddr + 4], p[kChaddr + 5]));

    const int operation = g_bootp.sheet != nullptr ? g_bootp.sheet->operation() : -1;
    if (g_bootp.state == RequestState::Waiting) {
        if (g_bootp.params.buildReply != nullptr) {
            g_bootp.params.buildReply();
        }
        // The state moves on to Replied only once the reply has gone out (BootpResponse2): a
        // reply that could not be sent must not make the unit's retry count as its success.
        return;  // the built reply set siaddr and giaddr when its socket opened
    }
    switch (operation) {
        case OP_STORE:
        case OP_CHANGE:
            log("Successfully stored IP settings:");
            log("IP address: " + dotted(ntohl(g_bootp.params.unitAddress)));
            log("Subnet mask: " + dotted(g_bootp.params.subnetMask));
            log("Default gateway: " + dotted(g_bootp.params.gateway));
            log("Finished!");
            g_bootp.state = RequestState::Finished;
            g_bootp.sheet->setWizardButtons(kWizFinish);
            return;
        case OP_ERASE:
            log("Successfully erased IP settings.");
            log("Finished!");
            g_bootp.state = RequestState::Finished;
            g_bootp.sheet->setWizardButtons(kWizFinish);
            return;
        case OP_FIRMWARE: {
            std::uint8_t *w = g_bootp.packet;
            w[kOp] = 2;
            w[kHops] = 0;
            putNetworkOrder(kYiaddr, g_bootp.params.unitAddress);
            writeBootFile();
            g_bootp.replySocket = openReplySocket();
            if (g_bootp.replySocket < 0) {
                listenAgain();
                return;
            }
            setServerAndGateway();
            return;
        }
        default:
            listenAgain();
            return;
    }
}

void BootpResponse2(int socket, std::uint32_t event, int error) {
    if (error != 0) {
        log("Socket error!");
    }
    if (!g_bootp.started || socket != g_bootp.replySocket || g_bootp.replySocket < 0 ||
        !(event & pui::kFdWrite)) {
        return;
    }
    bool sent = true;
    if (pui::socketSend(g_bootp.replySocket, g_bootp.packet, kMessageSize) < 0) {
        if (errno == EWOULDBLOCK || errno == EAGAIN) {
            return;
        }
        sent = false;
        log("Socket error, BootpResponse2");
        log("The reply did not go out; waiting for the unit's next request.");
    }
    if (sent && g_bootp.state == RequestState::Waiting) {
        g_bootp.state = RequestState::Replied;
    }
    pui::socketClose(g_bootp.replySocket);
    g_bootp.replySocket = -1;
    if (g_bootp.state != RequestState::Finished) {
        listenAgain();
    }
}

}  // namespace netprep
