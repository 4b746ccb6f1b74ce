#include "unitsim.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "parts.h"

namespace unitsim {

std::atomic<bool> g_stop{false};  // the BOOTP side ended: the reset server ends too
Clock::time_point g_deadline;
int g_wakeFd = -1;

namespace {

std::mutex g_outMutex;

// SIGTERM or SIGINT ends the run as --for does, at once: every wait includes g_wakeFd, which
// becomes readable with the signal, and the time left is 0 from then on. The exchange under
// way so ends where it is and writes its event line (marked "stopping") before the process
// exits, so a test that stops the simulator never loses the line of the last exchange.
std::atomic<int> g_signal{0};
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

}  // namespace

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

bool readable(int fd, int ms) {
    pollfd p[2] = {{fd, POLLIN, 0}, {g_wakeFd, POLLIN, 0}};
    const int n = poll(p, 2, std::min(ms, msLeft()));
    return n > 0 && p[0].revents != 0;
}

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
    if (!c.tftpFromText.empty() || !c.tftpFile.empty()) {
        in_addr server{};
        if (inet_pton(AF_INET, c.tftpFromText.c_str(), &server) != 1) {
            error = "--tftp-from must be an IPv4 address (with --tftp-file NAME)";
            return false;
        }
        if (c.tftpFile.empty() || c.tftpFile.size() > 255) {
            error = "--tftp-from needs --tftp-file NAME (at most 255 bytes)";
            return false;
        }
        c.tftpFrom = server.s_addr;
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
    if (!c.tftpFromText.empty()) {
        // The direct fetch replaces the BOOTP side (a --mac only names the unit then).
        result = fetchFirmware(c, c.tftpFrom, c.tftpFile);
        g_stop = true;
    } else if (!c.macText.empty()) {
        result = runBootp(c);
        g_stop = true;
    }
    if (reset.joinable())
        reset.join();
    return g_signal != 0 ? 128 + g_signal : result;
}

}  // namespace unitsim
