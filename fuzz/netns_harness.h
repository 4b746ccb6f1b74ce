// Shared set-up of the netprep protocol fuzz targets. Each target runs the real handlers over
// real sockets, so it first moves into a network namespace of its own (only loopback, no way
// out): whatever a handler sends, a reply broadcast included, stays in the process's private
// namespace. That needs root; otherwise the target says so and exits.
#pragma once
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netprep/protocol/operation.h"
#include "netprep/protocol/sheet.h"
#include "pui/message_window.h"

namespace fuzzharness {

inline void enterPrivateNetwork() {
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr,
                     "this fuzz target runs the protocol handlers in a network namespace of its "
                     "own and needs root for it (unshare: %s)\n",
                     std::strerror(errno));
        std::exit(1);
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
        std::abort();
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
        std::abort();
    close(fd);
}

inline QCoreApplication &application() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

// The sheet of a headless run; it only records. The log is bounded by the handlers' own lines.
class FuzzSheet : public netprep::Sheet {
public:
    FuzzSheet() {
        m_window.setProcedure([](std::uint32_t m, pui::WParam w, pui::LParam l) {
            netprep::DispatchSheetMessage(m, w, l);
            return pui::LResult{0};
        });
    }
    pcore::WindowHandle window() const override { return m_window.handle(); }
    int operation() const override { return op; }
    std::array<std::uint8_t, 6> unitMac() const override { return {0x02, 0x5C, 0x3A, 0, 0, 1}; }
    std::uint32_t unitAddress() const override { return htonl(0x7F000032u); }
    std::uint32_t subnetMask() const override { return htonl(0xFF000000u); }
    std::uint32_t gateway() const override { return htonl(0x7F0000FEu); }
    std::uint32_t hostAddress() const override { return 0x7F000001u; }
    std::string firmwarePath() const override { return firmware; }
    std::string firmwareFile() const override { return firmware.substr(firmware.rfind('/') + 1); }
    void AppendLog(std::string_view line) override {
        if (line.size() > 4096)
            std::abort();  // a line shown in the progress box stays short
        ++lines;
    }
    void SetStatusLines(std::string_view, std::string_view, std::string_view) override {}
    void setWizardButtons(unsigned flags) override { buttons = flags; }

    int op = netprep::OP_STORE;
    std::string firmware;
    unsigned buttons = 0;
    std::size_t lines = 0;

private:
    pui::MessageWindow m_window;
};

// The descriptor of this process's UDP socket bound to port (host order), or -1; skips the
// sockets in `not_`.
inline int udpSocketOnPort(std::uint16_t port, int not_ = -1) {
    for (int fd = 3; fd < 256; ++fd) {
        if (fd == not_)
            continue;
        int type = 0;
        socklen_t tl = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) != 0 || type != SOCK_DGRAM)
            continue;
        sockaddr_in a{};
        socklen_t al = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &al) != 0 ||
            a.sin_family != AF_INET) {
            continue;
        }
        if (port == 0 || ntohs(a.sin_port) == port)
            return fd;
    }
    return -1;
}

// Splits the input into datagrams: each is a 16-bit length (big-endian) and that many bytes;
// the last one takes what is left.
inline std::vector<std::vector<std::uint8_t>> datagrams(const std::uint8_t *data, std::size_t size,
                                                        std::size_t maxCount) {
    std::vector<std::vector<std::uint8_t>> out;
    while (size > 0 && out.size() < maxCount) {
        std::size_t n = size;
        if (size >= 2 && out.size() + 1 < maxCount) {
            const std::size_t want = (std::size_t{data[0]} << 8) | data[1];
            data += 2;
            size -= 2;
            n = want < size ? want : size;
        }
        out.emplace_back(data, data + n);
        data += n;
        size -= n;
    }
    return out;
}

}  // namespace fuzzharness
