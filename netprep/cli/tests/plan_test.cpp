// The plan of `netprep-cli serve`: CSV and JSON read to the same units, every rule of a row
// named with its line, several bad rows at once, and the faults of the plan as a whole.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "netprep/cli/plan.h"

namespace {

using netprep::cli::checkPlan;
using netprep::cli::Plan;

std::string tempFile(const std::string &name, const std::string &content) {
    const std::string path =
        std::filesystem::path(::testing::TempDir() + "/" + name).lexically_normal().string();
    std::ofstream(path) << content;
    return path;
}

std::string problemsText(const Plan &plan) {
    std::string out = plan.error;
    for (const auto &p : plan.problems) {
        // Piece by piece: GCC 12 warns (-Wrestrict, a false alarm) on "\n" + string.
        out += '\n';
        out += std::to_string(p.line);
        out += ": ";
        out += p.text;
    }
    return out;
}

TEST(ServePlan, CsvAndJsonGiveTheSameUnitsWithDefaultsAndFirmware) {
    const std::string fw = tempFile("plan-fw-a.bin", "a");
    const std::string other = tempFile("plan-fw-b.bin", "b");
    const std::string csv =
        "\xEF\xBB\xBFMAC, ip,mask,gateway,firmware\r\n"
        "02:5c:3a:00:01:01,10.200.1.101,,,\r\n"
        "\n"
        "02:5C:3A:00:01:02,10.200.1.102,255.255.255.0,10.200.1.254,\"" +
        other + "\"\n";
    const std::string json =
        "[\n  {\"mac\": \"02:5c:3a:00:01:01\", \"ip\": \"10.200.1.101\"},\n"
        "  {\"mac\": \"02:5C:3A:00:01:02\", \"ip\": \"10.200.1.102\",\n"
        "   \"mask\": \"255.255.255.0\", \"gateway\": \"10.200.1.254\",\n"
        "   \"firmware\": \"" +
        other + "\"}\n]\n";
    for (const auto &[name, text, lines] :
         {std::tuple{"csv", csv, std::pair{2, 4}}, std::tuple{"json", json, std::pair{2, 3}}}) {
        SCOPED_TRACE(name);
        const Plan plan = checkPlan(text, fw);
        ASSERT_TRUE(plan.ok()) << problemsText(plan);
        ASSERT_EQ(2u, plan.units.size());
        const auto &a = plan.units[0], &b = plan.units[1];
        EXPECT_EQ(lines.first, a.line);
        EXPECT_EQ(lines.second, b.line);
        EXPECT_EQ("02:5C:3A:00:01:01", a.macText);
        EXPECT_EQ(htonl(0x0AC80165u), a.address);
        EXPECT_EQ(htonl(0xFFFF0000u), a.mask);  // empty: the one-unit default
        EXPECT_EQ(0u, a.gateway);
        EXPECT_EQ(fw, a.firmwarePath);  // --firmware for a row without its own
        EXPECT_EQ("plan-fw-a.bin", a.firmwareFile);
        EXPECT_EQ(htonl(0xFFFFFF00u), b.mask);
        EXPECT_EQ(htonl(0x0AC801FEu), b.gateway);
        EXPECT_EQ(other, b.firmwarePath);  // the row's own wins
    }
    // Without --firmware a row without firmware gets the store reply.
    const Plan store = checkPlan("mac,ip,mask,gateway\n02:5C:3A:00:01:01,10.0.0.5,,\n", {});
    ASSERT_TRUE(store.ok()) << problemsText(store);
    EXPECT_TRUE(store.units[0].firmwarePath.empty());
    // labrun's list of units (mac,ip) is a plan as it stands: mask and gateway columns may be
    // left out.
    const Plan bare = checkPlan("mac,ip\n02:5C:3A:00:01:01,10.0.0.5\n", {});
    ASSERT_TRUE(bare.ok()) << problemsText(bare);
    EXPECT_EQ(htonl(0xFFFF0000u), bare.units[0].mask);
    EXPECT_EQ(0u, bare.units[0].gateway);
}

TEST(ServePlan, EveryBadRowIsNamedWithItsLineAndRule) {
    const std::string directory = ::testing::TempDir() + "/plan-a-directory";
    std::filesystem::create_directories(directory);
    const std::string unreadable = tempFile("plan-unreadable.bin", "x");
    chmod(unreadable.c_str(), 0);
    const bool root = access(unreadable.c_str(), R_OK) == 0;
    const std::string longName = tempFile(std::string(128, 'f'), "x");
    const std::string fine = tempFile("plan-fine.bin", "x");
    struct Case {
        const char *row;
        const char *rule;  // part of the problem's text
    };
    const std::vector<Case> cases = {
        {"02:5C:3A:00:01,10.0.0.5,,,", "bad MAC address '02:5C:3A:00:01'"},
        {"02-5C-3A-00-01-01,10.0.0.6,,,", "bad MAC address"},
        {"00:80:A3:00:01:01,10.0.0.7,,,", "02:5C:3A:XX:YY:ZZ"},
        {"02:5C:3A:00:02:01,,,,", "bad ip ''"},
        {"02:5C:3A:00:02:02,10.0.0.05,,,", "bad ip '10.0.0.05'"},
        {"02:5C:3A:00:02:03,0.1.2.3,,,", "ip: 0 is not a valid entry"},
        {"02:5C:3A:00:02:04,224.0.0.1,,,", "ip: 224 is not a valid entry"},
        {"02:5C:3A:00:02:05,10.0.1.5,255.255.0,,", "bad mask '255.255.0'"},
        {"02:5C:3A:00:02:06,10.0.1.6,,10.0.0.256,", "bad gateway '10.0.0.256'"},
        {"02:5C:3A:00:02:07,10.0.1.7,,240.0.0.1,", "gateway: 240 is not a valid entry"},
        {"02:5C:3A:00:02:08,10.0.1.8,,,/nonexistent/fw.bin", "cannot read the firmware file"},
        {"02:5C:3A:00:02:09,10.0.1.9,,,ADIR", "cannot read the firmware file"},
        {"02:5C:3A:00:02:0A,10.0.1.10,,,LONG", "longer than 127 characters"},
        {"02:5C:3A:00:03:01,10.0.3.1,,,FINE", ""},
        {"02:5c:3a:00:03:01,10.0.3.2,,,", "MAC 02:5C:3A:00:03:01 is already on line"},
        {"02:5C:3A:00:03:03,10.0.3.1,,,", "address 10.0.3.1 is already on line"},
        {"02:5C:3A:00:03:04,10.0.3.4,,", "4 fields where the header has 5"},
        {"\"02:5C:3A:00:03:05,10.0.3.5,,,", "a quoted field does not end"},
        {"02:5C:3A:00:03:06,10.0.3.6,,,UNREADABLE", root ? "" : "cannot read the firmware"},
    };
    std::string text = "mac,ip,mask,gateway,firmware\n";
    for (const Case &c : cases) {
        std::string row = c.row;
        for (const auto &[key, value] : {std::pair{"ADIR", directory},
                                         {"LONG", longName},
                                         {"FINE", fine},
                                         {"UNREADABLE", unreadable}}) {
            if (const auto at = row.find(key); at != std::string::npos) {
                row.replace(at, std::string(key).size(), value);
            }
        }
        text += row + "\n";
    }
    const Plan plan = checkPlan(text, {});
    EXPECT_TRUE(plan.error.empty()) << plan.error;
    EXPECT_TRUE(plan.units.empty());  // a refused plan serves nobody
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int line = static_cast<int>(i) + 2;
        std::vector<std::string> found;
        for (const auto &p : plan.problems) {
            if (p.line == line) {
                found.push_back(p.text);
            }
        }
        SCOPED_TRACE(cases[i].row);
        if (std::string(cases[i].rule).empty()) {
            EXPECT_TRUE(found.empty()) << found.front();
        } else {
            ASSERT_EQ(1u, found.size()) << problemsText(plan);
            EXPECT_NE(std::string::npos, found[0].find(cases[i].rule)) << found[0];
        }
    }
    chmod(unreadable.c_str(), 0600);
}

TEST(ServePlan, JsonRowsAreNamedByTheLineTheirObjectStartsOn) {
    const std::string json =
        "[\n"
        "  {\"mac\": \"02:5C:3A:00:01:01\", \"ip\": \"10.0.0.1\"},\n"
        "  {\"mac\": \"02:5C:3A:00:01:02\",\n"
        "   \"ip\": 5},\n"
        "  {\"mac\": \"02:5C:3A:00:01:03\", \"ip\": \"10.0.0.3\", \"mode\": \"x\"},\n"
        "  \"row\",\n"
        "  {\"mac\": \"02:5C:3A:00:01:01\", \"ip\": \"10.0.0.9\", \"mask\": null}\n"
        "]\n";
    const Plan plan = checkPlan(json, {});
    ASSERT_EQ(4u, plan.problems.size()) << problemsText(plan);
    EXPECT_EQ(3, plan.problems[0].line);
    EXPECT_EQ("'ip' is not a text", plan.problems[0].text);
    EXPECT_EQ(5, plan.problems[1].line);
    EXPECT_EQ("unknown field 'mode'", plan.problems[1].text);
    EXPECT_EQ(6, plan.problems[2].line);
    EXPECT_EQ(7, plan.problems[3].line);
    EXPECT_EQ("MAC 02:5C:3A:00:01:01 is already on line 2", plan.problems[3].text);
}

TEST(ServePlan, FaultsOfThePlanAsAWhole) {
    const struct {
        std::string text;
        std::optional<std::string> firmware;
        const char *error;
    } cases[] = {
        {"", {}, "the plan is empty"},
        {"mac,mask,gateway\n", {}, "no column 'ip'"},
        {"mac,ip,mask,gateway,mode\n", {}, "unknown column 'mode'"},
        {"mac,ip,mask,gateway,ip\n", {}, "column 'ip' twice"},
        {"mac,ip,mask,gateway\n", {}, "the plan has no units"},
        {"[]", {}, "the plan has no units"},
        {"[{\"mac\": ]", {}, "not valid JSON"},
        {"mac,ip,mask,gateway\n02:5C:3A:00:01:01,10.0.0.1,,\n", "/nonexistent.bin",
         "--firmware: cannot read the firmware file '/nonexistent.bin'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Plan plan = checkPlan(c.text, c.firmware);
        EXPECT_FALSE(plan.ok());
        EXPECT_NE(std::string::npos, plan.error.find(c.error)) << plan.error;
    }
    std::string error;
    EXPECT_FALSE(netprep::cli::readPlanText(::testing::TempDir(), error));
    EXPECT_NE(std::string::npos, error.find("cannot read the plan")) << error;
}

}  // namespace
