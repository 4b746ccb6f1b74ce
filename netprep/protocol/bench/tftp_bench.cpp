// TFTP throughput in the lab: the same client (tftp-hpa's, 512-byte blocks, no options) fetches
// the same file from netprep-cli's server and from tftpd-hpa, each in the computer's namespace
// with the client in the unit's. The lock-step limit is 512 bytes per measured UDP round trip
// of a 516-byte datagram between the same two namespaces. Needs root; skips otherwise.
//
//   tftp_bench [--size MIB] [--rounds N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "lab/lab.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kHost = "10.200.1.1";

std::string tool(const char *name) {
    for (const char *dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
        const std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return {};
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

}  // namespace

int main(int argc, char **argv) {
    std::size_t mib = 16;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0)
            mib = std::stoul(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::stoi(argv[i + 1]);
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
    {
        FILE *f = std::fopen(file.c_str(), "wb");
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 3);
        for (std::size_t i = 0; i < mib; ++i) std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
        chmod(file.c_str(), 0644);
    }
    const double bytes = static_cast<double>(mib << 20);
    const std::string out = lab.directory() + "/out";

    std::vector<double> ours, theirs;
    long peakKb = 0;
    for (int round = 0; round < rounds; ++round) {
        auto cli =
            lab.spawn(lab.client(),
                      {NETPREP_CLI_PATH, "firmware", "--mac", "02:5C:3A:00:00:01", "--ip",
                       "10.200.1.50", "--host-address", kHost, "--file", file, "--timeout", "300"},
                      lab::SpawnOptions{300s, {}, false});
        if (!waitForText(cli, "Tftp Server started.", 10s)) {
            std::cerr << "netprep-cli did not start: " << cli.stdoutText() << cli.stderrText();
            return 1;
        }
        // Peak resident memory of the server while it sends: flat, whatever the file size.
        std::atomic<bool> sampling{true};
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
                        peakKb = std::max(peakKb, kb);
                }
                std::fclose(f);
                std::this_thread::sleep_for(20ms);
            }
        });
        const double s = timedFetch(lab, "fw.bin", out);
        sampling = false;
        sampler.join();
        cli.wait(10s);
        if (s > 0)
            ours.push_back(bytes / s);

        auto tftpd = lab.spawn(lab.client(),
                               {tool("in.tftpd"), "--foreground", "--listen", "--address",
                                kHost + ":69", "--user", "tftp", "--secure", dir},
                               lab::SpawnOptions{300s, {}, false});
        std::this_thread::sleep_for(200ms);
        const double t = timedFetch(lab, "fw.bin", out);
        tftpd.stop();
        if (t > 0)
            theirs.push_back(bytes / t);
    }
    const double rtt = roundTrip(lab);
    if (ours.empty() || theirs.empty() || rtt <= 0) {
        std::cerr << "tftp_bench: a measurement failed\n";
        return 1;
    }
    const double limit = 512.0 / rtt;
    const double o = median(ours), t = median(theirs);
    std::printf("file %zu MiB, %d rounds, medians\n", mib, rounds);
    std::printf("netprep-cli  %8.2f MB/s\n", o / 1e6);
    std::printf("tftpd-hpa    %8.2f MB/s\n", t / 1e6);
    std::printf("ratio        %8.2f (goal: at least 1.1)\n", o / t);
    std::printf(
        "UDP round trip of 516 bytes: %.1f us; lock-step limit %.2f MB/s; ours %.0f %% "
        "of it (goal: at least 75 %%)\n",
        rtt * 1e6, limit / 1e6, 100.0 * o / limit);
    std::printf("netprep-cli peak resident memory during the transfers: %ld kB\n", peakKb);
    return 0;
}
