// TFTP throughput and server CPU time in the lab: the same client fetches the same file from
// netprep-cli's server and from tftpd-hpa, each in the computer's namespace with the client in
// the unit's. Two clients: tftp-hpa's (512-byte blocks, no options), which acknowledges at
// once, and one in this program that waits 1 ms before each acknowledgement, as a slow unit
// would. CPU per MB is the server process's user and system time (for tftpd-hpa including the
// child it forks per transfer) less that of a run that serves a 1-byte file, per MB served.
// The lock-step limit is 512 bytes per measured UDP round trip of a 516-byte datagram between
// the same two namespaces. A third client, in this program too, asks for options (blksize,
// windowsize; an RFC 7440 receiver that acknowledges the last block of each window) and
// fetches from both servers with the same options; tftpd-hpa takes blksize and ignores
// windowsize. Needs root; skips otherwise.
//
//   tftp_bench [--size MIB] [--rounds N] [--slow-size MIB] [--slow-rounds N]
//              [--options-size MIB] [--options-rounds N] [--options-only 1]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lab/lab.h"
#include "lab/process_cpu.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kHost = "10.200.1.1";

std::string tool(const char *name) {
    return lab::findProgram(name);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool waitForText(lab::Process &p, const std::string &text, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        if (p.stdoutText().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Seconds for one fetch by tftp-hpa's client in the sim namespace; negative on failure.
double timedFetch(lab::Lab &lab, const std::string &name, const std::string &out) {
    const auto start = Clock::now();
    auto r =
        lab.run(lab.sim(), {tool("tftp"), "-m", "binary", kHost, "-c", "get", name, out}, 300s);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (r.exitCode != 0) {
        std::cerr << "fetch failed: " << r.out << r.err << '\n';
        return -1;
    }
    return s;
}

// Median round trip of a 516-byte UDP datagram from the sim namespace to an echo in the client
// namespace, in seconds.
double roundTrip(lab::Lab &lab) {
    int echo = -1;
    {
        lab::InNamespace in(lab.client());
        echo = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(4069);
        inet_pton(AF_INET, kHost.c_str(), &a.sin_addr);
        bind(echo, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    std::thread echoer([echo] {
        char buf[600];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            pollfd p{echo, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                return;
            const ssize_t n =
                recvfrom(echo, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n == 1)
                return;
            sendto(echo, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr *>(&from),
                   len);
        }
    });
    std::vector<double> rtts;
    {
        lab::InNamespace in(lab.sim());
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(4069);
        inet_pton(AF_INET, kHost.c_str(), &to.sin_addr);
        connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to);
        char buf[516] = {0, 3};
        for (int i = 0; i < 5000; ++i) {
            const auto t0 = Clock::now();
            send(s, buf, sizeof buf, 0);
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                continue;
            recv(s, buf, sizeof buf, 0);
            rtts.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        send(s, buf, 1, 0);
        close(s);
    }
    echoer.join();
    close(echo);
    return rtts.empty() ? -1 : median(rtts);
}

// CPU seconds of this process's waited-for children so far.
double childCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A client in the sim namespace that fetches any name from kHost and waits ackDelay before
// each acknowledgement. Seconds for the fetch, or negative on failure.
double ownFetch(lab::Lab &lab, std::chrono::microseconds ackDelay, std::size_t expected) {
    lab::InNamespace in(lab.sim());
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(69);
    inet_pton(AF_INET, kHost.c_str(), &to.sin_addr);
    const char rrq[] = "\0\1fw.bin\0octet";
    const auto start = Clock::now();
    sendto(s, rrq, sizeof rrq, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    std::size_t got = 0;
    std::uint16_t expect = 1;
    bool done = false;
    unsigned char buf[600];
    while (!done) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0)
            break;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 4 || buf[1] != 3)
            break;
        const auto block = static_cast<std::uint16_t>((buf[2] << 8) | buf[3]);
        if (block == expect) {
            got += static_cast<std::size_t>(n - 4);
            ++expect;
            done = n < 516;
        }
        if (ackDelay.count() > 0)
            std::this_thread::sleep_for(ackDelay);
        const unsigned char ack[4] = {0, 4, buf[2], buf[3]};
        sendto(s, ack, sizeof ack, 0, reinterpret_cast<sockaddr *>(&from), len);
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    close(s);
    if (!done || got != expected) {
        std::cerr << "own client: got " << got << " of " << expected << " bytes\n";
        return -1;
    }
    return secs;
}

// What the option client asks for; 0: not asked.
struct Asked {
    std::size_t blksize = 0;
    unsigned window = 0;
};

std::string askedText(const Asked &a) {
    std::string t;
    if (a.blksize > 0)
        t += "blksize " + std::to_string(a.blksize);
    if (a.window > 0)
        t += std::string(t.empty() ? "" : " ") + "windowsize " + std::to_string(a.window);
    return t.empty() ? "no options" : t;
}

// A client in the sim namespace that asks for options, takes what the server acknowledges
// (none when the server answers with data at once), acknowledges block 0 and then the last
// block of each window (or the last good one when a block is missing). Seconds for the fetch,
// or negative on failure.
double optionFetch(lab::Lab &lab, const Asked &asked, std::size_t expected) {
    lab::InNamespace in(lab.sim());
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int buffer = 8 << 20;  // a window of large blocks must fit
    setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(69);
    inet_pton(AF_INET, kHost.c_str(), &to.sin_addr);
    std::string rrq("\0\1fw.bin\0octet\0", 15);
    if (asked.blksize > 0)
        rrq += std::string("blksize\0", 8) + std::to_string(asked.blksize) + '\0';
    if (asked.window > 0)
        rrq += std::string("windowsize\0", 11) + std::to_string(asked.window) + '\0';
    const auto start = Clock::now();
    sendto(s, rrq.data(), rrq.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    std::size_t blksize = 512;
    std::size_t window = 1;
    std::size_t got = 0;
    std::size_t inWindow = 0;
    std::uint16_t expect = 1;
    bool done = false;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    std::vector<unsigned char> buf(65536 + 4);
    unsigned char ack[4] = {0, 4, 0, 0};
    auto sendAck = [&](std::uint16_t block) {
        ack[2] = static_cast<unsigned char>(block >> 8);
        ack[3] = static_cast<unsigned char>(block & 0xFF);
        sendto(s, ack, sizeof ack, 0, reinterpret_cast<sockaddr *>(&from), len);
    };
    int quiet = 0;
    while (!done) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
            // Nothing for a while: the acknowledgement again (the server repeats on its own
            // timer anyway), at most 15 times in a row.
            if (++quiet > 15 || expect == 1)
                break;
            sendAck(static_cast<std::uint16_t>(expect - 1));
            continue;
        }
        quiet = 0;
        len = sizeof from;
        const ssize_t n =
            recvfrom(s, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 4)
            break;
        if (buf[1] == 6) {  // the option acknowledgement: name, value pairs
            std::vector<std::string> texts;
            std::string t;
            for (ssize_t i = 2; i < n; ++i) {
                if (buf[i] == 0) {
                    texts.push_back(t);
                    t.clear();
                } else {
                    t.push_back(static_cast<char>(buf[i]));
                }
            }
            for (std::size_t i = 0; i + 1 < texts.size(); i += 2) {
                if (texts[i] == "blksize")
                    blksize = std::stoul(texts[i + 1]);
                if (texts[i] == "windowsize")
                    window = std::stoul(texts[i + 1]);
            }
            sendAck(0);
            continue;
        }
        if (buf[1] != 3)
            break;
        const auto block = static_cast<std::uint16_t>((buf[2] << 8) | buf[3]);
        if (block == expect) {
            got += static_cast<std::size_t>(n - 4);
            done = static_cast<std::size_t>(n - 4) < blksize;
            if (++inWindow == window || done) {
                sendAck(block);
                inWindow = 0;
            }
            ++expect;
        } else if (block != static_cast<std::uint16_t>(expect - 1) || window == 1) {
            // A gap, or a repeat: the last good block again, the server goes on after it.
            sendAck(static_cast<std::uint16_t>(expect - 1));
            inWindow = 0;
        }
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    close(s);
    if (!done || got != expected) {
        std::cerr << "option client (" << askedText(asked) << "): got " << got << " of " << expected
                  << " bytes\n";
        return -1;
    }
    return secs;
}

struct Serve {
    double seconds = -1;  // the fetch
    double cpu = -1;      // the server process (and its children), whole run
};

enum class Client { TftpHpa, Slow, Options };

double fetchWith(lab::Lab &lab, Client client, const std::string &out, std::size_t bytes,
                 const Asked &asked) {
    switch (client) {
        case Client::TftpHpa:
            return timedFetch(lab, "fw.bin", out);
        case Client::Slow:
            return ownFetch(lab, std::chrono::microseconds(1000), bytes);
        case Client::Options:
            break;
    }
    return optionFetch(lab, asked, bytes);
}

Serve serveOurs(lab::Lab &lab, const std::string &file, Client client, const std::string &out,
                std::size_t bytes, long *peakKb, const Asked &asked = {}) {
    Serve r;
    auto cli =
        lab.spawn(lab.client(),
                  {NETPREP_CLI_PATH, "firmware", "--mac", "02:5C:3A:00:00:01", "--ip",
                   "10.200.1.50", "--host-address", kHost, "--file", file, "--timeout", "300"},
                  lab::SpawnOptions{300s, {}, false});
    if (!waitForText(cli, "Tftp Server started.", 10s)) {
        std::cerr << "netprep-cli did not start: " << cli.stdoutText() << cli.stderrText();
        return r;
    }
    // Peak resident memory of the server while it sends: flat, whatever the file size.
    std::atomic<bool> sampling{peakKb != nullptr};
    std::thread sampler([&] {
        const std::string status = "/proc/" + std::to_string(cli.pid()) + "/status";
        while (sampling) {
            FILE *f = std::fopen(status.c_str(), "r");
            if (f == nullptr)
                break;
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                long kb = 0;
                if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
                    *peakKb = std::max(*peakKb, kb);
            }
            std::fclose(f);
            std::this_thread::sleep_for(20ms);
        }
    });
    r.seconds = fetchWith(lab, client, out, bytes, asked);
    sampling = false;
    sampler.join();
    // Children count in RUSAGE_CHILDREN once waited for: the delta around this wait is the
    // server's whole CPU time (the client, a child too, was waited for before).
    const double cpu0 = childCpu();
    if (cli.wait(10s) != 0) {
        std::cerr << "netprep-cli: " << cli.stdoutText() << cli.stderrText();
        r.seconds = -1;
    }
    r.cpu = childCpu() - cpu0;
    return r;
}

// tftpd-hpa serves each transfer in a child it forks and lets the system reap: its CPU time
// and its children's come from lab::ProcessTreeCpu.
Serve serveTheirs(lab::Lab &lab, const std::string &dir, Client client, const std::string &out,
                  std::size_t bytes, const Asked &asked = {}) {
    Serve r;
    auto tftpd = lab.spawn(lab.client(),
                           {tool("in.tftpd"), "--foreground", "--listen", "--address",
                            kHost + ":69", "--user", "tftp", "--secure", dir},
                           lab::SpawnOptions{300s, {}, false});
    std::this_thread::sleep_for(200ms);
    lab::ProcessTreeCpu cpu(tftpd.pid());
    r.seconds = fetchWith(lab, client, out, bytes, asked);
    std::this_thread::sleep_for(100ms);
    const double cpuSeconds = cpu.stop();
    tftpd.stop();
    r.cpu = cpuSeconds;
    return r;
}

// A reference, not a product: the least a lock-step server that does not spin has to do per
// block. The file is in memory; a thread of this program in the server's namespace answers one
// read request and then, per block, sends it on a connected socket and waits for the
// acknowledgement in one blocking recv (no poll, no read, no timer, no event loop). Its
// throughput is the ceiling for any such server with this client; its CPU time is the thread's.
Serve serveMinimal(lab::Lab &lab, const std::vector<unsigned char> &content, Client client,
                   const std::string &out) {
    Serve r;
    std::atomic<bool> ready{false};
    double cpu = -1;
    std::thread server([&] {
        lab::InNamespace in(lab.client());
        const int l = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(69);
        inet_pton(AF_INET, kHost.c_str(), &a.sin_addr);
        const timeval wait{5, 0};
        setsockopt(l, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(l);
            ready = true;
            return;
        }
        ready = true;
        unsigned char buf[600];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(l, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        close(l);
        if (n < 4 || buf[1] != 1)
            return;
        timespec c0{}, c1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
        const int t = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const timeval ackWait{1, 0};
        setsockopt(t, SOL_SOCKET, SO_RCVTIMEO, &ackWait, sizeof ackWait);
        connect(t, reinterpret_cast<sockaddr *>(&from), len);
        unsigned char packet[516] = {0, 3};
        std::size_t offset = 0;
        for (std::uint16_t block = 1;; ++block) {
            const std::size_t size = std::min<std::size_t>(512, content.size() - offset);
            packet[2] = static_cast<unsigned char>(block >> 8);
            packet[3] = static_cast<unsigned char>(block & 0xFF);
            std::memcpy(packet + 4, content.data() + offset, size);
            bool acked = false;
            for (int attempt = 0; attempt < 5 && !acked; ++attempt) {
                send(t, packet, 4 + size, 0);
                for (;;) {
                    const ssize_t m = recv(t, buf, sizeof buf, 0);
                    if (m < 0)
                        break;  // timed out: send again
                    if (m >= 4 && buf[1] == 4 && ((buf[2] << 8) | buf[3]) == block) {
                        acked = true;
                        break;
                    }
                }
            }
            if (!acked)
                break;
            offset += size;
            if (size < 512)
                break;
        }
        close(t);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
        cpu = static_cast<double>(c1.tv_sec - c0.tv_sec) +
              static_cast<double>(c1.tv_nsec - c0.tv_nsec) / 1e9;
    });
    while (!ready) std::this_thread::sleep_for(1ms);
    r.seconds = fetchWith(lab, client, out, content.size(), {});
    server.join();
    r.cpu = cpu;
    return r;
}

void writeFile(const std::string &file, std::size_t bytes) {
    FILE *f = std::fopen(file.c_str(), "wb");
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 3);
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        std::fwrite(block.data(), 1, n, f);
        left -= n;
    }
    std::fclose(f);
    chmod(file.c_str(), 0644);
}

// The lock-step figures: tftp-hpa's client and the 1 ms client against both servers and the
// reference.
bool lockStep(lab::Lab &lab, const std::string &file, const std::string &dir,
              const std::string &out, std::size_t mib, int rounds, std::size_t slowMib,
              int slowRounds, double base0, double base1, long &peakKb) {
    struct Figures {
        double ours, theirs, cpuOurs, cpuTheirs;  // B/s, B/s, s/MB, s/MB
        double minimal, cpuMinimal;               // the reference server: B/s, s/MB
    };
    auto measure = [&](Client client, std::size_t bytes, int n) {
        writeFile(file, bytes);
        std::vector<unsigned char> content(bytes);
        for (std::size_t i = 0; i < bytes; ++i)
            content[i] = static_cast<unsigned char>((i % (1 << 20)) * 7 + 3);
        std::vector<double> o, t, co, ct, m, cm;
        const double mb = static_cast<double>(bytes) / 1e6;
        for (int round = 0; round < n; ++round) {
            const Serve a = serveOurs(lab, file, client, out, bytes, &peakKb);
            const Serve b = serveTheirs(lab, dir, client, out, bytes);
            const Serve c = serveMinimal(lab, content, client, out);
            if (a.seconds > 0 && b.seconds > 0 && c.seconds > 0) {
                o.push_back(static_cast<double>(bytes) / a.seconds);
                t.push_back(static_cast<double>(bytes) / b.seconds);
                co.push_back((a.cpu - base0) / mb);
                ct.push_back((b.cpu - base1) / mb);
                m.push_back(static_cast<double>(bytes) / c.seconds);
                cm.push_back(c.cpu / mb);
            }
        }
        if (o.empty())
            return Figures{-1, -1, -1, -1, -1, -1};
        return Figures{median(o), median(t), median(co), median(ct), median(m), median(cm)};
    };
    const Figures prompt = measure(Client::TftpHpa, mib << 20, rounds);
    const Figures slow = measure(Client::Slow, slowMib << 20, slowRounds);
    const double rtt = roundTrip(lab);
    if (prompt.ours <= 0 || slow.ours <= 0 || rtt <= 0) {
        std::cerr << "tftp_bench: a measurement failed\n";
        return false;
    }
    const double limit = 512.0 / rtt;
    std::printf("start-up and shut-down CPU: netprep-cli %.1f ms, tftpd-hpa %.1f ms (taken off)\n",
                base0 * 1e3, base1 * 1e3);
    auto report = [](const char *what, const Figures &f) {
        std::printf("%s\n", what);
        std::printf("  netprep-cli  %8.2f MB/s  %7.2f ms CPU per MB\n", f.ours / 1e6,
                    f.cpuOurs * 1e3);
        std::printf("  tftpd-hpa    %8.2f MB/s  %7.2f ms CPU per MB\n", f.theirs / 1e6,
                    f.cpuTheirs * 1e3);
        std::printf(
            "  throughput ratio %.2f (goal: at least 1.25), CPU per MB ratio %.2f (goal: "
            "at most 1.25)\n",
            f.ours / f.theirs, f.cpuOurs / f.cpuTheirs);
        std::printf(
            "  reference (blocking recv + send, file in memory) %.2f MB/s, %.2f ms CPU "
            "per MB: %.2f times tftpd-hpa's throughput\n",
            f.minimal / 1e6, f.cpuMinimal * 1e3, f.minimal / f.theirs);
    };
    char title[160];
    std::snprintf(title, sizeof title, "tftp-hpa's client (prompt), %zu MiB, %d rounds, medians",
                  mib, rounds);
    report(title, prompt);
    std::snprintf(title, sizeof title,
                  "client waiting 1 ms before each acknowledgement, %zu MiB, %d rounds, medians",
                  slowMib, slowRounds);
    report(title, slow);
    std::printf(
        "UDP round trip of 516 bytes: %.1f us; lock-step limit %.2f MB/s; ours (prompt) %.0f %% "
        "of it\n",
        rtt * 1e6, limit / 1e6, 100.0 * prompt.ours / limit);
    std::printf("netprep-cli peak resident memory during the transfers: %ld kB\n", peakKb);
    return true;
}

struct Spread {
    double median = -1, low = -1, high = -1;  // MB/s
};

Spread spread(const std::vector<double> &bytesPerSecond) {
    if (bytesPerSecond.empty())
        return {};
    const auto [lo, hi] = std::minmax_element(bytesPerSecond.begin(), bytesPerSecond.end());
    return {median(bytesPerSecond) / 1e6, *lo / 1e6, *hi / 1e6};
}

// The option client against both servers: each case in every round, the two servers back to
// back (in turns which one first), so that a ratio per round compares them under the same load.
bool optionRuns(lab::Lab &lab, const std::string &file, const std::string &dir,
                const std::string &out, std::size_t mib, int rounds, double base0, double base1) {
    const std::size_t bytes = mib << 20;
    writeFile(file, bytes);
    const double mb = static_cast<double>(bytes) / 1e6;
    struct Row {
        Asked asked;
        bool theirs;  // tftpd-hpa too (it has no windowsize)
        std::vector<double> ours, their, cpuOurs, cpuTheirs, ratio;
    };
    std::vector<Row> rows{
        {{0, 0}, true, {}, {}, {}, {}, {}},     {{1428, 0}, true, {}, {}, {}, {}, {}},
        {{65464, 0}, true, {}, {}, {}, {}, {}}, {{1428, 8}, false, {}, {}, {}, {}, {}},
        {{0, 8}, false, {}, {}, {}, {}, {}},    {{65464, 8}, false, {}, {}, {}, {}, {}},
    };
    auto ours = [&](Row &row) {
        const Serve a = serveOurs(lab, file, Client::Options, out, bytes, nullptr, row.asked);
        row.ours.push_back(static_cast<double>(bytes) / a.seconds);
        row.cpuOurs.push_back((a.cpu - base0) / mb);
        return a.seconds > 0;
    };
    auto theirs = [&](Row &row) {
        const Serve b = serveTheirs(lab, dir, Client::Options, out, bytes, row.asked);
        row.their.push_back(static_cast<double>(bytes) / b.seconds);
        row.cpuTheirs.push_back((b.cpu - base1) / mb);
        return b.seconds > 0;
    };
    for (int round = 0; round < rounds; ++round) {
        for (auto &row : rows) {
            bool ok = true;
            if (!row.theirs)
                ok = ours(row);
            else if (round % 2 == 0)
                ok = ours(row) && theirs(row);
            else
                ok = theirs(row) && ours(row);
            if (!ok)
                return false;
            if (row.theirs)
                row.ratio.push_back(row.ours.back() / row.their.back());
        }
    }
    std::printf(
        "option client, %zu MiB, %d rounds: MB/s median (lowest-highest), CPU ms per MB "
        "median; ratio: median of the rounds' ratios (lowest-highest)\n",
        mib, rounds);
    double theirBest = 0, theirs1428 = 0;
    std::string theirBestText;
    std::vector<double> best1428;  // per round: tftpd-hpa's blksize 1428 figure
    for (const auto &row : rows) {
        const Spread o = spread(row.ours);
        std::printf("  %-26s netprep-cli %7.2f (%.2f-%.2f) %5.2f ms", askedText(row.asked).c_str(),
                    o.median, o.low, o.high, median(row.cpuOurs) * 1e3);
        if (row.theirs) {
            const Spread t = spread(row.their);
            const auto [lo, hi] = std::minmax_element(row.ratio.begin(), row.ratio.end());
            std::printf("  tftpd-hpa %7.2f (%.2f-%.2f) %5.2f ms  ratio %.2f (%.2f-%.2f)", t.median,
                        t.low, t.high, median(row.cpuTheirs) * 1e3, median(row.ratio), *lo, *hi);
            if (t.median > theirBest) {
                theirBest = t.median;
                theirBestText = askedText(row.asked);
            }
            if (row.asked.blksize == 1428)
                theirs1428 = t.median;
        }
        std::printf("\n");
    }
    std::printf("  blksize 1428, netprep-cli / tftpd-hpa: see its ratio (goal: at least 1)\n");
    std::printf("  tftpd-hpa's best median: %.2f MB/s with %s; with blksize 1428 %.2f MB/s\n",
                theirBest, theirBestText.c_str(), theirs1428);
    for (const auto &row : rows) {
        if (!row.theirs) {
            std::printf(
                "  %s: netprep-cli / tftpd-hpa's best %.2f, / tftpd-hpa's blksize 1428 "
                "%.2f (goal: at least 1.5)\n",
                askedText(row.asked).c_str(), spread(row.ours).median / theirBest,
                spread(row.ours).median / theirs1428);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::size_t mib = 16;
    std::size_t slowMib = 4;
    int rounds = 5;
    int slowRounds = 3;
    std::size_t optionsMib = 16;
    int optionsRounds = 9;
    bool optionsOnly = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--options-size") == 0)
            optionsMib = std::stoul(argv[i + 1]);
        if (std::strcmp(argv[i], "--options-rounds") == 0)
            optionsRounds = std::stoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--options-only") == 0)
            optionsOnly = std::strcmp(argv[i + 1], "0") != 0;
        if (std::strcmp(argv[i], "--size") == 0)
            mib = std::stoul(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::stoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--slow-size") == 0)
            slowMib = std::stoul(argv[i + 1]);
        if (std::strcmp(argv[i], "--slow-rounds") == 0)
            slowRounds = std::stoi(argv[i + 1]);
    }
    if (const std::string why = lab::unavailableReason(); !why.empty()) {
        std::cout << "tftp_bench: skipped: " << why << '\n';
        return 0;
    }
    if (tool("tftp").empty() || tool("in.tftpd").empty()) {
        std::cout << "tftp_bench: skipped: needs tftp-hpa and tftpd-hpa (apt-get install tftp-hpa "
                     "tftpd-hpa; stop its service: the benchmark runs its own in the lab)\n";
        return 0;
    }
    lab::Lab lab(lab::Topology::OneAddress);
    // A directory the tftp user of tftpd-hpa can read.
    const std::string dir = lab.directory() + "/srv";
    mkdir(dir.c_str(), 0755);
    chmod(lab.directory().c_str(), 0755);
    const std::string file = dir + "/fw.bin";
    const std::string out = lab.directory() + "/out";

    // The CPU time of a run that serves a 1-byte file: start-up and shut-down, taken off.
    writeFile(file, 1);
    std::vector<double> baseOurs, baseTheirs;
    for (int i = 0; i < 5; ++i) {
        baseOurs.push_back(serveOurs(lab, file, Client::TftpHpa, out, 1, nullptr).cpu);
        baseTheirs.push_back(serveTheirs(lab, dir, Client::TftpHpa, out, 1).cpu);
    }
    const double base0 = median(baseOurs), base1 = median(baseTheirs);

    long peakKb = 0;
    if (!optionsOnly) {
        if (!lockStep(lab, file, dir, out, mib, rounds, slowMib, slowRounds, base0, base1, peakKb))
            return 1;
    }
    return optionRuns(lab, file, dir, out, optionsMib, optionsRounds, base0, base1) ? 0 : 1;
}
