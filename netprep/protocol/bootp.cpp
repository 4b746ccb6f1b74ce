#include "netprep/protocol/bootp.h"

#include "netprep/protocol/bootp_responder.h"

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
// The file field ends where the vendor area starts: 108 + 128 = 236. The 64 bytes of vendor area
// then bring the message to 300.
constexpr std::size_t kFileSize = 128;
constexpr std::size_t kMessageSize = 300;  // the least a request may be, and every reply's size
constexpr std::uint16_t kClientPort = 68;

// Takes host order, so 0xC0A80001 gives 192.168.0.1. A value kept in network order, such as
// unitAddress, needs ntohl first.
std::string dotted(std::uint32_t hostOrder) {
    return Format("%d.%d.%d.%d", static_cast<int>(hostOrder >> 24),
                  static_cast<int>((hostOrder >> 16) & 0xFF),
                  static_cast<int>((hostOrder >> 8) & 0xFF), static_cast<int>(hostOrder & 0xFF));
}

bootp::Responder *g_handling = nullptr;
// The responder of the wizard's (or netprep-cli's) one run.
bootp::Responder g_bootp;

}  // namespace

// Takes addresses and ports in host order and returns the socket, or -1 with errno from the step
// that failed. A remoteAddress of 0 leaves the socket unconnected, so it receives from any sender;
// 0xFFFFFFFF also enables broadcasting.
int OpenAsyncUdpSocket(pcore::WindowHandle window, std::uint32_t message,
                       std::uint32_t localAddress, std::uint16_t localPort,
                       std::uint32_t remoteAddress, std::uint16_t remotePort,
                       std::uint32_t events) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return -1;
    }
    auto fail = [s] {
        // Closing may change errno, which BootpStart needs to choose its hint.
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
        // Must come before the connect, which Linux refuses with EACCES for a broadcast address
        // when this option is off.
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

namespace bootp {

Responder::~Responder() {
    stop();
}

Responder *Responder::handling() {
    return g_handling;
}

void Responder::log(Unit *unit, std::string_view line) {
    if (unit != nullptr && unit->report != nullptr) {
        unit->report->AppendLog(line);
    }
}

void Responder::listenAgain() {
    pui::asyncSelect(m_server.get(), m_serverParams.window, m_serverParams.message, pui::kFdRead);
}

void Responder::putNetworkOrder(std::size_t offset, std::uint32_t networkOrder) {
    std::memcpy(m_packet + offset, &networkOrder, 4);
}

void Responder::writeBootFile(const Unit &unit) {
    std::memset(m_packet + kFile, 0, kFileSize);
    std::memcpy(m_packet + kFile, unit.bootFile, strnlen(unit.bootFile, kFileSize - 1));
}

// The reply socket: connected to the limited broadcast address, port 68. It is bound to this
// computer's chosen address so that the kernel sends the broadcast out of that address's
// interface (a limited broadcast from a socket bound to a local address leaves by the
// interface that holds it); bound to any address it would leave by the routing table, which on
// a host with several interfaces is often the wrong one, and without a default route fails.
SocketFd Responder::openReplySocket(const Unit &unit) {
    const std::uint32_t host = ntohl(unit.params.serverAddress);
    int s = OpenAsyncUdpSocket(m_serverParams.window, WM_BOOTP_REPLY, host, 0, 0xFFFFFFFFu,
                               kClientPort, pui::kFdWrite);
    if (s < 0 && host != 0) {
        s = OpenAsyncUdpSocket(m_serverParams.window, WM_BOOTP_REPLY, 0, 0, 0xFFFFFFFFu,
                               kClientPort, pui::kFdWrite);
    }
    return SocketFd(s);
}

void Responder::setServerAndGateway(const Unit &unit) {
    putNetworkOrder(kSiaddr, unit.params.serverAddress);
    wire::putU32(std::span<std::uint8_t>(m_packet), kGiaddr, unit.params.gateway);
}

bool Responder::start(const BootpParams &params, int operation, Progress &report) {
    stop();  // a second run replaces the first, without leaving its socket behind
    m_received = BootpCounts{};
    report.AppendLog("Starting Bootp Server...");
    pcore::socketStartup();
    SocketFd s(OpenAsyncUdpSocket(params.window, params.message, params.localAddress,
                                  params.localPort, params.remoteAddress, params.remotePort,
                                  static_cast<std::uint32_t>(params.events)));
    if (!s) {
        const int err = errno;
        report.AppendLog("Bootp Server failed!");
        for (const auto &line : PortBindHint(params.localPort, err)) {
            report.AppendLog(line);
        }
        pcore::socketCleanup();
        return false;
    }
    report.AppendLog("Bootp Server started.");
    m_server = std::move(s);
    m_serverParams = params;
    addUnit(params, operation, report);
    return true;
}

void Responder::addUnit(const BootpParams &params, int operation, Progress &report) {
    Mac mac{};
    std::memcpy(mac.data(), params.unitMac, mac.size());
    Unit &unit = m_units[mac];
    if (m_current == &unit) {
        m_current = nullptr;
        m_reply.reset();
    }
    unit = Unit{};
    unit.params = params;
    unit.operation = operation;
    unit.report = &report;
    if (params.bootFileName != nullptr) {
        std::memcpy(unit.bootFile, params.bootFileName,
                    strnlen(params.bootFileName, kFileSize - 1));
    }
}

void Responder::stop() {
    if (!m_server) {
        return;
    }
    m_server.reset();
    m_reply.reset();
    m_units.clear();
    m_current = nullptr;
    m_serverParams = BootpParams{};
    pcore::socketCleanup();
}

void Responder::buildReply() {
    Unit *unit = m_current;
    if (unit == nullptr) {
        return;
    }
    const vendor::Area area = std::span<std::uint8_t>(m_packet).subspan<kVend, kVendorAreaSize>();
    const std::uint32_t reported = vendor::reportedAddress(area);

    std::uint8_t *p = m_packet;
    p[kOp] = 2;
    p[kHops] = 0;
    std::optional<std::uint8_t> command;
    const std::uint32_t flags = unit->params.requestFlags;
    if (flags & REQ_SAVE) {
        log(unit, "Saving IP settings...");
        command = vendor::kCommandSave;
        putNetworkOrder(kYiaddr, unit->params.unitAddress);
    } else if (flags & REQ_ERASE) {
        log(unit, "Erasing IP settings...");
        command = vendor::kCommandErase;
        if (reported != 0) {
            wire::putU32(std::span<std::uint8_t>(m_packet), kYiaddr, reported);
        }
    } else if (flags & REQ_FIRMWARE) {
        log(unit, "Starting firmware update...");
        command = vendor::kCommandSave;
        putNetworkOrder(kYiaddr, unit->params.unitAddress);
        writeBootFile(*unit);
    }
    vendor::putReplyOptions(area, command, unit->params.subnetMask, unit->params.gateway);

    m_reply = openReplySocket(*unit);
    if (!m_reply) {
        log(unit, "Unable to start Bootp Server Response.");
        if (unit->report != nullptr) {
            unit->report->operationFailed();
        }
        return;
    }
    setServerAndGateway(*unit);
}

void Responder::requestNotice(int socket, std::uint32_t event, int) {
    if (!m_server || socket != m_server.get() || !(event & pui::kFdRead) || m_reply) {
        return;
    }
    pui::asyncSelect(m_server.get(), m_serverParams.window, 0, 0);
    const ssize_t n = pui::socketRecv(m_server.get(), m_packet, sizeof m_packet);
    if (n >= 0) {
        ++m_received.datagrams;
    }
    const std::uint8_t *p = m_packet;
    Mac mac{};
    std::memcpy(mac.data(), p + kChaddr, mac.size());
    const auto it = m_units.find(mac);
    const bool wellFormed =
        n >= static_cast<ssize_t>(kMessageSize) && p[kOp] == 1 && p[kHtype] == 1 && p[kHlen] == 6;
    // Requests from a unit this responder does not answer, or from a unit whose exchange
    // finished, leave no trace (but for the gate, which hears of the strangers).
    if (wellFormed && it == m_units.end() && m_gate) {
        m_gate(mac, false);
    }
    if (!wellFormed || it == m_units.end() || it->second.state == State::Finished ||
        (m_gate && !m_gate(mac, true))) {
        listenAgain();
        return;
    }
    Unit &unit = it->second;
    m_current = &unit;
    ++m_received.unitRequests;
    log(&unit,
        Format("Received request from: %02X:%02X:%02X:%02X:%02X:%02X", p[kChaddr], p[kChaddr + 1],
               p[kChaddr + 2], p[kChaddr + 3], p[kChaddr + 4], p[kChaddr + 5]));

    const int operation = unit.operation;
    if (unit.state == State::Waiting) {
        if (unit.params.buildReply != nullptr) {
            g_handling = this;
            unit.params.buildReply();
            g_handling = nullptr;
        }
        // The state moves on to Replied only once the reply has gone out (replyNotice): a
        // reply that could not be sent must not make the unit's retry count as its success.
        return;  // the built reply set siaddr and giaddr when its socket opened
    }
    switch (operation) {
        case OP_STORE:
        case OP_CHANGE:
            log(&unit, "Successfully stored IP settings:");
            log(&unit, "IP address: " + dotted(ntohl(unit.params.unitAddress)));
            log(&unit, "Subnet mask: " + dotted(unit.params.subnetMask));
            log(&unit, "Default gateway: " + dotted(unit.params.gateway));
            log(&unit, "Finished!");
            unit.state = State::Finished;
            unit.report->setWizardButtons(kWizFinish);
            break;
        case OP_ERASE:
            log(&unit, "Successfully erased IP settings.");
            log(&unit, "Finished!");
            unit.state = State::Finished;
            unit.report->setWizardButtons(kWizFinish);
            break;
        case OP_FIRMWARE: {
            std::uint8_t *w = m_packet;
            w[kOp] = 2;
            w[kHops] = 0;
            putNetworkOrder(kYiaddr, unit.params.unitAddress);
            writeBootFile(unit);
            m_reply = openReplySocket(unit);
            if (!m_reply) {
                listenAgain();
                return;
            }
            setServerAndGateway(unit);
            return;
        }
        default:
            listenAgain();
            return;
    }
    // A finished unit: the server socket reads on only while another unit still waits.
    for (const auto &[key, other] : m_units) {
        if (other.state != State::Finished) {
            listenAgain();
            return;
        }
    }
}

void Responder::replyNotice(int socket, std::uint32_t event, int error) {
    Unit *unit = m_current;
    if (error != 0) {
        log(unit, "Socket error!");
    }
    if (!m_server || !m_reply || socket != m_reply.get() || !(event & pui::kFdWrite)) {
        return;
    }
    bool sent = true;
    if (pui::socketSend(m_reply.get(), m_packet, kMessageSize) < 0) {
        if (errno == EWOULDBLOCK || errno == EAGAIN) {
            return;
        }
        sent = false;
        log(unit, "Socket error, BootpResponse2");
        log(unit, "The reply did not go out; waiting for the unit's next request.");
    }
    if (sent && unit != nullptr && unit->state == State::Waiting) {
        unit->state = State::Replied;
    }
    m_reply.reset();
    m_current = nullptr;
    if (unit == nullptr || unit->state != State::Finished) {
        listenAgain();
    }
}

}  // namespace bootp

int BootpStart(const BootpParams &params, Sheet &sheet) {
    return g_bootp.start(params, sheet.operation(), sheet) ? 1 : 0;
}

int BootpStop() {
    g_bootp.stop();
    return 1;
}

bool BootpRunning() {
    return g_bootp.running();
}

BootpCounts BootpReceived() {
    return g_bootp.received();
}

void BootpBuildReply() {
    if (bootp::Responder *r = bootp::Responder::handling()) {
        r->buildReply();
    }
}

void BootpRequest(int socket, std::uint32_t event, int error) {
    g_bootp.requestNotice(socket, event, error);
}

void BootpResponse2(int socket, std::uint32_t event, int error) {
    g_bootp.replyNotice(socket, event, error);
}

}  // namespace netprep
