// unitsim's guards: it refuses the machine's own namespace, and bad options stop it before it
// sends anything.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "lab/gtest.h"

namespace {

// Runs the command (no shell metacharacters in it) and returns its exit code and output.
std::pair<int, std::string> run(const std::string &command) {
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    std::array<char, 512> buf{};
    while (p != nullptr && std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    const int status = p != nullptr ? pclose(p) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Unitsim, RefusesTheMachinesOwnNamespace) {
    // No options at all: even a broken check would stop at "nothing to do" without sending.
    const auto [code, out] = run(UNITSIM_PATH);
    EXPECT_EQ(2, code);
    EXPECT_NE(std::string::npos, out.find("refusing to run outside a named network namespace"))
        << out;
}

class UnitsimLab : public lab::LabTest {};

TEST_F(UnitsimLab, BadOptionsStopItBeforeItSends) {
    lab::Lab lab(lab::Topology::OneAddress);
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--mac", "02:5C:3A:00:00"}, "--mac must be"},
        {{"--mac", "02:5C:3A:00:00:01", "--vendor", "abc"}, "--vendor"},
        {{"--reset-server", "--reset-reply", "001122334455667788"}, "--reset-reply"},
        {{"--foreign", "bogus", "--mac", "02:5C:3A:00:00:01"}, "--foreign"},
        {{}, "nothing to do"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{UNITSIM_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = lab.run(lab.sim(), argv, std::chrono::seconds(10));
        EXPECT_EQ(2, r.exitCode) << c.message << ": " << r.out << r.err;
        EXPECT_NE(std::string::npos, (r.out + r.err).find(c.message)) << r.out << r.err;
    }
}

// labrun hosts unitsim as it hosts devsim: a store through netprep-cli in labrun's lab is
// answered by the unit, and a unit that ended is started again while the program runs.
TEST_F(UnitsimLab, LabrunHostsTheUnit) {
    lab::Lab lab(lab::Topology::OneAddress);
    const std::string mac = "02:5C:3A:00:00:01";
#ifdef NETPREP_CLI_PATH
    const auto store = lab.run(lab.client(),
                               {LABRUN_PATH, "--unitsim", "--mac " + mac + " --reset-server", "--",
                                NETPREP_CLI_PATH, "store", "--mac", mac, "--host-address",
                                "10.200.1.1", "--ip", "10.200.1.50", "--mask", "255.255.255.0"},
                               std::chrono::seconds(60));
    EXPECT_EQ(0, store.exitCode) << store.out << store.err;
    EXPECT_NE(std::string::npos, store.out.find("Finished!")) << store.out;
    EXPECT_NE(std::string::npos, store.out.find("\"result\":\"applied\"")) << store.out;
#endif

    // Each run of the unit ends after one request; over 3.5 s labrun starts it again.
    const auto again =
        lab.run(lab.client(),
                {LABRUN_PATH, "--unitsim", "--mac " + mac + " --requests 1 --for 500", "--",
                 "/bin/sleep", "3.5"},
                std::chrono::seconds(30));
    EXPECT_EQ(0, again.exitCode) << again.out << again.err;
    std::size_t runs = 0;
    for (std::size_t at = 0; (at = again.out.find("\"event\":\"done\"", at)) != std::string::npos;
         ++at) {
        ++runs;
    }
    EXPECT_GE(runs, 2u) << again.out;
    EXPECT_LE(runs, 5u) << again.out;  // at most one start a second
}

// labrun --units: the program's namespace holds the bridge with every unit on it, finds the units
// in LABRUN_UNITS_CSV, each unit runs unitsim with its own MAC and its {index} filled in, and a
// store for one unit's MAC is applied by that unit alone.
TEST_F(UnitsimLab, LabrunPutsEveryUnitOnOneBridge) {
    lab::Lab lab;
    lab::Namespace &outer = lab.addNamespace("outer");
    const auto listed = lab.run(
        outer,
        {LABRUN_PATH, "--units", "3", "--unitsim", "--requests 1{index} --interval-ms 10", "--",
         "/bin/sh", "-c", "cat \"$LABRUN_UNITS_CSV\"; ip -o -4 addr show dev br0; sleep 0.5"},
        std::chrono::seconds(30));
    EXPECT_EQ(0, listed.exitCode) << listed.out << listed.err;
    EXPECT_EQ(0u, listed.out.find("mac,ip\n"
                                  "02:5C:3A:00:01:00,10.200.1.100\n"
                                  "02:5C:3A:00:01:01,10.200.1.101\n"
                                  "02:5C:3A:00:01:02,10.200.1.102\n"))
        << listed.out;
    EXPECT_NE(std::string::npos, listed.out.find("inet 10.200.1.1/24")) << listed.out;
    for (const char *requests : {"\"requests\":10,", "\"requests\":11,", "\"requests\":12,"}) {
        EXPECT_NE(std::string::npos, listed.out.find(requests)) << requests << listed.out;
    }

#ifdef NETPREP_CLI_PATH
    const auto store = lab.run(
        outer,
        {LABRUN_PATH, "--units", "3", "--unitsim", "--reset-server --requests 4 --interval-ms 250",
         "--", NETPREP_CLI_PATH, "store", "--mac", "02:5C:3A:00:01:01", "--host-address",
         "10.200.1.1", "--ip", "10.200.1.50", "--mask", "255.255.255.0"},
        std::chrono::seconds(60));
    EXPECT_EQ(0, store.exitCode) << store.out << store.err;
    EXPECT_NE(std::string::npos, store.out.find("Finished!")) << store.out;
    std::size_t applied = 0;
    for (std::size_t at = 0;
         (at = store.out.find("\"result\":\"applied\"", at)) != std::string::npos; ++at) {
        ++applied;
    }
    EXPECT_EQ(1u, applied) << store.out;
#endif

    const struct {
        std::vector<std::string> args;
        const char *message;
    } refused[] = {
        {{"--units", "2", "--topology", "two-links"}, "cannot be combined"},
        {{"--units", "2", "--devsim", "--count 1"}, "cannot be combined"},
        {{"--units", "2", "--unitsim", "--mac 02:00:00:00:00:01"}, "leave them out"},
        {{"--units", "2", "--unitsim", "-i eth0"}, "leave them out"},
    };
    for (const auto &c : refused) {
        std::vector<std::string> argv{LABRUN_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {"--", "/bin/true"});
        const auto r = lab.run(outer, argv, std::chrono::seconds(10));
        EXPECT_EQ(2, r.exitCode) << c.message << ": " << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    }
}

}  // namespace
