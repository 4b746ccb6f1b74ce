// corvane-agent's inventory: label values from hostile texts, the up/down rule over rounds, the
// exposition text (checked by Debian's promtool where it is installed) and the JSON listing.
#include <gtest/gtest.h>
#include <regex.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include <zlib.h>
#include <nlohmann/json.hpp>

#include "corvane-agent/inventory.h"
#include "corvane-agent/views.h"
#include "corvane/devices/record_text.h"

namespace {

using namespace std::chrono_literals;

// Checks the agent's inventory logic in memory, with made-up records, times and rounds. record()
// builds a device reply whose last MAC byte tells devices apart, and round() wraps such records
// into a finished round at a chosen time. The tests apply rounds to an Inventory in order, since
// the up, gone and forgotten states depend on earlier rounds, then read back the change lists, the
// metrics text or the JSON. Separate tests cover label escaping, gzip and the listen address.
DdDeviceRecord record(std::uint8_t last, const char *name = "dev") {
    DdDeviceRecord r{};
    r.size = DD_RECORD_SIZE;
    r.textSize = DD_TEXT_SIZE;
    r.presentMask = DD_HAS_MAC | DD_HAS_IP | DD_HAS_NAME | DD_HAS_MODEL_NAME | DD_HAS_FIRMWARE;
    const std::uint8_t mac[6] = {0x02, 0x43, 0x56, 0x00, 0x00, last};
    std::memcpy(r.macAddress, mac, 6);
    r.ipAddress = inet_addr("10.200.1.50");
    r.localAddress = inet_addr("10.200.1.1");
    std::snprintf(r.name, sizeof r.name, "%s", name);
    std::snprintf(r.modelName, sizeof r.modelName, "Hublink QX 8");
    std::snprintf(r.firmwareVersion, sizeof r.firmwareVersion, "6.10.0.2");
    return r;
}

// A fixed start time keeps the expected texts constant: the metrics test expects it as
// 1800000000.000 and the JSON test as 2027-01-15T08:00:00Z.
const agent::WallClock::time_point kT0 = agent::WallClock::time_point(1'800'000'000s);

// Builds a round that succeeded, with one sighting per record in the given order. Repeated devices
// stay in, so a test can check what the inventory does with duplicates; an empty list is a valid
// round in which nobody answered.
agent::Round round(std::vector<DdDeviceRecord> records, agent::WallClock::time_point at = kT0) {
    agent::Round r;
    r.ran = true;
    for (const auto &rec : records) {
        r.sightings.push_back({rec, at});
    }
    r.replies = records.size();
    r.finishedAt = at;
    r.durationSeconds = 1.25;
    // The key equals the localAddress that record() sets; this pairing makes interface "c0" come
    // out in the metrics and the JSON.
    r.interfaceNames[inet_addr("10.200.1.1")] = "c0";
    return r;
}

// Uses the same MAC pattern as record(). at() throws for a MAC the inventory does not hold, so a
// forgotten device fails the test instead of passing as down.
bool deviceUp(const agent::Inventory &inv, std::uint8_t last) {
    const std::uint8_t mac[6] = {0x02, 0x43, 0x56, 0x00, 0x00, last};
    return inv.up(inv.devices().at(agent::macKey(mac)));
}

TEST(AgentLabel, SanitisesAndEscapesDeviceTexts) {
    const struct {
        const char *raw;
        const char *label;
    } cases[] = {
        {"line 3", "line 3"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"two\nlines", "two\\nlines"},
        {"\\\"\n", "\\\\\\\"\\n"},
        {"tab\there", "tab?here"},
        {"cr\rlf", "cr?lf"},
        {"\x1b[31mred", "?[31mred"},  // a terminal escape sequence
        {"del\x7f", "del?"},
        {"c1 \xc2\x85 next line", "c1 ? next line"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"bad \xff byte", "bad ? byte"},
        {"lone \x80 continuation", "lone ? continuation"},
        {"overlong \xc0\xaf", "overlong ??"},
        {"surrogate \xed\xa0\x80", "surrogate ???"},
        {"beyond \xf4\x90\x80\x80", "beyond ????"},
        {"cut \xe2\x82", "cut ??"},
    };
    // The expected labels show two treatments. Quote, backslash and newline are escaped, while
    // other control characters become one '?' per character: the bytes c2 85 decode to a single
    // control character and give one '?'. Bytes that form no valid UTF-8 give one '?' each, so the
    // surrogate ed a0 80 gives three.
    for (const auto &c : cases) {
        EXPECT_EQ(agent::labelValue(c.raw), c.label) << c.raw;
    }
}

TEST(AgentInventory, TakesOnlyRecordsThatNameADevice) {
    const struct {
        std::uint32_t mask;
        std::uint8_t mac[6];
        bool usable;
    } cases[] = {
        {DD_HAS_MAC, {0x02, 0x43, 0x56, 0, 0, 1}, true},
        {DD_HAS_MAC, {0x00, 0x80, 0xa3, 0x12, 0x34, 0x56}, true},
        {DD_HAS_IP, {0x02, 0x43, 0x56, 0, 0, 1}, false},            // no MAC field
        {DD_HAS_MAC, {0, 0, 0, 0, 0, 0}, false},                    // all zeros
        {DD_HAS_MAC, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, false},  // broadcast
        {DD_HAS_MAC, {0x01, 0x00, 0x5e, 0x00, 0x05, 0x80}, false},  // multicast
    };
    for (const auto &c : cases) {
        DdDeviceRecord r{};
        r.presentMask = c.mask;
        std::memcpy(r.macAddress, c.mac, 6);
        EXPECT_EQ(agent::usableMac(r), c.usable) << corvane::devices::macText(c.mac);
    }
}

TEST(AgentInventory, CollectorKeepsOneRecordPerDeviceFromTheLowestLocalAddress) {
    agent::RoundCollector c(2, 0);
    DdDeviceRecord viaC1 = record(1, "via c1");
    viaC1.localAddress = inet_addr("10.200.2.1");
    DdDeviceRecord viaC0 = record(1, "via c0");
    DdDeviceRecord noMac = record(9);
    noMac.presentMask &= ~DD_HAS_MAC;
    for (const auto &r : {viaC1, noMac, viaC0, record(2), record(3), viaC1}) {
        c.add(r, kT0);
    }
    const agent::Round &r = c.round();
    EXPECT_EQ(r.replies, 6u);
    EXPECT_EQ(r.malformed, 1u);
    EXPECT_EQ(r.overCapacity, 1u);  // device 3: two devices at most
    ASSERT_EQ(r.sightings.size(), 2u);
    EXPECT_STREQ(r.sightings[0].record.name, "via c0");
    EXPECT_STREQ(r.sightings[1].record.name, "dev");
}

TEST(AgentInventory, ADeviceIsDownOnceItMissedTwoRounds) {
    agent::Inventory inv({});
    auto ch = inv.apply(round({record(1), record(2)}));
    EXPECT_EQ(ch.added.size(), 2u);
    ch = inv.apply(round({record(1)}));  // 2 misses its first round
    EXPECT_TRUE(deviceUp(inv, 2));
    EXPECT_TRUE(ch.wentDown.empty());

    agent::Round failed;  // a round libdd refused asks nobody: no miss
    inv.apply(failed);
    EXPECT_TRUE(deviceUp(inv, 2));
    EXPECT_EQ(inv.failedRounds(), 1u);

    ch = inv.apply(round({record(1)}));  // second miss
    EXPECT_FALSE(deviceUp(inv, 2));
    EXPECT_EQ(ch.wentDown, std::vector<std::string>{"02:43:56:00:00:02"});
    ch = inv.apply(round({record(1)}));
    EXPECT_TRUE(ch.wentDown.empty()) << "reported once";
    EXPECT_FALSE(deviceUp(inv, 2));

    ch = inv.apply(round({record(1), record(2, "renamed")}, kT0 + 90s));
    EXPECT_TRUE(deviceUp(inv, 2));
    EXPECT_EQ(ch.cameBack, std::vector<std::string>{"02:43:56:00:00:02"});
    const std::uint8_t mac2[6] = {0x02, 0x43, 0x56, 0, 0, 2};
    const agent::Device &d = inv.devices().at(agent::macKey(mac2));
    EXPECT_STREQ(d.record.name, "renamed");
    // firstSeen survives the absence, while lastSeen and the record come from the round in which
    // the device returned.
    EXPECT_EQ(d.firstSeen, kT0);
    EXPECT_EQ(d.lastSeen, kT0 + 90s);
    // Five of the six applied rounds ran; the failed one is counted in failedRounds() and not
    // here.
    EXPECT_EQ(inv.rounds(), 5u);
}

TEST(AgentInventory, FirstRecordOfARoundCountsAndCapacityAndForgetting) {
    agent::Inventory inv({std::chrono::seconds(600), 2});
    // The same device twice in one round (two interfaces): the first record is kept.
    inv.apply(round({record(1, "first"), record(1, "second"), record(2), record(3)}));
    ASSERT_EQ(inv.devices().size(), 2u);
    EXPECT_STREQ(inv.devices().begin()->second.record.name, "first");
    // Device 3 is the one dropped. The second record of device 1 is a duplicate, which takes no
    // place and is not counted.
    EXPECT_NE(inv.metrics().find("corvane_devices_dropped_total 1\n"), std::string::npos);

    // Device 2 stays away; after 600 s without a reply it is forgotten, 1 answers throughout.
    inv.apply(round({record(1)}, kT0 + 300s));
    EXPECT_EQ(inv.devices().size(), 2u);
    // Device 2 was last seen at kT0, so its silence is 300 s in the round before and 601 s here,
    // just past the limit of 600 s.
    const auto ch = inv.apply(round({record(1)}, kT0 + 601s));
    EXPECT_EQ(ch.forgotten, std::vector<std::string>{"02:43:56:00:00:02"});
    EXPECT_EQ(inv.devices().size(), 1u);
}

// Runs promtool check metrics on text; empty when it accepts it, else its output. Skips
// (nullopt) where promtool is not installed.
std::optional<std::string> promtoolProblems(const std::string &text) {
    if (access("/usr/bin/promtool", X_OK) != 0) {
        return std::nullopt;
    }
    char path[] = "/tmp/agent-metrics-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return std::string("mkstemp failed");
    }
    (void)!write(fd, text.data(), text.size());
    close(fd);
    const std::string cmd = std::string("/usr/bin/promtool check metrics <") + path + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    // Reading to the end before pclose lets promtool write its whole output without blocking on a
    // full pipe.
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) {
        out += buf;
    }
    // pclose waits for the command and returns its wait status, where 0 means a normal exit with
    // code 0. A failed popen becomes -1, so it is reported as a problem.
    const int status = p != nullptr ? pclose(p) : -1;
    unlink(path);
    return status == 0 ? std::string() : "exit " + std::to_string(status) + ": " + out;
}

TEST(AgentInventory, ExpositionTextEscapesHostileNames) {
    agent::Inventory inv({});
    DdDeviceRecord hostile = record(7, "say \"hi\" \\o/\nline two\x1b[2J \xff");
    // The firmware text stays in the record; with the bit cleared, the label must still come out
    // empty.
    hostile.presentMask &= ~DD_HAS_FIRMWARE;
    inv.apply(round({record(1), hostile, record(2)}));
    const std::string text = inv.metrics();
    EXPECT_NE(text.find("corvane_device_info{mac=\"02:43:56:00:00:07\",ip=\"10.200.1.50\","
                        "name=\"say \\\"hi\\\" \\\\o/\\nline two?[2J ?\",model=\"Hublink QX 8\","
                        "firmware=\"\",interface=\"c0\"} 1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("corvane_device_up{mac=\"02:43:56:00:00:07\"} 1\n"), std::string::npos);
    EXPECT_NE(text.find("corvane_device_last_seen_timestamp_seconds{mac=\"02:43:56:00:00:01\"} "
                        "1800000000.000\n"),
              std::string::npos);
    EXPECT_NE(text.find("corvane_devices 3\n"), std::string::npos);
    EXPECT_NE(text.find("corvane_discovery_duration_seconds 1.250000\n"), std::string::npos);
    EXPECT_NE(text.find("corvane_discovery_replies_total 3\n"), std::string::npos);
    // Every sample line of a family follows its TYPE line; devices in MAC order.
    EXPECT_LT(text.find("00:00:01\",ip"), text.find("00:00:02\",ip"));
    // The round lists device 7 before device 2, so output in order of arrival would fail here.
    EXPECT_LT(text.find("00:00:02\",ip"), text.find("00:00:07\",ip"));

    // This comes last because GTEST_SKIP returns from the test; the checks above have run by then.
    const auto problems = promtoolProblems(text);
    if (!problems) {
        GTEST_SKIP() << "promtool not installed (Debian package prometheus): the text was not "
                        "checked by it";
    }
    EXPECT_EQ(*problems, "") << text;
}

const char *const kSmallExposition =
    "# HELP corvane_device_info Each device's last record: MAC, IP address, name, model, firmware "
    "and the local interface that received its reply; always 1. Texts from the devices have "
    "invalid UTF-8 and control characters other than newline replaced by '?'.\n"
    "# TYPE corvane_device_info gauge\n"
    "corvane_device_info{mac=\"02:43:56:00:00:01\",ip=\"10.200.1.50\",name=\"dev\",model=\"Hublink "
    "QX 8\",firmware=\"6.10.0.2\",interface=\"c0\"} 1\n"
    "corvane_device_info{mac=\"02:43:56:00:00:04\",ip=\"10.200.1.50\",name=\"dev\",model=\"Hublink "
    "QX 8\",firmware=\"6.10.0.2\",interface=\"c0\"} 1\n"
    "corvane_device_info{mac=\"02:43:56:00:00:09\",ip=\"\",name=\"no "
    "\\\"ip\\\"\",model=\"\",firmware=\"6.10.0.2\",interface=\"c0\"} 1\n"
    "# HELP corvane_device_up 1 while the device answers; 0 once it has missed two discovery "
    "rounds in a row.\n"
    "# TYPE corvane_device_up gauge\n"
    "corvane_device_up{mac=\"02:43:56:00:00:01\"} 1\n"
    "corvane_device_up{mac=\"02:43:56:00:00:04\"} 0\n"
    "corvane_device_up{mac=\"02:43:56:00:00:09\"} 1\n"
    "# HELP corvane_device_last_seen_timestamp_seconds When the agent last took a reply of the "
    "device (Unix time).\n"
    "# TYPE corvane_device_last_seen_timestamp_seconds gauge\n"
    "corvane_device_last_seen_timestamp_seconds{mac=\"02:43:56:00:00:01\"} 1800000060.250\n"
    "corvane_device_last_seen_timestamp_seconds{mac=\"02:43:56:00:00:04\"} 1800000000.000\n"
    "corvane_device_last_seen_timestamp_seconds{mac=\"02:43:56:00:00:09\"} 1800000060.250\n"
    "# HELP corvane_devices Devices in the inventory, up or not (a device is forgotten after "
    "--forget-after without a reply).\n"
    "# TYPE corvane_devices gauge\n"
    "corvane_devices 3\n"
    "# HELP corvane_discovery_duration_seconds Duration of the last discovery round: from starting "
    "the search (sockets opened, query sent) until the discovery library's receive thread has "
    "ended: the quiet time after the last reply (--quiet) or the maximum wait (--wait), plus up to "
    "one poll interval of the library (200 ms) for its thread to stop.\n"
    "# TYPE corvane_discovery_duration_seconds gauge\n"
    "corvane_discovery_duration_seconds 0.500000\n"
    "# HELP corvane_discovery_replies_total Device records that the discovery library delivered "
    "(replies that passed its checks; a device answering twice or on two interfaces counts each "
    "time).\n"
    "# TYPE corvane_discovery_replies_total counter\n"
    "corvane_discovery_replies_total 10\n"
    "# HELP corvane_discovery_malformed_replies_total Discovery replies that were malformed: "
    "rejected by the discovery library (a field of the wrong size or past the end, no MAC address, "
    "oversize) or refused by the agent (a MAC address that cannot be a device's: all zeros, a "
    "group or broadcast address). Datagrams of other protocols or message types are not counted.\n"
    "# TYPE corvane_discovery_malformed_replies_total counter\n"
    "corvane_discovery_malformed_replies_total 2\n"
    "# HELP corvane_discovery_rounds_total Discovery rounds completed.\n"
    "# TYPE corvane_discovery_rounds_total counter\n"
    "corvane_discovery_rounds_total 3\n"
    "# HELP corvane_discovery_failed_rounds_total Discovery rounds that the discovery library "
    "refused to start.\n"
    "# TYPE corvane_discovery_failed_rounds_total counter\n"
    "corvane_discovery_failed_rounds_total 1\n"
    "# HELP corvane_devices_dropped_total Device records left out because the inventory held "
    "--max-devices devices.\n"
    "# TYPE corvane_devices_dropped_total counter\n"
    "corvane_devices_dropped_total 1\n"
    "# HELP corvane_discovery_last_round_timestamp_seconds When the last discovery round completed "
    "(Unix time).\n"
    "# TYPE corvane_discovery_last_round_timestamp_seconds gauge\n"
    "corvane_discovery_last_round_timestamp_seconds 1800000060.250\n"
    "# HELP corvane_device_configured 1 when the device reports itself configured, 0 when its "
    "status says it is not properly configured (from its last record; no sample for a record "
    "without a status).\n"
    "# TYPE corvane_device_configured gauge\n"
    "corvane_device_configured{mac=\"02:43:56:00:00:01\"} 0\n"
    "corvane_device_configured{mac=\"02:43:56:00:00:04\"} 1\n"
    "# HELP corvane_device_dhcp_enabled 1 when the device takes its address by DHCP, 0 for static "
    "settings (from its last record; no sample for a record without the DHCP setting).\n"
    "# TYPE corvane_device_dhcp_enabled gauge\n"
    "corvane_device_dhcp_enabled{mac=\"02:43:56:00:00:01\"} 1\n"
    "corvane_device_dhcp_enabled{mac=\"02:43:56:00:00:04\"} 0\n"
    "# HELP corvane_device_serial_ports Serial ports of the device (from its last record; no "
    "sample for a record without the port count).\n"
    "# TYPE corvane_device_serial_ports gauge\n"
    "corvane_device_serial_ports{mac=\"02:43:56:00:00:01\"} 16\n"
    "corvane_device_serial_ports{mac=\"02:43:56:00:00:04\"} 2\n";

// The whole exposition of a small inventory, byte for byte: families in their order, HELP and
// TYPE lines, every sample of each, a device that is down, one without an IP address, the
// counters of malformed, dropped and failed rounds, the device state gauges (none for a record
// without those fields; the status bit, DHCP 1 as on and any other value as off).
TEST(AgentInventory, ExpositionBytesOfASmallInventory) {
    agent::Inventory inv({std::chrono::seconds(0), 3});
    DdDeviceRecord bare = record(9, "no \"ip\"");
    bare.presentMask &= ~(DD_HAS_IP | DD_HAS_MODEL_NAME);
    DdDeviceRecord one = record(1);
    one.presentMask |= DD_HAS_STATUS_FLAGS | DD_HAS_DHCP | DD_HAS_PORT_COUNT;
    one.statusFlags = 0x0003;  // bit 0: not properly configured
    one.dhcpEnabled = 1;
    one.serialPortCount = 16;
    DdDeviceRecord four = one;
    four.macAddress[5] = 4;
    four.statusFlags = 0x0002;
    four.dhcpEnabled = 2;  // static
    four.serialPortCount = 2;
    agent::Round first = round({one, bare, four, record(5)});
    first.malformed = 2;
    first.replies = 7;
    inv.apply(first);
    agent::Round failed;
    inv.apply(failed);
    inv.apply(round({bare}, kT0 + 30s));
    agent::Round third = round({bare, one}, kT0 + 60s + 250ms);
    third.durationSeconds = 0.5;
    inv.apply(third);
    // Then the agent's own families (build_info, process_*), checked by the next test.
    const std::string text = inv.metrics();
    EXPECT_EQ(text.substr(0, text.find("# HELP corvane_agent_build_info")), kSmallExposition);
}

// corvane_agent_build_info and the process_* families of this very process, as Prometheus's
// client libraries write them; the whole text accepted by promtool.
TEST(AgentExposition, BuildInfoAndProcessMetricsDescribeThisProcess) {
    agent::Inventory inv({});
    inv.apply(round({record(1)}));
    const std::string text = inv.metrics();
    const auto value = [&text](const std::string &name) {
        const auto at = text.find("\n" + name + " ");
        EXPECT_NE(at, std::string::npos) << name << "\n" << text;
        return at == std::string::npos ? -1.0 : std::stod(text.substr(at + name.size() + 2));
    };
    // POSIX regex.h rather than std::regex: GCC 12's <regex> trips -Wmaybe-uninitialized in an
    // optimised sanitizer build.
    regex_t buildInfo;
    ASSERT_EQ(regcomp(&buildInfo,
                      "\n# TYPE corvane_agent_build_info gauge\ncorvane_agent_build_info[{]"
                      "version=\"[0-9]+[.][0-9]+[.][0-9]+\",revision=\"([0-9a-f]{12}|unknown)\","
                      "compiler=\"[A-Za-z]+ [0-9.]+\"[}] 1\n",
                      REG_EXTENDED | REG_NOSUB),
              0);
    EXPECT_EQ(regexec(&buildInfo, text.c_str(), 0, nullptr, 0), 0) << text;
    regfree(&buildInfo);
    EXPECT_NE(text.find("# TYPE process_cpu_seconds_total counter\n"), std::string::npos);
    EXPECT_GE(value("process_cpu_seconds_total"), 0.0);
    EXPECT_LT(value("process_cpu_seconds_total"), 3600.0);
    const double rss = value("process_resident_memory_bytes");
    EXPECT_GT(rss, 1e6);
    EXPECT_GT(value("process_virtual_memory_bytes"), rss);
    const double now =
        std::chrono::duration<double>(agent::WallClock::now().time_since_epoch()).count();
    EXPECT_LE(value("process_start_time_seconds"), now + 1);
    EXPECT_GT(value("process_start_time_seconds"), now - 600);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(value("process_max_fds"), static_cast<double>(limit.rlim_cur));
    // Three more descriptors are three more in the count.
    const double fds = value("process_open_fds");
    EXPECT_GE(fds, 3.0);
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    const int third = dup(pipes[0]);
    EXPECT_EQ(value("corvane_devices"), 1.0);
    const std::string more = inv.metrics();
    const auto at = more.find("\nprocess_open_fds ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(std::stod(more.substr(at + 18)), fds + 3);
    close(pipes[0]);
    close(pipes[1]);
    close(third);

    const auto problems = promtoolProblems(text);
    if (!problems) {
        GTEST_SKIP() << "promtool not installed (Debian package prometheus)";
    }
    EXPECT_EQ(*problems, "") << text;
}

TEST(AgentInventory, DevicesJsonCarriesDdtoolsFieldNames) {
    agent::Inventory inv({});
    inv.apply(round({record(1, "a\"b\nc")}));
    inv.apply(round({}, kT0 + 30s));
    inv.apply(round({}, kT0 + 60s));
    const auto j = nlohmann::json::parse(inv.devicesJson());
    EXPECT_EQ(j["count"], 1);
    ASSERT_EQ(j["devices"].size(), 1u);
    const auto &d = j["devices"][0];
    const nlohmann::json fields = corvane::devices::recordJson(record(1));
    for (const auto &[key, value] : fields.items()) {
        EXPECT_TRUE(d.contains(key)) << key;
    }
    EXPECT_EQ(d["name"], "a\"b\nc");  // JSON carries the text itself, escaped by JSON
    EXPECT_EQ(d["mac"], "02:43:56:00:00:01");
    EXPECT_EQ(d["interface"], "c0");
    EXPECT_EQ(d["firstSeen"], "2027-01-15T08:00:00Z");
    EXPECT_EQ(d["lastSeen"], "2027-01-15T08:00:00Z");
    EXPECT_EQ(d["up"], false);
}

TEST(AgentExposition, GzipBodyInflatesToTheTextAndOnlyForClientsThatAskForIt) {
    agent::Inventory inv({});
    std::vector<DdDeviceRecord> many;
    for (int i = 1; i <= 200; ++i) {
        many.push_back(record(static_cast<std::uint8_t>(i)));
    }
    inv.apply(round(many));
    const std::string text = inv.metrics();
    const std::string gz = agent::gzipText(text);
    // A gzip stream has at least a 10-byte header and an 8-byte trailer. Stopping here on a
    // shorter result also protects the two index reads below.
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);  // gzip magic
    EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
    EXPECT_LT(gz.size(), text.size() / 4);
    z_stream z{};
    // 15 is the largest window size; adding 16 makes zlib accept a gzip wrapper and nothing else.
    ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    std::string back(text.size() + 16, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = reinterpret_cast<Bytef *>(back.data());
    z.avail_out = static_cast<uInt>(back.size());
    // Z_STREAM_END from this single call means the whole stream fitted and the checksum and length
    // in its trailer matched.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    back.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_EQ(back, text);

    const struct {
        const char *header;
        bool gzip;
    } cases[] = {
        {"gzip", true},
        {"GZIP", true},
        {"deflate, gzip;q=0.5", true},
        {"gzip;q=1.0, br", true},
        {" identity , gzip ", true},
        {"", false},
        {"identity", false},
        {"br, deflate", false},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"x-gzip", false},
        {"gzipped", false},
    };
    // The coding name must match as a whole, in upper or lower case, so x-gzip and gzipped do not
    // count. A quality of zero, written 0 or 0.000, means the client refuses gzip.
    for (const auto &c : cases) {
        EXPECT_EQ(agent::acceptsGzip(c.header), c.gzip) << c.header;
    }
}

// /sd and the page: a down device has no target but heads the table; texts are cleaned as
// labels are, then escaped for their form (JSON, HTML) only.
TEST(AgentViews, DownDevicesLeaveTheTargetsAndHeadThePage) {
    agent::Inventory inv({});
    DdDeviceRecord noAddress = record(4, "no address");
    noAddress.presentMask &= ~static_cast<std::uint32_t>(DD_HAS_IP);
    inv.apply(round({record(1, "a<b>&\"c\"\x1b"), record(2, "goes down"), noAddress}));
    inv.apply(round({record(1, "a<b>&\"c\"\x1b"), noAddress}));
    inv.apply(round({record(1, "a<b>&\"c\"\x1b"), noAddress}));
    ASSERT_FALSE(deviceUp(inv, 2));

    const auto groups = nlohmann::json::parse(agent::serviceDiscoveryJson(inv));
    ASSERT_EQ(groups.size(), 1u) << groups.dump();
    EXPECT_EQ(groups[0]["targets"], nlohmann::json::array({"10.200.1.50"}));
    EXPECT_EQ(groups[0]["labels"], (nlohmann::json{{"__meta_corvane_mac", "02:43:56:00:00:01"},
                                                   {"__meta_corvane_name", "a<b>&\"c\"?"},
                                                   {"__meta_corvane_model", "Hublink QX 8"},
                                                   {"__meta_corvane_firmware", "6.10.0.2"}}));

    const std::string page = agent::inventoryPage(inv);
    EXPECT_NE(page.find("<td>a&lt;b&gt;&amp;&quot;c&quot;?</td>"), std::string::npos) << page;
    const auto down = page.find("<tr class=\"down\"><td>goes down</td>");
    const auto first = page.find("<td>02:43:56:00:00:01</td>");
    ASSERT_NE(down, std::string::npos) << page;
    EXPECT_LT(down, first) << "the down device comes first";
    EXPECT_NE(page.find("3 devices, 1 down"), std::string::npos);
    EXPECT_EQ(page.find(" src="), std::string::npos) << "nothing loaded from elsewhere";
}

}  // namespace
