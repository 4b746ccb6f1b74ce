// Small helpers of the agent's benchmarks, soak and lab tests: HTTP from inside a lab
// namespace, sample values of the exposition text, a process's memory from /proc, and a crowd
// of idle and slow connections.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lab/lab.h"

namespace agentprobe {

// The program under test: `built` (this build's), or another one (the installed package's)
// named by CORVANE_AGENT_PATH.
inline std::string agentPath(const char *built) {
    const char *other = std::getenv("CORVANE_AGENT_PATH");
    return other != nullptr && *other != '\0' ? other : built;
}

// Polls done every 200 ms until it holds or timeout has passed; its last answer.
inline bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return done();
}

struct Reply {
    int status = 0;  // 0: no connection
    std::string body;
};

// One GET to 127.0.0.1:port inside the namespace (with Accept-Encoding: gzip when asked, as
// Prometheus sends it; the body is then given inflated).
inline Reply get(const lab::Namespace &ns, int port, const std::string &path, bool gzip = false) {
    lab::InNamespace in(ns);
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(std::chrono::seconds(2));
    c.set_read_timeout(std::chrono::seconds(20));
    c.set_decompress(true);
    httplib::Headers headers;
    if (gzip) {
        headers.emplace("Accept-Encoding", "gzip");
    }
    const auto res = c.Get(path, headers);
    if (!res) {
        return {};
    }
    return {res->status, res->body};
}

// The value of the sample line that starts with `sample ` ("corvane_devices"); nullopt when
// there is none.
inline std::optional<double> sampleValue(const std::string &text, const std::string &sample) {
    const std::string key = "\n" + sample + " ";
    const auto at = ("\n" + text).find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::stod(text.substr(at + key.size() - 1));
}

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long statusKb(pid_t pid, const std::string &field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// A TCP connection to 127.0.0.1:port from the calling thread's namespace; -1 on failure.
inline int connectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Holds `idle` connections that never send a byte and `slow` ones that send a request header
// one byte every `pace`. A connection the agent closes is opened again at once, so the crowd
// stays the same size for as long as it is held (at most `lifetime`).
class Crowd {
public:
    Crowd(const lab::Namespace &ns, int port, int idle, int slow, std::chrono::milliseconds pace,
          std::chrono::milliseconds lifetime)
        : m_thread([=, this, &ns] { run(ns, port, idle, slow, pace, lifetime); }) {}
    ~Crowd() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    int open() const { return m_open; }
    int idleClosed() const { return m_idleClosed; }
    int slowClosed() const { return m_slowClosed; }

private:
    struct Member {
        int fd = -1;
        bool slow = false;
        std::size_t sent = 0;
        std::chrono::steady_clock::time_point next{};
    };

    void run(const lab::Namespace &ns, int port, int idle, int slow, std::chrono::milliseconds pace,
             std::chrono::milliseconds lifetime) {
        lab::InNamespace in(ns);
        static const std::string header = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        std::vector<Member> members(static_cast<std::size_t>(idle + slow));
        for (std::size_t i = 0; i < members.size(); ++i) {
            members[i].slow = static_cast<int>(i) >= idle;
        }
        const auto end = std::chrono::steady_clock::now() + lifetime;
        while (!m_stop && std::chrono::steady_clock::now() < end) {
            const auto now = std::chrono::steady_clock::now();
            int open = 0;
            std::vector<pollfd> polls;
            std::vector<std::size_t> which;
            for (std::size_t i = 0; i < members.size(); ++i) {
                Member &m = members[i];
                if (m.fd < 0) {
                    m.fd = connectLoopback(port);
                    m.sent = 0;
                    m.next = now;
                }
                if (m.fd < 0) {
                    continue;
                }
                ++open;
                if (m.slow && now >= m.next && m.sent < header.size()) {
                    if (send(m.fd, header.data() + m.sent, 1, MSG_NOSIGNAL) == 1) {
                        ++m.sent;
                    }
                    m.next = now + pace;
                }
                polls.push_back({m.fd, POLLIN, 0});
                which.push_back(i);
            }
            m_open = open;
            if (poll(polls.data(), polls.size(), 50) <= 0) {
                continue;
            }
            for (std::size_t k = 0; k < polls.size(); ++k) {
                if (polls[k].revents == 0) {
                    continue;
                }
                Member &m = members[which[k]];
                char buf[4096];
                const ssize_t n = recv(m.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n <= 0) {
                    close(m.fd);
                    m.fd = -1;
                    ++(m.slow ? m_slowClosed : m_idleClosed);
                }
            }
        }
        for (Member &m : members) {
            if (m.fd >= 0) {
                close(m.fd);
            }
        }
        m_open = 0;
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_open{0};
    std::atomic<int> m_idleClosed{0};
    std::atomic<int> m_slowClosed{0};
    std::thread m_thread;
};

}  // namespace agentprobe
