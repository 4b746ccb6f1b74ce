// The BOOTP client of the simulated unit: broadcasts requests from its MAC address, describes
// each reply (its vendor area as the unit reads it) and acts on its command.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <iostream>
#include <random>
#include <thread>

#include "parts.h"

namespace unitsim {
namespace {

using nlohmann::json;

struct Reply {
    std::uint8_t data[600];
    std::size_t size = 0;
    std::uint16_t fromPort = 0;
};

class BootpClient {
public:
    explicit BootpClient(const Config &c) : m_c(c) {
        std::random_device rd;
        m_xid = rd();
    }
    ~BootpClient() {
        if (m_fd >= 0)
            close(m_fd);
    }

    bool open() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        if (!m_c.interface.empty() &&
            setsockopt(m_fd, SOL_SOCKET, SO_BINDTODEVICE, m_c.interface.c_str(),
                       static_cast<socklen_t>(m_c.interface.size())) != 0) {
            std::cerr << "unitsim: cannot bind to interface " << m_c.interface << ": "
                      << std::strerror(errno) << '\n';
            return false;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(68);
        if (bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            std::cerr << "unitsim: cannot bind port 68: " << std::strerror(errno) << '\n';
            return false;
        }
        return true;
    }

    // kind: "" a proper request; else one that the responder must ignore.
    void send(const std::string &kind) {
        std::vector<std::uint8_t> p(
            static_cast<std::size_t>(kind == "short" ? 299 : m_c.requestSize), 0);
        p[0] = 1;
        p[1] = kind == "htype" ? 6 : 1;
        p[2] = kind == "hlen" ? 8 : 6;
        ++m_xid;
        std::memcpy(&p[4], &m_xid, 4);
        std::memcpy(&p[28], m_c.mac.data(), 6);
        if (kind == "mac") {
            p[28 + 5] ^= 0xFF;
        }
        const std::uint8_t cookie[4] = {99, 130, 83, 99};
        std::memcpy(&p[236], cookie, 4);
        if (!m_c.vendor.empty()) {
            std::memcpy(&p[240], m_c.vendor.data(), std::min<std::size_t>(m_c.vendor.size(), 60));
        } else {
            p[240] = 255;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(67);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        sendto(m_fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        ++m_sent;
    }

    // A reply to our MAC within ms (replies to another transaction of ours count as well).
    bool receive(int ms, Reply &r) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until && msLeft() > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (!readable(m_fd, static_cast<int>(left.count()) + 1)) {
                continue;
            }
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                recvfrom(m_fd, r.data, sizeof r.data, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < 240 || r.data[0] != 2 || std::memcmp(&r.data[28], m_c.mac.data(), 6) != 0) {
                continue;
            }
            r.size = static_cast<std::size_t>(n);
            r.fromPort = ntohs(from.sin_port);
            return true;
        }
        return false;
    }

    int sent() const { return m_sent; }

private:
    const Config &m_c;
    int m_fd = -1;
    std::uint32_t m_xid = 0;
    int m_sent = 0;
};

json describe(const Reply &r, bool firstReply) {
    const std::uint8_t *v = r.data + 236;
    json j;
    j["event"] = "reply";
    j["size"] = r.size;
    j["fromPort"] = r.fromPort;
    j["yiaddr"] = dotted(r.data + 16);
    j["siaddr"] = dotted(r.data + 20);
    j["giaddr"] = dotted(r.data + 24);
    j["hops"] = r.data[3];
    j["file"] = std::string(reinterpret_cast<const char *>(r.data + 108),
                            strnlen(reinterpret_cast<const char *>(r.data + 108), 128));
    j["vendor"] = hex(v + 4, 18);
    // Bytes 4-21 as the unit reads them: option 43 (length 3) with sub-option 3 (the command),
    // option 1 (mask), option 3 (router), end.
    const bool layout = v[4] == 43 && v[5] == 3 && v[6] == 3 && v[7] == 1 &&
                        (v[8] == 1 || v[8] == 2) && v[9] == 1 && v[10] == 4 && v[15] == 3 &&
                        v[16] == 4 && v[21] == 255;
    j["vendorOk"] = layout;
    if (layout) {
        j["command"] = v[8];
        j["mask"] = dotted(v + 11);
        j["router"] = dotted(v + 17);
    }
    j["first"] = firstReply;
    return j;
}

}  // namespace

int runBootp(const Config &c) {
    BootpClient client(c);
    if (!client.open())
        return 1;
    int foreignReplies = 0;
    for (int i = 0; i < c.foreignCount && msLeft() > 0; ++i) {
        client.send(c.foreignKind);
        Reply r;
        if (client.receive(c.intervalMs, r))
            ++foreignReplies;
    }
    if (c.foreignCount > 0) {
        emit(json{{"event", "foreign"},
                  {"kind", c.foreignKind},
                  {"sent", c.foreignCount},
                  {"replies", foreignReplies}});
    }
    Reply first;
    bool got = false;
    for (int i = 0; i < c.maxRequests && !got && msLeft() > 0; ++i) {
        client.send("");
        got = client.receive(c.intervalMs, first);
    }
    if (!got) {
        emit(json{{"event", "done"}, {"result", "no reply"}, {"requests", client.sent()}});
        return 3;
    }
    json j = describe(first, true);
    emit(j);
    bool ok = j["vendorOk"].get<bool>();
    const int command = ok ? j["command"].get<int>() : 0;
    const std::string file = j["file"].get<std::string>();
    const bool firmware = ok && command == 1 && !file.empty();

    // The second request: the sign that the unit applied the command. For a firmware update it
    // gets another reply naming the boot file.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.send("");
    Reply second;
    if (firmware) {
        if (client.receive(c.intervalMs * 4, second)) {
            emit(describe(second, false));
        }
        std::uint32_t server;
        std::memcpy(&server, first.data + 20, 4);
        return fetchFirmware(c, server, file) == 0 && ok ? 0 : 1;
    }
    int laterReplies = client.receive(c.intervalMs, second) ? 1 : 0;
    for (int i = 0; i < c.afterRequests && msLeft() > 0; ++i) {
        client.send("");
        Reply r;
        if (client.receive(c.intervalMs, r))
            ++laterReplies;
    }
    emit(json{{"event", "done"},
              {"result", ok ? "applied" : "bad reply"},
              {"command", command},
              {"laterReplies", laterReplies},
              {"requests", client.sent()}});
    return ok ? 0 : 1;
}

}  // namespace unitsim
