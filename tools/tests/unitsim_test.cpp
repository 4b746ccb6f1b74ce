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

}  // namespace
