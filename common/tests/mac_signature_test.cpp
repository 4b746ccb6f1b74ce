// The MAC address as a number and as text, the IPv4 address as text, the typed signature.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "corvane/common/address_text.h"
#include "corvane/common/mac.h"
#include "corvane/common/signature.h"

namespace {

using corvane::HexCase;
using corvane::MacAddress;

TEST(MacNumber, FirstByteIsMostSignificantAndOrderFollows) {
    const MacAddress a{0x00, 0x80, 0xa3, 0x12, 0x34, 0x56};
    const MacAddress b{0x00, 0x80, 0xa3, 0x12, 0x34, 0x57};
    const MacAddress top{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(corvane::macNumber(a), 0x0080a3123456u);
    EXPECT_EQ(corvane::macNumber(a.data()), corvane::macNumber(a));
    EXPECT_LT(corvane::macNumber(a), corvane::macNumber(b));
    EXPECT_EQ(corvane::macNumber(top), 0xffffffffffffu);
    EXPECT_EQ(corvane::macNumber(MacAddress{}), 0u);
    static_assert(corvane::macNumber(MacAddress{0, 0, 0, 0, 1, 2}) == 0x0102);
}

TEST(AddressForms, TextReadsBackAsTheSameAddress) {
    const MacAddress mac{0x02, 0x5c, 0x3a, 0xab, 0x0c, 0xf0};
    EXPECT_EQ(corvane::macText(mac), "02:5c:3a:ab:0c:f0");
    EXPECT_EQ(corvane::macText(mac, HexCase::Upper), "02:5C:3A:AB:0C:F0");
    EXPECT_EQ(corvane::parseMac(corvane::macText(mac, HexCase::Upper)), mac);
    for (const char *ip : {"0.0.0.0", "10.0.0.1", "192.168.100.200", "255.255.255.255"}) {
        const auto value = corvane::parseIPv4(ip);
        ASSERT_TRUE(value) << ip;
        EXPECT_EQ(corvane::ipv4Text(*value), ip);
    }
    EXPECT_EQ(corvane::ipv4Text(htonl(0x0A000102u)), "10.0.1.2");  // network order in
}

TEST(Signature, FourCharactersFirstMostSignificant) {
    EXPECT_EQ(corvane::parseSignature("CRVN"), 0x4352564Eu);
    EXPECT_EQ(corvane::parseSignature(std::string_view("\xff\x00\x01z", 4)), 0xFF00017Au);
    for (const char *text : {"", "CRV", "CRVNX", "0x4352564E"}) {
        EXPECT_EQ(corvane::parseSignature(text), std::nullopt) << text;
    }
}

}  // namespace
