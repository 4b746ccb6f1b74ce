// corvane-agent's --state file: what it keeps of each device survives a write and a read byte
// for byte, restored devices are down with their old times, a damaged or foreign file is set
// aside, and a write leaves the old file or the new one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvane-agent/inventory.h"
#include "corvane-agent/state.h"

namespace {

using namespace std::chrono_literals;

const agent::WallClock::time_point kT0 = agent::WallClock::time_point(1'800'000'000s);

DdDeviceRecord record(std::uint8_t last, const char *name = "dev") {
    DdDeviceRecord r{};
    r.size = DD_RECORD_SIZE;
    r.textSize = DD_TEXT_SIZE;
    r.presentMask = 0xFFFFu;
    const std::uint8_t mac[6] = {0x02, 0x43, 0x56, 0x00, 0x00, last};
    std::memcpy(r.macAddress, mac, 6);
    r.localAddress = inet_addr("10.200.1.1");
    r.signature = 0x4352564E;
    r.ipAddress = inet_addr("10.200.1.50");
    r.subnetMask = inet_addr("255.255.255.0");
    r.gateway = inet_addr("10.200.1.254");
    r.auxAddress = 0xFFFFFFFFu;
    r.dhcpEnabled = 1;
    r.auxWord = 0xBEEF;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    std::snprintf(r.auxText, sizeof r.auxText, "aux \"text\"\\");
    r.modelId = 200;
    r.auxByte = 7;
    std::snprintf(r.firmwareVersion, sizeof r.firmwareVersion, "6.10.0.2");
    std::snprintf(r.modelName, sizeof r.modelName, "Hublink QX 8");
    r.serialPortCount = 16;
    r.statusFlags = 0x8001;
    r.extSettings.size = DD_EXT_SETTINGS_SIZE;
    r.extSettings.mask = 0x1F;
    for (std::size_t i = 0; i < sizeof r.extSettings.ext1Data; ++i) {
        r.extSettings.ext1Data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return r;
}

agent::Round round(std::vector<DdDeviceRecord> records, agent::WallClock::time_point at) {
    agent::Round r;
    r.ran = true;
    for (const auto &rec : records) {
        r.sightings.push_back({rec, at});
    }
    r.replies = records.size();
    r.finishedAt = at;
    r.interfaceNames[inet_addr("10.200.1.1")] = "c0";
    return r;
}

class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/agent-state-XXXXXX";
        m_path = mkdtemp(name);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string &path() const { return m_path; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        DIR *d = opendir(m_path.c_str());
        while (const dirent *e = readdir(d)) {
            if (e->d_name[0] != '.') {
                out.push_back(e->d_name);
            }
        }
        closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::string m_path;
};

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> g_log;
void logLine(const std::string &line) {
    g_log.push_back(line);
}

// Every field of every record, the times and the interface come back as they were; a restored
// device is down, with its old last-seen time, until it answers; then it is up with its first
// seen kept.
TEST(AgentState, DevicesSurviveAWriteAndARestart) {
    agent::Inventory before({});
    DdDeviceRecord hostile = record(2, "say \"hi\"\n\x1b[2J caf\xc3\xa9");
    before.apply(round({record(1), hostile, record(3)}, kT0));
    before.apply(round({record(1)}, kT0 + 30s + 125ms));

    TempDir dir;
    const std::string path = dir.path() + "/inventory.json";
    std::string why;
    ASSERT_TRUE(agent::writeState(path, agent::stateText(before.devices()), why)) << why;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"inventory.json"}) << "no temporary file left";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    g_log.clear();
    auto loaded = agent::loadState(path, logLine).devices;
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_NE(g_log[0].find("restored 3 devices"), std::string::npos) << g_log[0];
    ASSERT_EQ(loaded.size(), 3u);
    agent::Inventory after({});
    after.restore(loaded);
    ASSERT_EQ(after.devices().size(), 3u);
    for (const auto &[key, d] : before.devices()) {
        const agent::Device &r = after.devices().at(key);
        EXPECT_EQ(std::memcmp(&r.record, &d.record, sizeof d.record), 0) << key;
        EXPECT_EQ(r.firstSeen, d.firstSeen);
        EXPECT_EQ(r.lastSeen, d.lastSeen);
        EXPECT_EQ(r.interfaceName, "c0");
        EXPECT_FALSE(after.up(r));
    }
    const std::string text = after.metrics();
    EXPECT_NE(text.find("corvane_device_up{mac=\"02:43:56:00:00:01\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("corvane_device_last_seen_timestamp_seconds{mac=\"02:43:56:00:00:01\"} "
                        "1800000030.125\n"),
              std::string::npos)
        << text;
    const auto listed = nlohmann::json::parse(after.devicesJson());
    EXPECT_EQ(listed["count"], 3);
    EXPECT_EQ(listed["devices"][1]["lastSeen"], "2027-01-15T08:00:00Z");
    EXPECT_EQ(listed["devices"][1]["up"], false);

    // Rounds after the restart: the one that answers is up again with its first seen kept;
    // the others stay down and are not reported as newly gone.
    const agent::Changes first = after.apply(round({record(3)}, kT0 + 1h));
    EXPECT_TRUE(first.added.empty());
    EXPECT_TRUE(first.saved);
    after.apply(round({record(3)}, kT0 + 1h + 30s));
    const agent::Changes third = after.apply(round({record(3)}, kT0 + 1h + 60s));
    EXPECT_TRUE(third.wentDown.empty());
    const agent::Device &back = after.devices().rbegin()->second;
    EXPECT_TRUE(after.up(back));
    EXPECT_EQ(back.firstSeen, kT0);
    EXPECT_FALSE(after.up(after.devices().begin()->second));

    // A round in which nobody answered changes nothing kept: no write.
    EXPECT_FALSE(after.apply(round({}, kT0 + 2h)).saved);
}

// A file that is not a whole state file of this agent is renamed aside with one line in the
// log, and the agent starts empty; a missing file is simply an empty start.
TEST(AgentState, ADamagedOrForeignFileIsSetAside) {
    agent::Inventory inv({});
    inv.apply(round({record(1), record(2)}, kT0));
    const std::string good = agent::stateText(inv.devices());
    std::string badMac = good;
    badMac.replace(badMac.find("02:43:56:00:00:02"), 17, "01:00:5e:00:00:02");  // multicast
    std::string noExt = good;
    noExt.replace(noExt.find("\"ext\":\""), 7, "\"ex_\":\"");
    std::string hugeName = good;
    hugeName.replace(hugeName.find("\"name\":\"dev\""), 12,
                     "\"name\":\"" + std::string(300, 'n') + "\"");
    std::string negative = good;
    negative.replace(negative.find("\"ports\":16"), 10, "\"ports\":-1");
    const struct {
        const char *what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"cut off", good.substr(0, good.size() / 2)},
        {"binary", std::string("\x00\xff\x13\x37", 4)},
        {"another program's JSON", R"({"format":"something else","version":1,"devices":[]})"},
        {"a later version", R"({"format":"corvane-agent inventory","version":2,"devices":[]})"},
        {"a list", "[1,2,3]"},
        {"a group MAC", badMac},
        {"a field missing", noExt},
        {"a text too long", hugeName},
        {"a negative port count", negative},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.path() + "/inventory.json";
        writeFile(path, c.text);
        g_log.clear();
        const agent::LoadedState loaded = agent::loadState(path, logLine);
        EXPECT_TRUE(loaded.devices.empty());
        EXPECT_TRUE(loaded.writable);
        ASSERT_EQ(g_log.size(), 1u);
        EXPECT_NE(g_log[0].find("set aside as " + path + ".damaged-"), std::string::npos)
            << g_log[0];
        const auto names = dir.names();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].rfind("inventory.json.damaged-", 0), 0u) << names[0];
        EXPECT_EQ(readFile(dir.path() + "/" + names[0]), c.text) << "kept as it was";
    }

    TempDir dir;
    g_log.clear();
    const agent::LoadedState none = agent::loadState(dir.path() + "/inventory.json", logLine);
    EXPECT_TRUE(none.devices.empty());
    EXPECT_TRUE(none.writable);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_NE(g_log[0].find("no saved inventory"), std::string::npos) << g_log[0];
    EXPECT_TRUE(dir.names().empty());

    // A file that cannot be read (here: a directory by that name) is neither set aside nor to
    // be replaced.
    ASSERT_EQ(mkdir((dir.path() + "/inventory.json").c_str(), 0700), 0);
    g_log.clear();
    const agent::LoadedState unreadable = agent::loadState(dir.path() + "/inventory.json", logLine);
    EXPECT_TRUE(unreadable.devices.empty());
    EXPECT_FALSE(unreadable.writable);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_NE(g_log[0].find("cannot read the saved inventory"), std::string::npos) << g_log[0];
    EXPECT_EQ(dir.names(), std::vector<std::string>{"inventory.json"});
}

TEST(AgentState, AFailedWriteKeepsTheOldFileAndSaysWhy) {
    TempDir dir;
    std::string why;
    EXPECT_FALSE(agent::writeState(dir.path() + "/missing/inventory.json", "{}", why));
    EXPECT_NE(why.find("cannot create a file in " + dir.path() + "/missing"), std::string::npos)
        << why;
    // A directory that takes no new file (as for an unprivileged user): the old file stays.
    const std::string path = dir.path() + "/inventory.json";
    ASSERT_TRUE(agent::writeState(path, "old", why)) << why;
    if (geteuid() != 0) {
        chmod(dir.path().c_str(), 0500);
        EXPECT_FALSE(agent::writeState(path, "new", why));
        chmod(dir.path().c_str(), 0700);
        EXPECT_EQ(readFile(path), "old");
    }
    ASSERT_TRUE(agent::writeState(path, "new", why)) << why;
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"inventory.json"});
}

// More devices in the file than --max-devices: the most recently seen are kept.
TEST(AgentState, RestoreKeepsTheMostRecentlySeenWithinTheLimit) {
    std::vector<agent::Device> devices;
    for (std::uint8_t i = 1; i <= 5; ++i) {
        agent::Device d;
        d.record = record(i);
        d.firstSeen = kT0;
        d.lastSeen = kT0 + std::chrono::seconds(i % 3 == 0 ? 100 + i : i);
        devices.push_back(d);
    }
    agent::Inventory inv({std::chrono::seconds(0), 2});
    inv.restore(devices);
    ASSERT_EQ(inv.devices().size(), 2u);
    EXPECT_EQ(inv.devices().begin()->second.record.macAddress[5], 3);
    EXPECT_EQ(inv.devices().rbegin()->second.record.macAddress[5], 5);
}

// 10,000 devices: a write and a load each well within ten times the benchmark's goals (50 ms a
// write, 0.5 s a load; agent_state_bench measures them), and every device read back.
TEST(AgentState, TenThousandDevicesAreWrittenAndReadBackInTime) {
    agent::Inventory inv({});
    agent::Round r = round({}, kT0);
    for (int i = 0; i < 10000; ++i) {
        DdDeviceRecord rec = record(static_cast<std::uint8_t>(i));
        rec.macAddress[4] = static_cast<std::uint8_t>(i >> 8);
        std::snprintf(rec.name, sizeof rec.name, "Line %d", i);
        r.sightings.push_back({rec, kT0});
    }
    inv.apply(r);
    ASSERT_EQ(inv.devices().size(), 10000u);
    TempDir dir;
    const std::string path = dir.path() + "/inventory.json";
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    std::string why;
    ASSERT_TRUE(agent::writeState(path, agent::stateText(inv.devices()), why)) << why;
    const auto t1 = Clock::now();
    const auto loaded = agent::loadState(path, logLine).devices;
    const auto t2 = Clock::now();
    EXPECT_EQ(loaded.size(), 10000u);
    EXPECT_LT(t1 - t0, 500ms);
    EXPECT_LT(t2 - t1, 5s);
}

}  // namespace
