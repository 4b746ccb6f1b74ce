// The engine on its real, fixed timings (no test knob): the 60-second maximum wait and the
// 5-second quiet period of ddDiscover, and the 7.5-second reply wait of a command. Each case
// is its own CTest test, so they run in parallel with the rest of the suite.
#include "engine_lab.h"

namespace engine_test {
namespace {

using EngineRealTimings = EngineLab;

TEST_F(EngineRealTimings, DiscoverWithoutAnswerTakesSixtySeconds) {
    start(lab::Topology::OneAddress, devices({}), {"--for", "90000"});
    const auto begin = Clock::now();
    EXPECT_EQ(ddDiscover(m_client), 0);
    const double took = msBetween(begin, Clock::now());
    EXPECT_GE(took, 59900);
    EXPECT_LT(took, 63000);
    EXPECT_EQ(m_devsim->requestCount(1), 1u);
}

TEST_F(EngineRealTimings, DiscoverEndsFiveSecondsAfterTheAnswer) {
    start(lab::Topology::OneAddress, devices({device("00:20:4a:00:00:01", "alpha")}));
    const auto begin = Clock::now();
    EXPECT_EQ(ddDiscover(m_client), 1);
    const double took = msBetween(begin, Clock::now());
    EXPECT_GE(took, 4950);
    EXPECT_LT(took, 8000);
    DdDeviceRecord r{};
    ASSERT_EQ(ddGetDevices(m_client, &r, 1), 1);
    EXPECT_EQ(r.localAddress, ip("10.200.1.1"));
}

TEST_F(EngineRealTimings, CommandWithoutReplyFailsAfterSevenAndAHalfSeconds) {
    auto mute = device("00:20:4a:00:00:01", "mute");
    mute["silent"] = true;
    start(lab::Topology::OneAddress, devices({mute}));
    const std::uint8_t mac[6] = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x01};
    const auto begin = Clock::now();
    EXPECT_EQ(ddRebootDevice(m_client, mac, kPassword), -1);
    const double took = msBetween(begin, Clock::now());
    EXPECT_GE(took, 7450);
    EXPECT_LT(took, 9500);
    EXPECT_EQ(ddGetLastError(m_client), 0);
    EXPECT_EQ(statusText(), "Operation Successful");
    EXPECT_EQ(m_devsim->requestCount(5), 1u) << "the request is sent once, never repeated";
}

}  // namespace
}  // namespace engine_test
