// ddCancel from another thread ends a device command or query that waits for its reply. Built
// like a program that uses the library: only the public header dd/dd.h and the shipped libdd.so
// (so with the library's real timings: a reply wait of 7.5 s, polls of 200 ms), against the
// device simulator in a lab network.
#include <dd/dd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lab/gtest.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr char kPassword[] = "lab-secret";
constexpr std::uint8_t kSilent[6] = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x01};
constexpr std::uint8_t kPrompt[6] = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x02};
constexpr std::uint8_t kLate[6] = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x03};
// How late kLate answers every request.
constexpr auto kLateDelay = 600ms;
// A device that answers a little late, for many rounds.
constexpr std::uint8_t kSoon[6] = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x04};
constexpr auto kSoonDelay = 150ms;
// A cancelled call ends within one poll interval (200 ms); the tests allow ten times that, still
// far below the 7.5 s reply wait that a lost cancel would show.
constexpr double kCancelBoundMs = 2000;

std::uint32_t ip(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

Json device(const std::string &mac, const std::string &name) {
    return Json{{"mac", mac},
                {"ip", "10.200.1.50"},
                {"mask", "255.255.255.0"},
                {"gateway", "10.200.1.254"},
                {"name", name},
                {"modelId", 2},
                {"password", kPassword},
                {"rebootDowntimeMs", 0},
                {"values", {5, 6, 7}}};
}

// A device that hears every request and never answers, one that answers at once, and two that
// answer every request late.
std::string labDevices() {
    Json silent = device("00:20:4a:00:00:01", "silent");
    silent["silent"] = true;
    Json late = device("00:20:4a:00:00:03", "late");
    late["delayMs"] = std::chrono::milliseconds(kLateDelay).count();
    Json soon = device("00:20:4a:00:00:04", "soon");
    soon["delayMs"] = std::chrono::milliseconds(kSoonDelay).count();
    return Json::array({silent, device("00:20:4a:00:00:02", "prompt"), late, soon}).dump();
}

// One operation of the library that waits for a device's reply, with the request type the
// simulator logs for it.
struct Operation {
    const char *name;
    int requestType;
    std::function<int(DdClient *, const std::uint8_t *mac)> run;
};

const std::vector<Operation> &operations() {
    static const std::vector<Operation> ops = {
        {"ddQueryDevice", 1,
         [](DdClient *c, const std::uint8_t *m) {
             DdDeviceRecord r{};
             return ddQueryDevice(c, m, &r);
         }},
        {"ddQueryList", 11,
         [](DdClient *c, const std::uint8_t *m) {
             std::uint16_t values[4];
             return ddQueryList(c, m, values, 4);
         }},
        {"ddRebootDevice", 5,
         [](DdClient *c, const std::uint8_t *m) { return ddRebootDevice(c, m, kPassword); }},
        {"ddSetStaticAddress", 3,
         [](DdClient *c, const std::uint8_t *m) {
             return ddSetStaticAddress(c, m, ip("10.200.1.60"), ip("255.255.255.0"),
                                       ip("10.200.1.254"), kPassword);
         }},
        {"ddSetDhcp", 7,
         [](DdClient *c, const std::uint8_t *m) { return ddSetDhcp(c, m, 1, kPassword); }},
        {"ddSendConfig", 9,
         [](DdClient *c, const std::uint8_t *m) {
             DdExtSettings ext{};
             ext.mask = DD_EXT2;
             ext.ext2Value = 7;
             return ddSendConfig(c, m, &ext, kPassword);
         }},
        // One query only within the test's time (a pace of 5 s), so the counts below hold.
        {"ddWaitForDevice", 1,
         [](DdClient *c, const std::uint8_t *m) {
             DdDeviceRecord r{};
             return ddWaitForDevice(c, m, 5000, 7500, &r);
         }},
    };
    return ops;
}

// A call running on a thread of its own; the thread starts in the caller's namespace.
class Background {
public:
    explicit Background(std::function<int()> call)
        : m_thread([this, call = std::move(call)] {
              m_result = call();
              m_returnedAt = Clock::now();
              m_done = true;
          }) {}
    ~Background() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Joins the thread; the call's result and the moment it returned.
    int join() {
        m_thread.join();
        return m_result;
    }
    Clock::time_point returnedAt() const { return m_returnedAt; }
    bool done() const { return m_done; }

private:
    int m_result = 0;
    Clock::time_point m_returnedAt;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

class DdClientCancel : public lab::LabTest {
protected:
    void start(lab::Topology topology) {
        m_lab = std::make_unique<lab::Lab>(topology);
        m_devsim.emplace(m_lab->startDevsim({}, labDevices()));
        m_inside = std::make_unique<lab::InNamespace>(m_lab->client());
        lab::requireLabNamespace();
        m_client = ddOpen(DD_SIGNATURE_CRVN);
        ASSERT_NE(m_client, nullptr);
    }
    void TearDown() override {
        if (m_client != nullptr) {
            ddClose(m_client);
        }
        m_inside.reset();
        m_devsim.reset();
        m_lab.reset();
    }

    std::string statusText() {
        char buf[DD_TEXT_SIZE];
        EXPECT_EQ(ddGetLastErrorText(m_client, buf, sizeof buf), 0);
        return buf;
    }
    void expectCancelledStatus() {
        EXPECT_EQ(ddGetLastError(m_client), DD_STATUS_CANCELLED);
        EXPECT_EQ(statusText(), "Operation Cancelled");
    }
    void expectSuccessStatus() {
        EXPECT_EQ(ddGetLastError(m_client), 0);
        EXPECT_EQ(statusText(), "Operation Successful");
    }

    // Runs op for mac on a thread, waits until the simulator has `requests` requests of `type`
    // more than before (the call is then waiting for its reply), cancels, and checks what the
    // call and ddCancel did. Returns how long the call took to return after ddCancel began.
    double cancelWhileWaiting(const Operation &op, const std::uint8_t *mac, int type,
                              std::size_t requests) {
        const std::size_t before = m_devsim->requestCount(type);
        const auto started = Clock::now();
        Background call([&] { return op.run(m_client, mac); });
        EXPECT_EQ(m_devsim->waitForRequests(before + requests, type, 3000ms), before + requests)
            << "the request did not come";
        EXPECT_FALSE(call.done()) << "returned before the cancel";
        const auto cancelAt = Clock::now();
        ddCancel(m_client);
        const double cancelMs = msSince(cancelAt);
        // ddCancel returns after the call has written its status.
        expectCancelledStatus();
        EXPECT_EQ(call.join(), -1);
        const double returnMs =
            std::chrono::duration<double, std::milli>(call.returnedAt() - cancelAt).count();
        EXPECT_LT(returnMs, kCancelBoundMs);
        EXPECT_LT(cancelMs, kCancelBoundMs);
        EXPECT_LT(msSince(started), 7000) << "the call ran into its reply wait";
        std::printf("%s: returned %.1f ms after ddCancel began (ddCancel took %.1f ms)\n", op.name,
                    returnMs, cancelMs);
        return returnMs;
    }

    std::unique_ptr<lab::Lab> m_lab;
    std::optional<lab::Devsim> m_devsim;
    std::unique_ptr<lab::InNamespace> m_inside;
    DdClient *m_client = nullptr;
};

// Each call waits for a device that never answers; ddCancel on the test thread ends it, with the
// cancelled status, and the request that had gone out is not sent again.
TEST_F(DdClientCancel, EndsEachCommandAndQueryWaitingForItsReply) {
    start(lab::Topology::OneAddress);
    for (const Operation &op : operations()) {
        SCOPED_TRACE(op.name);
        const std::size_t before = m_devsim->requestCount(op.requestType);
        cancelWhileWaiting(op, kSilent, op.requestType, 1);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(m_devsim->requestCount(op.requestType), before + 1) << "sent exactly once";
    }
}

// On a host with two addresses a command first asks which interface the device answers on;
// a cancel during that query ends the command before its own request is sent.
TEST_F(DdClientCancel, EndsTheInterfaceChoiceBeforeTheCommandIsSent) {
    start(lab::Topology::TwoLinks);
    for (const Operation &op : operations()) {
        if (op.requestType == 1) {
            continue;  // the device query has no interface choice
        }
        SCOPED_TRACE(op.name);
        const std::size_t before = m_devsim->requestCount(1);
        cancelWhileWaiting(op, kSilent, 1, 2);  // the query went out through both sockets
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(m_devsim->requestCount(1), before + 2) << "the query is not sent again";
        EXPECT_EQ(m_devsim->requestCount(op.requestType), 0u) << "the command was sent";
    }
}

// A cancel ends only the call in progress: with nothing running it changes nothing, and the
// calls after a cancelled one run as usual (a late reply is still awaited).
TEST_F(DdClientCancel, CallsBeforeAndAfterACancelRunNormally) {
    start(lab::Topology::OneAddress);
    ddCancel(m_client);
    DdDeviceRecord r{};
    auto t = Clock::now();
    EXPECT_EQ(ddQueryDevice(m_client, kLate, &r), 0);
    EXPECT_GE(msSince(t), 0.8 * std::chrono::milliseconds(kLateDelay).count());
    expectSuccessStatus();

    cancelWhileWaiting(operations()[0], kSilent, 1, 1);

    for (const Operation &op : operations()) {
        SCOPED_TRACE(op.name);
        t = Clock::now();
        const int result = op.run(m_client, kLate);
        EXPECT_EQ(result, op.requestType == 11 ? 3 : 0) << "the late device answered";
        EXPECT_GE(msSince(t), 0.8 * std::chrono::milliseconds(kLateDelay).count());
        EXPECT_EQ(ddGetLastError(m_client), 0);
    }
    EXPECT_EQ(ddRebootDevice(m_client, kPrompt, kPassword), 0);
}

// ddCancel still stops an asynchronous search, and ends a command of another thread with it.
TEST_F(DdClientCancel, EndsASearchAndACommandTogether) {
    start(lab::Topology::OneAddress);
    std::atomic<int> reports{0};
    auto count = [](DdClient *, void *user) { ++*static_cast<std::atomic<int> *>(user); };
    ASSERT_EQ(ddDiscoverWithCallback(m_client, count, &reports), 0);
    cancelWhileWaiting(operations()[2], kSilent, 5, 1);
    EXPECT_GE(reports.load(), 1) << "the search ran";
    EXPECT_EQ(ddDiscoverWithCallback(m_client, count, &reports), 0)
        << "the first search was not stopped";
    ddCancel(m_client);
}

// A cancel that races the start of a call either ends it (cancelled status, at once) or came
// before it (the call runs normally and gets the late device's reply); it never leaves the call
// waiting out its reply wait, and never ends a later call.
TEST_F(DdClientCancel, CancelRacingTheStartEndsTheCallOrLeavesItAlone) {
    start(lab::Topology::OneAddress);
    int cancelled = 0;
    int normal = 0;
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> ready{false};
        std::atomic<bool> go{false};
        int code = 0;
        Background call([&] {
            ready = true;
            while (!go.load()) {
            }
            DdDeviceRecord r{};
            const int result = ddQueryDevice(m_client, kSoon, &r);
            code = ddGetLastError(m_client);
            return result;
        });
        while (!ready.load()) {
        }
        const auto begin = Clock::now();
        go = true;
        // Spread the cancel over the call's start. Half the rounds spin (the call's thread may
        // not even run before the cancel), half sleep (the call gets going, and the cancel
        // meets it somewhere between its start and its wait).
        const auto offset = std::chrono::microseconds((round / 2) * 10);
        if (round % 2 == 0) {
            while (Clock::now() < begin + offset) {
            }
        } else {
            std::this_thread::sleep_for(offset);
        }
        ddCancel(m_client);
        const int result = call.join();
        const double ms = msSince(begin);
        if (result == -1) {
            ++cancelled;
            EXPECT_EQ(code, DD_STATUS_CANCELLED);
            EXPECT_LT(ms, kCancelBoundMs);
        } else {
            ++normal;
            EXPECT_EQ(result, 0);
            EXPECT_EQ(code, 0);
            EXPECT_GE(ms, 0.8 * std::chrono::milliseconds(kSoonDelay).count());
        }
    }
    std::printf("racing cancels: %d ended the call, %d came before it\n", cancelled, normal);
    DdDeviceRecord r{};
    EXPECT_EQ(ddQueryDevice(m_client, kPrompt, &r), 0) << "a later call runs normally";
    expectSuccessStatus();
}

}  // namespace
