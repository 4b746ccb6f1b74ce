// Many lock-step TFTP clients at once: N tftp-hpa clients (512-byte blocks, no options), each
// in a namespace of its own on a link of its own to the server's namespace, fetch the same file
// at the same time from tftp::Server (in this process, on the window's thread or on 4 or 8
// worker threads) and from tftpd-hpa. Reported: the time until the last client is done, the
// total throughput, and the server's CPU per MB served (this process's user and system time
// over the run, for tftpd-hpa its own and its per-transfer children's from /proc, less that of
// a run that serves a 1-byte file to as many clients). Needs root; skips otherwise.
//
//   tftp_parallel_bench [--units N] [--size MIB] [--rounds R] [--servers 0,4,8,16,32,hpa]
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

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
#include "netprep/protocol/loop.h"
#include "netprep/protocol/tftp_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string tool(const char *name) {
    return lab::findProgram(name);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double selfCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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

// The server's namespace and one namespace per client: client k is 10.200.(k+1).100 and
// reaches the server at 10.200.(k+1).1.
struct Bench {
    lab::Lab lab;
    lab::Namespace *server = nullptr;
    std::vector<lab::Namespace *> clients;
    std::string dir;  // readable by tftpd-hpa's user
    std::string file;

    explicit Bench(int n) {
        server = &lab.addNamespace("server");
        for (int k = 0; k < n; ++k) {
            const std::string index = std::to_string(k);
            const std::string net = "10.200." + std::to_string(k + 1) + ".";
            auto &c = lab.addNamespace(std::string("unit").append(index));
            lab.addLink(*server, std::string("c").append(index), {net + "1/24"}, c, "u0",
                        {net + "100/24"});
            clients.push_back(&c);
        }
        dir = lab.directory() + "/srv";
        mkdir(dir.c_str(), 0755);
        chmod(lab.directory().c_str(), 0755);
        file = dir + "/fw.bin";
    }

    std::vector<lab::Process> startClients(int n) {
        std::vector<lab::Process> out;
        for (int k = 0; k < n; ++k) {
            const std::string host = "10.200." + std::to_string(k + 1) + ".1";
            out.push_back(lab.spawn(*clients[static_cast<std::size_t>(k)],
                                    {tool("tftp"), "-m", "binary", host, "-c", "get", "fw.bin",
                                     lab.directory() + "/out" + std::to_string(k)},
                                    lab::SpawnOptions{300s, {}, false}));
        }
        return out;
    }

    // True when every client ended with 0 and holds the whole file.
    bool check(std::vector<lab::Process> &procs, std::size_t bytes) {
        bool ok = true;
        for (std::size_t k = 0; k < procs.size(); ++k) {
            const std::string out = lab.directory() + "/out" + std::to_string(k);
            struct stat st {};
            if (procs[k].wait(30s).value_or(-1) != 0 || stat(out.c_str(), &st) != 0 ||
                static_cast<std::size_t>(st.st_size) != bytes) {
                std::cerr << "client " << k << " failed: " << procs[k].stdoutText()
                          << procs[k].stderrText() << '\n';
                ok = false;
            }
            unlink(out.c_str());
        }
        return ok;
    }
};

struct Run {
    double seconds = -1;
    double cpu = -1;
};

class Counter : public netprep::tftp::Server::Listener {
public:
    void log(std::string_view) override {}
    void status(std::string_view, std::string_view, std::string_view) override {}
    void transferFailed(const netprep::tftp::Server::TransferReport &) override { ++ended; }
    void transferCompleted(const netprep::tftp::Server::TransferReport &) override { ++ended; }
    int ended = 0;
};

Run serveOurs(Bench &b, int n, unsigned workers, std::size_t bytes) {
    Run r;
    lab::InNamespace in(*b.server);
    Counter counter;
    netprep::Loop loop;
    netprep::tftp::Server server(
        counter, loop.window(), b.file,
        {.maxTransfers = 64, .stopAfterCompletion = false, .workers = workers});
    loop.add(server);
    if (!server.start()) {
        return r;
    }
    const double cpu0 = selfCpu();
    const auto t0 = Clock::now();
    auto procs = b.startClients(n);
    Clock::time_point done{};
    loop.every(5ms, [&] {
        if (counter.ended >= n || Clock::now() - t0 > 300s) {
            done = Clock::now();
            loop.quit();
        }
    });
    loop.run();
    const double cpu1 = selfCpu();
    server.stop();
    if (b.check(procs, bytes) && counter.ended >= n) {
        r.seconds = std::chrono::duration<double>(done - t0).count();
        r.cpu = cpu1 - cpu0;
    }
    return r;
}

// tftpd-hpa forks a child per transfer and lets the system reap it: the children's CPU time is
// sampled from /proc every 2 ms while they run, with the parent's own.
Run serveTheirs(Bench &b, int n, std::size_t bytes) {
    Run r;
    auto tftpd = b.lab.spawn(*b.server,
                             {tool("in.tftpd"), "--foreground", "--listen", "--address",
                              "0.0.0.0:69", "--user", "tftp", "--secure", b.dir},
                             lab::SpawnOptions{300s, {}, false});
    std::this_thread::sleep_for(200ms);
    lab::ProcessTreeCpu cpu(tftpd.pid());
    const auto t0 = Clock::now();
    auto procs = b.startClients(n);
    for (auto &p : procs) p.wait(300s);
    const auto t1 = Clock::now();
    std::this_thread::sleep_for(50ms);
    const double cpuSeconds = cpu.stop();
    tftpd.stop();
    if (b.check(procs, bytes)) {
        r.seconds = std::chrono::duration<double>(t1 - t0).count();
        r.cpu = cpuSeconds - cpu.parentAtStart();
    }
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    int units = 32;
    std::size_t mib = 4;
    int rounds = 3;
    std::string only = "0,4,8,16,32,hpa";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--servers") == 0)
            only = argv[i + 1];
        if (std::strcmp(argv[i], "--units") == 0)
            units = std::max(1, std::stoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--size") == 0)
            mib = std::stoul(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::stoi(argv[i + 1]));
    }
    if (const std::string why = lab::unavailableReason(); !why.empty()) {
        std::cout << "tftp_parallel_bench: skipped: " << why << '\n';
        return 0;
    }
    if (tool("tftp").empty() || tool("in.tftpd").empty()) {
        std::cout << "tftp_parallel_bench: skipped: needs tftp-hpa and tftpd-hpa (apt-get install "
                     "tftp-hpa tftpd-hpa; stop its service: the benchmark runs its own in the "
                     "lab)\n";
        return 0;
    }
    static int qtArgc = 1;
    static char name[] = "tftp_parallel_bench";
    static char *qtArgv[] = {name, nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    Bench bench(units);
    const std::size_t bytes = mib << 20;

    struct Server {
        std::string name;
        int workers;  // -1: tftpd-hpa
    };
    std::vector<Server> servers;
    for (std::size_t at = 0; at <= only.size();) {
        const std::size_t comma = std::min(only.find(',', at), only.size());
        const std::string item = only.substr(at, comma - at);
        if (item == "hpa") {
            servers.push_back({"tftpd-hpa", -1});
        } else if (!item.empty()) {
            servers.push_back({"tftp::Server, workers " + item, std::stoi(item)});
        }
        at = comma + 1;
    }
    auto serve = [&](const Server &s, int n, std::size_t size) {
        return s.workers < 0 ? serveTheirs(bench, n, size)
                             : serveOurs(bench, n, static_cast<unsigned>(s.workers), size);
    };
    std::printf(
        "%d units at once (and one alone), %zu MiB each, tftp-hpa clients, %d rounds, "
        "medians; %u cores\n",
        units, mib, rounds, std::thread::hardware_concurrency());
    std::printf("%-26s %10s %10s %10s %12s %14s\n", "server", "one s", "all s", "ratio", "all MB/s",
                "ms CPU per MB");
    for (const Server &s : servers) {
        // Start-up, the clients' start and shut-down: a 1-byte file to as many clients.
        writeFile(bench.file, 1);
        std::vector<double> base;
        for (int i = 0; i < rounds; ++i) base.push_back(serve(s, units, 1).cpu);
        writeFile(bench.file, bytes);
        std::vector<double> one, all, cpu;
        for (int i = 0; i < rounds; ++i) {
            const Run a = serve(s, 1, bytes);
            const Run b = serve(s, units, bytes);
            if (a.seconds > 0 && b.seconds > 0) {
                one.push_back(a.seconds);
                all.push_back(b.seconds);
                cpu.push_back(b.cpu);
            }
        }
        if (one.empty()) {
            std::printf("%-26s failed\n", s.name.c_str());
            continue;
        }
        const double mb = static_cast<double>(bytes) * units / 1e6;
        const double t1 = median(one), tn = median(all);
        std::printf("%-26s %10.3f %10.3f %10.2f %12.2f %14.2f\n", s.name.c_str(), t1, tn, tn / t1,
                    mb / tn, (median(cpu) - median(base)) / mb * 1e3);
    }
    return 0;
}
