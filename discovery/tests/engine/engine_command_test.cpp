// End-to-end device commands against the device simulator: results and the status they leave,
// replies that do not answer, the interface choice, and requests that must not be sent.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine_lab.h"
#include "owned_event.h"
#include "pcore/event.h"

namespace engine_test {
namespace {

// Drives commands addressed to one device by MAC through a client and checks the return value, the
// status left on that client and the requests the simulator logged. A test starts a topology with
// a list of device descriptions, then issues its commands through the fixture's m_client. The
// commands that take a password sit in a table, so one loop can put them through the same success,
// refusal and precondition checks. Where a test expects no further traffic it sleeps before
// reading the log, because a stray datagram could reach the simulator after the call has returned.
constexpr std::uint8_t kAlpha[6] = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x01};
constexpr std::uint8_t kAbsent[6] = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x63};
// The broadcast MAC. Commands and queries given this target must fail with -1 before anything is
// sent.
constexpr std::uint8_t kEvery[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The refusal block is what a wrong password brings back: status becomes the command's return
// value, code goes to ddGetLastError and text to the status text. A reboot downtime of 0 lets the
// device answer the command that directly follows a reboot, which the loops over kCommands depend
// on.
Json alpha() {
    auto d = device("00:20:4a:00:00:01", "alpha");
    d["refusal"] = Json{{"status", 3}, {"code", 12}, {"text", "Password is wrong"}};
    d["values"] = Json::array({5, 6, 7});
    d["rebootDowntimeMs"] = 0;
    return d;
}

// One command with its arguments; `password` is the only argument the cases vary.
struct Command {
    const char *name;
    int type;  // request type the simulator logs
    // A plain function pointer, so the table's lambdas must not capture anything; client, MAC and
    // password all come in as arguments.
    int (*run)(DdClient *, const std::uint8_t *mac, const char *password);
};

const Command kCommands[] = {
    {"reboot", 5,
     [](DdClient *c, const std::uint8_t *m, const char *pw) { return ddRebootDevice(c, m, pw); }},
    {"static", 3,
     [](DdClient *c, const std::uint8_t *m, const char *pw) {
         return ddSetStaticAddress(c, m, ip("10.200.1.60"), ip("255.255.0.0"), ip("10.200.1.1"),
                                   pw);
     }},
    {"dhcp", 7,
     [](DdClient *c, const std::uint8_t *m, const char *pw) { return ddSetDhcp(c, m, 1, pw); }},
    {"config", 9,
     [](DdClient *c, const std::uint8_t *m, const char *pw) {
         DdExtSettings ext{};
         // The mask says which extended settings are present; the rest of ext stays zero from its
         // initializer.
         ext.mask = DD_EXT2;
         ext.ext2Value = 0x1234;
         return ddSendConfig(c, m, &ext, pw);
     }},
};

// A field of a simulator log line; null when the line lacks it.
Json get(const Json &line, const char *key) {
    // A missing key gives a null that compares unequal to the expected value, so the test reports
    // a failed expectation instead of ending in an exception as at() would.
    return line.value(key, Json());
}

using EngineCommands = EngineLab;

TEST_F(EngineCommands, AcceptedCommandReturnsZeroWithTheDevicesEmptyStatus) {
    start(lab::Topology::OneAddress, devices({alpha()}));
    for (const Command &c : kCommands) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(m_client, kAlpha, kPassword), 0);
        EXPECT_EQ(ddGetLastError(m_client), 0);
        EXPECT_EQ(statusText(), "") << "the reply carried no text: the status text is empty";
    }
}

TEST_F(EngineCommands, RefusedCommandLeavesTheDevicesCodeAndText) {
    start(lab::Topology::OneAddress, devices({alpha()}));
    for (const Command &c : kCommands) {
        SCOPED_TRACE(c.name);
        // Two different numbers come from one refusal: the call returns the device's status, 3,
        // while ddGetLastError holds its code, 12.
        EXPECT_EQ(c.run(m_client, kAlpha, "not-the-password"), 3);
        EXPECT_EQ(ddGetLastError(m_client), 12);
        EXPECT_EQ(statusText(), "Password is wrong");
    }
    // The next command resets the status before it starts.
    EXPECT_EQ(ddRebootDevice(m_client, kAlpha, kPassword), 0);
    EXPECT_EQ(ddGetLastError(m_client), 0);
}

TEST_F(EngineCommands, CommandsChangeTheDeviceAsAQueryThenShows) {
    start(lab::Topology::OneAddress, devices({alpha()}));
    ASSERT_EQ(ddSetStaticAddress(m_client, kAlpha, ip("10.200.1.77"), ip("255.255.0.0"),
                                 ip("10.200.1.9"), kPassword),
              0);
    DdDeviceRecord r{};
    ASSERT_EQ(ddQueryDevice(m_client, kAlpha, &r), 0);
    EXPECT_EQ(r.ipAddress, ip("10.200.1.77"));
    EXPECT_EQ(r.subnetMask, ip("255.255.0.0"));
    EXPECT_EQ(r.gateway, ip("10.200.1.9"));
    // The local address is the host's own end of the exchange, so changing the device's address
    // and gateway leaves it at 10.200.1.1.
    EXPECT_EQ(r.localAddress, ip("10.200.1.1"));

    // 0x101 has the low byte 0x01, so the device ends up with DHCP on and the query below reads
    // back 1.
    ASSERT_EQ(ddSetDhcp(m_client, kAlpha, 0x101, kPassword), 0) << "only the low byte is sent";
    ASSERT_EQ(ddQueryDevice(m_client, kAlpha, &r), 0);
    EXPECT_EQ(r.dhcpEnabled, 1);

    DdExtSettings ext{};
    ext.mask = DD_EXT1 | DD_EXT4 | DD_EXT5;
    ext.ext1Length = 3;
    // Three bytes without a terminator: ext1Length carries the length, and the check below
    // compares exactly those bytes.
    std::memcpy(ext.ext1Data, "abc", 3);
    ext.ext4Value = 0xBEEF;
    ext.ext5Length = 2;
    ext.ext5Data[0] = 9;
    ext.ext5Data[1] = 8;
    ASSERT_EQ(ddSendConfig(m_client, kAlpha, &ext, kPassword), 0);
    ASSERT_EQ(ddQueryDevice(m_client, kAlpha, &r), 0);
    // Compares just the bits that were sent, since the device may report other extended settings
    // as well.
    EXPECT_EQ(r.extSettings.mask & ext.mask, ext.mask);
    EXPECT_EQ(r.extSettings.ext1Length, 3);
    EXPECT_EQ(std::memcmp(r.extSettings.ext1Data, "abc", 3), 0);
    EXPECT_EQ(r.extSettings.ext4Value, 0xBEEF);
    EXPECT_EQ(r.extSettings.ext5Length, 2);
    EXPECT_EQ(r.extSettings.ext5Data[1], 8);
}

TEST_F(EngineCommands, ValueListCopiesAtMostTheRequestedCount) {
    start(lab::Topology::OneAddress, devices({alpha()}));
    struct Case {
        std::uint32_t max;
        int result;
        std::vector<std::uint16_t> values;
    };
    // The device holds three values. A maximum of 2 cuts the list to {5, 6} and returns 2; a
    // maximum of 10 returns the 3 that exist, not 10.
    const Case cases[] = {{2, 2, {5, 6}}, {10, 3, {5, 6, 7}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.max);
        // The 0xFFFF filler is not one of the device's values, so an entry the call counted but
        // did not write shows up in the comparison.
        std::vector<std::uint16_t> out(10, 0xFFFF);
        EXPECT_EQ(ddQueryList(m_client, kAlpha, out.data(), c.max), c.result);
        out.resize(c.values.size());
        EXPECT_EQ(out, c.values);
    }
}

// A count of 0 is refused like ddGetDevices refuses it: -1, no query on the wire, the status
// left as it was.
TEST_F(EngineCommands, ValueListWithACountOfZeroIsRefusedWithoutAQuery) {
    start(lab::Topology::OneAddress, devices({alpha()}));
    std::uint16_t out[1] = {0xFFFF};
    // A valid query first proves that the device answers, and puts a request in the log so that
    // the baseline below is not zero.
    ASSERT_EQ(ddQueryList(m_client, kAlpha, out, 1), 1);
    const std::size_t requests = m_devsim->requestCount();
    // Plants a recognizable status. A call that reset the status before refusing would leave 0
    // here instead of 77.
    dd::setStatus(*dd::lookupClient(m_client), 77, "marked");
    EXPECT_EQ(ddQueryList(m_client, kAlpha, out, 0), -1);
    EXPECT_EQ(ddQueryList(m_client, kAlpha, nullptr, 0), -1);
    EXPECT_EQ(ddGetLastError(m_client), 77);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_devsim->requestCount(), requests) << "nothing was sent";
}

// Replies that do not answer the request: another device's MAC, no MAC at all, another
// signature, and bad replies from the target's own MAC (another message type: a device
// information reply to the reboot, a reboot result to the query; a malformed field; a
// datagram over 1456 bytes whose first 1456 bytes are the valid reply). They are dropped and
// the command waits out its reply wait.
TEST_F(EngineCommands, RepliesThatDoNotAnswerAreIgnored) {
    auto impostor = device("00:20:4a:00:00:02", "impostor");
    // Asked as ...:02, the device signs its reply as ...:03, so the reply's MAC does not match the
    // target.
    impostor["replyMac"] = "00:20:4a:00:00:03";
    auto anonymous = device("00:20:4a:00:00:04", "anonymous");
    anonymous["omitMac"] = true;
    auto foreign = device("00:20:4a:00:00:05", "foreign");
    foreign["signature"] = "VAMU";
    auto wrongType = device("00:20:4a:00:00:06", "wrong type");
    wrongType["badReply"] = "wrongType";
    auto badField = device("00:20:4a:00:00:07", "bad field");
    badField["badReply"] = "badField";
    auto oversize = device("00:20:4a:00:00:08", "oversize");
    oversize["badReply"] = "oversize";
    // No reboot downtime: each device also answers the query that follows the reboot.
    std::vector<Json> list{impostor, anonymous, foreign, wrongType, badField, oversize};
    for (Json &d : list) {
        d["rebootDowntimeMs"] = 0;
    }
    start(lab::Topology::OneAddress, Json(list).dump());
    // Both commands to each of these devices run until their wait expires, so the wait is kept
    // short.
    shortTimings(400);
    const std::uint8_t macs[][6] = {
        {0x00, 0x20, 0x4A, 0x00, 0x00, 0x02}, {0x00, 0x20, 0x4A, 0x00, 0x00, 0x04},
        {0x00, 0x20, 0x4A, 0x00, 0x00, 0x05}, {0x00, 0x20, 0x4A, 0x00, 0x00, 0x06},
        {0x00, 0x20, 0x4A, 0x00, 0x00, 0x07}, {0x00, 0x20, 0x4A, 0x00, 0x00, 0x08}};
    for (const auto &mac : macs) {
        SCOPED_TRACE(macText(mac));
        const std::size_t before = m_devsim->requestCount();
        EXPECT_EQ(ddRebootDevice(m_client, mac, kPassword), -1);
        EXPECT_EQ(ddGetLastError(m_client), 0);
        // No acceptable reply means no device status to store: the call fails with -1 while the
        // status keeps its reset value, code 0 with this text. The return value alone tells the
        // failure. Compare an accepted command, which leaves an empty text.
        EXPECT_EQ(statusText(), "Operation Successful");
        DdDeviceRecord r;
        // The pattern shows that a failed query leaves the caller's record unwritten, down to its
        // size field.
        std::memset(&r, 0xAB, sizeof r);
        EXPECT_EQ(ddQueryDevice(m_client, mac, &r), -1);
        EXPECT_EQ(r.size, 0xABABABABu);
        EXPECT_EQ(m_devsim->waitForRequests(before + 2, 0, 2000ms), before + 2)
            << "the device heard both requests";
        const auto log = requests();
        ASSERT_EQ(log.size(), before + 2);
        // Separates a rejected reply from a silent device: without this check, a simulator that
        // never replied would pass the test too.
        EXPECT_EQ(get(log[before], "answered"), 1) << "the device did answer";
        EXPECT_EQ(get(log[before + 1], "answered"), 1);
    }
}

TEST_F(EngineCommands, WithOneAddressSetDhcpSendsExactlyOneDatagram) {
    start(lab::Topology::OneAddress, devices({alpha()}));
    ASSERT_EQ(ddSetDhcp(m_client, kAlpha, 1, kPassword), 0);
    // Gives a second datagram, such as a query sent ahead of the command, time to show up in the
    // log.
    std::this_thread::sleep_for(200ms);
    const auto log = requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(get(log[0], "type"), 7);
    EXPECT_EQ(get(log[0], "from"), "10.200.1.1");
    EXPECT_EQ(get(log[0], "dhcp"), 1);
}

// Two local networks and a device on the second only: the command asks the device on both
// first, then sends its request once, through the interface that heard the answer.
TEST_F(EngineCommands, WithTwoAddressesSetDhcpQueriesFirstAndUsesTheAnsweringInterface) {
    auto right = alpha();
    right["interfaces"] = Json::array({"s1"});
    start(lab::Topology::TwoLinks, devices({right}));
    ASSERT_EQ(ddSetDhcp(m_client, kAlpha, 1, kPassword), 0);
    std::this_thread::sleep_for(200ms);
    const auto log = requests();
    ASSERT_EQ(log.size(), 3u) << Json(log).dump();
    // A set, because the order in which the two interfaces send their queries does not matter;
    // both must still come before the command at log[2].
    std::set<std::string> queriedFrom;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(get(log[i], "type"), 1);
        EXPECT_EQ(get(log[i], "mac"), "00:20:4a:00:00:01");
        queriedFrom.insert(get(log[i], "from").get<std::string>());
    }
    EXPECT_EQ(queriedFrom, (std::set<std::string>{"10.200.1.1", "10.200.2.1"}));
    EXPECT_EQ(get(log[2], "type"), 7);
    EXPECT_EQ(get(log[2], "from"), "10.200.2.1");
    EXPECT_EQ(get(log[2], "interface"), "s1") << log[2].dump();
}

TEST_F(EngineCommands, WithTwoAddressesAnAbsentDeviceFailsWithoutTheCommand) {
    start(lab::Topology::TwoLinks, devices({alpha()}));
    shortTimings(400);
    EXPECT_EQ(ddSetDhcp(m_client, kAbsent, 1, kPassword), -1);
    std::this_thread::sleep_for(100ms);
    // One query per local address, and no answer to either, so there is no interface to send the
    // type 7 request through.
    EXPECT_EQ(m_devsim->requestCount(1), 2u);
    EXPECT_EQ(m_devsim->requestCount(7), 0u);
}

TEST_F(EngineCommands, QueryOfADeviceOnTwoSocketsTakesTheFirstAnswer) {
    start(lab::Topology::TwoAddressesOneLink, devices({alpha()}));
    DdDeviceRecord r{};
    ASSERT_EQ(ddQueryDevice(m_client, kAlpha, &r), 0);
    EXPECT_EQ(macText(r.macAddress), "00:20:4a:00:00:01");
    // Both sockets hear the same device and either answer may arrive first, so both local
    // addresses are accepted.
    EXPECT_TRUE(r.localAddress == ip("10.200.1.1") || r.localAddress == ip("10.200.1.2"));
    EXPECT_EQ(m_devsim->waitForRequests(2, 1, 1000ms), 2u) << "asked through both sockets";
}

TEST_F(EngineCommands, RequestsThatMustNotBeSentAreNot) {
    start(lab::Topology::TwoLinks, devices({alpha()}));
    // One byte over the 255-byte limit, the shortest password that must be refused.
    const std::string tooLong(256, 'p');
    for (const Command &c : kCommands) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(m_client, kEvery, kPassword), -1) << "every device";
        EXPECT_EQ(c.run(m_client, kAlpha, tooLong.c_str()), -1) << "password over 255 bytes";
        EXPECT_EQ(ddGetLastError(m_client), 0);
    }
    DdDeviceRecord r;
    std::uint16_t values[4];
    EXPECT_EQ(ddQueryDevice(m_client, kEvery, &r), -1);
    EXPECT_EQ(ddQueryList(m_client, kEvery, values, 4), -1);
    DdExtSettings oversized{};
    oversized.mask = DD_EXT1;
    oversized.ext1Length = 33;
    EXPECT_EQ(ddSendConfig(m_client, kAlpha, &oversized, kPassword), -1);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_devsim->requestCount(), 0u) << "nothing may have been sent";
    // The simulator does hear what is sent.
    EXPECT_EQ(ddQueryDevice(m_client, kAlpha, &r), 0);
    // At least one, not exactly two: the query goes out on two links, and one logged request is
    // enough to show that the zero above was not a deaf simulator.
    EXPECT_GE(m_devsim->waitForRequests(1, 1, 1000ms), 1u);
}

// A device that answers at once: poll returns as the reply arrives, not after a poll interval.
TEST_F(EngineCommands, ReplyEndsTheWaitAtOnce) {
    start(lab::Topology::OneAddress, devices({alpha()}));
    // With an 8000 ms poll interval, one poll that slept its full time would already break the
    // 4000 ms limit below.
    shortTimings(20000, 8000);
    DdDeviceRecord r{};
    std::uint16_t values[3];
    const auto begin = Clock::now();
    EXPECT_EQ(ddQueryDevice(m_client, kAlpha, &r), 0);
    EXPECT_EQ(ddQueryList(m_client, kAlpha, values, 3), 3);
    EXPECT_EQ(ddRebootDevice(m_client, kAlpha, kPassword), 0);
    EXPECT_LT(msBetween(begin, Clock::now()), 4000) << "three round trips, not poll intervals";
}

TEST_F(EngineCommands, CommandsRunWhileAnAsynchronousDiscoveryRuns) {
    start(lab::Topology::OneAddress, devices({alpha(), device("00:20:4a:00:00:02", "beta")}));
    dd::test::OwnedEvent event;
    ASSERT_EQ(ddDiscoverWithEvent(m_client, event.handle()), 0);
    // Both discovery replies must be in before the commands start; otherwise a late one could
    // change the count checked at the end.
    EXPECT_EQ(waitForRecords(2), 2);
    DdDeviceRecord r{};
    EXPECT_EQ(ddQueryDevice(m_client, kAlpha, &r), 0);
    EXPECT_EQ(ddRebootDevice(m_client, kAlpha, kPassword), 0);
    EXPECT_TRUE(dd::lookupClient(m_client)->running.load());
    // The query's reply is device information, just like a discovery reply, yet it goes to the
    // caller's record and the count stays at 2.
    EXPECT_EQ(ddGetDeviceCount(m_client), 2) << "commands never touch the result list";
    // Stops the search while the event still exists; the event is closed when the test's scope
    // ends.
    ddCancel(m_client);
}

}  // namespace
}  // namespace engine_test
