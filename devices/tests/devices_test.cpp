// The device layer through its public headers: the record as text and JSON, the quiet rule of
// a search, the password rule; and, in a lab against devsim, the record drain, a search that
// runs on from round to round and a session's command results.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvane/devices/client.h"
#include "corvane/devices/record_text.h"
#include "corvane/devices/records.h"
#include "corvane/devices/search.h"
#include "corvane/devices/session.h"
#include "lab/gtest.h"
#include "lab/lab.h"

namespace {

namespace devices = corvane::devices;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using K = devices::CommandResult::Kind;

TEST(RecordText, IpTextGivesTheDottedQuadBack) {
    for (const char *text : {"10.0.0.1", "0.0.0.0", "255.255.255.255", "192.168.100.200"}) {
        EXPECT_EQ(devices::ipText(inet_addr(text)), text);
    }
}

DdDeviceRecord sampleRecord() {
    DdDeviceRecord r{};
    r.size = DD_RECORD_SIZE;
    r.textSize = DD_TEXT_SIZE;
    r.presentMask = DD_HAS_MAC | DD_HAS_IP | DD_HAS_NAME | DD_HAS_MODEL_NAME | DD_HAS_DHCP |
                    DD_HAS_EXT_SETTINGS;
    const std::uint8_t mac[6] = {0x00, 0x80, 0xA3, 0x00, 0x00, 0x01};
    std::memcpy(r.macAddress, mac, 6);
    r.ipAddress = inet_addr("10.200.1.50");
    r.localAddress = inet_addr("10.200.1.1");
    r.dhcpEnabled = 1;
    std::strcpy(r.name, "line\x1b[2J 3");
    std::strcpy(r.modelName, "Hublink QX 8");
    r.extSettings.mask = DD_EXT2 | DD_EXT5;
    r.extSettings.ext2Value = 0x1234;
    r.extSettings.ext5Length = 2;
    r.extSettings.ext5Data[0] = 0xAB;
    r.extSettings.ext5Data[1] = 0xCD;
    return r;
}

TEST(RecordText, RecordJsonHasStableNamesAndNullsForMissingFields) {
    const auto j = devices::recordJson(sampleRecord());
    for (const char *key :
         {"mac", "ip", "subnetMask", "gateway", "auxAddress", "dhcp", "auxWord", "name", "auxText",
          "modelId", "auxByte", "firmwareVersion", "modelName", "serialPorts", "statusFlags",
          "extSettings", "localAddress", "presentMask"}) {
        EXPECT_TRUE(j.contains(key)) << key;
    }
    EXPECT_EQ(j.size(), 18u);
    EXPECT_EQ(j["mac"], "00:80:a3:00:00:01");
    EXPECT_EQ(j["ip"], "10.200.1.50");
    EXPECT_TRUE(j["subnetMask"].is_null());
    EXPECT_EQ(j["dhcp"], true);
    EXPECT_EQ(j["name"], "line\x1b[2J 3");  // JSON escapes it itself
    EXPECT_EQ(j["extSettings"]["ext2"], 0x1234);
    EXPECT_EQ(j["extSettings"]["ext5"], "abcd");
    EXPECT_TRUE(j["extSettings"]["ext1"].is_null());
    EXPECT_EQ(j["localAddress"], "10.200.1.1");
    EXPECT_NE(j.dump().find("\\u001b"), std::string::npos);
}

TEST(RecordText, TablesAlignAndKeepEscapesOffTheTerminal) {
    EXPECT_EQ(devices::table({"A", "BBB", "C"}, {{"xxxx", "y", "z"}, {"", "", ""}}),
              "A     BBB  C\n"
              "xxxx  y    z\n"
              "\n");
    DdDeviceRecord r = sampleRecord();
    const std::string t = devices::deviceTable({r});
    EXPECT_EQ(t,
              "MAC ADDRESS        IP ADDRESS   NAME        MODEL         FIRMWARE  VIA\n"
              "00:80:a3:00:00:01  10.200.1.50  line?[2J 3  Hublink QX 8            10.200.1.1\n");
    const std::string d = devices::deviceDetails(r);
    EXPECT_NE(d.find("IP address:    10.200.1.50\n"), std::string::npos) << d;
    EXPECT_NE(d.find("DHCP:          on\n"), std::string::npos) << d;
    EXPECT_EQ(d.find("Subnet mask"), std::string::npos) << d;
    EXPECT_EQ(d.find('\x1b'), std::string::npos);
    EXPECT_EQ(devices::watchLine(r),
              "00:80:a3:00:00:01  10.200.1.50      line?[2J 3  (Hublink QX 8)\n");
}

// The end of a search as replies come: quiet after the last one, never past max, and with no
// reply at all the first-reply limit.
TEST(QuietDeadline, EndsQuietAfterTheLastReplyWithinMaxAndGivesUpAtFirst) {
    const auto t0 = devices::SteadyClock::now();
    devices::QuietDeadline noReply(t0, 500ms, 6000ms, 2000ms);
    EXPECT_EQ(noReply.end(), t0 + 2000ms) << "nothing answered: the first-reply limit";
    EXPECT_FALSE(noReply.over(t0 + 1999ms));
    EXPECT_TRUE(noReply.over(t0 + 2000ms));

    devices::QuietDeadline d(t0, 500ms, 6000ms, 2000ms);
    d.reply(t0 + 1800ms);
    EXPECT_TRUE(d.anyReply());
    EXPECT_EQ(d.end(), t0 + 2300ms) << "a reply moves the end from the first limit to quiet";
    d.reply(t0 + 2200ms);
    EXPECT_EQ(d.end(), t0 + 2700ms);
    d.reply(t0 + 2100ms);  // a reply seen late does not pull the end back
    EXPECT_EQ(d.end(), t0 + 2700ms);
    d.reply(t0 + 5800ms);
    EXPECT_EQ(d.end(), t0 + 6000ms) << "never past max";

    devices::QuietDeadline noFirst(t0, 500ms, 6000ms);
    EXPECT_EQ(noFirst.end(), t0 + 6000ms) << "without a first-reply limit: max";
    devices::QuietDeadline firstPastMax(t0, 500ms, 1000ms, 5000ms);
    EXPECT_EQ(firstPastMax.end(), t0 + 1000ms);
}

devices::CommandResult make(K kind) {
    devices::CommandResult r;
    r.kind = kind;
    return r;
}

TEST(SessionPasswordRule, AsksOnlyAfterARefusalAndSendsOnceMore) {
    struct Case {
        const char *what;
        K first;
        std::optional<std::string> typed;
        int sends;
        bool asked;
        const char *passwordAfter;
    } cases[] = {
        {"done at once", K::Done, "x", 1, false, "default"},
        {"no reply: no prompt, no retry", K::NoReply, "x", 1, false, "default"},
        {"cancelled: no prompt", K::Cancelled, "x", 1, false, "default"},
        {"refused, typed", K::Refused, "typed", 2, true, "typed"},
        {"refused, prompt declined", K::Refused, std::nullopt, 1, true, "default"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string password = "default";
        std::vector<std::string> sentWith;
        const devices::PasswordRetry r = devices::sendWithPasswordRetry(
            [&] {
                sentWith.push_back(password);
                return make(sentWith.size() == 1 ? c.first : K::Done);
            },
            [&] {
                if (!c.typed) {
                    return false;
                }
                password = *c.typed;
                return true;
            });
        EXPECT_EQ(static_cast<int>(sentWith.size()), c.sends);
        EXPECT_EQ(sentWith.front(), "default") << "the held password goes first";
        EXPECT_EQ(r.asked, c.asked);
        EXPECT_EQ(r.promptCancelled, c.asked && !c.typed);
        EXPECT_EQ(password, c.passwordAfter);
        EXPECT_EQ(r.first.kind, c.first);
        if (c.sends == 2) {
            EXPECT_EQ(sentWith.back(), "typed");
            EXPECT_TRUE(r.result.done());
        }
    }
}

constexpr devices::MacBytes kPresent = {0x00, 0x80, 0xa3, 0x00, 0x00, 0x01};
constexpr devices::MacBytes kAbsent = {0x00, 0x80, 0xa3, 0x00, 0x00, 0x99};

class DevicesLab : public ::testing::Test {
protected:
    void start(const std::vector<std::string> &args, const std::string &devicesJson = {}) {
        m_lab = std::make_unique<lab::Lab>(lab::Topology::OneAddress);
        m_sim.emplace(m_lab->startDevsim(args, devicesJson));
        m_in = std::make_unique<lab::InNamespace>(m_lab->client());
        lab::requireLabNamespace();
    }
    void SetUp() override { LAB_SKIP_UNLESS_AVAILABLE(); }
    void TearDown() override {
        m_in.reset();
        m_sim.reset();
        m_lab.reset();
    }

    std::unique_ptr<lab::Lab> m_lab;
    std::optional<lab::Devsim> m_sim;
    std::unique_ptr<lab::InNamespace> m_in;
};

// The records one search delivers, drained on the receive thread, and the rounds of a search
// that runs on: the second round's query goes out on the same search.
struct Drained {
    std::mutex mutex;
    std::set<std::string> macs;
    std::size_t records = 0;
    std::size_t batches = 0;
};

void onRecords(DdClient *client, void *userData) {
    auto *d = static_cast<Drained *>(userData);
    devices::drainRecords(client, [d](std::span<const DdDeviceRecord> batch) {
        std::lock_guard<std::mutex> lock(d->mutex);
        ++d->batches;
        EXPECT_LE(batch.size(), devices::kRecordBatch);
        for (const DdDeviceRecord &r : batch) {
            ++d->records;
            d->macs.insert(devices::macText(r.macAddress));
        }
    });
}

TEST_F(DevicesLab, ASearchRunsOnFromRoundToRoundAndDrainsEveryRecord) {
    start({"--count", "150"});
    devices::Client client;
    ASSERT_TRUE(client);
    Drained drained;
    const std::vector<std::uint32_t> addresses = {inet_addr("10.200.1.1")};
    {
        devices::RunningSearch search(client.get(), onRecords, &drained);
        EXPECT_EQ(search.next(addresses), devices::RunningSearch::Round::Started);
        devices::QuietDeadline quiet(devices::SteadyClock::now(), 700ms, 10s);
        std::size_t seen = 0;
        while (!quiet.over(devices::SteadyClock::now())) {
            std::this_thread::sleep_for(20ms);
            std::lock_guard<std::mutex> lock(drained.mutex);
            if (drained.macs.size() != seen) {
                seen = drained.macs.size();
                quiet.reply(devices::SteadyClock::now());
            }
        }
        {
            std::lock_guard<std::mutex> lock(drained.mutex);
            EXPECT_EQ(drained.macs.size(), 150u);
            EXPECT_GE(drained.batches, 3u) << "150 records come in batches of at most 64";
        }
        const std::size_t queries = m_sim->requestCount(1);
        EXPECT_EQ(search.next(addresses), devices::RunningSearch::Round::Again);
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(m_sim->requestCount(1), queries + 1) << "one more query, same search";
        std::lock_guard<std::mutex> lock(drained.mutex);
        EXPECT_EQ(drained.records, 300u) << "every device answered both rounds";
    }
    EXPECT_EQ(ddGetDeviceCount(client.get()), 0);
}

TEST_F(DevicesLab, ACommandResultTellsDoneRefusedAndNoReplyApart) {
    Json device = {{"mac", "00:80:a3:00:00:01"},
                   {"ip", "10.200.1.50"},
                   {"mask", "255.255.255.0"},
                   {"modelName", "Hublink QX 16"},
                   {"password", "lab-secret"},
                   {"refusal", {{"status", 3}, {"code", 12}, {"text", "Wrong\npassword"}}}};
    start({}, Json{device}.dump());
    devices::Session present(kPresent);
    ASSERT_TRUE(present.opened());
    const devices::CommandResult refused = present.reboot("wrong");
    EXPECT_EQ(refused.kind, K::Refused);
    EXPECT_EQ(refused.returned, 3);
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.code, 12);
    EXPECT_EQ(refused.text, "Wrong\npassword") << "the device's text as it came";
    const devices::CommandResult done = present.setDhcp(false, "lab-secret");
    EXPECT_EQ(done.kind, K::Done);
    EXPECT_EQ(done.returned, 0);
    DdDeviceRecord record{};
    ASSERT_EQ(present.query(record), 0);
    EXPECT_EQ(devices::recordJson(record)["modelName"], "Hublink QX 16");

    devices::Session absent(kAbsent);
    const auto t0 = devices::SteadyClock::now();
    std::thread canceller([&absent] {
        std::this_thread::sleep_for(300ms);
        absent.cancel();
    });
    const devices::CommandResult cancelled = absent.reboot("");
    canceller.join();
    EXPECT_EQ(cancelled.kind, K::Cancelled);
    EXPECT_EQ(cancelled.returned, -1);
    EXPECT_LT(devices::SteadyClock::now() - t0, 1500ms) << "the library's reply wait is 7.5 s";
    EXPECT_EQ(absent.setDhcp(true, "").kind, K::Cancelled) << "every later command too";
}

}  // namespace
