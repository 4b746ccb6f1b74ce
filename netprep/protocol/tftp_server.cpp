#include "netprep/protocol/tftp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "bind_hint.h"
#include "netprep/protocol/sheet.h"
#include "netprep/protocol/wire.h"
#include "pcore/netif.h"
#include "pui/message_window.h"
#include "pui/socket_notices.h"

namespace netprep::tftp {
namespace {

using Clock = std::chrono::steady_clock;

bool wouldBlock() {
    return errno == EWOULDBLOCK || errno == EAGAIN;
}

// Reads every datagram a transfer socket holds. On a quiet link the client acknowledges a
// block within tens of microseconds, much less than a round through the event loop (notice,
// posted message, poll) costs; so once the round trip is known and below kMaxDirectWait (twice
// it plus 50 us), the handler waits for the next acknowledgement in a blocking receive (the
// thread sleeps, it does not spin; one system call where a poll and a receive took two), and
// returns to the event loop when none comes within the socket's receive time-out (one clock
// tick, at most 10 ms), after a lost datagram, or after kBurst in one go, so that the UI thread
// stays responsive. Still one block in flight, as RFC 1350 asks.
constexpr auto kBurst = std::chrono::milliseconds(16);
constexpr auto kMaxDirectWait = std::chrono::milliseconds(3);
constexpr int kRoundTripSamplesNeeded = 4;

}  // namespace

// A transfer with its socket; the socket's sends go to the transfer's peer (it is connected).
struct Server::Slot final : Transfer::Io {
    Slot(Server &owner, SocketFd fd, const FirmwareFile &file, const sockaddr_in &from,
         std::span<const std::uint8_t> request)
        : server(owner),
          socket(std::move(fd)),
          peer(from),
          filePath(file.path()),
          transfer(*this, file, from, request) {}

    Transfer::SendResult send(std::span<const std::uint8_t> packet) override {
        if (pui::socketSend(socket.get(), packet.data(), packet.size(), MSG_DONTWAIT) >= 0) {
            countData(packet);
            return Transfer::SendResult::Sent;
        }
        return wouldBlock() ? Transfer::SendResult::WouldBlock : Transfer::SendResult::Failed;
    }
    void log(std::string_view line) override {
        lastLine = line;
        server.m_listener.transferLog(peer, line);
    }
    void status(std::string_view a, std::string_view b, std::string_view c) override {
        server.m_listener.transferStatus(peer, a, b, c);
    }
    void failed() override { server.m_listener.transferFailed(report()); }

    // A data packet counts once, when its block follows the last one counted: repeats of a
    // block (or of a window of blocks) do not.
    void countData(std::span<const std::uint8_t> packet) {
        if (packet.size() < 4 || wire::getU16(packet, 0) != 3) {
            return;
        }
        const std::uint16_t block = wire::getU16(packet, 2);
        if (block == static_cast<std::uint16_t>(lastCounted + 1)) {
            lastCounted = block;
            bytes += packet.size() - 4;
        }
    }

    TransferReport report() const {
        return TransferReport{peer,  transfer.clientText(), filePath,
                              bytes, transfer.completed(),  transfer.completed() ? "" : lastLine};
    }

    // Whether the handler may wait for the next datagram in a blocking receive. The socket is
    // then switched to blocking mode with the shortest receive time-out the kernel keeps (one
    // clock tick); every other call on it passes MSG_DONTWAIT.
    bool mayWaitDirectly(Clock::time_point burstEnd) {
        if (!transfer.awaitingAck() || transfer.roundTripSamples() < kRoundTripSamplesNeeded) {
            return false;
        }
        const auto bound = transfer.roundTrip() * 2 + std::chrono::microseconds(50);
        if (bound > kMaxDirectWait || Clock::now() >= burstEnd) {
            return false;
        }
        if (!blockingReceive) {
            const int flags = fcntl(socket.get(), F_GETFL);
            const timeval tick{0, 1};
            if (flags < 0 ||
                setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick) != 0 ||
                fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
                return false;
            }
            blockingReceive = true;
        }
        return true;
    }

    Server &server;
    SocketFd socket;
    const sockaddr_in peer;
    const std::string filePath;
    std::string lastLine;  // the failure line, once failed() came
    std::uint64_t bytes = 0;
    std::uint16_t lastCounted = 0;
    Transfer transfer;
    bool blockingReceive = false;
};

Server::Server(Listener &listener, pcore::WindowHandle window, std::string firmwarePath,
               Options options)
    : m_listener(listener), m_window(window), m_file(std::move(firmwarePath)), m_options(options) {}

Server::Server(Listener &listener, pcore::WindowHandle window, Chooser chooser, Options options)
    : m_listener(listener),
      m_window(window),
      m_file(std::string()),
      m_chooser(std::move(chooser)),
      m_options(options) {}

Server::~Server() {
    stop();
    m_retired.clear();
}

bool Server::start(std::uint16_t port) {
    stop();
    m_listenDatagrams = 0;
    m_listener.log("Starting Tftp Server...");
    pcore::socketStartup();
    auto fail = [this, port](const char *line) {
        const int err = errno;
        m_listen.reset();
        m_listener.log(line);
        if (std::strcmp(line, "Bind() failed") == 0) {
            for (const auto &hint : PortBindHint(port, err)) {
                m_listener.log(hint);
            }
        }
        pcore::socketCleanup();
        return false;
    };
    m_listen.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!m_listen) {
        return fail("Socket() failed");
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (bind(m_listen.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        return fail("Bind() failed");
    }
    if (pui::asyncSelect(m_listen.get(), m_window, WM_TFTP_LISTEN, pui::kFdRead) != 0) {
        return fail("WSAAsyncSelect() failed");
    }
    m_listener.log("Tftp Server started.");
    return true;
}

void Server::stop() {
    if (!m_listen) {
        return;
    }
    if (m_timer) {
        if (auto *w = pui::MessageWindow::fromHandle(m_window)) {
            w->killTimer(kTimerId);
        }
        m_timer = false;
    }
    // From within a handler the transfer that called out still runs: its socket closes once
    // the handler returns.
    for (auto &[fd, slot] : m_transfers) {
        if (m_depth > 0) {
            m_retired.push_back(std::move(slot));
        }
    }
    m_transfers.clear();
    m_listen.reset();
    pcore::socketCleanup();
}

// The listening socket reads again while fewer transfers run than the server may hold.
void Server::arm() {
    if (m_listen && m_transfers.size() < m_options.maxTransfers) {
        pui::asyncSelect(m_listen.get(), m_window, WM_TFTP_LISTEN, pui::kFdRead);
    }
}

// After a handler: an ended transfer goes, with its socket and file; the first completed one
// stops the server when the options say so.
void Server::reap(int socket) {
    const auto it = m_transfers.find(socket);
    if (it == m_transfers.end() || !it->second->transfer.ended()) {
        return;
    }
    std::unique_ptr<Slot> slot = std::move(it->second);
    m_transfers.erase(it);
    if (m_transfers.empty() && m_timer) {
        if (auto *w = pui::MessageWindow::fromHandle(m_window)) {
            w->killTimer(kTimerId);
        }
        m_timer = false;
    }
    if (!slot->transfer.completed()) {
        arm();
        return;
    }
    const Transfer &done = slot->transfer;
    if (m_options.stopAfterCompletion) {
        stop();
    } else {
        arm();
    }
    const TransferReport report = slot->report();
    m_listener.transferLog(report.peer, "Transfer complete!");
    m_listener.completed(done);
    m_listener.transferCompleted(report);
}

void Server::reapAll() {
    std::vector<int> ended;
    for (const auto &[fd, slot] : m_transfers) {
        if (slot->transfer.ended()) {
            ended.push_back(fd);
        }
    }
    for (int fd : ended) {
        reap(fd);
    }
}

void Server::listenNotice(int socket, std::uint32_t event, int error) {
    if (error != 0) {
        m_listener.log("TftpServer() WinSock error");
    }
    if (!m_listen || socket != m_listen.get() || !(event & pui::kFdRead) ||
        m_transfers.size() >= m_options.maxTransfers) {
        return;
    }
    pui::asyncSelect(m_listen.get(), m_window, 0, 0);
    std::uint8_t request[Transfer::kPacketSize];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = pui::socketRecvFrom(m_listen.get(), request, sizeof request, 0,
                                          reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (n >= 0) {
        ++m_listenDatagrams;
    }
    // Only a read or write request starts a transfer; anything else sent to port 69 (an
    // acknowledgement, data, an error) is dropped and the server keeps listening. So is a
    // request from a client address and port whose transfer runs: that transfer answers it.
    const std::uint16_t opcode = n >= 2 ? wire::getU16(request, 0) : 0;
    bool running = false;
    for (const auto &[fd, slot] : m_transfers) {
        const sockaddr_in &peer = slot->transfer.peer();
        running = running ||
                  (peer.sin_addr.s_addr == from.sin_addr.s_addr && peer.sin_port == from.sin_port);
    }
    if (n < 5 || (opcode != 1 && opcode != 2) || from.sin_family != AF_INET || running) {
        arm();
        return;
    }

    // A read request gets the file the chooser picks for its peer; a write request is refused
    // by its transfer whatever the peer.
    const FirmwareFile *file = &m_file;
    if (m_chooser && opcode == 1) {
        const auto *text = reinterpret_cast<const char *>(request) + 2;
        const std::string_view name(text, strnlen(text, static_cast<std::size_t>(n) - 2));
        file = m_chooser(from, name);
        if (file == nullptr) {
            refuse(from, name);
            arm();
            return;
        }
    }

    auto giveUp = [this](const char *line) {
        if (line != nullptr) {
            m_listener.log(line);
        }
        arm();
    };
    SocketFd t(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!t) {
        return giveUp("socket() failed");
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (bind(t.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        return giveUp("bind() failed");
    }
    // Connected at once, so that the kernel drops datagrams from anyone else from here on; the
    // few that may have come since bind() are dropped by the transfer's peer check.
    if (pui::socketConnect(t.get(), reinterpret_cast<const sockaddr *>(&from), fromLength) != 0 ||
        pui::asyncSelect(t.get(), m_window, WM_TFTP_TRANSFER, pui::kFdRead | pui::kFdWrite) != 0) {
        return giveUp(nullptr);
    }
    const int fd = t.get();
    m_transfers.emplace(fd,
                        std::make_unique<Slot>(*this, std::move(t), *file, from,
                                               std::span(request, static_cast<std::size_t>(n))));
    if (!m_timer) {
        auto *w = pui::MessageWindow::fromHandle(m_window);
        if (w == nullptr || w->setTimer(kTimerId, m_options.timerPeriodMs) != kTimerId) {
            m_listener.log("error starting timer");
        } else {
            m_timer = true;
        }
    }
    arm();
}

// A read request from a peer the chooser does not serve: error 2 from a port of its own, as
// a transfer would answer, and one line that names the peer.
void Server::refuse(const sockaddr_in &peer, std::string_view name) {
    std::uint8_t packet[4 + 32] = {};
    wire::putU16(packet, 0, 5);
    wire::putU16(packet, 2, 2);
    constexpr char kMessage[] = "Access violation.";
    std::memcpy(packet + 4, kMessage, sizeof kMessage);
    SocketFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s) {
        sendto(s.get(), packet, 4 + sizeof kMessage, MSG_DONTWAIT,
               reinterpret_cast<const sockaddr *>(&peer), sizeof peer);
    }
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    m_listener.transferLog(peer, std::string("Refused the read request of ") + address + ":" +
                                     std::to_string(ntohs(peer.sin_port)) + " for \"" +
                                     wire::sanitise(name, 64) +
                                     "\": no file is served to this address.");
}

void Server::readTransferSocket(Slot &slot) {
    const auto burstEnd = Clock::now() + kBurst;
    bool first = true;
    while (!slot.transfer.ended()) {
        std::uint8_t datagram[Transfer::kPacketSize];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        auto *fromAddress = reinterpret_cast<sockaddr *>(&from);
        // The first receive of a notice goes through the notice layer, which arms the next
        // notice; the ones after it wait in the kernel for the next datagram.
        const ssize_t n = first ? pui::socketRecvFrom(slot.socket.get(), datagram, sizeof datagram,
                                                      MSG_DONTWAIT, fromAddress, &fromLength)
                                : recvfrom(slot.socket.get(), datagram, sizeof datagram, 0,
                                           fromAddress, &fromLength);
        first = false;
        if (n < 0) {
            return;
        }
        if (fromLength < sizeof from) {
            from.sin_family = AF_UNSPEC;
        }
        slot.transfer.datagram(from, {datagram, static_cast<std::size_t>(n)});
        if (!slot.mayWaitDirectly(burstEnd)) {
            return;
        }
    }
}

void Server::transferNotice(int socket, std::uint32_t event, int error) {
    if (error != 0) {
        m_listener.log("TftpProcess() WinSock error");
    }
    const auto it = m_transfers.find(socket);
    if (it == m_transfers.end()) {
        return;
    }
    Slot &slot = *it->second;
    ++m_depth;
    if (event & pui::kFdRead) {
        readTransferSocket(slot);
    }
    // The socket can send: the request that opened it is handled now, or a send that would
    // have blocked goes out.
    if ((event & pui::kFdWrite) && m_transfers.count(socket) != 0) {
        slot.transfer.writable();
    }
    --m_depth;
    if (m_depth == 0) {
        m_retired.clear();
    }
    reap(socket);
}

void Server::tick() {
    ++m_depth;
    std::vector<int> sockets;
    for (const auto &[fd, slot] : m_transfers) {
        sockets.push_back(fd);
    }
    for (int fd : sockets) {
        const auto it = m_transfers.find(fd);
        if (it != m_transfers.end()) {
            it->second->transfer.tick();
        }
    }
    --m_depth;
    if (m_depth == 0) {
        m_retired.clear();
    }
    reapAll();
}

}  // namespace netprep::tftp
