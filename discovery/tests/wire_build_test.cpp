// Request builders: golden bytes of every request type, and the requests that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "reply_builder.h"
#include "wire.h"

using namespace dd::wire;
using ddtest::Bytes;
using ddtest::kMacA;

namespace {

// An IPv4 address held in network byte order (its memory bytes are a.b.c.d).
std::uint32_t ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t v;
    // Copying the bytes keeps their order in memory on any host, so ip(192, 168, 1, 50) must show
    // up as C0 A8 01 32 in the golden bytes. Building the value with shifts would reverse it on a
    // little-endian machine.
    std::memcpy(&v, bytes, 4);
    return v;
}

// Value initialisation leaves each length and value zero, so a caller that only passes a mask gets
// selected fields that are empty. SetExtendedSettingsEmptyOctets relies on that.
DdExtSettings settings(std::uint32_t mask) {
    DdExtSettings s{};
    s.size = DD_EXT_SETTINGS_SIZE;
    s.mask = mask;
    return s;
}

// Selects all six fields and gives each one a different value, so two fields swapped or written in
// the wrong order change the golden bytes.
DdExtSettings allSettings() {
    DdExtSettings s = settings(0x3F);
    s.ext1Length = 3;
    s.ext1Data[0] = 1;
    s.ext1Data[1] = 2;
    s.ext1Data[2] = 3;
    s.ext2Value = 0x0102;
    s.ext3Value = 0x0304;
    s.ext4Value = 0x0506;
    s.ext5Length = 2;
    s.ext5Data[0] = 9;
    s.ext5Data[1] = 8;
    s.ext6Value = 0xA0B0;
    return s;
}

struct GoldenCase {
    const char *name;
    std::function<std::optional<Datagram>()> build;
    Bytes expected;
};
// Printed by its name, so test listings and failures say which case it is.
void PrintTo(const GoldenCase &c, std::ostream *os) {
    *os << c.name;
}

// Lives at namespace scope so that the captureless lambdas in the tables can use it.
const MacView macA{kMacA};

// Each datagram starts with a 4-byte signature, a 2-byte type and a 2-byte body length, high byte
// first, and the body follows at offset 8.
const GoldenCase kGolden[] = {
    {"DiscoveryRequestCrvn",
     [] { return buildDeviceQuery(DD_SIGNATURE_CRVN, kBroadcastMac); },
     {0x43, 0x52, 0x56, 0x4E, 0x00, 0x01, 0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"DeviceQueryOneDeviceVamu",
     [] { return buildDeviceQuery(DD_SIGNATURE_VAMU, macA); },
     {0x56, 0x41, 0x4D, 0x55, 0x00, 0x01, 0x00, 0x06, 0x00, 0x20, 0x4A, 0x01, 0x02, 0x03}},
    {"ValueListQuery",
     [] { return buildValueListQuery(DD_SIGNATURE_CRVN, macA); },
     {0x43, 0x52, 0x56, 0x4E, 0x00, 0x0B, 0x00, 0x06, 0x00, 0x20, 0x4A, 0x01, 0x02, 0x03}},
    {"SetStaticAddress",
     [] {
         // The three addresses go out before the MAC here, in argument order. The body length is 4
         // + 4 + 4 + 6 + 1 + 4 = 23, or 0x17, where the 1 is the password's length byte.
         return buildSetStaticAddress(DD_SIGNATURE_CRVN, macA, ip(192, 168, 1, 50),
                                      ip(255, 255, 255, 0), ip(192, 168, 1, 1), "wqtn");
     },
     {0x43, 0x52, 0x56, 0x4E, 0x00, 0x03, 0x00, 0x17, 0xC0, 0xA8, 0x01,
      0x32, 0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x01, 0x01, 0x00, 0x20,
      0x4A, 0x01, 0x02, 0x03, 0x04, 'w',  'q',  't',  'n'}},
    {"Reboot",
     [] { return buildReboot(DD_SIGNATURE_CRVN, macA, "wqtn"); },
     {0x43, 0x52, 0x56, 0x4E, 0x00, 0x05, 0x00, 0x0B, 0x00, 0x20, 0x4A, 0x01, 0x02, 0x03, 0x04, 'w',
      'q', 't', 'n'}},
    {"RebootEmptyPassword",
     [] { return buildReboot(DD_SIGNATURE_CRVN, macA, ""); },
     {0x43, 0x52, 0x56, 0x4E, 0x00, 0x05, 0x00, 0x07, 0x00, 0x20, 0x4A, 0x01, 0x02, 0x03, 0x00}},
    {"SetDhcpOn",
     [] { return buildSetDhcp(DD_SIGNATURE_CRVN, macA, 1, "abc"); },
     {0x43, 0x52, 0x56, 0x4E, 0x00, 0x07, 0x00, 0x0B, 0x01, 0x00, 0x20, 0x4A, 0x01, 0x02, 0x03,
      0x03, 'a', 'b', 'c'}},
    {"SetDhcpOff",
     [] { return buildSetDhcp(DD_SIGNATURE_CRVN, macA, 0, ""); },
     {0x43, 0x52, 0x56, 0x4E, 0x00, 0x07, 0x00, 0x08, 0x00, 0x00, 0x20, 0x4A, 0x01, 0x02, 0x03,
      0x00}},
    {"SetExtendedSettingsExample",
     [] {
         // One selected field adds a tag, a length and two value bytes, high byte first: E1 02 12
         // 34. The body is 6 + 1 + 3 + 4 = 14, or 0x0E.
         DdExtSettings s = settings(DD_EXT2);
         s.ext2Value = 0x1234;
         return buildSetExtendedSettings(DD_SIGNATURE_CRVN, macA, s, "abc");
     },
     {0x43, 0x52, 0x56, 0x4E, 0x00, 0x09, 0x00, 0x0E, 0x00, 0x20, 0x4A,
      0x01, 0x02, 0x03, 0x03, 'a',  'b',  'c',  0xE1, 0x02, 0x12, 0x34}},
    {"SetExtendedSettingsAllFieldsInOrder",
     [] { return buildSetExtendedSettings(DD_SIGNATURE_CRVN, macA, allSettings(), ""); },
     {0x43, 0x52, 0x56, 0x4E, 0x00, 0x09, 0x00, 0x20, 0x00, 0x20, 0x4A, 0x01, 0x02, 0x03,
      0x00, 0xE0, 0x03, 0x01, 0x02, 0x03, 0xE1, 0x02, 0x01, 0x02, 0xE3, 0x02, 0x03, 0x04,
      0xE4, 0x02, 0x05, 0x06, 0xE5, 0x02, 0x09, 0x08, 0xE6, 0x02, 0xA0, 0xB0}},
    {"SetExtendedSettingsHighMaskBitsIgnored",
     [] {
         DdExtSettings s = allSettings();
         // This mask is the complement of 0x3F: every known bit is clear and all the others are
         // set. The filled-in fields must therefore stay out, leaving a body of 6 + 1 + 1 = 8.
         s.mask = 0xFFFFFFC0u;
         return buildSetExtendedSettings(DD_SIGNATURE_CRVN, macA, s, "p");
     },
     {0x43, 0x52, 0x56, 0x4E, 0x00, 0x09, 0x00, 0x08, 0x00, 0x20, 0x4A, 0x01, 0x02, 0x03, 0x01,
      'p'}},
    {"SetExtendedSettingsEmptyOctets",
     [] {
         // A selected field of length zero is still sent as a tag and a zero length, so the body
         // is 6 + 1 + 2 + 2 = 11.
         return buildSetExtendedSettings(DD_SIGNATURE_CRVN, macA, settings(DD_EXT1 | DD_EXT5), "");
     },
     {0x43, 0x52, 0x56, 0x4E, 0x00, 0x09, 0x00, 0x0B, 0x00, 0x20, 0x4A, 0x01, 0x02, 0x03, 0x00,
      0xE0, 0x00, 0xE5, 0x00}},
};

class WireBuildGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(WireBuildGolden, BytesMatch) {
    const GoldenCase &c = GetParam();
    const auto d = c.build();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(Bytes(d->begin(), d->end()), c.expected);
    // The header's body length always counts the bytes after the header.
    ASSERT_GE(d->size(), kHeaderSize);
    EXPECT_EQ(((*d)[6] << 8 | (*d)[7]), static_cast<int>(d->size() - kHeaderSize));
}

// The case name becomes part of the test name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(WireBuild, WireBuildGolden, ::testing::ValuesIn(kGolden),
                         [](const auto &p) { return std::string(p.param.name); });

// Requests that do not fit the format are refused whole, never cut.
struct FitCase {
    const char *name;
    std::function<std::optional<Datagram>()> build;
    bool fits;
    std::size_t length;  // expected datagram length when it fits
};
void PrintTo(const FitCase &c, std::ostream *os) {
    *os << c.name;
}

const std::string kPw255(255, 'x');
const std::string kPw256(256, 'x');

// The lengths may exceed what the arrays hold, which is the point of the refused cases; the data
// bytes stay zero.
DdExtSettings withLengths(std::uint32_t mask, std::uint8_t ext1Length, std::uint8_t ext5Length) {
    DdExtSettings s = settings(mask);
    s.ext1Length = ext1Length;
    s.ext5Length = ext5Length;
    return s;
}

// The fixed parts are 27 (8 header, 12 addresses, 6 MAC, 1 password length), 15 without addresses,
// and 16 with the DHCP byte. A selected field costs its data plus 2, so 32 bytes add 34. The
// signature 1 will do because only the size is compared.
const FitCase kFit[] = {
    {"StaticPassword255", [] { return buildSetStaticAddress(1, macA, 0, 0, 0, kPw255); }, true,
     27 + 255},
    {"StaticPassword256", [] { return buildSetStaticAddress(1, macA, 0, 0, 0, kPw256); }, false, 0},
    {"RebootPassword255", [] { return buildReboot(1, macA, kPw255); }, true, 15 + 255},
    {"RebootPassword256", [] { return buildReboot(1, macA, kPw256); }, false, 0},
    {"DhcpPassword255", [] { return buildSetDhcp(1, macA, 1, kPw255); }, true, 16 + 255},
    {"DhcpPassword256", [] { return buildSetDhcp(1, macA, 1, kPw256); }, false, 0},
    {"ExtPassword256", [] { return buildSetExtendedSettings(1, macA, settings(0), kPw256); }, false,
     0},
    {"Ext1Length32",
     [] { return buildSetExtendedSettings(1, macA, withLengths(DD_EXT1, 32, 0), ""); }, true,
     15 + 34},
    {"Ext1Length33",
     [] { return buildSetExtendedSettings(1, macA, withLengths(DD_EXT1, 33, 0), ""); }, false, 0},
    {"Ext5Length13",
     [] { return buildSetExtendedSettings(1, macA, withLengths(DD_EXT5, 0, 13), ""); }, true,
     15 + 15},
    {"Ext5Length14",
     [] { return buildSetExtendedSettings(1, macA, withLengths(DD_EXT5, 0, 14), ""); }, false, 0},
    // A length is only checked for a field that mask selects.
    {"Ext1TooLongButNotSelected",
     [] { return buildSetExtendedSettings(1, macA, withLengths(DD_EXT2, 200, 200), ""); }, true,
     15 + 4},
    {"LargestRequest",
     [] { return buildSetExtendedSettings(1, macA, withLengths(0x3F, 32, 13), kPw255); }, true,
     15 + 255 + 34 + 4 + 4 + 4 + 15 + 4},
};

class WireBuildFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(WireBuildFit, RefusedOrBuilt) {
    const FitCase &c = GetParam();
    const auto d = c.build();
    ASSERT_EQ(d.has_value(), c.fits);
    if (d) {
        EXPECT_EQ(d->size(), c.length);
    }
}

INSTANTIATE_TEST_SUITE_P(WireBuild, WireBuildFit, ::testing::ValuesIn(kFit),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(WireBuild, PasswordIsSentAsGivenIncludingNonAscii) {
    const std::string pw = "p\xC3\xA4ss\x01";
    const auto d = buildReboot(DD_SIGNATURE_CRVN, macA, pw);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->size(), 15 + pw.size());
    // Offset 14 follows the 8-byte header and the 6-byte MAC. It counts bytes, not characters: the
    // two-byte letter makes this password 6 long.
    EXPECT_EQ((*d)[14], pw.size());
    EXPECT_EQ(std::string(d->begin() + 15, d->end()), pw);
}

}  // namespace
