#include "netprep/protocol/tftp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <string>

#include "netprep/protocol/bind_hint.h"
#include "netprep/protocol/format.h"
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

struct Server {
    bool started = false;
    pcore::WindowHandle window = nullptr;
    Sheet *sheet = nullptr;
    std::string firmwarePath;
    int listenSocket = -1;
    int transferSocket = -1;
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
};

Server g_tftp;
unsigned g_timerPeriodMs = 1000;

void log(std::string_view line) {
    if (g_tftp.sheet != nullptr) {
        g_tftp.sheet->appendLog(line);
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

void endTransfer() {
    closeFile();
    if (g_tftp.transferSocket >= 0) {
        pui::socketClose(g_tftp.transferSocket);
        g_tftp.transferSocket = -1;
    }
    g_tftp.countdown = 0;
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
    if (pui::socketSend(g_tftp.transferSocket, packet, 4 + length + 1) < 0) {
        if (wouldBlock()) {
            return false;
        }
        log(failureLine);
    }
    endTransfer();
    return true;
}

void sendData() {
    if (g_tftp.currentBlock != g_tftp.expectedBlock) {
        ssize_t n;
        do {
            n = read(g_tftp.file, g_tftp.send + 4, kBlockSize);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            // A short block would tell the client the file ended here: refuse instead.
            log("The firmware file cannot be read: " + std::string(std::strerror(errno)));
            sendError(0, "File read error.", "Socket Error, tftp_send_data()");
            endTransfer();
            return;
        }
        g_tftp.lastReadLength = static_cast<std::uint16_t>(n);
        ++g_tftp.currentBlock;  // wraps from 65535 to 0 like the expected block
        wire::putU16(g_tftp.send, 0, DATA);
        wire::putU16(g_tftp.send, 2, g_tftp.currentBlock);
        g_tftp.countdown = 2;
        g_tftp.retries = 0;
    }
    if (pui::socketSend(g_tftp.transferSocket, g_tftp.send, 4u + g_tftp.lastReadLength) < 0) {
        if (wouldBlock()) {
            return;
        }
        log("Socket Error, tftp_send_data()");
        endTransfer();
        return;
    }
    if (g_tftp.sheet != nullptr) {
        g_tftp.sheet->setStatusLines("Client: " + g_tftp.clientText, "File: " + g_tftp.fileText,
                                     Format("Status: Sending %-6d", g_tftp.currentBlock));
    }
}

void gotRead() {
    g_tftp.fileText = g_tftp.firmwarePath.substr(0, kFileTextMax);
    closeFile();
    g_tftp.file = open(g_tftp.firmwarePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (g_tftp.file < 0) {
        log("File not found.");
        sendError(1, "File not found.", "Socket Error, tftp_got_read()");
        return;
    }
    g_tftp.expectedBlock = 1;
    g_tftp.currentBlock = 0;
    sendData();
}

void gotWrite() {
    wire::Reader r(received());
    r.skip(2);
    g_tftp.fileText = wire::sanitise(r.text(kFileTextMax), kFileTextMax);
    log("Access violation.");
    log(g_tftp.fileText);
    sendError(2, "Access violation.", "Socket Error, tftp_got_write()");
}

void handlePacket() {
    wire::Reader r(received());
    std::uint16_t opcode = 0;
    r.u16(opcode);
    switch (opcode) {
        case RRQ:
            gotRead();
            return;
        case WRQ:
            gotWrite();
            return;
        case ACK: {
            std::uint16_t block = 0;
            r.u16(block);
            if (block != g_tftp.expectedBlock) {
                sendData();
                return;
            }
            if (g_tftp.lastReadLength < kBlockSize) {
                Sheet *sheet = g_tftp.sheet;
                closeFile();
                endTransfer();
                TftpStop();
                if (sheet != nullptr) {
                    sheet->appendLog("Transfer complete!");
                    sheet->setWizardButtons(kWizFinish);
                }
                return;
            }
            ++g_tftp.expectedBlock;
            sendData();
            return;
        }
        case ERROR: {
            std::uint16_t code = 0;
            r.u16(code);
            const std::string message = wire::sanitise(r.text(kPeerMessageMax), kPeerMessageMax);
            endTransfer();
            log(Format("Error %-2d: %-60s", code, message.c_str()));
            return;
        }
        default:
            endTransfer();
            return;
    }
}

// Lock-step fast path. On a quiet link the client acknowledges a block within tens of
// microseconds; waiting for that acknowledgement here, spinning for a short bounded time,
// saves the per-block round through the event loop (notice, posted message, poll and the
// wake-up from it), which costs more than the round trip itself. Still one block in flight, as
// RFC 1350 asks. When no acknowledgement comes within the spin, or after kBurst of work, the
// handler returns and the read notice takes over, so the UI thread stays responsive.
constexpr auto kSpin = std::chrono::microseconds(300);
constexpr auto kBurst = std::chrono::milliseconds(20);

void fastPath() {
    using Clock = std::chrono::steady_clock;
    const auto burstEnd = Clock::now() + kBurst;
    while (g_tftp.transferSocket >= 0 && Clock::now() < burstEnd) {
        std::uint8_t datagram[kPacketSize];
        ssize_t n = -1;
        const auto spinEnd = Clock::now() + kSpin;
        do {
            n = pui::socketRecv(g_tftp.transferSocket, datagram, sizeof datagram, MSG_DONTWAIT);
        } while (n < 0 && wouldBlock() && Clock::now() < spinEnd);
        if (n < 0) {
            return;
        }
        if (n < 4) {
            continue;
        }
        std::memcpy(g_tftp.receive, datagram, static_cast<std::size_t>(n));
        g_tftp.receiveLength = static_cast<std::size_t>(n);
        handlePacket();
    }
}

}  // namespace

void TftpSetTimerPeriod(unsigned milliseconds) {
    g_timerPeriodMs = milliseconds;
}

bool TftpRunning() {
    return g_tftp.started;
}

int TftpStart(Sheet &sheet, const BootpParams &params) {
    if (g_tftp.started) {
        TftpStop();
    }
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

void TftpServer(pcore::WindowHandle, int socket, std::uint32_t event, int error) {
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
    if (n < 5) {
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
    if (pui::asyncSelect(t, g_tftp.window, WM_TFTP_TRANSFER, pui::kFdRead | pui::kFdWrite) != 0 ||
        pui::socketConnect(t, reinterpret_cast<const sockaddr *>(&from), fromLength) != 0) {
        return giveUp(t, nullptr);
    }
    g_tftp.transferSocket = t;
    g_tftp.countdown = 0;
    auto *w = pui::MessageWindow::fromHandle(g_tftp.window);
    if (w == nullptr || w->setTimer(kTimerId, g_timerPeriodMs) != kTimerId) {
        log("error starting timer");
    }
}

void TftpProcess(pcore::WindowHandle, int socket, std::uint32_t event, int error) {
    if (error != 0) {
        log("TftpProcess() WinSock error");
    }
    if (!g_tftp.started || socket != g_tftp.transferSocket || g_tftp.transferSocket < 0) {
        return;
    }
    if (event & pui::kFdRead) {
        std::uint8_t datagram[kPacketSize];
        const ssize_t n = pui::socketRecv(g_tftp.transferSocket, datagram, sizeof datagram);
        if (n < 4) {
            return;
        }
        std::memcpy(g_tftp.receive, datagram, static_cast<std::size_t>(n));
        g_tftp.receiveLength = static_cast<std::size_t>(n);
        handlePacket();
        if (wire::getU16(received(), 0) == ACK) {
            fastPath();
        }
    } else if (event & pui::kFdWrite) {
        handlePacket();
    }
}

void TftpTimer() {
    if (!g_tftp.started || g_tftp.transferSocket < 0 || g_tftp.countdown == 0) {
        return;
    }
    if (--g_tftp.countdown > 0) {
        return;
    }
    ++g_tftp.retries;
    if (g_tftp.retries <= 3) {
        handlePacket();
        if (g_tftp.transferSocket >= 0) {
            g_tftp.countdown = static_cast<std::uint16_t>(2u << g_tftp.retries);
        }
        return;
    }
    endTransfer();
    log("Timed-out");
}

}  // namespace netprep
