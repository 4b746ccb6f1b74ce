// Many units at once: N unit namespaces on one bridge, each with a unitsim unit that fetches a
// firmware file in lock-step TFTP (512-byte blocks, no options) and checks its SHA-256, against
// two servers in the hub namespace:
//
//   ours     netprep-cli serve --plan UNITS --firmware FILE: each unit runs unitsim's BOOTP client
//            (request, reply, second request) and then the fetch from the reply's server; the
//            server's --json account must list every unit as "firmware sent";
//   tftpd    tftpd-hpa (Debian's in.tftpd, in foreground mode, started here): each unit fetches
//            the same file at once with unitsim --tftp-from, without BOOTP.
//
// Each round serves one unit alone (a plan of 1 unit, one unitsim) and then all N at once. The
// units wait behind a lock and start together when it is released; a run's time is from that
// moment to the end of the last unit's fetch (its "firmware" event), and, for ours, to the
// server's exit as well. The server's CPU time: for ours its user and system time (all threads)
// from its wait status; for tftpd-hpa that of its own process and of the child it forks per
// transfer, sampled from /proc/PID/schedstat every 2 ms (the system reaps the children, so no
// wait status carries it; the last 2 ms of a child may be missed, which only favours tftpd-hpa).
// CPU per MB is that time less the median of runs that serve a 1-byte file to as many units
// (start-up, BOOTP and shut-down), per MB that the units received whole. Needs root; skips
// otherwise (exit 77).
//
//   plan_bench [--units N] [--size MIB] [--rounds R] [--server both|ours|tftpd]
//              [--workers N]            (netprep-cli serve --tftp-workers N)
//              [--serve-args "ARGS"]    (more arguments for netprep-cli serve)
//              [--netprep-cli PATH]     (another build's netprep-cli)
//              [--verbose]              (each unit's fetch: request and end)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lab/lab.h"
#include "lab/process_cpu.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kHost = "10.200.1.1";

// netprep-cli of this build, or the one --netprep-cli names (e.g. another branch's build).
// --verbose: each unit's fetch, from its request to its end.
bool g_verbose = false;

#ifdef NETPREP_CLI_PATH
std::string g_netprepCli = NETPREP_CLI_PATH;
#else
std::string g_netprepCli;
#endif

std::string tool(const char *name) {
    return lab::findProgram(name);
}

std::string unitMac(int k) {
    return lab::bridgeUnitMac(k);
}

std::string unitIp(int k) {
    return lab::bridgeUnitAddress(k);
}

long long nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// CPU seconds of this process's waited-for children so far.
double childCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// True once the process has a UDP socket bound to port in its namespace (/proc/PID/net/udp
// lists the sockets of the process's network namespace).
bool boundUdp(pid_t pid, unsigned port) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/udp");
    char want[16];
    std::snprintf(want, sizeof want, ":%04X ", port);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if ((local + " ").find(want) != std::string::npos)
            return true;
    }
    return false;
}

bool waitBound(lab::Process &p, unsigned port, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        if (boundUdp(p.pid(), port))
            return true;
        if (p.wait(0ms))
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// The process runs the named program and sleeps (blocked on the lock).
bool waitingAs(pid_t pid, const std::string &comm) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size())
        return false;
    return text.substr(open + 1, close - open - 1) == comm && text[close + 2] == 'S';
}

std::string sha256File(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 16);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
        EVP_DigestUpdate(md, buf.data(), static_cast<std::size_t>(in.gcount()));
    unsigned char d[32];
    unsigned n = 0;
    EVP_DigestFinal_ex(md, d, &n);
    EVP_MD_CTX_free(md);
    std::string hex;
    for (unsigned i = 0; i < n; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", d[i]);
        hex += two;
    }
    return hex;
}

void writeFirmware(const std::string &file, std::size_t bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 3);
    for (std::size_t left = bytes; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out.close();
    chmod(file.c_str(), 0644);
}

lab::SpawnOptions within(std::chrono::milliseconds lifetime) {
    lab::SpawnOptions o;
    o.lifetime = lifetime;
    return o;
}

struct Net {
    lab::Lab lab;
    lab::Namespace *hub = nullptr;
    std::vector<lab::Namespace *> units;
    std::string dir;  // served files (readable by tftpd-hpa's user)
};

// One run: n units against one server.
struct Run {
    bool ok = false;
    double unitsSeconds = -1;      // lock released to the last unit's fetch ended
    double serverSeconds = -1;     // lock released to the server's exit (ours only)
    double cpu = -1;               // the server's CPU seconds
    double mb = 0;                 // MB the units received whole
    long long releaseUs = 0;       // the units' start, microseconds since the Unix epoch
    std::vector<double> unitEnds;  // each unit's end, seconds after the release
};

// Starts unitsim in units 0..n-1 behind a lock (each waits in flock -s), releases them together
// and collects their firmware events. extra(k): unitsim's arguments after --mac and -i.
template <typename Extra>
Run runUnits(Net &net, int n, Extra extra, std::chrono::seconds limit) {
    Run r;
    const std::string lockPath = net.lab.directory() + "/start.lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        std::fprintf(stderr, "plan_bench: cannot lock %s\n", lockPath.c_str());
        return r;
    }
    std::vector<lab::Process> units;
    for (int k = 0; k < n; ++k) {
        std::vector<std::string> argv{tool("flock"), "-s", lockPath, UNITSIM_PATH, "--mac",
                                      unitMac(k),    "-i", "u0",     "--for",      "120000"};
        for (const auto &a : extra(k)) argv.push_back(a);
        units.push_back(
            net.lab.spawn(*net.units[static_cast<std::size_t>(k)], argv, within(limit)));
    }
    // Every flock blocked on the lock, then all go at once.
    const auto until = Clock::now() + 10s;
    for (auto &u : units) {
        while (!waitingAs(u.pid(), "flock") && Clock::now() < until)
            std::this_thread::sleep_for(1ms);
    }
    const long long t0 = nowUs();
    flock(lock, LOCK_UN);
    close(lock);
    r.ok = true;
    long long lastEnd = 0;
    for (int k = 0; k < n; ++k) {
        auto &u = units[static_cast<std::size_t>(k)];
        const auto status = u.wait(std::chrono::milliseconds(limit));
        const std::string out = u.stdoutText();
        std::optional<nlohmann::json> fw;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.value("event", "") == "firmware")
                fw = j;
        }
        if (!fw || !fw->value("complete", false) || !fw->value("digestOk", false) ||
            status.value_or(-1) != 0) {
            std::fprintf(stderr, "plan_bench: unit %d (%s) failed (exit %d): %s%s\n", k,
                         unitMac(k).c_str(), status.value_or(-1), out.c_str(),
                         u.stderrText().c_str());
            r.ok = false;
            continue;
        }
        const long long end = fw->value("endUs", 0LL);
        if (g_verbose) {
            std::printf("    unit %2d: fetch %7.3f s to %7.3f s after the release\n", k,
                        static_cast<double>(fw->value("startUs", 0LL) - t0) / 1e6,
                        static_cast<double>(end - t0) / 1e6);
        }
        lastEnd = std::max(lastEnd, end);
        r.unitEnds.push_back(static_cast<double>(end - t0) / 1e6);
        r.mb += static_cast<double>(fw->value("bytes", 0ULL)) / 1e6;
    }
    r.unitsSeconds = static_cast<double>(lastEnd - t0) / 1e6;
    r.releaseUs = t0;
    return r;
}

Run serveTftpd(Net &net, int n, const std::string &sha) {
    Run r;
    auto tftpd = net.lab.spawn(*net.hub,
                               {tool("in.tftpd"), "--foreground", "--listen", "--address",
                                kHost + ":69", "--user", "tftp", "--secure", net.dir},
                               within(300s));
    if (!waitBound(tftpd, 69, 5s)) {
        std::fprintf(stderr, "plan_bench: tftpd-hpa did not start: %s\n",
                     tftpd.stderrText().c_str());
        return r;
    }
    lab::ProcessTreeCpu cpu(tftpd.pid());
    r = runUnits(
        net, n,
        [&](int) {
            return std::vector<std::string>{"--tftp-from",     kHost, "--tftp-file", "fw.bin",
                                            "--expect-sha256", sha};
        },
        120s);
    std::this_thread::sleep_for(50ms);
    const double cpuSeconds = cpu.stop();
    tftpd.stop();
    r.cpu = cpuSeconds;
    return r;
}

Run serveOurs(Net &net, int n, const std::string &sha, const std::vector<std::string> &serveArgs) {
    Run r;
    std::string plan = "mac,ip,mask,gateway\n";
    for (int k = 0; k < n; ++k) plan += unitMac(k) + "," + unitIp(k) + ",255.255.255.0,\n";
    const std::string planPath = net.lab.writeFile("plan.csv", plan);
    std::vector<std::string> argv{
        g_netprepCli,     "serve", "--plan",    planPath, "--firmware", net.dir + "/fw.bin",
        "--host-address", kHost,   "--timeout", "120",    "--json"};
    argv.insert(argv.end(), serveArgs.begin(), serveArgs.end());
    auto server = net.lab.spawn(*net.hub, argv, within(300s));
    if (!waitBound(server, 67, 10s)) {
        std::fprintf(stderr, "plan_bench: netprep-cli serve did not start: %s%s\n",
                     server.stdoutText().c_str(), server.stderrText().c_str());
        return r;
    }
    waitBound(server, 69, 1s);  // if it listens for TFTP from the start
    r = runUnits(
        net, n,
        [&](int) {
            return std::vector<std::string>{"--expect-sha256", sha, "--interval-ms", "100"};
        },
        120s);
    // Children count in RUSAGE_CHILDREN once waited for: the units were waited for before, so
    // the delta around this wait is the server's whole CPU time.
    const double cpu0 = childCpu();
    const auto status = server.wait(130s);
    r.serverSeconds = static_cast<double>(nowUs() - r.releaseUs) / 1e6;
    r.cpu = childCpu() - cpu0;
    if (status.value_or(-1) != 0) {
        std::fprintf(stderr, "plan_bench: netprep-cli serve exit %d: %s%s\n", status.value_or(-1),
                     server.stdoutText().c_str(), server.stderrText().c_str());
        r.ok = false;
    }
    // The server's account must match the units': every planned unit "firmware sent", none
    // unplanned.
    const auto doc = nlohmann::json::parse(server.stdoutText(), nullptr, false);
    int sent = 0;
    if (doc.is_object() && doc.contains("units") && doc["units"].is_array()) {
        for (const auto &u : doc["units"]) {
            sent += u.is_object() && u.value("outcome", "") == "firmware sent" ? 1 : 0;
        }
    }
    const bool unplanned =
        doc.is_object() && doc.contains("unplanned") && !doc["unplanned"].empty();
    if (sent != n || unplanned) {
        std::fprintf(stderr,
                     "plan_bench: netprep-cli serve reports %d of %d units with firmware sent%s: "
                     "%s\n",
                     sent, n, unplanned ? " and unplanned MACs" : "", server.stdoutText().c_str());
        r.ok = false;
    }
    return r;
}

struct Series {
    std::vector<double> alone, all, allServer, aloneServer, cpuPerMb, ratio, unitMedian;
};

void printRange(const char *what, const std::vector<double> &v, double scale, const char *unit) {
    if (v.empty()) {
        std::printf("  %-48s (no run succeeded)\n", what);
        return;
    }
    std::printf("  %-48s median %8.3f %s  (%.3f-%.3f)\n", what, median(v) * scale, unit,
                *std::min_element(v.begin(), v.end()) * scale,
                *std::max_element(v.begin(), v.end()) * scale);
}

}  // namespace

int main(int argc, char **argv) {
    int count = 32, rounds = 5;
    std::size_t mib = 4;
    std::string which = "both";
    std::vector<std::string> serveArgs;
    for (int i = 1; i < argc; i += 2) {
        const std::string o = argv[i];
        if (o == "--verbose") {
            g_verbose = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "plan_bench: %s needs a value\n", o.c_str());
            return 2;
        }
        const std::string v = argv[i + 1];
        if (o == "--units") {
            count = std::clamp(std::stoi(v), 1, 150);
        } else if (o == "--size") {
            mib = std::stoul(v);
        } else if (o == "--rounds") {
            rounds = std::max(1, std::stoi(v));
        } else if (o == "--server") {
            which = v;
        } else if (o == "--workers") {
            serveArgs.insert(serveArgs.end(), {"--tftp-workers", v});
        } else if (o == "--netprep-cli") {
            g_netprepCli = v;
        } else if (o == "--serve-args") {
            std::istringstream words(v);
            for (std::string w; words >> w;) serveArgs.push_back(w);
        } else {
            std::fprintf(stderr, "plan_bench: unknown option %s\n", o.c_str());
            return 2;
        }
    }
    if (const std::string why = lab::unavailableReason(); !why.empty()) {
        std::printf("plan_bench: skipped: %s\n", why.c_str());
        return 77;
    }
    bool ours = which != "tftpd";
    bool theirs = which != "ours";
    if (theirs && tool("in.tftpd").empty()) {
        std::printf(
            "plan_bench: tftpd-hpa is missing (apt-get install tftpd-hpa; keep its service "
            "stopped: the benchmark runs its own in the lab); only ours is measured\n");
        theirs = false;
    }
    if (tool("flock").empty()) {
        std::printf("plan_bench: skipped: flock (util-linux) is missing\n");
        return 77;
    }

    Net net;
    net.hub = &net.lab.addNamespace("hub");
    net.lab.addBridge(*net.hub, {kHost + "/24"});
    for (int k = 0; k < count; ++k) {
        net.units.push_back(&net.lab.addBridgeMember(*net.hub, "unit" + std::to_string(k), "u0",
                                                     {unitIp(k) + "/24"}, unitMac(k)));
    }
    net.dir = net.lab.directory() + "/srv";
    mkdir(net.dir.c_str(), 0755);
    chmod(net.lab.directory().c_str(), 0755);
    const std::string fw = net.dir + "/fw.bin";

    if (ours && g_netprepCli.empty()) {
        std::printf("plan_bench: built without netprep-cli; only tftpd-hpa is measured\n");
        ours = false;
    }
    if (ours) {
        const auto help =
            net.lab.run(*net.hub, {g_netprepCli, "serve", "--help"}, std::chrono::seconds(20));
        if (help.exitCode != 0 || (help.out + help.err).find("--plan") == std::string::npos) {
            std::printf(
                "plan_bench: this netprep-cli has no \"serve --plan\"; only tftpd-hpa is "
                "measured\n");
            ours = false;
        }
    }
    const auto serveOursIf = [&](int n, const std::string &sha) {
        return serveOurs(net, n, sha, serveArgs);
    };
    if (!ours && !theirs) {
        std::printf("plan_bench: nothing to measure\n");
        return 1;
    }

    // Start-up, BOOTP and shut-down: the CPU of runs that serve a 1-byte file, 3 each.
    writeFirmware(fw, 1);
    std::string sha = sha256File(fw);
    std::map<std::string, double> base;
    for (const int n : {1, count}) {
        std::vector<double> o, t;
        for (int i = 0; i < 3; ++i) {
            if (ours) {
                const Run r = serveOursIf(n, sha);
                if (r.ok)
                    o.push_back(r.cpu);
            }
            if (theirs) {
                const Run r = serveTftpd(net, n, sha);
                if (r.ok)
                    t.push_back(r.cpu);
            }
        }
        base["ours" + std::to_string(n)] = std::max(0.0, median(o));
        base["tftpd" + std::to_string(n)] = std::max(0.0, median(t));
    }

    writeFirmware(fw, mib << 20);
    sha = sha256File(fw);
    Series so, st;
    auto add = [&](Series &s, const Run &alone, const Run &all, double baseAll) {
        if (!alone.ok || !all.ok)
            return;
        s.alone.push_back(alone.unitsSeconds);
        s.all.push_back(all.unitsSeconds);
        s.aloneServer.push_back(alone.serverSeconds);
        s.allServer.push_back(all.serverSeconds);
        s.ratio.push_back(all.unitsSeconds / alone.unitsSeconds);
        s.unitMedian.push_back(median(all.unitEnds));
        s.cpuPerMb.push_back((all.cpu - baseAll) / all.mb);
    };
    for (int round = 0; round < rounds; ++round) {
        if (ours) {
            const Run alone = serveOursIf(1, sha);
            const Run all = serveOursIf(count, sha);
            add(so, alone, all, base["ours" + std::to_string(count)]);
        }
        if (theirs) {
            const Run alone = serveTftpd(net, 1, sha);
            const Run all = serveTftpd(net, count, sha);
            add(st, alone, all, base["tftpd" + std::to_string(count)]);
        }
    }

    std::printf(
        "%d units on one bridge, %zu MiB firmware, lock-step 512-byte blocks, %d rounds "
        "(medians, ranges)\n",
        count, mib, rounds);
    const std::string allText = "all " + std::to_string(count) + " at once";
    if (ours) {
        std::printf("netprep-cli serve --plan%s%s (units: BOOTP, then the fetch)\n",
                    serveArgs.empty() ? "" : " ",
                    [&] {
                        std::string s;
                        for (const auto &a : serveArgs) s += (s.empty() ? "" : " ") + a;
                        return s;
                    }()
                        .c_str());
        printRange("one unit alone: release to the unit's fetch end", so.alone, 1, "s");
        printRange("one unit alone: release to the server's exit", so.aloneServer, 1, "s");
        printRange((allText + ": release to the last fetch end").c_str(), so.all, 1, "s");
        printRange((allText + ": the median unit's fetch end").c_str(), so.unitMedian, 1, "s");
        printRange((allText + ": release to the server's exit").c_str(), so.allServer, 1, "s");
        printRange("ratio all / alone (fetch ends; goal: at most 1.5)", so.ratio, 1, "");
        printRange("server CPU per MB, all at once", so.cpuPerMb, 1e3, "ms");
        std::printf("  start-up/BOOTP/shut-down CPU taken off: %.1f ms (1 unit), %.1f ms (%d)\n",
                    base["ours1"] * 1e3, base["ours" + std::to_string(count)] * 1e3, count);
    }
    if (theirs) {
        std::printf("tftpd-hpa (units: unitsim --tftp-from, no BOOTP)\n");
        printRange("one unit alone: release to the unit's fetch end", st.alone, 1, "s");
        printRange((allText + ": release to the last fetch end").c_str(), st.all, 1, "s");
        printRange((allText + ": the median unit's fetch end").c_str(), st.unitMedian, 1, "s");
        printRange("ratio all / alone (fetch ends)", st.ratio, 1, "");
        printRange("server CPU per MB, all at once", st.cpuPerMb, 1e3, "ms");
        std::printf("  start-up/shut-down CPU taken off: %.1f ms (1 unit), %.1f ms (%d)\n",
                    base["tftpd1"] * 1e3, base["tftpd" + std::to_string(count)] * 1e3, count);
    }
    if (ours && theirs && !so.cpuPerMb.empty() && !st.cpuPerMb.empty()) {
        std::printf("CPU per MB, ours / tftpd-hpa: %.2f (goal: at most 1)\n",
                    median(so.cpuPerMb) / median(st.cpuPerMb));
    }
    const bool complete = (!ours || so.all.size() == static_cast<std::size_t>(rounds)) &&
                          (!theirs || st.all.size() == static_cast<std::size_t>(rounds));
    if (!complete)
        std::printf("some runs failed (see above); their figures are left out\n");
    return complete ? 0 : 1;
}
