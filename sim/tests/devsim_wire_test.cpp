// The device-side codec of devsim: requests decoded from golden bytes, replies encoded to them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devsim/wire.h"

namespace {

using devsim::Bytes;

Bytes hex(const std::string &text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        }
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

const devsim::Mac kMac{0x00, 0x80, 0xA3, 0x11, 0x22, 0x33};

TEST(DevsimWireRequest, DecodesEveryRequestType) {
    // Discovery of every device, the exact 14 bytes a CRVN client sends.
    {
        const auto r =
            devsim::decodeRequest(hex("43 52 56 4E 00 01 00 06 FF FF FF FF FF FF"), nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->signature, devsim::kSignatureCrvn);
        EXPECT_EQ(r->type, devsim::kDeviceQuery);
        EXPECT_EQ(r->mac, devsim::kAllDevices);
    }
    // Set static address with password "abc".
    {
        const auto r = devsim::decodeRequest(
            hex("43 52 56 4E 00 03 00 16  0A 00 00 05  FF FF FF 00  0A 00 00 01"
                "00 80 A3 11 22 33  03 61 62 63"),
            nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->type, devsim::kSetStatic);
        EXPECT_EQ(r->mac, kMac);
        EXPECT_EQ(r->ip, (std::array<std::uint8_t, 4>{10, 0, 0, 5}));
        EXPECT_EQ(r->mask, (std::array<std::uint8_t, 4>{255, 255, 255, 0}));
        EXPECT_EQ(r->gateway, (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
        EXPECT_EQ(r->password, "abc");
    }
    // Reboot with an empty password.
    {
        const auto r =
            devsim::decodeRequest(hex("43 52 56 4E 00 05 00 07 00 80 A3 11 22 33 00"), nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->type, devsim::kReboot);
        EXPECT_EQ(r->mac, kMac);
        EXPECT_EQ(r->password, "");
    }
    // Set DHCP on with password "wq".
    {
        const auto r = devsim::decodeRequest(
            hex("43 52 56 4E 00 07 00 0A 01 00 80 A3 11 22 33 02 77 71"), nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->type, devsim::kSetDhcp);
        EXPECT_EQ(r->dhcpFlag, 1);
        EXPECT_EQ(r->mac, kMac);
        EXPECT_EQ(r->password, "wq");
    }
    // Extended settings: password of three characters, ext2 = 0x1234: 22 bytes, body 14.
    {
        const auto r = devsim::decodeRequest(
            hex("43 52 56 4E 00 09 00 0E 00 80 A3 11 22 33 03 61 62 63 E1 02 12 34"), nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->type, devsim::kSetExt);
        EXPECT_EQ(r->password, "abc");
        ASSERT_EQ(r->settings.size(), 1u);
        EXPECT_EQ(r->settings[0].tag, devsim::kTagExt2);
        EXPECT_EQ(r->settings[0].value, (Bytes{0x12, 0x34}));
    }
    // Value list query under another signature.
    {
        const auto r =
            devsim::decodeRequest(hex("56 41 4D 55 00 0B 00 06 00 80 A3 11 22 33"), nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->signature, 0x56414D55u);
        EXPECT_EQ(r->type, devsim::kValueQuery);
        EXPECT_EQ(r->mac, kMac);
    }
}

TEST(DevsimWireRequest, RejectsMalformedRequests) {
    const struct {
        const char *what;
        const char *bytes;
    } cases[] = {
        {"shorter than a header", "43 52 56 4E 00 01 00"},
        {"body length past the datagram", "43 52 56 4E 00 01 00 07 FF FF FF FF FF FF"},
        {"query without a whole MAC", "43 52 56 4E 00 01 00 05 FF FF FF FF FF"},
        {"reboot password past the body", "43 52 56 4E 00 05 00 07 00 80 A3 11 22 33 04"},
        {"static body too short", "43 52 56 4E 00 03 00 06 00 80 A3 11 22 33"},
        {"DHCP password past the body", "43 52 56 4E 00 07 00 09 01 00 80 A3 11 22 33 02 77"},
        {"settings field past the body",
         "43 52 56 4E 00 09 00 0B 00 80 A3 11 22 33 00 E1 05 12 34"},
        {"a reply type", "43 52 56 4E 00 02 00 06 00 80 A3 11 22 33"},
        {"type 0", "43 52 56 4E 00 00 00 00"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(devsim::decodeRequest(hex(c.bytes), &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(DevsimWireReply, EncodesFieldsBigEndian) {
    // The smallest useful device information reply: MAC and address, body length 14.
    const devsim::Address ip{10, 200, 1, 50};
    EXPECT_EQ(devsim::ReplyWriter(devsim::kSignatureCrvn, devsim::kDeviceInfo)
                  .mac(devsim::kTagMac, kMac)
                  .address(devsim::kTagIp, ip)
                  .finish(),
              hex("43 52 56 4E 00 02 00 0E 01 06 00 80 A3 11 22 33 02 04 0A C8 01 32"));

    EXPECT_EQ(devsim::ReplyWriter(1, 6)
                  .integer(10, 3, 1)
                  .integer(12, 0x0102, 2)
                  .integer(16, 0x01020304, 4)
                  .finish(),
              hex("00 00 00 01 00 06 00 0D 0A 01 03 0C 02 01 02 10 04 01 02 03 04"));

    // A text of 300 bytes is cut to the 255 a field can carry.
    const Bytes longText = devsim::ReplyWriter(1, 2).text(4, std::string(300, 'a')).finish();
    EXPECT_EQ(longText.size(), 8u + 2u + 255u);
    EXPECT_EQ(longText[9], 255);

    // Overridden body length and trailing bytes outside it.
    const Bytes odd = devsim::ReplyWriter(1, 2).trailing(Bytes{0, 0}).bodyLength(100).finish();
    EXPECT_EQ(odd, hex("00 00 00 01 00 02 00 64 00 00"));
}

TEST(DevsimWireReply, SplitsLongValueListsIntoFields) {
    std::vector<std::uint16_t> values(300);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<std::uint16_t>(i * 257);
    }
    const Bytes reply = devsim::ReplyWriter(1, 12).values(values).finish();
    std::vector<devsim::Field> fields;
    ASSERT_TRUE(devsim::parseFields(std::span(reply).subspan(8), &fields));
    ASSERT_EQ(fields.size(), 3u);  // 127 + 127 + 46
    std::vector<std::uint16_t> back;
    for (const auto &f : fields) {
        EXPECT_EQ(f.tag, devsim::kTagValueList);
        for (std::size_t i = 0; i + 1 < f.value.size(); i += 2) {
            back.push_back(static_cast<std::uint16_t>((f.value[i] << 8) | f.value[i + 1]));
        }
    }
    EXPECT_EQ(back, values);
    // An empty list still sends one empty field, so the reply says "a list, with nothing".
    EXPECT_EQ(devsim::ReplyWriter(1, 12).values({}).finish(), hex("00 00 00 01 00 0C 00 02 E7 00"));
}

TEST(DevsimWireText, ParsesAndFormatsMacsAndSignatures) {
    EXPECT_EQ(devsim::parseMac("00:80:a3:11:22:33"), kMac);
    EXPECT_EQ(devsim::parseMac("00-80-A3-11-22-33"), kMac);
    for (const char *bad :
         {"00:80:a3:11:22", "00:80:a3:11:22:3g", "0080a3112233", "00:80:a3:11:22:33:"}) {
        EXPECT_FALSE(devsim::parseMac(bad)) << bad;
    }
    EXPECT_EQ(devsim::macText(kMac), "00:80:a3:11:22:33");
    EXPECT_EQ(devsim::parseSignature("CRVN"), devsim::kSignatureCrvn);
    EXPECT_EQ(devsim::parseSignature("0x4352564e"), devsim::kSignatureCrvn);
    EXPECT_FALSE(devsim::parseSignature("CRV"));
    EXPECT_FALSE(devsim::parseSignature("0x12345678FF"));
    EXPECT_EQ(devsim::signatureText(devsim::kSignatureCrvn), "CRVN");
    EXPECT_EQ(devsim::signatureText(0x01020304u), "0x01020304");
}

}  // namespace
