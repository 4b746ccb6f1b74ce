#include "unitsim.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

#include "netprep/protocol/unlock.h"

namespace unitsim {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

std::mutex g_outMutex;
std::atomic<bool> g_stop{false};  // the BOOTP side ended: the reset server ends too
Clock::time_point g_deadline;

// SIGTERM or SIGINT ends the run as --for does, at once: every wait includes g_wakeFd, which
// becomes readable with the signal, and the time left is 0 from then on. The exchange under
// way so ends where it is and writes its event line (marked "stopping") before the process
// exits, so a test that stops the simulator never loses the line of the last exchange.
std::atomic<int> g_signal{0};
int g_wakeFd = -1;
static_assert(std::atomic<int>::is_always_lock_free);

void onStopSignal(int signal) {
    g_signal = signal;
    const std::uint64_t one = 1;
    const ssize_t written = write(g_wakeFd, &one, sizeof one);
    (void)written;  // the counter cannot overflow with a few signals
}

void installStopHandler() {
    g_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait in progress returns
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

bool parseHex(const std::string &text, std::vector<std::uint8_t> &out) {
    out.clear();
    if (text.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &v) != 1) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

std::string hex(const std::uint8_t *p, std::size_t n) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

std::string dotted(const std::uint8_t *p) {
    return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." +
           std::to_string(p[3]);
}

int msLeft() {
    if (g_signal != 0) {
        return 0;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(g_deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Waits up to ms (and never past the run's deadline or a stop signal) for fd to become
// readable (or closed: a read then tells).
bool readable(int fd, int ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {g_wakeFd, POLLIN, 0}};
    const int n = poll(p, 2, std::min(ms, msLeft()));
    return n > 0 && p[0].revents != 0;
}

// ---------------------------------------------------------------- BOOTP client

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

// ---------------------------------------------------------------- TFTP client

// Fetches file from server:69 in 512-byte blocks and digests it as it arrives (nothing is kept).
int fetchFirmware(const Config &c, std::uint32_t server, const std::string &file) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(69);
    to.sin_addr.s_addr = server;
    std::vector<std::uint8_t> rrq{0, 1};
    rrq.insert(rrq.end(), file.begin(), file.end());
    rrq.push_back(0);
    for (char ch : std::string("octet")) rrq.push_back(static_cast<std::uint8_t>(ch));
    rrq.push_back(0);

    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    std::uint16_t expected = 1;
    std::uint64_t bytes = 0, blocks = 0, duplicates = 0, afterStop = 0;
    std::uint8_t last[4] = {};
    std::size_t lastLength = 0;  // 0: the request is what to repeat
    sockaddr_in peer{};
    bool havePeer = false, complete = false, stopped = false;
    std::string failure;
    std::vector<long long> repeatsMs;
    const auto start = Clock::now();
    auto stopTime = Clock::now();
    int silentRounds = 0;
    sendto(fd, rrq.data(), rrq.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    while (!complete && msLeft() > 0) {
        if (stopped && Clock::now() - stopTime > std::chrono::milliseconds(c.observeMs)) {
            break;
        }
        if (!readable(fd, 1000)) {
            if (stopped)
                continue;
            if (++silentRounds > 10) {
                failure = "no data from the server";
                break;
            }
            if (lastLength == 0) {
                sendto(fd, rrq.data(), rrq.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            } else {
                sendto(fd, last, lastLength, 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
            }
            continue;
        }
        silentRounds = 0;
        std::uint8_t p[600];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd, p, sizeof p, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 4)
            continue;
        if (havePeer &&
            (from.sin_port != peer.sin_port || from.sin_addr.s_addr != peer.sin_addr.s_addr)) {
            continue;  // another transfer identifier
        }
        const int opcode = (p[0] << 8) | p[1];
        if (opcode == 5) {
            failure = "error " + std::to_string((p[2] << 8) | p[3]) + " from the server";
            break;
        }
        if (opcode != 3)
            continue;
        if (!havePeer) {
            peer = from;
            havePeer = true;
        }
        const auto block = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
        if (stopped) {
            ++afterStop;
            repeatsMs.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopTime)
                    .count());
            continue;
        }
        if (block == expected) {
            const auto payload = static_cast<std::size_t>(n - 4);
            EVP_DigestUpdate(md, p + 4, payload);
            bytes += payload;
            ++blocks;
            ++expected;
            if (payload < 512)
                complete = true;
        } else {
            ++duplicates;
        }
        if (c.stopAckingAfter >= 0 && blocks > static_cast<std::uint64_t>(c.stopAckingAfter)) {
            stopped = true;
            stopTime = Clock::now();
            complete = false;
            continue;
        }
        last[0] = 0;
        last[1] = 4;
        last[2] = p[2];
        last[3] = p[3];
        lastLength = 4;
        sendto(fd, last, 4, 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
    }
    unsigned char digest[32];
    unsigned digestLength = 0;
    EVP_DigestFinal_ex(md, digest, &digestLength);
    EVP_MD_CTX_free(md);
    close(fd);
    json j;
    j["event"] = "firmware";
    j["file"] = file;
    j["bytes"] = bytes;
    j["blocks"] = blocks;
    j["duplicates"] = duplicates;
    j["complete"] = complete;
    j["sha256"] = hex(digest, digestLength);
    j["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (c.stopAckingAfter >= 0) {
        j["repeatsAfterStop"] = afterStop;
        j["repeatMs"] = repeatsMs;
    }
    if (!failure.empty())
        j["error"] = failure;
    const bool digestOk = c.expectSha256.empty() || c.expectSha256 == hex(digest, digestLength);
    j["digestOk"] = digestOk;
    emit(j);
    if (c.stopAckingAfter >= 0)
        return 0;
    return complete && digestOk ? 0 : 1;
}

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

// ---------------------------------------------------------------- reset exchanges

int listenTcp(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        std::cerr << "unitsim: cannot listen on TCP " << port << ": " << std::strerror(errno)
                  << '\n';
        close(fd);
        return -1;
    }
    return fd;
}

bool readExactly(int fd, std::uint8_t *p, std::size_t n) {
    while (n > 0) {
        if (!readable(fd, 10000))
            return false;
        const ssize_t r = recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

void sendAll(int fd, const std::uint8_t *p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
}

// Sends a reply, or half of it and closes (closeIn), or nothing and waits (silentIn).
// False when the exchange ends here.
bool reply(const Config &c, int fd, const char *step, const std::uint8_t *p, std::size_t n) {
    if (c.silentIn == step) {
        while (msLeft() > 0 && !g_stop) {
            std::uint8_t sink[64];
            if (readable(fd, 200) && recv(fd, sink, sizeof sink, 0) <= 0)
                break;
        }
        return false;
    }
    if (c.closeIn == step) {
        sendAll(fd, p, n / 2);
        return false;
    }
    sendAll(fd, p, n);
    return true;
}

void serveMain(const Config &c, int fd) {
    json j{{"event", "reset"}, {"port", 10001}};
    std::uint8_t req[8];
    if (!readExactly(fd, req, 8)) {
        j["result"] = "no unlock request";
        emit(j);
        return;
    }
    j["unlockRequest"] = req[0];
    std::uint8_t challenge[6];
    std::random_device rd;
    for (auto &b : challenge) b = static_cast<std::uint8_t>(rd());
    std::uint8_t unlock[8] = {static_cast<std::uint8_t>(c.unlockCode)};
    std::memcpy(unlock + 2, challenge, 6);
    if (!reply(c, fd, "unlock", unlock, 8)) {
        j["result"] = "stopped in unlock";
        emit(j);
        return;
    }
    if (!readExactly(fd, req, 8)) {
        j["result"] = "no inquiry";
        emit(j);
        return;
    }
    std::uint8_t answer[3];
    netprep::UnlockAnswer(challenge, answer);
    const bool answerOk = req[0] == 0x17 && std::memcmp(req + 2, answer, 3) == 0;
    j["answerOk"] = answerOk;
    std::uint8_t inquiry[8] = {static_cast<std::uint8_t>(answerOk ? c.inquiryCode : 0)};
    inquiry[6] = static_cast<std::uint8_t>(c.inquiryBytes & 0xFF);
    inquiry[7] = static_cast<std::uint8_t>(c.inquiryBytes >> 8);
    if (!reply(c, fd, "inquiry", inquiry, 8)) {
        j["result"] = "stopped in inquiry";
        emit(j);
        return;
    }
    const int dataBytes =
        c.announceOnly >= 0 ? std::min(c.announceOnly, c.inquiryBytes) : c.inquiryBytes;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(dataBytes), 0xA5);
    if (c.trickleMs > 0) {
        // A slow unit: the inquiry data in 512-byte pieces, one every trickleMs, each well
        // within a single read's wait; ends early when the peer closes or the run ends.
        std::size_t sent = 0;
        while (sent < data.size() && !g_stop && msLeft() > 0) {
            const std::size_t piece = std::min<std::size_t>(512, data.size() - sent);
            if (send(fd, data.data() + sent, piece, MSG_NOSIGNAL) != static_cast<ssize_t>(piece))
                break;
            sent += piece;
            if (sent == data.size())
                break;
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(c.trickleMs);
            bool closed = false;
            while (!closed && std::chrono::steady_clock::now() < until && !g_stop && msLeft() > 0) {
                std::uint8_t sink[64];
                if (readable(fd, 50) && recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0)
                    closed = true;
            }
            if (closed)
                break;
        }
        j["trickled"] = sent;
        if (sent < data.size()) {
            j["result"] = "peer left during the inquiry data";
            emit(j);
            return;
        }
    } else {
        sendAll(fd, data.data(), data.size());
    }
    if (c.announceOnly >= 0) {
        j["result"] = "closed in inquiry data";
        emit(j);
        return;
    }
    if (!readExactly(fd, req, 8)) {
        j["result"] = "no reset request";
        emit(j);
        return;
    }
    j["resetRequest"] = req[0];
    std::uint8_t resetReply[8] = {0x19};
    if (!c.resetReply.empty()) {
        std::memset(resetReply, 0, 8);
        std::memcpy(resetReply, c.resetReply.data(), std::min<std::size_t>(8, c.resetReply.size()));
    }
    if (!reply(c, fd, "reset", resetReply, 8)) {
        j["result"] = "stopped in reset";
        emit(j);
        return;
    }
    j["result"] = req[0] == 0x19 ? "reset" : "unexpected request";
    emit(j);
}

void serveFallback(const Config &c, int fd) {
    json j{{"event", "reset"}, {"port", 771}};
    std::uint8_t req[18];
    if (!readExactly(fd, req, 18)) {
        j["result"] = "no reset packet";
        emit(j);
        return;
    }
    const bool packetOk = req[0] == 0xFD && req[1] == 0 && req[2] == 4 && req[11] == 6 &&
                          std::memcmp(req + 12, "BZPWIN", 6) == 0;
    j["packetOk"] = packetOk;
    std::uint8_t answer[12] = {0xFD, 0x00, 0x04};
    if (!c.fallbackReply.empty()) {
        std::memset(answer, 0, 12);
        std::memcpy(answer, c.fallbackReply.data(),
                    std::min<std::size_t>(12, c.fallbackReply.size()));
    }
    if (!reply(c, fd, "fallback", answer, 12)) {
        j["result"] = "stopped in reply";
        emit(j);
        return;
    }
    j["result"] = packetOk ? "reset" : "bad packet";
    emit(j);
}

void runResetServer(const Config &c) {
    const int primary = c.refuse10001 ? -1 : listenTcp(10001);
    const int fallback = c.no771 ? -1 : listenTcp(771);
    emit(json{{"event", "listening"}, {"10001", primary >= 0}, {"771", fallback >= 0}});
    while (!g_stop && msLeft() > 0) {
        pollfd p[3] = {{primary, POLLIN, 0}, {fallback, POLLIN, 0}, {g_wakeFd, POLLIN, 0}};
        if (poll(p, 3, std::min(200, msLeft())) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & POLLIN))
                continue;
            const int conn = accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0)
                continue;
            if (i == 0)
                serveMain(c, conn);
            else
                serveFallback(c, conn);
            close(conn);
        }
    }
    if (primary >= 0)
        close(primary);
    if (fallback >= 0)
        close(fallback);
}

}  // namespace

void emit(nlohmann::json event) {
    if (g_signal != 0) {
        event["stopping"] = true;  // written as a stop signal ended the run
    }
    const std::string line = event.dump();
    std::lock_guard<std::mutex> lock(g_outMutex);
    std::cout << line << '\n' << std::flush;
}

bool finishConfig(Config &c, std::string &error) {
    if (!c.macText.empty()) {
        unsigned m[6];
        char tail;
        if (std::sscanf(c.macText.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &m[0], &m[1], &m[2], &m[3],
                        &m[4], &m[5], &tail) != 6) {
            error = "--mac must be six hexadecimal octets separated by ':'";
            return false;
        }
        for (int i = 0; i < 6; ++i)
            c.mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m[i]);
    }
    if (!parseHex(c.vendorHex, c.vendor) || c.vendor.size() > 60) {
        error = "--vendor must be at most 60 bytes of hex";
        return false;
    }
    if (!parseHex(c.resetReplyHex, c.resetReply) || c.resetReply.size() > 8 ||
        !parseHex(c.fallbackReplyHex, c.fallbackReply) || c.fallbackReply.size() > 12) {
        error = "--reset-reply: at most 8 bytes of hex, --fallback-reply: at most 12";
        return false;
    }
    if (!c.foreignKind.empty() && c.foreignCount == 0)
        c.foreignCount = 2;
    return true;
}

int run(const Config &c) {
    installStopHandler();
    g_deadline = Clock::now() + std::chrono::milliseconds(c.forMs);
    std::thread reset;
    if (c.resetServer)
        reset = std::thread([&c] { runResetServer(c); });
    int result = 0;
    if (!c.macText.empty()) {
        result = runBootp(c);
        g_stop = true;
    }
    if (reset.joinable())
        reset.join();
    return g_signal != 0 ? 128 + g_signal : result;
}

}  // namespace unitsim
