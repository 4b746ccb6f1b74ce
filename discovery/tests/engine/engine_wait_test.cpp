// ddWaitForDevice against the device simulator: a device that answers later than the pace is
// seen at its first reply, through the one socket that stays open for the whole wait; queries
// keep to the pace; the limit, replies of other devices, and the requests that are refused.
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_lab.h"

namespace engine_test {
namespace {

constexpr std::uint8_t kLate[6] = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x05};
constexpr std::uint8_t kSilent[6] = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x06};
constexpr std::uint8_t kImpostor[6] = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x07};
constexpr std::uint8_t kEvery[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Later than several pace intervals: each reply arrives after the next queries went out.
constexpr int kLateMs = 1500;
constexpr std::uint32_t kPaceMs = 250;

std::string waitDevices() {
    Json late = device("00:20:4a:00:00:05", "late");
    late["delayMs"] = kLateMs;
    Json silent = device("00:20:4a:00:00:06", "silent");
    silent["silent"] = true;
    // Answers every query with another device's MAC: not the device waited for.
    Json impostor = device("00:20:4a:00:00:07", "impostor");
    impostor["replyMac"] = "00:20:4a:00:00:08";
    return devices({late, silent, impostor});
}

using EngineWait = EngineLab;

// The simulator's device queries for mac, in arrival order.
std::vector<Json> queriesFor(const std::vector<Json> &log, const std::uint8_t *mac) {
    std::vector<Json> out;
    for (const Json &line : log) {
        if (line.value("type", 0) == 1 && line.value("mac", "") == macText(mac)) {
            out.push_back(line);
        }
    }
    return out;
}

// The gaps between queries keep to the pace (a poll may end a few ms early or late, a send a
// little later under load, never twice in one interval).
void expectPaced(const std::vector<Json> &queries) {
    for (std::size_t i = 1; i < queries.size(); ++i) {
        const long long gap =
            queries[i]["ms"].get<long long>() - queries[i - 1]["ms"].get<long long>();
        EXPECT_GE(gap, static_cast<long long>(kPaceMs) - 30) << "query " << i;
    }
}

TEST_F(EngineWait, ALateDevicesFirstReplyEndsTheWaitThroughOneSocket) {
    start(lab::Topology::OneAddress, waitDevices());
    DdDeviceRecord r{};
    const auto begin = Clock::now();
    ASSERT_EQ(ddWaitForDevice(m_client, kLate, kPaceMs, 10000, &r), 0);
    const double tookMs = msBetween(begin, Clock::now());
    std::printf("late device: answered after %.0f ms\n", tookMs);
    EXPECT_EQ(macText(r.macAddress), "00:20:4a:00:00:05");
    EXPECT_EQ(std::string(r.name), "late");
    EXPECT_EQ(r.localAddress, ip("10.200.1.1"));
    EXPECT_EQ(ddGetLastError(m_client), 0);
    EXPECT_EQ(statusText(), "Operation Successful");
    // The first query's reply, 1.5 s after it; each query cut short at the pace would never
    // have seen any.
    EXPECT_GE(tookMs, kLateMs - 100);
    EXPECT_LT(tookMs, kLateMs + 1000);
    const std::vector<Json> queries = queriesFor(requests(), kLate);
    EXPECT_GE(queries.size(), 5u) << "sent again at the pace while the reply was on its way";
    EXPECT_LE(queries.size(), 8u);
    std::set<std::pair<std::string, int>> sources;
    for (const Json &q : queries) {
        sources.emplace(q.value("from", ""), q.value("fromPort", 0));
    }
    EXPECT_EQ(sources.size(), 1u) << "every query from the one socket that got the reply";
    expectPaced(queries);
}

TEST_F(EngineWait, WithoutAReplyFromThatMacItEndsAtTheLimit) {
    start(lab::Topology::OneAddress, waitDevices());
    struct Case {
        const char *what;
        const std::uint8_t *mac;
    } cases[] = {
        {"silent", kSilent},
        {"replies name another MAC", kImpostor},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DdDeviceRecord r{};
        r.size = 7;
        const auto begin = Clock::now();
        EXPECT_EQ(ddWaitForDevice(m_client, c.mac, kPaceMs, 1000, &r), -1);
        const double tookMs = msBetween(begin, Clock::now());
        EXPECT_GE(tookMs, 1000);
        EXPECT_LT(tookMs, 1600);
        EXPECT_EQ(r.size, 7u) << "the record is written only on success";
        EXPECT_EQ(ddGetLastError(m_client), 0);
        EXPECT_EQ(statusText(), "Operation Successful");
        const std::vector<Json> queries = queriesFor(requests(), c.mac);
        EXPECT_GE(queries.size(), 3u);
        EXPECT_LE(queries.size(), 5u) << "one query per 250 ms in 1 s";
        expectPaced(queries);
    }
}

TEST_F(EngineWait, RefusedRequestsSendNothing) {
    start(lab::Topology::OneAddress, waitDevices());
    DdDeviceRecord r{};
    struct Case {
        const char *what;
        const std::uint8_t *mac;
        std::uint32_t paceMs, limitMs;
        DdDeviceRecord *record;
    } cases[] = {
        {"pace 0", kLate, 0, 1000, &r},
        {"limit 0", kLate, kPaceMs, 0, &r},
        {"null MAC", nullptr, kPaceMs, 1000, &r},
        {"null record", kLate, kPaceMs, 1000, nullptr},
        {"every device", kEvery, kPaceMs, 1000, &r},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto begin = Clock::now();
        EXPECT_EQ(ddWaitForDevice(m_client, c.mac, c.paceMs, c.limitMs, c.record), -1);
        EXPECT_LT(msBetween(begin, Clock::now()), 100) << "refused at once";
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_devsim->requestCount(), 0u) << "nothing may have been sent";
}

// An asynchronous search asked to query again keeps its sockets: the late device's replies to
// the first queries arrive while later ones go out, all from the one socket per address.
TEST_F(EngineWait, ASearchQueriedAgainKeepsItsSocketsForLateReplies) {
    start(lab::Topology::OneAddress, waitDevices());
    EXPECT_EQ(ddDiscoverAgain(m_client), -1) << "no search runs";
    struct Seen {
        std::mutex mutex;
        std::set<std::string> macs;
    } seen;
    const auto collect = [](DdClient *c, void *user) {
        auto *s = static_cast<Seen *>(user);
        DdDeviceRecord r[8];
        const int n = ddGetDevices(c, r, 8);
        std::lock_guard lock(s->mutex);
        for (int i = 0; i < n; ++i) {
            s->macs.insert(macText(r[i].macAddress));
        }
    };
    ASSERT_EQ(ddDiscoverWithCallback(m_client, collect, &seen), 0);
    const auto begin = Clock::now();
    bool late = false;
    while (!late && Clock::now() - begin < 5s) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPaceMs));
        EXPECT_EQ(ddDiscoverAgain(m_client), 0);
        std::lock_guard lock(seen.mutex);
        late = seen.macs.count("00:20:4a:00:00:05") > 0;
    }
    const double tookMs = msBetween(begin, Clock::now());
    ddCancel(m_client);
    EXPECT_TRUE(late) << "the late device's reply never came";
    EXPECT_LT(tookMs, kLateMs + 1000);
    EXPECT_EQ(ddDiscoverAgain(m_client), -1) << "after ddCancel";

    std::vector<Json> queries;
    for (const Json &line : requests()) {
        if (line.value("type", 0) == 1 && line.value("mac", "") == "ff:ff:ff:ff:ff:ff") {
            queries.push_back(line);
        }
    }
    EXPECT_GE(queries.size(), 5u) << "the first query and one per ddDiscoverAgain";
    std::set<int> ports;
    for (const Json &q : queries) {
        ports.insert(q.value("fromPort", 0));
    }
    EXPECT_EQ(ports.size(), 1u) << "every query from the search's one socket";
    // A synchronous search is over when it returns; nothing to query again.
    shortTimings(1000);
    EXPECT_GE(ddDiscoverTimed(m_client, 200, 500), 1);
    EXPECT_EQ(ddDiscoverAgain(m_client), -1);
}

}  // namespace
}  // namespace engine_test
