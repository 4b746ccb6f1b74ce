// libFuzzer target for the BOOTP responder's request path: datagrams from the input reach the
// real server socket (port 67 on loopback, in the target's own network namespace) and the
// request handler, with the reply built and sent as in a run. The first input byte picks the
// operation; the rest is up to four datagrams (see fuzzharness::datagrams). Checks the
// sanitizers' rules, and that the responder never finishes an operation other than the one
// chosen. The responder object starts with the record the operation run builds
// (bootpParamsFor), its handlers called directly.
#include <poll.h>

#include "netns_harness.h"
#include "netprep/protocol/bootp.h"
#include "netprep/protocol/bootp_responder.h"
#include "pui/socket_notices.h"

namespace {

int otherUdpSocket(int a, int b) {
    for (int fd = 3; fd < 256; ++fd) {
        if (fd == a || fd == b)
            continue;
        int type = 0;
        socklen_t tl = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) == 0 && type == SOCK_DGRAM)
            return fd;
    }
    return -1;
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
    static bootp::Responder responder;
    static const int sender = [] {
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            std::abort();
        return s;
    }();
    if (size < 1)
        return 0;
    sheet.op = data[0] % 5;
    sheet.buttons = 0;

    // The start record the operation run builds for the sheet's operation (this computer at
    // 127.0.0.1; the server socket on every address of the private namespace, i.e. loopback).
    const BootpParams p = bootpParamsFor(sheet, "firmware.bin");
    if (!responder.start(p, sheet.op, sheet))
        std::abort();
    const int server = fuzzharness::udpSocketOnPort(67, sender);
    if (server < 0)
        std::abort();

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(67);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const auto &d : fuzzharness::datagrams(data + 1, size - 1, 4)) {
        if (sendto(sender, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0)
            continue;
        responder.requestNotice(server, pui::kFdRead, 0);
        const int reply = otherUdpSocket(server, sender);
        if (reply >= 0)
            responder.replyNotice(reply, pui::kFdWrite, 0);
    }
    // Only a store, change or erase ends with Finish through the responder.
    if ((sheet.buttons & kWizFinish) && sheet.op != OP_STORE && sheet.op != OP_CHANGE &&
        sheet.op != OP_ERASE) {
        std::abort();
    }
    responder.stop();
    if (fuzzharness::udpSocketOnPort(67, sender) >= 0)
        std::abort();  // stop closes the socket
    return 0;
}
