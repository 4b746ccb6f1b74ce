// The strict address parsers of ddtool and netprep-cli.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "corvane/common/address_text.h"

namespace {

using corvane::MacAddress;
using corvane::MacSeparators;

TEST(AddressText, TakesOnlyStrictDottedQuads) {
    const struct {
        const char *text;
        const char *expect;  // null: refused
    } cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"10.0.0.5", "10.0.0.5"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"192.168.100.200", "192.168.100.200"},
        {"10.0.0.01", nullptr},  // leading zero
        {"10.0.0.05", nullptr},
        {"010.0.0.1", nullptr},
        {"10.0.0.256", nullptr},
        {"10.0.0", nullptr},  // shorthand
        {"10.1", nullptr},
        {"10.5", nullptr},
        {"167772161", nullptr},
        {"0x0a.0.0.1", nullptr},
        {"1e.0.0.5", nullptr},
        {"10.0.0.1.", nullptr},
        {"10..0.1", nullptr},
        {" 10.0.0.1", nullptr},
        {"10.0.0.1 ", nullptr},
        {"+1.0.0.1", nullptr},
        {"1000.0.0.1", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const auto v = corvane::parseIPv4(c.text);
        if (c.expect == nullptr) {
            EXPECT_FALSE(v) << c.text;
        } else {
            ASSERT_TRUE(v) << c.text;
            EXPECT_EQ(*v, inet_addr(c.expect)) << c.text;  // network order
        }
    }
    EXPECT_EQ(corvane::parseIPv4("10.0.0.5"), htonl(0x0A000005u));
}

TEST(AddressText, MacsAreSixHexPairsWithOneSeparator) {
    const MacAddress k0080a3{0x00, 0x80, 0xA3, 0x12, 0x34, 0x5F};
    const MacAddress kUnit{0x02, 0x5C, 0x3A, 0x21, 0xCB, 0x90};
    const struct {
        const char *text;
        std::optional<MacAddress> colonOnly, colonOrHyphen;  // nullopt: refused
    } cases[] = {
        {"00:80:A3:12:34:5f", k0080a3, k0080a3},
        {"02:5c:3A:21:cb:90", kUnit, kUnit},
        {"00-80-a3-12-34-5f", std::nullopt, k0080a3},
        {"02-5C-3A-21-CB-90", std::nullopt, kUnit},
        {"00:80-a3:12:34:5f", std::nullopt, std::nullopt},  // one separator throughout
        {"00-80:a3:12:34:5f", std::nullopt, std::nullopt},
        {"00.80.a3.12.34.5f", std::nullopt, std::nullopt},
        {"00:80:a3:12:34", std::nullopt, std::nullopt},
        {"02:5C:3A:21:CB", std::nullopt, std::nullopt},
        {"02:5C:3A:21:CB:90:", std::nullopt, std::nullopt},
        {"00:80:a3:12:34:5f:", std::nullopt, std::nullopt},
        {"0080a312345f", std::nullopt, std::nullopt},
        {"00:80:a3:12:34:5g", std::nullopt, std::nullopt},
        {"02:5C:3A:21:CB:9G", std::nullopt, std::nullopt},
        {"0:80:a3:12:34:5f0", std::nullopt, std::nullopt},
        {"02:5C:3A:21:CB: 9", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(corvane::parseMac(c.text), c.colonOnly) << c.text;
        EXPECT_EQ(corvane::parseMac(c.text, MacSeparators::Colon), c.colonOnly) << c.text;
        EXPECT_EQ(corvane::parseMac(c.text, MacSeparators::ColonOrHyphen), c.colonOrHyphen)
            << c.text;
    }
}

}  // namespace
