// The protocol code's byte-level pieces: the bounds-checked reader, the cleaning of peer texts,
// and the vendor-area walk of a BOOTP request.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "netprep/protocol/bootp.h"
#include "netprep/protocol/wire.h"

namespace {

using netprep::wire::Reader;

TEST(WireReader, NeverReadsPastTheData) {
    const std::uint8_t data[] = {0x12, 0x34, 0x56, 'a', 'b', 0, 'c', 'd'};
    Reader r(data);
    std::uint16_t v16 = 0;
    std::uint32_t v32 = 0;
    ASSERT_TRUE(r.u16(v16));
    EXPECT_EQ(0x1234, v16);
    std::uint8_t v8 = 0;
    ASSERT_TRUE(r.u8(v8));
    EXPECT_EQ(0x56, v8);
    EXPECT_EQ("ab", r.text(100));
    EXPECT_EQ("c", Reader(std::span<const std::uint8_t>(data + 6, 2)).text(1));  // bounded length
    EXPECT_EQ("cd", r.text(100));  // no terminator: stops at the end
    EXPECT_FALSE(r.u8(v8));
    EXPECT_FALSE(r.u32(v32));
    EXPECT_EQ(0u, netprep::wire::getU32(data, 6));  // would reach past the end
    std::uint8_t out[3] = {};
    EXPECT_FALSE(netprep::wire::putU32(out, 0, 1));
    EXPECT_TRUE(netprep::wire::putU16(out, 1, 0xABCD));
    EXPECT_EQ(0xAB, out[1]);
    EXPECT_EQ(0xCD, out[2]);
}

TEST(WireSanitise, ControlsAndHighBytesBecomeQuestionMarks) {
    const struct {
        std::string in;
        std::size_t max;
        std::string out;
    } cases[] = {
        {"firmware.bin", 100, "firmware.bin"},
        {"a\nb\rc\x1b[31m", 100, "a?b?c?[31m"},
        {std::string("x\x7f\x80\xff", 4), 100, "x???"},
        {"abcdef", 3, "abc"},
        {"", 10, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.out, netprep::wire::sanitise(c.in, c.max)) << c.in;
    }
}

// A vendor area: the magic cookie, then the given bytes, zero-filled to 64.
std::uint32_t walk(std::vector<std::uint8_t> options) {
    std::uint8_t vend[64] = {99, 130, 83, 99};
    if (!options.empty()) {
        std::memcpy(vend + 4, options.data(), std::min<std::size_t>(options.size(), 60));
    }
    return netprep::BootpReportedAddress(vend);
}

TEST(BootpVendorWalk, FindsSubOption4WhereverItStandsAndNeverLeavesTheArea) {
    EXPECT_EQ(0x0A000005u, walk({43, 6, 4, 4, 10, 0, 0, 5, 255}));
    EXPECT_EQ(0x0A000005u, walk({43, 9, 3, 1, 7, 4, 4, 10, 0, 0, 5, 255}));            // second
    EXPECT_EQ(0x0A000005u, walk({1, 4, 255, 255, 255, 0, 43, 6, 4, 4, 10, 0, 0, 5}));  // 2nd option
    EXPECT_EQ(0x0A000006u, walk({43, 12, 4, 4, 10, 0, 0, 5, 4, 4, 10, 0, 0, 6}));      // last wins
    EXPECT_EQ(0u, walk({255, 43, 6, 4, 4, 10, 0, 0, 5}));  // behind the end option
    EXPECT_EQ(0u, walk({43, 3, 3, 1, 1, 255}));            // no sub-option 4
    EXPECT_EQ(0u, walk({}));                               // all zero: pad-like options
    // An option whose length runs far past the area, and a sub-option 4 at the very end of the
    // area whose value would lie outside it.
    std::vector<std::uint8_t> longOption{43, 250};
    longOption.resize(58, 0);
    longOption.push_back(4);
    longOption.push_back(4);
    EXPECT_EQ(0u, walk(longOption));
    std::vector<std::uint8_t> lastFits{43, 58};
    lastFits.resize(54, 0);
    for (int b : {4, 4, 1, 2, 3, 4}) lastFits.push_back(static_cast<std::uint8_t>(b));
    EXPECT_EQ(0x01020304u, walk(lastFits));
}

}  // namespace
