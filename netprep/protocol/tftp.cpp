#include "netprep/protocol/tftp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <string>

#include "bind_hint.h"
#include "format.h"
#include "netprep/protocol/wire.h"
#include "pcore/netif.h"
#include "pui/message_window.h"
#include "pui/socket_notices.h"

namespace netprep {
namespace {

enum Opcode : std::uint16_t { RRQ = 1, WRQ = 2, DATA = 3, ACK = 4, ERROR = 5 };
constexpr std::uint16_t kServerPort = 69;
constexpr std::size_t kBlockSize = 512;
constexpr std::size_t kPacketSize = 4 + kBlockSize;
constexpr std::size_t kFileTextMax = 138;
constexpr std::size_t kPeerMessageMax = 128;  // an error message from a client, as shown
constexpr pui::WParam kTimerId = 1;

using Clock = std::chrono::steady_clock;

struct Server {
    bool started = false;
    pcore::WindowHandle window = nullptr;
    Sheet *sheet = nullptr;
    std::string firmwarePath;
    int listenSocket = -1;
    int transferSocket = -1;
    // The address and port the transfer's request came from: the transfer socket takes
    // datagrams from there only. Its connect() makes the kernel drop everything else, but a
    // datagram that came between the socket's bind() and connect() is already queued, and that
    // one (an error, an acknowledgement from anyone who sent to the new port) must neither end
    // the transfer nor stand in for the request.
    sockaddr_in peer{};
    bool strangerLogged = false;  // the first datagram from elsewhere was logged
    std::uint8_t receive[kPacketSize] = {};
    std::size_t receiveLength = 0;
    std::uint8_t send[kPacketSize] = {};
    int file = -1;
    std::uint16_t lastReadLength = 0;
    std::uint16_t currentBlock = 0;
    std::uint16_t expectedBlock = 0;
    std::uint16_t retries = 0;
    std::uint16_t countdown = 0;
    std::string clientText;
    std::string fileText;

    // The transfer's request (the datagram that came to port 69) has been acted on; until then
    // the transfer socket's write notice handles it, afterwards the transfer only moves on
    // acknowledgements and the timer.
    bool requestHandled = false;
    // The block in the send packet went out at least once: only then can it be acknowledged.
    bool blockSent = false;
    // Its send would have blocked; the next write notice sends it.
    bool sendPending = false;
    // The transfer socket waits in blocking receives (see mayWaitDirectly).
    bool blockingReceive = false;
    // The file as it was at the read request: it is served exactly, and a file that changes
    // meanwhile ends the transfer instead of sending a mixture.
    struct stat identity {};
    std::uint64_t offset = 0;  // of the next block's first byte
    // Read-ahead: the file is read kAheadSize bytes at a time, and each piece is checked
    // against the identity after it was read, before any of its blocks goes out.
    std::uint64_t aheadOffset = 0;  // file offset of ahead[0]
    std::size_t aheadLength = 0;

    // Round trip of a block, from its first send to its acknowledgement (not measured on
    // retransmitted blocks), smoothed; 0 until measured.
    Clock::time_point sentAt{};
    std::chrono::nanoseconds roundTrip{0};
    int roundTripSamples = 0;
    Clock::time_point statusShown{};
    std::uint16_t statusBlock = 0;  // the block the status lines show
};

constexpr auto kStatusInterval = std::chrono::milliseconds(100);
constexpr std::size_t kAheadSize = 64 * 1024;  // a multiple of kBlockSize

Server g_tftp;
std::uint32_t g_listenDatagrams = 0;
// The read-ahead buffer (outside Server so that resetting the state does not copy it).
std::uint8_t g_ahead[kAheadSize];
unsigned g_timerPeriodMs = 1000;

void log(std::string_view line) {
    if (g_tftp.sheet != nullptr) {
        g_tftp.sheet->AppendLog(line);
    }
}

// A transfer ended in a way the user has to act on; the wizard keeps listening for the unit's
// next request, a headless runner ends with this line.
void failed(std::string_view line) {
    Sheet *sheet = g_tftp.sheet;
    log(line);
    if (sheet != nullptr) {
        sheet->operationFailed();
    }
}

std::span<const std::uint8_t> received() {
    return {g_tftp.receive, g_tftp.receiveLength};
}

bool wouldBlock() {
    return errno == EWOULDBLOCK || errno == EAGAIN;
}

void closeFile() {
    if (g_tftp.file >= 0) {
        close(g_tftp.file);
        g_tftp.file = -1;
    }
}

void killTimer() {
    if (auto *w = pui::MessageWindow::fromHandle(g_tftp.window)) {
        w->killTimer(kTimerId);
    }
}

// The per-transfer state a new transfer socket starts from.
void resetTransferState() {
    g_tftp.countdown = 0;
    g_tftp.requestHandled = false;
    g_tftp.blockSent = false;
    g_tftp.sendPending = false;
    g_tftp.blockingReceive = false;
    g_tftp.strangerLogged = false;
}

void endTransfer() {
    closeFile();
    if (g_tftp.transferSocket >= 0) {
        pui::socketClose(g_tftp.transferSocket);
        g_tftp.transferSocket = -1;
    }
    resetTransferState();
    if (g_tftp.listenSocket >= 0) {
        pui::asyncSelect(g_tftp.listenSocket, g_tftp.window, WM_TFTP_LISTEN, pui::kFdRead);
    }
    killTimer();
}

// Sends an error packet; false when the send would block (the request is handled again on the
// next write notice and the transfer stays up).
bool sendError(std::uint16_t code, const char *message, const char *failureLine) {
    std::uint8_t packet[4 + 64] = {};
    wire::putU16(packet, 0, ERROR);
    wire::putU16(packet, 2, code);
    const std::size_t length = std::strlen(message);
    std::memcpy(packet + 4, message, length);
    if (pui::socketSend(g_tftp.transferSocket, packet, 4 + length + 1, MSG_DONTWAIT) < 0) {
        if (wouldBlock()) {
            return false;
        }
        log(failureLine);
    }
    endTransfer();
    return true;
}

bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The file no longer is what it was at the read request (or cannot be read): the client gets
// an error packet, so it never takes a short or mixed block for the end of the file.
void abortChangedFile(const std::string &line) {
    sendError(0, "Firmware file changed or unreadable.", "Socket Error, tftp_send_data()");
    endTransfer();
    failed(line);
}

constexpr const char *kChangedLine =
    "The firmware file changed during the transfer; the unit did not get it. Start the update "
    "again.";

bool unchanged() {
    struct stat now {};
    return fstat(g_tftp.file, &now) == 0 && sameFile(now, g_tftp.identity);
}

// Fills the read-ahead buffer from the offset of the next block: exactly the bytes the file had
// at the read request, checked against its size and identity after the read (a write that
// changes what was read also changes the modification time, which it sets first). False
// (transfer ended) otherwise.
bool fillAhead() {
    const std::uint64_t size = static_cast<std::uint64_t>(g_tftp.identity.st_size);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kAheadSize, size - g_tftp.offset));
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n =
            pread(g_tftp.file, g_ahead + got, want - got, static_cast<off_t>(g_tftp.offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            abortChangedFile("The firmware file cannot be read: " +
                             std::string(std::strerror(errno)) + ". Start the update again.");
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got < want || !unchanged()) {
        abortChangedFile(kChangedLine);
        return false;
    }
    g_tftp.aheadOffset = g_tftp.offset;
    g_tftp.aheadLength = want;
    return true;
}

bool nextBlockAhead() {
    const std::uint64_t size = static_cast<std::uint64_t>(g_tftp.identity.st_size);
    const std::uint64_t end = std::min<std::uint64_t>(g_tftp.offset + kBlockSize, size);
    return g_tftp.offset >= g_tftp.aheadOffset && end <= g_tftp.aheadOffset + g_tftp.aheadLength;
}

// After a block went out for the first time: the read for the next one is done while the
// client handles this one, not between its acknowledgement and the next send.
void readAhead() {
    if (g_tftp.transferSocket >= 0 && g_tftp.file >= 0 && g_tftp.lastReadLength == kBlockSize &&
        !nextBlockAhead()) {
        fillAhead();
    }
}

// Takes the next block into the send packet from the read-ahead buffer. False (transfer
// ended) when the file cannot be read or has changed.
bool readNextBlock() {
    const std::uint64_t size = static_cast<std::uint64_t>(g_tftp.identity.st_size);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size - g_tftp.offset));
    if (!nextBlockAhead() && !fillAhead()) {
        return false;
    }
    // The last block (the one whose acknowledgement completes the transfer) is sent only
    // while the file still is what it was at the read request.
    const bool last = want < kBlockSize;
    if (last && !unchanged()) {
        abortChangedFile(kChangedLine);
        return false;
    }
    std::memcpy(g_tftp.send + 4, g_ahead + (g_tftp.offset - g_tftp.aheadOffset), want);
    g_tftp.offset += want;
    g_tftp.lastReadLength = static_cast<std::uint16_t>(want);
    ++g_tftp.currentBlock;  // wraps from 65535 to 0 like the expected block
    wire::putU16(g_tftp.send, 0, DATA);
    wire::putU16(g_tftp.send, 2, g_tftp.currentBlock);
    g_tftp.countdown = 2;
    g_tftp.retries = 0;
    g_tftp.blockSent = false;
    return true;
}

void showStatus(Clock::time_point now) {
    g_tftp.statusShown = now;
    g_tftp.statusBlock = g_tftp.currentBlock;
    if (g_tftp.sheet != nullptr) {
        g_tftp.sheet->SetStatusLines("Client: " + g_tftp.clientText, "File: " + g_tftp.fileText,
                                     Format("Status: Sending %-6d", g_tftp.currentBlock));
    }
}

// Sends the block in the send packet (a first send or a retransmission).
void sendBlock() {
    if (pui::socketSend(g_tftp.transferSocket, g_tftp.send, 4u + g_tftp.lastReadLength,
                        MSG_DONTWAIT) < 0) {
        if (wouldBlock()) {
            g_tftp.sendPending = true;
            return;
        }
        endTransfer();
        failed("Socket Error, tftp_send_data()");
        return;
    }
    const auto now = Clock::now();
    if (!g_tftp.blockSent) {
        g_tftp.sentAt = now;
    }
    g_tftp.sendPending = false;
    g_tftp.blockSent = true;
    // The status lines show the block sent: the first, the last, and in between at most ten
    // times a second (thousands of updates a second would only cost time; nobody reads them).
    if (g_tftp.currentBlock != 1 && g_tftp.lastReadLength == kBlockSize &&
        now - g_tftp.statusShown < kStatusInterval) {
        return;
    }
    showStatus(now);
}

void gotRead() {
    g_tftp.fileText = g_tftp.firmwarePath.substr(0, kFileTextMax);
    closeFile();
    // O_NONBLOCK: a FIFO in the file's place must not hang the UI thread in open(); only a
    // regular file is served.
    g_tftp.file = open(g_tftp.firmwarePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (g_tftp.file >= 0 &&
        (fstat(g_tftp.file, &g_tftp.identity) != 0 || !S_ISREG(g_tftp.identity.st_mode))) {
        closeFile();
    }
    if (g_tftp.file < 0) {
        if (sendError(1, "File not found.", "Socket Error, tftp_got_read()")) {
            failed("File not found.");
        }
        return;
    }
    g_tftp.requestHandled = true;
    g_tftp.offset = 0;
    g_tftp.aheadOffset = 0;
    g_tftp.aheadLength = 0;
    g_tftp.expectedBlock = 1;
    g_tftp.currentBlock = 0;
    g_tftp.roundTripSamples = 0;
    g_tftp.roundTrip = std::chrono::nanoseconds{0};
    if (readNextBlock()) {
        sendBlock();
        readAhead();
    }
}

void gotWrite() {
    wire::Reader r(received());
    r.skip(2);
    g_tftp.fileText = wire::sanitise(r.text(kFileTextMax), kFileTextMax);
    if (sendError(2, "Access violation.", "Socket Error, tftp_got_write()")) {
        log("Access violation.");
        log(g_tftp.fileText);
    }
}

// The request that opened the transfer socket, once that socket can send.
void handleRequest() {
    if (wire::getU16(received(), 0) == RRQ) {
        gotRead();
    } else {
        gotWrite();
    }
}

void complete() {
    Sheet *sheet = g_tftp.sheet;
    closeFile();
    endTransfer();
    TftpStop();
    if (sheet != nullptr) {
        sheet->AppendLog("Transfer complete!");
        sheet->setWizardButtons(kWizFinish);
    }
}

// An acknowledgement counts only for the block that was sent and is awaited. Any other one,
// in particular a duplicate of the previous block, is dropped: answering duplicates with the
// block again would double every later block (the "Sorcerer's Apprentice" fault); the
// retransmission timer alone repeats a block.
void gotAck(std::uint16_t block) {
    if (!g_tftp.requestHandled || !g_tftp.blockSent || block != g_tftp.currentBlock) {
        return;
    }
    if (g_tftp.retries == 0) {
        const auto sample = Clock::now() - g_tftp.sentAt;
        g_tftp.roundTrip =
            g_tftp.roundTripSamples == 0 ? sample : (g_tftp.roundTrip * 7 + sample) / 8;
        ++g_tftp.roundTripSamples;
    }
    if (g_tftp.lastReadLength < kBlockSize) {
        complete();
        return;
    }
    ++g_tftp.expectedBlock;
    if (readNextBlock()) {
        sendBlock();
        readAhead();
    }
}

// A datagram from the client on the transfer socket (from the address and port the request
// came from).
void handlePacket(std::span<const std::uint8_t> datagram) {
    wire::Reader r(datagram);
    std::uint16_t opcode = 0;
    r.u16(opcode);
    switch (opcode) {
        case RRQ:
        case WRQ:
            return;  // a request starts a transfer only on port 69
        case ACK: {
            std::uint16_t block = 0;
            r.u16(block);
            gotAck(block);
            return;
        }
        case ERROR: {
            std::uint16_t code = 0;
            r.u16(code);
            const std::string message = wire::sanitise(r.text(kPeerMessageMax), kPeerMessageMax);
            endTransfer();
            failed(Format("Error %-2d: %-60s", code, message.c_str()));
            return;
        }
        default:
            endTransfer();
            return;
    }
}

// Reads every datagram the transfer socket holds. On a quiet link the client acknowledges a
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

// Whether the handler may wait for the next datagram in a blocking receive. The transfer
// socket is then switched to blocking mode with the shortest receive time-out the kernel keeps
// (one clock tick); every other call on it passes MSG_DONTWAIT.
bool mayWaitDirectly(Clock::time_point burstEnd) {
    if (g_tftp.transferSocket < 0 || !g_tftp.blockSent ||
        g_tftp.roundTripSamples < kRoundTripSamplesNeeded) {
        return false;
    }
    const auto bound = g_tftp.roundTrip * 2 + std::chrono::microseconds(50);
    if (bound > kMaxDirectWait || Clock::now() >= burstEnd) {
        return false;
    }
    if (!g_tftp.blockingReceive) {
        const int flags = fcntl(g_tftp.transferSocket, F_GETFL);
        const timeval tick{0, 1};
        if (flags < 0 ||
            setsockopt(g_tftp.transferSocket, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick) != 0 ||
            fcntl(g_tftp.transferSocket, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            return false;
        }
        g_tftp.blockingReceive = true;
    }
    return true;
}

bool fromPeer(const sockaddr_in &from, socklen_t fromLength) {
    return fromLength >= sizeof from && from.sin_family == AF_INET &&
           from.sin_addr.s_addr == g_tftp.peer.sin_addr.s_addr &&
           from.sin_port == g_tftp.peer.sin_port;
}

// A datagram on the transfer socket from another address or port is dropped; the first one of
// a transfer is logged, so that a transfer disturbed from elsewhere shows it.
void dropStranger(const sockaddr_in &from) {
    if (g_tftp.strangerLogged) {
        return;
    }
    g_tftp.strangerLogged = true;
    const std::uint32_t a = ntohl(from.sin_addr.s_addr);
    log(
        Format("Ignored a datagram from %d.%d.%d.%d:%d on the transfer port: it is not from the "
               "client.",
               static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 0xFF),
               static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF),
               static_cast<int>(ntohs(from.sin_port))));
}

void readTransferSocket() {
    const auto burstEnd = Clock::now() + kBurst;
    bool first = true;
    while (g_tftp.transferSocket >= 0) {
        std::uint8_t datagram[kPacketSize];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        auto *fromAddress = reinterpret_cast<sockaddr *>(&from);
        // The first receive of a notice goes through the notice layer, which arms the next
        // notice; the ones after it wait in the kernel for the next datagram.
        const ssize_t n =
            first ? pui::socketRecvFrom(g_tftp.transferSocket, datagram, sizeof datagram,
                                        MSG_DONTWAIT, fromAddress, &fromLength)
                  : recvfrom(g_tftp.transferSocket, datagram, sizeof datagram, 0, fromAddress,
                             &fromLength);
        first = false;
        if (n < 0) {
            return;
        }
        if (!fromPeer(from, fromLength)) {
            dropStranger(from);
        } else if (n >= 4) {
            handlePacket({datagram, static_cast<std::size_t>(n)});
        }
        if (!mayWaitDirectly(burstEnd)) {
            return;
        }
    }
}

}  // namespace

void TftpSetTimerPeriod(unsigned milliseconds) {
    g_timerPeriodMs = milliseconds;
}

bool TftpRunning() {
    return g_tftp.started;
}

std::uint32_t TftpDatagramsReceived() {
    return g_listenDatagrams;
}

int TftpStart(Sheet &sheet, const BootpParams &params) {
    if (g_tftp.started) {
        TftpStop();
    }
    g_listenDatagrams = 0;
    g_tftp.sheet = &sheet;
    g_tftp.window = params.window;
    g_tftp.firmwarePath = sheet.firmwarePath();
    log("Starting Tftp Server...");
    pcore::socketStartup();
    auto fail = [](const char *line, int fd) {
        const int err = errno;
        if (fd >= 0) {
            pui::socketClose(fd);
        }
        log(line);
        if (std::strcmp(line, "Bind() failed") == 0) {
            for (const auto &hint : PortBindHint(kServerPort, err)) {
                log(hint);
            }
        }
        pcore::socketCleanup();
        return 0;
    };
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return fail("Socket() failed", -1);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kServerPort);
    if (bind(s, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        return fail("Bind() failed", s);
    }
    if (pui::asyncSelect(s, g_tftp.window, WM_TFTP_LISTEN, pui::kFdRead) != 0) {
        return fail("WSAAsyncSelect() failed", s);
    }
    g_tftp.listenSocket = s;
    g_tftp.started = true;
    log("Tftp Server started.");
    return 1;
}

int TftpStop() {
    if (!g_tftp.started) {
        return 1;
    }
    if (g_tftp.transferSocket >= 0) {
        pui::socketClose(g_tftp.transferSocket);
        g_tftp.transferSocket = -1;
        killTimer();
    }
    closeFile();
    pui::socketClose(g_tftp.listenSocket);
    g_tftp.listenSocket = -1;
    g_tftp.countdown = 0;
    g_tftp.started = false;
    g_tftp.sheet = nullptr;
    pcore::socketCleanup();
    return 1;
}

void TftpServer(int socket, std::uint32_t event, int error) {
    if (error != 0) {
        log("TftpServer() WinSock error");
    }
    if (!g_tftp.started || socket != g_tftp.listenSocket || !(event & pui::kFdRead) ||
        g_tftp.transferSocket >= 0) {
        return;
    }
    pui::asyncSelect(g_tftp.listenSocket, g_tftp.window, 0, 0);
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n =
        pui::socketRecvFrom(g_tftp.listenSocket, g_tftp.receive, sizeof g_tftp.receive, 0,
                            reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (n >= 0) {
        ++g_listenDatagrams;
    }
    // Only a read or write request starts a transfer; anything else sent to port 69 (an
    // acknowledgement, data, an error) is dropped and the server keeps listening.
    const std::uint16_t opcode = n >= 2 ? wire::getU16(g_tftp.receive, 0) : 0;
    if (n < 5 || (opcode != RRQ && opcode != WRQ)) {
        pui::asyncSelect(g_tftp.listenSocket, g_tftp.window, WM_TFTP_LISTEN, pui::kFdRead);
        return;
    }
    g_tftp.receiveLength = static_cast<std::size_t>(n);
    const std::uint32_t a = ntohl(from.sin_addr.s_addr);
    g_tftp.clientText =
        Format("%d.%d.%d.%d", static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 0xFF),
               static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF));

    auto giveUp = [](int fd, const char *line) {
        if (line != nullptr) {
            log(line);
        }
        if (fd >= 0) {
            pui::socketClose(fd);
        }
        g_tftp.transferSocket = -1;
        pui::asyncSelect(g_tftp.listenSocket, g_tftp.window, WM_TFTP_LISTEN, pui::kFdRead);
    };
    const int t = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (t < 0) {
        return giveUp(-1, "socket() failed");
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (bind(t, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        return giveUp(t, "bind() failed");
    }
    // Connected at once, so that the kernel drops datagrams from anyone else from here on; the
    // few that may have come since bind() are dropped by readTransferSocket().
    if (pui::socketConnect(t, reinterpret_cast<const sockaddr *>(&from), fromLength) != 0 ||
        pui::asyncSelect(t, g_tftp.window, WM_TFTP_TRANSFER, pui::kFdRead | pui::kFdWrite) != 0) {
        return giveUp(t, nullptr);
    }
    g_tftp.transferSocket = t;
    g_tftp.peer = from;
    resetTransferState();
    auto *w = pui::MessageWindow::fromHandle(g_tftp.window);
    if (w == nullptr || w->setTimer(kTimerId, g_timerPeriodMs) != kTimerId) {
        log("error starting timer");
    }
}

void TftpProcess(int socket, std::uint32_t event, int error) {
    if (error != 0) {
        log("TftpProcess() WinSock error");
    }
    if (!g_tftp.started || socket != g_tftp.transferSocket || g_tftp.transferSocket < 0) {
        return;
    }
    if (event & pui::kFdRead) {
        readTransferSocket();
    }
    if (g_tftp.transferSocket < 0) {
        return;
    }
    if (event & pui::kFdWrite) {
        // The socket can send: the request that opened it is handled now, or a send that
        // would have blocked goes out.
        if (!g_tftp.requestHandled) {
            handleRequest();
        } else if (g_tftp.sendPending) {
            sendBlock();
        }
    }
}

void TftpTimer() {
    if (!g_tftp.started || g_tftp.transferSocket < 0 || g_tftp.countdown == 0) {
        return;
    }
    // A block that went out between two status updates is shown by the next tick at the
    // latest, so a transfer that waits shows the block it waits on.
    if (g_tftp.blockSent && g_tftp.statusBlock != g_tftp.currentBlock) {
        showStatus(Clock::now());
    }
    if (--g_tftp.countdown > 0) {
        return;
    }
    // The block goes out again, block 1 like every other one: the request is not handled
    // again, so the retry count keeps growing and the transfer ends after three repeats.
    ++g_tftp.retries;
    if (g_tftp.retries <= 3) {
        if (g_tftp.requestHandled) {
            sendBlock();
        }
        if (g_tftp.transferSocket >= 0) {
            g_tftp.countdown = static_cast<std::uint16_t>(2u << g_tftp.retries);
        }
        return;
    }
    endTransfer();
    failed("Timed-out");
}

}  // namespace netprep
