#include "netprep/protocol/tftp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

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

// A worker reads at most this many datagrams of one transfer socket per event, so that one
// busy peer does not hold up the others of its worker.
constexpr int kWorkerReads = 8;

}  // namespace

// One report of a transfer that runs on a worker, queued for the window's thread.
struct Server::Report {
    enum class Kind { Log, Status, Failed, End };
    Kind kind = Kind::Log;
    std::uint64_t id = 0;
    sockaddr_in peer{};
    std::string text[3];         // the line, or the three status lines
    TransferReport failure;      // Failed
    std::unique_ptr<Slot> slot;  // End: the transfer, back to the window's thread
};

// A transfer with its socket; the socket's sends go to the transfer's peer (it is connected).
struct Server::Slot final : Transfer::Io {
    Slot(Server &owner, SocketFd fd, const FirmwareFile &file, const sockaddr_in &from,
         std::span<const std::uint8_t> request)
        : server(owner),
          socket(std::move(fd)),
          peer(from),
          filePath(file.path()),
          transfer(*this, file, from, request) {}

    // On a worker the socket is not registered for notices: plain system calls, and a send
    // that would block asks the worker to wait until the socket can send.
    Transfer::SendResult send(std::span<const std::uint8_t> packet) override {
        const ssize_t n =
            worker != nullptr
                ? ::send(socket.get(), packet.data(), packet.size(), MSG_DONTWAIT)
                : pui::socketSend(socket.get(), packet.data(), packet.size(), MSG_DONTWAIT);
        if (n >= 0) {
            countData(packet);
            return Transfer::SendResult::Sent;
        }
        if (wouldBlock()) {
            wantWrite = true;
            return Transfer::SendResult::WouldBlock;
        }
        return Transfer::SendResult::Failed;
    }
    void log(std::string_view line) override {
        lastLine = line;
        if (worker == nullptr) {
            server.m_listener.transferLog(peer, line);
            return;
        }
        Report r{Report::Kind::Log, id, peer, {std::string(line), {}, {}}, {}, {}};
        queue(std::move(r));
    }
    void status(std::string_view a, std::string_view b, std::string_view c) override {
        if (worker == nullptr) {
            server.m_listener.transferStatus(peer, a, b, c);
            return;
        }
        Report r{Report::Kind::Status,
                 id,
                 peer,
                 {std::string(a), std::string(b), std::string(c)},
                 {},
                 {}};
        queue(std::move(r));
    }
    void failed() override {
        if (worker == nullptr) {
            server.m_listener.transferFailed(report());
            return;
        }
        Report r{Report::Kind::Failed, id, peer, {}, report(), {}};
        queue(std::move(r));
    }
    void queue(Report report);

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
    // On a worker: the worker, the transfer's id, and whether a send would have blocked
    // (wantWrite) and the worker waits for the socket to send (watchingWrite).
    Worker *worker = nullptr;
    std::uint64_t id = 0;
    bool wantWrite = false;
    bool watchingWrite = false;
};

// A worker thread: an epoll loop over its transfer sockets, an eventfd that hands it new
// transfers and stops it, and a timerfd for the retransmission ticks (armed while it runs a
// transfer). Its reports queue here; the first one after the window's thread took the queue
// posts WM_TFTP_REPORTS.
class Server::Worker {
public:
    Worker(pcore::WindowHandle window, unsigned timerPeriodMs)
        : m_window(window), m_periodMs(timerPeriodMs) {
        m_epoll.reset(epoll_create1(EPOLL_CLOEXEC));
        m_wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        m_timer.reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
        if (!m_epoll || !m_wake || !m_timer || !watch(m_wake.get(), EPOLLIN) ||
            !watch(m_timer.get(), EPOLLIN)) {
            return;
        }
        m_thread = std::thread([this] { run(); });
    }

    ~Worker() {
        if (m_thread.joinable()) {
            {
                std::lock_guard lock(m_mutex);
                m_stopping = true;
            }
            wake();
            m_thread.join();
        }
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    bool running() const { return m_thread.joinable(); }

    // Window's thread: a new transfer for this worker.
    void hand(std::unique_ptr<Slot> slot) {
        slot->worker = this;
        {
            std::lock_guard lock(m_mutex);
            m_inbox.push_back(std::move(slot));
        }
        wake();
    }

    // Window's thread: the reports queued so far; the next one posts again.
    std::vector<Report> take() {
        std::vector<Report> out;
        std::lock_guard lock(m_mutex);
        out.swap(m_reports);
        m_posted = false;
        return out;
    }

    // Worker thread.
    void queue(Report report) {
        bool post = false;
        {
            std::lock_guard lock(m_mutex);
            m_reports.push_back(std::move(report));
            post = !m_posted;
            m_posted = true;
        }
        if (post) {
            pui::postMessage(m_window, WM_TFTP_REPORTS, 0, 0);
        }
    }

    // Transfers handed and not yet reported ended (window's thread only).
    std::size_t load = 0;

private:
    bool watch(int fd, std::uint32_t events, int op = EPOLL_CTL_ADD) {
        epoll_event e{};
        e.events = events;
        e.data.fd = fd;
        return epoll_ctl(m_epoll.get(), op, fd, &e) == 0;
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_wake.get(), &one, sizeof one);
    }

    void armTimer(bool on) {
        const auto ms = static_cast<long>(on ? m_periodMs : 0);
        itimerspec t{};
        t.it_interval = {ms / 1000, (ms % 1000) * 1000000};
        t.it_value = t.it_interval;
        timerfd_settime(m_timer.get(), 0, &t, nullptr);
    }

    // False when the worker is to end.
    bool takeInbox() {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = read(m_wake.get(), &count, sizeof count);
        std::vector<std::unique_ptr<Slot>> inbox;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return false;
            }
            inbox.swap(m_inbox);
        }
        for (auto &slot : inbox) {
            const int fd = slot->socket.get();
            // Should the socket not join the loop, the transfer still times out by the ticks.
            watch(fd, EPOLLIN);
            if (m_slots.empty()) {
                armTimer(true);
            }
            Slot &s = *slot;
            m_slots.emplace(fd, std::move(slot));
            // The request is handled now: the fresh socket can send.
            s.transfer.writable();
        }
        return true;
    }

    void readSocket(Slot &slot) {
        for (int i = 0; i < kWorkerReads && !slot.transfer.ended(); ++i) {
            std::uint8_t datagram[Transfer::kPacketSize];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(slot.socket.get(), datagram, sizeof datagram, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (n < 0) {
                return;
            }
            if (fromLength < sizeof from) {
                from.sin_family = AF_UNSPEC;
            }
            slot.transfer.datagram(from, {datagram, static_cast<std::size_t>(n)});
            // With one block in flight the next datagram comes after the next send: one read
            // per event spares a receive that would only find the socket empty.
            if (slot.transfer.awaitingAck()) {
                return;
            }
        }
    }

    // After the events of one wait: ended transfers go back to the window's thread, and a
    // socket whose send would have blocked is watched until it can send.
    void settle() {
        for (auto it = m_slots.begin(); it != m_slots.end();) {
            Slot &slot = *it->second;
            if (slot.transfer.ended()) {
                epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, it->first, nullptr);
                Report r{Report::Kind::End, slot.id, slot.peer, {}, {}, std::move(it->second)};
                it = m_slots.erase(it);
                queue(std::move(r));
                if (m_slots.empty()) {
                    armTimer(false);
                }
                continue;
            }
            if (slot.wantWrite != slot.watchingWrite) {
                slot.watchingWrite = slot.wantWrite;
                watch(it->first, EPOLLIN | (slot.wantWrite ? EPOLLOUT : 0u), EPOLL_CTL_MOD);
            }
            ++it;
        }
    }

    void run() {
        epoll_event events[64];
        for (;;) {
            const int n = epoll_wait(m_epoll.get(), events, 64, -1);
            if (n < 0 && errno != EINTR) {
                return;
            }
            bool ticked = false;
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == m_wake.get()) {
                    if (!takeInbox()) {
                        return;
                    }
                    continue;
                }
                if (fd == m_timer.get()) {
                    std::uint64_t expirations = 0;
                    ticked = read(m_timer.get(), &expirations, sizeof expirations) > 0;
                    continue;
                }
                const auto it = m_slots.find(fd);
                if (it == m_slots.end()) {
                    continue;
                }
                Slot &slot = *it->second;
                if (events[i].events & (EPOLLIN | EPOLLERR)) {
                    readSocket(slot);
                }
                if ((events[i].events & EPOLLOUT) && slot.wantWrite) {
                    slot.wantWrite = false;
                    slot.transfer.writable();
                }
            }
            if (ticked) {
                for (auto &[fd, slot] : m_slots) {
                    slot->transfer.tick();
                }
            }
            settle();
        }
    }

    const pcore::WindowHandle m_window;
    const unsigned m_periodMs;
    FileFd m_epoll, m_wake, m_timer;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Slot>> m_inbox;    // guarded by m_mutex
    std::vector<Report> m_reports;                 // guarded by m_mutex
    bool m_posted = false;                         // guarded by m_mutex
    bool m_stopping = false;                       // guarded by m_mutex
    std::map<int, std::unique_ptr<Slot>> m_slots;  // worker thread only
    std::thread m_thread;
};

void Server::Slot::queue(Report report) {
    worker->queue(std::move(report));
}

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
    if (m_options.workers > 0 && !startWorkers()) {
        m_workers.clear();
        return fail("The transfer threads could not be started.");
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
    // The workers end at once (each wakes from its wait) and their transfers close with them;
    // reports still queued are dropped.
    m_workers.clear();
    m_running.clear();
    ++m_generation;
    m_listen.reset();
    pcore::socketCleanup();
}

bool Server::startWorkers() {
    for (unsigned i = 0; i < m_options.workers; ++i) {
        auto worker = std::make_unique<Worker>(m_window, m_options.timerPeriodMs);
        if (!worker->running()) {
            return false;
        }
        m_workers.push_back(std::move(worker));
    }
    return true;
}

// The listening socket reads again while fewer transfers run than the server may hold.
void Server::arm() {
    if (m_listen && transferCount() < m_options.maxTransfers) {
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
    ended(std::move(slot));
}

// A transfer that ended and left the server's books: its slot is free, and the first complete
// one stops the server when the options say so.
void Server::ended(std::unique_ptr<Slot> slot) {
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
        transferCount() >= m_options.maxTransfers) {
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
    for (const auto &[id, transfer] : m_running) {
        running = running || (transfer.peer.sin_addr.s_addr == from.sin_addr.s_addr &&
                              transfer.peer.sin_port == from.sin_port);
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
    const bool onWorker = !m_workers.empty();
    SocketFd t(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | (onWorker ? SOCK_NONBLOCK : 0), 0));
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
    if (pui::socketConnect(t.get(), reinterpret_cast<const sockaddr *>(&from), fromLength) != 0) {
        return giveUp(nullptr);
    }
    if (onWorker) {
        // The least loaded worker, the next one in turn among equals.
        std::size_t pick = m_nextWorker % m_workers.size();
        for (std::size_t k = 1; k < m_workers.size(); ++k) {
            const std::size_t w = (m_nextWorker + k) % m_workers.size();
            if (m_workers[w]->load < m_workers[pick]->load) {
                pick = w;
            }
        }
        m_nextWorker = pick + 1;
        auto slot = std::make_unique<Slot>(*this, std::move(t), *file, from,
                                           std::span(request, static_cast<std::size_t>(n)));
        slot->id = m_nextId++;
        m_running.emplace(slot->id, Running{from, pick});
        ++m_workers[pick]->load;
        m_workers[pick]->hand(std::move(slot));
        arm();
        return;
    }
    if (pui::asyncSelect(t.get(), m_window, WM_TFTP_TRANSFER, pui::kFdRead | pui::kFdWrite) != 0) {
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

// The reports the workers queued, in the order each transfer made them; of the status lines
// only the newest of each transfer (nobody reads the ones in between). A listener that stops
// the server from within a call ends the delivery: the rest belonged to stopped transfers.
void Server::reportsNotice() {
    ++m_depth;
    const std::uint64_t generation = m_generation;
    for (std::size_t w = 0; w < m_workers.size() && m_generation == generation; ++w) {
        std::vector<Report> batch = m_workers[w]->take();
        std::unordered_set<std::uint64_t> statusSeen;
        std::vector<bool> skip(batch.size(), false);
        for (std::size_t i = batch.size(); i-- > 0;) {
            skip[i] =
                batch[i].kind == Report::Kind::Status && !statusSeen.insert(batch[i].id).second;
        }
        for (std::size_t i = 0; i < batch.size() && m_generation == generation; ++i) {
            if (!skip[i]) {
                deliver(batch[i]);
            }
        }
    }
    --m_depth;
    if (m_depth == 0) {
        m_retired.clear();
    }
}

void Server::deliver(Report &report) {
    switch (report.kind) {
        case Report::Kind::Log:
            m_listener.transferLog(report.peer, report.text[0]);
            return;
        case Report::Kind::Status:
            m_listener.transferStatus(report.peer, report.text[0], report.text[1], report.text[2]);
            return;
        case Report::Kind::Failed:
            m_listener.transferFailed(report.failure);
            return;
        case Report::Kind::End: {
            const auto it = m_running.find(report.id);
            if (it != m_running.end()) {
                if (it->second.worker < m_workers.size()) {
                    --m_workers[it->second.worker]->load;
                }
                m_running.erase(it);
            }
            ended(std::move(report.slot));
            return;
        }
    }
}

}  // namespace netprep::tftp
