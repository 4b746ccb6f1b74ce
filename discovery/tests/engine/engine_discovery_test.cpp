// End-to-end discovery against the device simulator in lab namespaces: synchronous and
// asynchronous searches, one record per device or per reply, the reports, cancelling, windows
// that go away, hostile traffic.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine_lab.h"
#include "owned_event.h"
#include "pcore/event.h"
#include "pcore/window.h"

namespace engine_test {
namespace {

const std::string kTwoDevices =
    devices({device("00:20:4a:00:00:01", "alpha"), device("00:20:4a:00:00:02", "beta")});

std::set<std::string> macsOf(const std::vector<DdDeviceRecord> &records) {
    std::set<std::string> out;
    for (const auto &r : records) {
        out.insert(macText(r.macAddress));
    }
    return out;
}

using EngineDiscovery = EngineLab;

TEST_F(EngineDiscovery, SynchronousSearchYieldsTheRecordAsTheDeviceDescribedIt) {
    start(lab::Topology::OneAddress, devices({device("00:20:4a:00:00:01", "alpha")}));
    ASSERT_EQ(ddDiscoverTimed(m_client, 300, 10000), 1);
    EXPECT_EQ(ddGetLastError(m_client), 0);
    const auto records = takeAll();
    ASSERT_EQ(records.size(), 1u);
    const DdDeviceRecord &r = records[0];
    EXPECT_EQ(r.size, DD_RECORD_SIZE);
    EXPECT_EQ(r.textSize, DD_TEXT_SIZE);
    EXPECT_EQ(r.signature, DD_SIGNATURE_CRVN);
    EXPECT_EQ(r.localAddress, ip("10.200.1.1"));
    EXPECT_EQ(macText(r.macAddress), "00:20:4a:00:00:01");
    EXPECT_EQ(r.ipAddress, ip("10.200.1.50"));
    EXPECT_EQ(r.subnetMask, ip("255.255.255.0"));
    EXPECT_EQ(r.gateway, ip("10.200.1.254"));
    EXPECT_STREQ(r.name, "alpha");
    EXPECT_STREQ(r.firmwareVersion, "V3.2");
    EXPECT_STREQ(r.modelName, "Hublink QX 16");
    EXPECT_EQ(r.serialPortCount, 16);
    EXPECT_EQ(r.presentMask & (DD_HAS_MAC | DD_HAS_IP | DD_HAS_NAME),
              DD_HAS_MAC | DD_HAS_IP | DD_HAS_NAME);
    EXPECT_EQ(ddGetDeviceCount(m_client), 0);
    EXPECT_EQ(m_devsim->requestCount(1), 1u) << "the request goes out once per discovery";
}

// Two addresses on one network: the device hears the query twice and answers each socket.
TEST_F(EngineDiscovery, TwoAddressesOnOneNetworkGiveOneRecordSyncAndTwoAsync) {
    start(lab::Topology::TwoAddressesOneLink, devices({device("00:20:4a:00:00:01", "alpha")}));
    ASSERT_EQ(ddDiscoverTimed(m_client, 300, 10000), 1);
    const auto sync = takeAll();
    ASSERT_EQ(sync.size(), 1u);
    EXPECT_TRUE(sync[0].localAddress == ip("10.200.1.1") ||
                sync[0].localAddress == ip("10.200.1.2"));

    dd::test::OwnedEvent event;
    ASSERT_EQ(ddDiscoverWithEvent(m_client, event.handle()), 0);
    EXPECT_TRUE(event.wait(5000));
    EXPECT_EQ(waitForRecords(2), 2);
    std::this_thread::sleep_for(300ms);  // nothing more comes
    ddCancel(m_client);
    const auto async = takeAll();
    ASSERT_EQ(async.size(), 2u);
    EXPECT_EQ(macsOf(async).size(), 1u);
    const std::set<std::uint32_t> locals{async[0].localAddress, async[1].localAddress};
    EXPECT_EQ(locals, (std::set<std::uint32_t>{ip("10.200.1.1"), ip("10.200.1.2")}));
}

TEST_F(EngineDiscovery, DeviceAnsweringTwiceIsOneRecordSyncAndTwoAsync) {
    auto twice = device("00:20:4a:00:00:07", "echo");
    twice["answerTwice"] = true;
    start(lab::Topology::OneAddress, devices({twice, device("00:20:4a:00:00:08", "plain")}));
    ASSERT_EQ(ddDiscoverTimed(m_client, 300, 10000), 2);
    EXPECT_EQ(macsOf(takeAll()).size(), 2u);

    ASSERT_EQ(ddDiscoverWithCallback(
                  m_client, [](DdClient *, void *) {}, nullptr),
              0);
    EXPECT_EQ(waitForRecords(3), 3);
    std::this_thread::sleep_for(300ms);
    ddCancel(m_client);
    EXPECT_EQ(takeAll().size(), 3u);
}

TEST_F(EngineDiscovery, InfiniteQuietPeriodWaitsTheMaximumAndKeepsAllRecords) {
    start(lab::Topology::OneAddress, kTwoDevices);
    const auto begin = Clock::now();
    EXPECT_EQ(ddDiscoverTimed(m_client, DD_INFINITE, 1200), 2);
    const double took = msBetween(begin, Clock::now());
    EXPECT_GE(took, 1190);
    EXPECT_LT(took, 5000);
    EXPECT_EQ(macsOf(takeAll()), (std::set<std::string>{"00:20:4a:00:00:01", "00:20:4a:00:00:02"}));
}

// The quiet period restarts with every pass that saw data: a device that answers within it
// still counts, one that answers after it has run out is missed.
TEST_F(EngineDiscovery, QuietPeriodCountsFromTheLastReply) {
    auto late = device("00:20:4a:00:00:02", "late");
    late["delayMs"] = 500;
    start(lab::Topology::OneAddress, devices({device("00:20:4a:00:00:01", "early"), late}));
    struct Case {
        std::uint32_t quietMs;
        int found;
        double atLeastMs;
        double below;
    };
    const Case cases[] = {{250, 1, 240, 490}, {800, 2, 1290, 5000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.quietMs);
        const auto begin = Clock::now();
        EXPECT_EQ(ddDiscoverTimed(m_client, c.quietMs, 20000), c.found);
        const double took = msBetween(begin, Clock::now());
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LT(took, c.below);
    }
}

TEST_F(EngineDiscovery, StartingADiscoveryDiscardsRecordsStillWaiting) {
    start(lab::Topology::OneAddress, devices({device("00:20:4a:00:00:01", "alpha")}));
    dd::test::OwnedEvent event;
    ASSERT_EQ(ddDiscoverWithEvent(m_client, event.handle()), 0);
    EXPECT_EQ(waitForRecords(1), 1);
    ddCancel(m_client);
    EXPECT_EQ(ddGetDeviceCount(m_client), 1) << "cancelling keeps what was collected";
    EXPECT_EQ(ddDiscoverTimed(m_client, 300, 10000), 1);
    EXPECT_EQ(ddGetDeviceCount(m_client), 1);
}

// Reports come after every pass that leaves records waiting, also when the consumer does not
// take them; a consumer that empties the list in the callback gets each record once.
TEST_F(EngineDiscovery, CallbackMayTakeTheRecordsOnTheReceiveThread) {
    start(lab::Topology::OneAddress, kTwoDevices);
    struct Sink {
        std::mutex mutex;
        std::vector<DdDeviceRecord> records;
        std::atomic<int> calls{0};
        std::thread::id thread;
    } sink;
    auto take = [](DdClient *c, void *user) {
        auto *s = static_cast<Sink *>(user);
        DdDeviceRecord batch[4];
        const int n = ddGetDevices(c, batch, 4);
        std::lock_guard lock(s->mutex);
        s->thread = std::this_thread::get_id();
        s->records.insert(s->records.end(), batch, batch + std::max(0, n));
        s->calls++;
    };
    ASSERT_EQ(ddDiscoverWithCallback(m_client, take, &sink), 0);
    const auto until = Clock::now() + 5s;
    while (Clock::now() < until) {
        {
            std::lock_guard lock(sink.mutex);
            if (sink.records.size() >= 2) {
                break;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(300ms);
    ddCancel(m_client);
    EXPECT_EQ(macsOf(sink.records).size(), 2u);
    EXPECT_EQ(sink.records.size(), 2u);
    EXPECT_NE(sink.thread, std::this_thread::get_id()) << "callbacks run on the receive thread";
    EXPECT_GE(sink.calls.load(), 1);
}

// ddCancel from a callback would wait for the very thread that runs it: it does nothing there,
// and the search runs on until its owner cancels it.
TEST_F(EngineDiscovery, CancelFromTheCallbackDoesNothing) {
    start(lab::Topology::OneAddress, kTwoDevices);
    std::atomic<int> calls{0};
    auto cancelInside = [](DdClient *c, void *user) {
        ddCancel(c);
        ++*static_cast<std::atomic<int> *>(user);
    };
    ASSERT_EQ(ddDiscoverWithCallback(m_client, cancelInside, &calls), 0);
    EXPECT_EQ(waitForRecords(2), 2);
    std::this_thread::sleep_for(300ms);
    EXPECT_GE(calls.load(), 1);
    EXPECT_TRUE(dd::lookupClient(m_client)->running.load());
    EXPECT_EQ(ddDiscoverTimed(m_client, 100, 100), -1) << "still running";
    ddCancel(m_client);
    EXPECT_FALSE(dd::lookupClient(m_client)->running.load());
}

// A window that goes away during a search gets no further posts; the search runs on.
TEST_F(EngineDiscovery, WindowDestroyedDuringASearchGetsNoPosts) {
    auto late = device("00:20:4a:00:00:02", "late");
    late["delayMs"] = 600;
    start(lab::Topology::OneAddress, devices({device("00:20:4a:00:00:01", "early"), late}));

    class Sink : public pcore::MessageSink {
    public:
        void deliver(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
            std::lock_guard lock(mutex);
            posts.push_back({message, wParam, lParam});
            if (gone) {
                late++;
            }
            arrived.set();
        }
        struct Post {
            std::uint32_t message;
            std::uintptr_t wParam;
            std::intptr_t lParam;
        };
        std::mutex mutex;
        std::vector<Post> posts;
        bool gone = false;
        int late = 0;
        pcore::Event arrived;
    };
    auto sink = std::make_shared<Sink>();
    pcore::WindowHandle window = pcore::registerWindow(sink);
    ASSERT_EQ(ddDiscoverWithMessage(m_client, window, 0x402, 0x1234), 0);
    ASSERT_TRUE(sink->arrived.wait(5000));
    pcore::unregisterWindow(window);
    {
        std::lock_guard lock(sink->mutex);
        sink->gone = true;
        ASSERT_FALSE(sink->posts.empty());
        EXPECT_EQ(sink->posts[0].message, 0x402u);
        EXPECT_EQ(sink->posts[0].wParam, 0u);
        EXPECT_EQ(sink->posts[0].lParam, 0x1234);
    }
    // The late device's reply arrives after the window has gone: a pass with data and records
    // waiting, which would post to a live window.
    EXPECT_EQ(waitForRecords(2), 2);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(dd::lookupClient(m_client)->running.load()) << "the search runs on until ddCancel";
    ddCancel(m_client);
    std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->late, 0);
}

TEST_F(EngineDiscovery, CancelReturnsWithinAboutOnePollInterval) {
    start(lab::Topology::OneAddress, kTwoDevices);
    dd::test::OwnedEvent event;
    double slowest = 0;
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(ddDiscoverWithEvent(m_client, event.handle()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(60 * round + 30));
        const auto begin = Clock::now();
        ddCancel(m_client);
        slowest = std::max(slowest, msBetween(begin, Clock::now()));
        EXPECT_FALSE(dd::lookupClient(m_client)->running.load());
    }
    // The real 200 ms poll interval: the stop request is seen at the end of the pass.
    EXPECT_LT(slowest, 1000) << "slowest ddCancel took " << slowest << " ms";
}

// The caller closes its event while the search runs; the second device's reply comes after
// that. The report must not touch the closed event, and ddCancel still ends the search within
// about one poll interval.
TEST_F(EngineDiscovery, AnEventClosedDuringTheSearchIsNotSetAndCancelStillReturns) {
    auto early = device("00:20:4a:00:00:01", "early");
    auto late = device("00:20:4a:00:00:02", "late");
    late["delayMs"] = 400;
    start(lab::Topology::OneAddress, devices({early, late}));
    auto event = std::make_unique<dd::test::OwnedEvent>();
    const pcore::EventHandle handle = event->handle();
    ASSERT_EQ(ddDiscoverWithEvent(m_client, handle), 0);
    ASSERT_TRUE(event->wait(5000));
    event.reset();  // closes the handle mid-search
    EXPECT_EQ(waitForRecords(2), 2) << "the search goes on after the event was closed";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pcore::waitEvent(handle, 0), pcore::WaitResult::Failed);
    const auto begin = Clock::now();
    ddCancel(m_client);
    EXPECT_LT(msBetween(begin, Clock::now()), 1000);
    EXPECT_FALSE(dd::lookupClient(m_client)->running.load());
}

// A receive thread that ended by itself (no address in its namespace) leaves its stop request
// behind when it is stopped; the next discovery must not take that request as its own.
TEST_F(EngineDiscovery, AnEarlierThreadsStopRequestDoesNotEndTheNextSearch) {
    auto late = device("00:20:4a:00:00:01", "late");
    late["delayMs"] = 600;
    start(lab::Topology::OneAddress, devices({late}));
    auto &empty = m_lab->addNamespace("empty");
    {
        lab::InNamespace inEmpty(empty);
        EXPECT_EQ(ddDiscoverTimed(m_client, 100, 150), 0);
    }
    dd::test::OwnedEvent event;
    ASSERT_EQ(ddDiscoverWithEvent(m_client, event.handle()), 0);
    EXPECT_TRUE(event.wait(5000)) << "the search ended before the device answered";
    ddCancel(m_client);
    EXPECT_EQ(ddGetDeviceCount(m_client), 1);
}

// Malformed replies (bad forms, wrong types, other signatures, datagrams over 1456 bytes) mixed
// with the good ones never become records. Those that claim to be discovery replies of ours are
// counted as malformed; those of another protocol, another type or shorter than a header are not.
TEST_F(EngineDiscovery, HostileRepliesNeverBecomeRecords) {
    auto foreign = device("00:20:4a:00:00:09", "foreign");
    foreign["signature"] = "VAMU";
    start(lab::Topology::OneAddress, devices({device("00:20:4a:00:00:01", "alpha"), foreign}),
          {"--hostile"});
    EXPECT_EQ(ddGetMalformedReplyCount(m_client), 0);
    EXPECT_EQ(ddDiscoverTimed(m_client, 400, 10000), 1);
    EXPECT_EQ(macsOf(takeAll()), std::set<std::string>{"00:20:4a:00:00:01"});
    // devsim's hostile set per query: a five-byte MAC field, 1600 bytes, a three-byte address,
    // a three-byte integer, no MAC, a last field past the end (counted); five bytes, another
    // signature, another type (not counted). The foreign device's good VAMU reply is not ours.
    EXPECT_EQ(ddGetMalformedReplyCount(m_client), 6);
    EXPECT_EQ(ddGetMalformedReplyCount(nullptr), -1);

    dd::test::OwnedEvent event;
    ASSERT_EQ(ddDiscoverWithEvent(m_client, event.handle()), 0);
    EXPECT_EQ(waitForRecords(1), 1);
    std::this_thread::sleep_for(400ms);
    ddCancel(m_client);
    EXPECT_EQ(macsOf(takeAll()), std::set<std::string>{"00:20:4a:00:00:01"});
}

// Waits until pred() holds (or timeout); its last value.
bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout = 3000ms) {
    const auto until = Clock::now() + timeout;
    while (!pred() && Clock::now() < until) {
        std::this_thread::sleep_for(2ms);
    }
    return pred();
}

// Sends a datagram from a plain socket of the client namespace to 10.200.1.1:port.
void sendToClient(std::uint16_t port, const std::vector<std::uint8_t> &bytes) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip("10.200.1.1");
    to.sin_port = htons(port);
    EXPECT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                       sizeof to),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// A device information reply that carries only the MAC field.
std::vector<std::uint8_t> macOnlyReply(const std::uint8_t (&mac)[6]) {
    // Built by appending into reserved space: GCC 12 at -O3 warns falsely (array-bounds) when
    // a vector made from an initializer list grows by insert.
    const std::uint8_t head[] = {'C', 'R', 'V', 'N', 0, 2, 0, 8, 1, 6};
    std::vector<std::uint8_t> d;
    d.reserve(sizeof head + 6);
    d.insert(d.end(), std::begin(head), std::end(head));
    d.insert(d.end(), mac, mac + 6);
    return d;
}

// An asynchronous search whose consumer does not take its records reports again after every
// pass in which any datagram arrived, rejected ones included, and only then; once the list has
// been emptied, rejected datagrams bring no report until a record arrives. The datagrams go
// straight to the receive thread's socket (its port is in the simulator's log).
TEST_F(EngineDiscovery, WaitingRecordsAreReportedAfterEveryPassWithAnyDatagram) {
    const std::uint8_t mac[6] = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x01};
    start(lab::Topology::OneAddress, devices({device("00:20:4a:00:00:01", "alpha")}));
    shortTimings(400, 50);
    std::atomic<int> reports{0};
    ASSERT_EQ(
        ddDiscoverWithCallback(
            m_client, [](DdClient *, void *n) { static_cast<std::atomic<int> *>(n)->fetch_add(1); },
            &reports),
        0);
    ASSERT_EQ(waitForRecords(1), 1);
    ASSERT_TRUE(waitUntil([&] { return reports.load() >= 1; }));
    ASSERT_EQ(m_devsim->waitForRequests(1, 1, 2000ms), 1u);
    const auto port = requests().at(0).at("fromPort").get<std::uint16_t>();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(reports.load(), 1) << "passes without data report nothing";

    std::vector<std::uint8_t> otherSignature = macOnlyReply(mac);
    otherSignature[0] = 'V';
    std::vector<std::uint8_t> badMacField = macOnlyReply(mac);
    badMacField[9] = 5;  // a five-byte MAC field
    std::vector<std::uint8_t> oversize = macOnlyReply(mac);
    oversize.resize(1600, 0);
    std::vector<std::uint8_t> otherType = macOnlyReply(mac);
    otherType[5] = 6;
    const std::vector<std::uint8_t> rejected[] = {
        {0x43, 0x52, 0x56, 0x4E, 0x00}, otherSignature, badMacField, oversize, otherType};

    int expected = 1;
    for (const auto &datagram : rejected) {
        SCOPED_TRACE(datagram.size());
        sendToClient(port, datagram);
        ++expected;
        EXPECT_TRUE(waitUntil([&] { return reports.load() >= expected; }))
            << "a record waits: the pass with the rejected datagram reports it again";
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(reports.load(), expected);
    EXPECT_EQ(ddGetDeviceCount(m_client), 1);

    ASSERT_EQ(takeAll().size(), 1u);
    for (const auto &datagram : rejected) {
        sendToClient(port, datagram);
    }
    std::this_thread::sleep_for(200ms);  // four poll intervals: every datagram has been read
    EXPECT_EQ(reports.load(), expected) << "nothing waits: rejected datagrams bring no report";

    sendToClient(port, macOnlyReply(mac));  // a duplicate reply is a new record here
    EXPECT_TRUE(waitUntil([&] { return reports.load() >= expected + 1; }));
    EXPECT_EQ(waitForRecords(1), 1);
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(reports.load(), expected + 1);
    ddCancel(m_client);
}

// A second message search while one runs is refused and leaves the first posting to its own
// window and message; message 0 is refused even with a live window.
TEST_F(EngineDiscovery, SecondMessageSearchIsRefusedAndTheFirstKeepsItsTarget) {
    auto late = device("00:20:4a:00:00:02", "late");
    late["delayMs"] = 600;
    start(lab::Topology::OneAddress, devices({device("00:20:4a:00:00:01", "early"), late}));

    struct Sink : pcore::MessageSink {
        void deliver(std::uint32_t message, std::uintptr_t, std::intptr_t lParam) override {
            std::lock_guard lock(mutex);
            posts.emplace_back(message, lParam);
        }
        std::vector<std::pair<std::uint32_t, std::intptr_t>> taken() {
            std::lock_guard lock(mutex);
            return posts;
        }
        std::mutex mutex;
        std::vector<std::pair<std::uint32_t, std::intptr_t>> posts;
    };
    auto first = std::make_shared<Sink>();
    auto second = std::make_shared<Sink>();
    const pcore::WindowHandle firstWindow = pcore::registerWindow(first);
    const pcore::WindowHandle secondWindow = pcore::registerWindow(second);

    ASSERT_EQ(ddDiscoverWithMessage(m_client, firstWindow, 0x402, 0x11), 0);
    EXPECT_EQ(ddDiscoverWithMessage(m_client, secondWindow, 0x403, 0x22), -1);
    EXPECT_EQ(ddDiscoverWithMessage(m_client, firstWindow, 0x404, 0x33), -1);
    // The late device answers after the refused calls: its records still go to the first.
    EXPECT_EQ(waitForRecords(2), 2);
    std::this_thread::sleep_for(200ms);
    ddCancel(m_client);
    const auto posts = first->taken();
    EXPECT_GE(posts.size(), 2u) << "one post per pass with data: the early and the late reply";
    for (const auto &[message, lParam] : posts) {
        EXPECT_EQ(message, 0x402u);
        EXPECT_EQ(lParam, 0x11);
    }
    EXPECT_TRUE(second->taken().empty());

    EXPECT_EQ(ddDiscoverWithMessage(m_client, secondWindow, 0, 0x22), -1);
    EXPECT_FALSE(dd::lookupClient(m_client)->running.load()) << "no search started";
    EXPECT_EQ(ddGetDeviceCount(m_client), 2) << "the refused call discards nothing";
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(second->taken().empty());
    pcore::unregisterWindow(firstWindow);
    pcore::unregisterWindow(secondWindow);
}

// Two links, a device on each: every local network is searched, each record names the local
// address that heard it.
TEST_F(EngineDiscovery, EveryLocalNetworkIsSearched) {
    auto one = device("00:20:4a:00:00:01", "left");
    one["interfaces"] = Json::array({"s0"});
    auto two = device("00:20:4a:00:00:02", "right");
    two["interfaces"] = Json::array({"s1"});
    start(lab::Topology::TwoLinks, devices({one, two}));
    ASSERT_EQ(ddDiscoverTimed(m_client, 300, 10000), 2);
    for (const auto &r : takeAll()) {
        const std::string mac = macText(r.macAddress);
        EXPECT_EQ(r.localAddress, mac == "00:20:4a:00:00:01" ? ip("10.200.1.1") : ip("10.200.2.1"))
            << mac;
    }
}

// ddSetLocalAddresses: a search restricted to one local address asks only that link; a null
// array lifts the restriction.
TEST_F(EngineDiscovery, ASearchRestrictedToOneLocalAddressAsksOnlyItsLink) {
    auto one = device("00:20:4a:00:00:01", "left");
    one["interfaces"] = Json::array({"s0"});
    auto two = device("00:20:4a:00:00:02", "right");
    two["interfaces"] = Json::array({"s1"});
    start(lab::Topology::TwoLinks, devices({one, two}));
    const std::uint32_t right = ip("10.200.2.1");
    ASSERT_EQ(ddSetLocalAddresses(m_client, &right, 1), 0);
    ASSERT_EQ(ddDiscoverTimed(m_client, 300, 10000), 1);
    const auto records = takeAll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(macText(records[0].macAddress), "00:20:4a:00:00:02");
    EXPECT_EQ(ddSetLocalAddresses(m_client, nullptr, 1), -1);
    ASSERT_EQ(ddSetLocalAddresses(m_client, nullptr, 0), 0);
    EXPECT_EQ(ddDiscoverTimed(m_client, 300, 10000), 2);
}

}  // namespace
}  // namespace engine_test
