// Reply-burst benchmark of the discovery engine: devsim --count N answers one discovery with N
// replies at once, in a lab namespace; the asynchronous discovery must deliver all N records
// and the synchronous one N distinct ones. Prints the time from the first to the last record,
// the receive thread's CPU time per reply, and the round trip of a single-device query.
//
//   burst_bench [--count N] [--rounds R]      (needs root for the lab; release build)
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client.h"
#include "dd/dd.h"
#include "lab/lab.h"

namespace {

using Clock = std::chrono::steady_clock;

double nowMs() {
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

double cpuMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Per-pass report of the asynchronous discovery: when the first record was there and when
// the count last grew. Runs on the receive thread, once per pass, and costs next to nothing.
struct Progress {
    std::atomic<int> count{0};
    std::atomic<double> firstMs{0};
    std::atomic<double> lastMs{0};
};

void onPass(DdClient *client, void *user) {
    auto *p = static_cast<Progress *>(user);
    const int n = ddGetDeviceCount(client);
    const double t = nowMs();
    if (p->firstMs.load() == 0 && n > 0) {
        p->firstMs = t;
    }
    if (n > p->count.load()) {
        p->count = n;
        p->lastMs = t;
    }
}

struct Drained {
    std::size_t total = 0;
    std::size_t distinct = 0;
};

Drained drain(DdClient *client) {
    Drained d;
    std::set<std::string> macs;
    std::vector<DdDeviceRecord> batch(1024);
    for (;;) {
        const int n = ddGetDevices(client, batch.data(), static_cast<std::uint32_t>(batch.size()));
        if (n <= 0) {
            break;
        }
        for (int i = 0; i < n; ++i) {
            macs.emplace(reinterpret_cast<const char *>(batch[i].macAddress), 6);
        }
        d.total += static_cast<std::size_t>(n);
    }
    d.distinct = macs.size();
    return d;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    int count = 10000;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--count") == 0) {
            count = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::atoi(argv[i + 1]);
        }
    }
    if (const std::string why = lab::unavailableReason(); !why.empty()) {
        std::printf("burst_bench: skipped: %s\n", why.c_str());
        return 0;
    }
    bool allGood = true;
    try {
        lab::Lab lab(lab::Topology::OneAddress);
        lab::Devsim sim = lab.startDevsim({"--count", std::to_string(count), "--for", "600000"});
        lab::InNamespace inside(lab.client());
        lab::requireLabNamespace();

        std::printf("burst: %d devices answer one discovery (devsim --count %d, lab namespace)\n",
                    count, count);
        std::printf("%-6s %-5s %10s %10s %14s %16s\n", "mode", "round", "records", "distinct",
                    "first->last", "CPU per reply");
        std::vector<double> asyncSpan, asyncCpu, syncCpu;
        for (int r = 0; r < rounds; ++r) {
            DdClient *client = ddOpen(DD_SIGNATURE_CRVN);
            Progress progress;
            if (ddDiscoverWithCallback(client, onPass, &progress) != 0) {
                std::printf("burst: the discovery did not start\n");
                return 1;
            }
            const double deadline = nowMs() + 20000;
            while (progress.count.load() < count && nowMs() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more comes
            clockid_t cid{};
            pthread_getcpuclockid(dd::lookupClient(client)->receiveThread.native_handle(), &cid);
            const double cpu = cpuMs(cid);
            ddCancel(client);
            const Drained d = drain(client);
            ddClose(client);
            const double span = progress.lastMs - progress.firstMs;
            const double perReply =
                cpu * 1000.0 / static_cast<double>(std::max<std::size_t>(1, d.total));
            std::printf("%-6s %-5d %10zu %10zu %11.1f ms %13.2f us\n", "async", r + 1, d.total,
                        d.distinct, span, perReply);
            allGood = allGood && d.total == static_cast<std::size_t>(count) &&
                      d.distinct == static_cast<std::size_t>(count);
            asyncSpan.push_back(span);
            asyncCpu.push_back(perReply);
        }
        for (int r = 0; r < rounds; ++r) {
            DdClient *client = ddOpen(DD_SIGNATURE_CRVN);
            // The caller's thread only waits; the process's CPU time beyond it is the
            // receive thread's (devsim is another process).
            const double procBefore = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
            const double selfBefore = cpuMs(CLOCK_THREAD_CPUTIME_ID);
            const double begin = nowMs();
            const int found = ddDiscoverTimed(client, 1000, 30000);
            const double took = nowMs() - begin;
            const double cpu = (cpuMs(CLOCK_PROCESS_CPUTIME_ID) - procBefore) -
                               (cpuMs(CLOCK_THREAD_CPUTIME_ID) - selfBefore);
            const Drained d = drain(client);
            ddClose(client);
            const double perReply =
                cpu * 1000.0 / static_cast<double>(std::max<std::size_t>(1, d.total));
            std::printf("%-6s %-5d %10d %10zu %8.1f ms(*) %13.2f us\n", "sync", r + 1, found,
                        d.distinct, took - 1000.0, perReply);
            allGood = allGood && found == count && d.distinct == static_cast<std::size_t>(count);
            syncCpu.push_back(perReply);
        }
        std::printf("(*) sync: call time minus the 1000 ms quiet period\n");
        std::printf(
            "median: async first->last %.1f ms, CPU per reply async %.2f us, sync %.2f "
            "us\n",
            median(asyncSpan), median(asyncCpu), median(syncCpu));

        // Round trip of a query to a device that answers at once, on the real 200 ms polls.
        DdClient *client = ddOpen(DD_SIGNATURE_CRVN);
        const std::uint8_t mac[6] = {0x02, 0x43, 0x56, 0x00, 0x00, 0x01};
        std::vector<double> trips;
        for (int i = 0; i < 50; ++i) {
            DdDeviceRecord record{};
            const double begin = nowMs();
            if (ddQueryDevice(client, mac, &record) == 0) {
                trips.push_back(nowMs() - begin);
            }
        }
        ddClose(client);
        std::printf("query: %zu of 50 answered, median round trip %.2f ms, slowest %.2f ms\n",
                    trips.size(), median(trips),
                    trips.empty() ? 0 : *std::max_element(trips.begin(), trips.end()));
        allGood = allGood && trips.size() == 50;
    } catch (const std::exception &e) {
        std::printf("burst_bench: %s\n", e.what());
        return 1;
    }
    std::printf("%s\n", allGood ? "burst: no record lost" : "burst: RECORDS LOST");
    return allGood ? 0 : 1;
}
