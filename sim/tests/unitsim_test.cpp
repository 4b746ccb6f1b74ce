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

}  // namespace
