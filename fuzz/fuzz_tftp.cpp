// libFuzzer target for the TFTP server's packet handling: the first datagram of the input goes
// to the listening socket (port 69 on loopback, in the target's own network namespace), the
// others to the transfer socket it opens, as from one client; an empty datagram stands for a
// tick of the retransmission timer. The file served is a 1300-byte firmware image. Checks the
// sanitizers' rules and that stopping leaves no socket behind.
#include <poll.h>
#include <stdlib.h>

#include "netns_harness.h"
#include "netprep/protocol/tftp.h"
#include "pui/socket_notices.h"

namespace {

int transferSocket(int listen, int client) {
    for (int fd = 3; fd < 256; ++fd) {
        if (fd == listen || fd == client)
            continue;
        int type = 0;
        socklen_t tl = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) == 0 && type == SOCK_DGRAM)
            return fd;
    }
    return -1;
}

void drain(int fd) {
    std::uint8_t buffer[1024];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzharness::enterPrivateNetwork();
    fuzzharness::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace netprep;
    static fuzzharness::FuzzSheet sheet;
    static const int client = [] {
        static char path[] = "/tmp/fuzz_tftp_firmware_XXXXXX";
        const int fd = mkstemp(path);
        std::atexit([] { unlink(path); });  // libFuzzer ends through exit()
        std::uint8_t image[1300];
        for (std::size_t i = 0; i < sizeof image; ++i) image[i] = static_cast<std::uint8_t>(i);
        if (fd < 0 || write(fd, image, sizeof image) != static_cast<ssize_t>(sizeof image)) {
            std::abort();
        }
        close(fd);
        sheet.op = OP_FIRMWARE;
        sheet.firmware = path;
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            std::abort();
        return s;
    }();
    BootpParams p;
    p.window = sheet.window();
    if (!TftpStart(sheet, p))
        std::abort();
    const int listen = fuzzharness::udpSocketOnPort(69, client);
    if (listen < 0)
        std::abort();

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(69);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool first = true;
    for (const auto &d : fuzzharness::datagrams(data, size, 8)) {
        if (d.empty()) {
            TftpTimer();
            continue;
        }
        if (first) {
            first = false;
            sendto(client, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            TftpServer(listen, pui::kFdRead, 0);
            // The new transfer socket reports that it can send: the request is handled then.
            if (const int t = transferSocket(listen, client); t >= 0) {
                TftpProcess(t, pui::kFdWrite, 0);
            }
            continue;
        }
        const int transfer = transferSocket(listen, client);
        if (transfer < 0) {
            // No transfer: the datagram goes to the listening socket like a new request.
            sendto(client, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            TftpServer(listen, pui::kFdRead, 0);
            // The new transfer socket reports that it can send: the request is handled then.
            if (const int t = transferSocket(listen, client); t >= 0) {
                TftpProcess(t, pui::kFdWrite, 0);
            }
            continue;
        }
        sockaddr_in tid{};
        socklen_t tl = sizeof tid;
        if (getsockname(transfer, reinterpret_cast<sockaddr *>(&tid), &tl) != 0)
            std::abort();
        tid.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(client, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&tid), sizeof tid);
        pollfd pf{transfer, POLLIN, 0};
        while (poll(&pf, 1, 0) > 0 && transferSocket(listen, client) == transfer) {
            TftpProcess(transfer, pui::kFdRead, 0);
        }
        drain(client);
    }
    TftpStop();
    drain(client);
    if (transferSocket(client, -1) >= 0)
        std::abort();  // stop closes every server socket
    return 0;
}
