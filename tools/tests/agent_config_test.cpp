// corvane-agent's configuration: the command line as one value of settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane-agent/config.h"

namespace {

agent::CommandLine parse(std::vector<std::string> args) {
    args.insert(args.begin(), "corvane-agent");
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    return agent::parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(AgentConfig, TheCommandLineBecomesOneValueOfSettings) {
    const auto defaults = parse({});
    ASSERT_TRUE(defaults.settings);
    EXPECT_EQ(defaults.settings->endpoint.address, "127.0.0.1");
    EXPECT_EQ(defaults.settings->endpoint.port, 9362);
    EXPECT_EQ(defaults.settings->signatureValue(), DD_SIGNATURE_CRVN);

    const auto line = parse({"--every", "2.5", "--quiet", "300", "--wait", "4000", "--listen",
                             "0.0.0.0:19362", "--signature", "ABCD", "--forget-after", "600",
                             "--max-devices", "50", "--rounds", "3"});
    ASSERT_TRUE(line.settings);
    const agent::Settings &s = *line.settings;
    EXPECT_EQ(s.everySeconds, 2.5);
    EXPECT_EQ(s.quietMs, 300u);
    EXPECT_EQ(s.waitMs, 4000u);
    EXPECT_EQ(s.endpoint.address, "0.0.0.0");
    EXPECT_EQ(s.endpoint.port, 19362);
    EXPECT_EQ(s.signatureValue(), 0x41424344u);
    EXPECT_EQ(s.forgetAfterSeconds, 600u);
    EXPECT_EQ(s.maxDevices, 50u);
    EXPECT_EQ(s.rounds, 3u);

    // No settings from a command line that is refused, and the usage exit code.
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"--quiet", "5000", "--wait", "4000"},
          {"--listen", "224.0.5.128:9362"},
          {"--signature", "CRV"},
          {"--rounds", "-1"}}) {
        const auto refused = parse(bad);
        EXPECT_FALSE(refused.settings) << bad[0];
        EXPECT_EQ(refused.exitCode, 2) << bad[0];
    }
}

TEST(AgentListen, TakesAnIPv4AddressAndAPort) {
    EXPECT_EQ(agent::parseListen("127.0.0.1:9362")->port, 9362);
    EXPECT_EQ(agent::parseListen("0.0.0.0:1")->address, "0.0.0.0");
    for (const char *bad :
         {"127.0.0.1", "127.0.0.1:", ":9362", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:09362",
          "localhost:9362", "[::1]:9362", "127.0.0.1:93a2", "10.1:9362"}) {
        EXPECT_FALSE(agent::parseListen(bad)) << bad;
    }
}

}  // namespace
