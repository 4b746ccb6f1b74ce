// The reset server of the simulated unit: the TCP exchanges of ports 10001 and 771, with the
// fault modes of the options.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <iostream>
#include <random>
#include <vector>

#include "corvane/common/unlock.h"
#include "parts.h"

namespace unitsim {
namespace {

using nlohmann::json;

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
    corvane::unlockAnswer(challenge, answer);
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

}  // namespace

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

}  // namespace unitsim
