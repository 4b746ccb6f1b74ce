#include "unitsim.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "parts.h"

namespace unitsim {
namespace {

std::mutex g_outMutex;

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

}  // namespace

std::atomic<bool> g_stop{false};
Clock::time_point g_deadline;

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
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(g_deadline - Clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, std::min(ms, msLeft()));
    return n > 0;
}

void emit(const std::string &line) {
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
    return result;
}

}  // namespace unitsim