// A unit's rules: the MAC prefix, the first octet of address and gateway, the default mask.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "corvane/common/address_text.h"
#include "corvane/common/unit_rules.h"

namespace {

TEST(UnitRules, MacMustCarryTheUnitPrefix) {
    const struct {
        const char *mac;
        bool unit;
    } cases[] = {
        {"02:5C:3A:21:CB:90", true},  {"02:5c:3a:00:00:00", true},  {"02:5C:3B:21:CB:90", false},
        {"00:5C:3A:21:CB:90", false}, {"02:5D:3A:21:CB:90", false}, {"00:80:a3:12:34:56", false},
    };
    for (const auto &c : cases) {
        const auto mac = corvane::parseMac(c.mac);
        ASSERT_TRUE(mac) << c.mac;
        EXPECT_EQ(corvane::isUnitMac(*mac), c.unit) << c.mac;
    }
}

TEST(UnitRules, FirstOctetIsOneTo223AndTheMaskDefaultsToSlash16) {
    for (int octet : {0, 224, 239, 240, 255, -1, 256}) {
        EXPECT_FALSE(corvane::unitFirstOctetAllowed(octet)) << octet;
    }
    for (int octet : {1, 10, 127, 192, 223}) {
        EXPECT_TRUE(corvane::unitFirstOctetAllowed(octet)) << octet;
    }
    EXPECT_EQ(corvane::ipv4Text(htonl(corvane::kUnitDefaultMask)), "255.255.0.0");
}

}  // namespace
