// Reply decoder, model-table derivations and reply matching.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "reply_builder.h"
#include "wire.h"

using namespace dd::wire;
using ddtest::Bytes;
using ddtest::kMacA;
using ddtest::kMacB;
using ddtest::Reply;

namespace {

constexpr std::uint32_t kCrvn = DD_SIGNATURE_CRVN;
constexpr std::uint32_t kVamu = DD_SIGNATURE_VAMU;

// Copies the values in their stored order, so a test checks order and repeats as well as content.
std::vector<std::uint16_t> listOf(const DdResponse &r) {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < r.valueList.count(); ++i) {
        out.push_back(static_cast<std::uint16_t>(r.valueList.at(i)));
    }
    return out;
}

Bytes addr(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {a, b, c, d};
}

// Compares only as many bytes as expected holds. A shorter expectation leaves the rest of the
// field unchecked, and one longer than the field would read past it.
bool sameBytes(const void *field, const Bytes &expected) {
    return std::memcmp(field, expected.data(), expected.size()) == 0;
}

// True when r is exactly a fresh response for signature.
bool isFresh(const DdResponse &r, std::uint32_t signature) {
    // The record is compared as raw memory, so a value written without its presence bit is noticed
    // too. The signature has to be the one the response was made with, since it is part of the
    // record.
    DdResponse fresh(signature);
    return std::memcmp(&r.record, &fresh.record, sizeof r.record) == 0 && r.replyMask == 0 &&
           r.replyStatus == 0 && r.replyCode == 0 && r.replyText[0] == '\0' &&
           r.valueList.count() == 0;
}

struct DecodeCase {
    const char *name;
    std::uint32_t signature;
    Bytes datagram;
    std::uint16_t expectedType;
    bool accepted;
    std::function<void(const DdResponse &)> check;  // for accepted replies
};
// Cases print by their names, so test listings and failures say which case it is.
void PrintTo(const DecodeCase &c, std::ostream *os) {
    *os << c.name;
}

Bytes text(std::size_t n, char c) {
    return Bytes(n, static_cast<std::uint8_t>(c));
}

const std::vector<DecodeCase> &decodeCases() {
    static const std::vector<DecodeCase> cases = {
        {"MacAndAddress", kCrvn,
         Reply(kCrvn, 2).mac(kMacA).field(2, {192, 168, 1, 50}).bytes(), kDeviceInfo, true,
         [](const DdResponse &r) {
             EXPECT_EQ(r.record.presentMask, 0x0003u);
             EXPECT_TRUE(sameBytes(r.record.macAddress, Bytes(kMacA, kMacA + 6)));
             EXPECT_TRUE(sameBytes(&r.record.ipAddress, addr(192, 168, 1, 50)));
             EXPECT_EQ(r.replyMask, 0u);
         }},
        {"BadMacLengthBeforeGoodMac", kCrvn,
         Reply(kCrvn, 2).field(1, {1, 2, 3, 4, 5}).mac(kMacA).bytes(), kDeviceInfo, false,
         nullptr},
        {"BadMacLengthAfterGoodMac", kCrvn,
         Reply(kCrvn, 2).mac(kMacA).field(1, {1, 2, 3, 4, 5, 6, 7}).bytes(), kDeviceInfo, false,
         nullptr},
        {"DhcpTwoByteKeepsLowByte", kCrvn, Reply(kCrvn, 2).field(16, {0x01, 0x01}).bytes(),
         kDeviceInfo, true,
         [](const DdResponse &r) {
             EXPECT_EQ(r.record.dhcpEnabled, 1);
             EXPECT_EQ(r.record.presentMask, DD_HAS_DHCP);
         }},
        {"DhcpThreeBytesInvalid", kCrvn, Reply(kCrvn, 2).field(16, {0, 0, 1}).bytes(),
         kDeviceInfo, false, nullptr},
        {"LongestTextKept", kCrvn, Reply(kCrvn, 2).field(4, text(255, 'n')).bytes(),
         kDeviceInfo, true,
         [](const DdResponse &r) {
             EXPECT_EQ(std::strlen(r.record.name), 255u);
             EXPECT_EQ(r.record.name[255], '\0');
         }},
        {"Ext1KeepsCapacity", kCrvn, Reply(kCrvn, 2).field(224, text(40, 'e')).bytes(),
         kDeviceInfo, true,
         [](const DdResponse &r) {
             EXPECT_EQ(r.record.extSettings.ext1Length, 32);
             EXPECT_TRUE(sameBytes(r.record.extSettings.ext1Data, text(32, 'e')));
             EXPECT_EQ(r.record.extSettings.mask, DD_EXT1);
             EXPECT_EQ(r.record.presentMask, DD_HAS_EXT_SETTINGS);
         }},
        {"Ext5Short", kCrvn, Reply(kCrvn, 2).field(229, {1, 2, 3, 4, 5}).bytes(), kDeviceInfo,
         true,
         [](const DdResponse &r) {
             EXPECT_EQ(r.record.extSettings.ext5Length, 5);
             EXPECT_TRUE(sameBytes(r.record.extSettings.ext5Data, {1, 2, 3, 4, 5}));
             EXPECT_EQ(r.record.extSettings.ext5Data[5], 0);
             EXPECT_EQ(r.record.extSettings.mask, DD_EXT5);
         }},
        {"Ext5Long", kCrvn, Reply(kCrvn, 2).field(229, text(20, 'f')).bytes(), kDeviceInfo,
         true,
         [](const DdResponse &r) {
             EXPECT_EQ(r.record.extSettings.ext5Length, 13);
             // The neighbouring field is untouched.
             EXPECT_EQ(r.record.extSettings.ext6Value, 0);
         }},
        {"ValueListDropsRepeats", kCrvn,
         Reply(kCrvn, 12).field(231, {0, 7, 0, 3, 0, 7, 0, 9}).bytes(), kValueList, true,
         [](const DdResponse &r) {
             EXPECT_EQ(listOf(r), (std::vector<std::uint16_t>{7, 3, 9}));
             EXPECT_EQ(r.replyMask, kReplyHasList);
         }},
        {"ValueListAppendsAcrossFieldsOddByteIgnored", kCrvn,
         Reply(kCrvn, 12).field(231, {0x12, 0x34, 0x00}).field(231, {0x00, 0x00, 0x12, 0x34})
             .bytes(),
         kValueList, true,
         [](const DdResponse &r) {
             EXPECT_EQ(listOf(r), (std::vector<std::uint16_t>{0x1234, 0}));
         }},
        {"EmptyValueListSetsBit", kCrvn, Reply(kCrvn, 12).field(231, Bytes{}).bytes(),
         kValueList, true,
         [](const DdResponse &r) {
             EXPECT_EQ(r.replyMask, kReplyHasList);
             EXPECT_EQ(r.valueList.count(), 0u);
         }},
        {"UnknownTagsSkipped", kCrvn,
         Reply(kCrvn, 2)
             .field(226, {1, 2, 3})
             .field(0, {9, 9})
             .field(200, text(100, 'z'))
             .field(19, {1})
             .field(255, Bytes{})
             .mac(kMacA)
             .bytes(),
         kDeviceInfo, true,
         [](const DdResponse &r) {
             EXPECT_EQ(r.record.presentMask, DD_HAS_MAC);
             EXPECT_EQ(r.record.extSettings.mask, 0u);
         }},
        {"OtherSignature", kCrvn, Reply(kVamu, 2).mac(kMacA).bytes(), kDeviceInfo, false,
         nullptr},
        {"OtherType", kCrvn, Reply(kCrvn, 4).mac(kMacA).bytes(), kDeviceInfo, false, nullptr},
        {"RequestEchoIsNotAReply", kCrvn,
         [] {
             const auto query = *buildDeviceQuery(kCrvn, kBroadcastMac);
             return Bytes(query.begin(), query.end());
         }(),
         kDeviceInfo, false, nullptr},
        {"EmptyBody", kCrvn, Reply(kCrvn, 2).bytes(), kDeviceInfo, true,
         [](const DdResponse &r) { EXPECT_EQ(r.record.presentMask, 0u); }},
        {"ShortDatagram", kCrvn, Bytes{0x43, 0x52, 0x56}, kDeviceInfo, false, nullptr},
        {"BodyLengthBeyondDatagramReadsZeros", kCrvn,
         Reply(kCrvn, 2).mac(kMacA).bodyLength(200).bytes(), kDeviceInfo, true,
         [](const DdResponse &r) { EXPECT_EQ(r.record.presentMask, DD_HAS_MAC); }},
        {"BodyLengthBeyondBufferEndsWithIt", kCrvn,
         Reply(kCrvn, 2).mac(kMacA).bodyLength(0xFFFF).bytes(), kDeviceInfo, true,
         [](const DdResponse &r) { EXPECT_EQ(r.record.presentMask, DD_HAS_MAC); }},
        {"BodyShorterThanFieldsStopsWalk", kCrvn,
         Reply(kCrvn, 2).mac(kMacA).field(2, {1, 2, 3, 4}).bodyLength(8).bytes(), kDeviceInfo,
         true,
         [](const DdResponse &r) { EXPECT_EQ(r.record.presentMask, DD_HAS_MAC); }},
        {"FieldStartingInBodyReadsPastBodyEnd", kCrvn,
         Reply(kCrvn, 2).mac(kMacA).bodyLength(1).bytes(), kDeviceInfo, true,
         [](const DdResponse &r) { EXPECT_EQ(r.record.presentMask, DD_HAS_MAC); }},
        {"LaterFieldOverwrites", kCrvn,
         Reply(kCrvn, 2)
             .text(4, "first-long-name")
             .text(4, "ab")
             .field(2, {1, 1, 1, 1})
             .field(2, {2, 2, 2, 2})
             .field(224, text(10, 'x'))
             .field(224, {7})
             .bytes(),
         kDeviceInfo, true,
         [](const DdResponse &r) {
             EXPECT_STREQ(r.record.name, "ab");
             // Nothing of the longer text stays behind the terminator.
             EXPECT_TRUE(sameBytes(r.record.name, Bytes{'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0}));
             EXPECT_TRUE(sameBytes(&r.record.ipAddress, addr(2, 2, 2, 2)));
             EXPECT_EQ(r.record.extSettings.ext1Length, 1);
             EXPECT_TRUE(sameBytes(r.record.extSettings.ext1Data, {7, 0, 0}));
         }},
        {"TextWithEmbeddedNul", kCrvn, Reply(kCrvn, 2).field(8, {'1', 0, '2'}).bytes(),
         kDeviceInfo, true,
         [](const DdResponse &r) {
             EXPECT_STREQ(r.record.firmwareVersion, "1");
             EXPECT_EQ(r.record.presentMask, DD_HAS_FIRMWARE);
         }},
        {"CommandReplyFields", kCrvn,
         Reply(kCrvn, 6).mac(kMacA).field(10, {3}).field(17, {0, 12}).text(9, "bad password")
             .bytes(),
         kRebootResult, true,
         [](const DdResponse &r) {
             EXPECT_EQ(r.replyStatus, 3);
             EXPECT_EQ(r.replyCode, 12);
             EXPECT_STREQ(r.replyText, "bad password");
             EXPECT_EQ(r.replyMask, kReplyHasStatus | kReplyHasCode | kReplyHasText);
             EXPECT_EQ(r.record.presentMask, DD_HAS_MAC);
         }},
        {"AnyTagInAnyReplyType", kCrvn,
         Reply(kCrvn, 8).text(13, "Hublink QX 8").field(231, {0, 1}).bytes(), kSetDhcpResult,
         true,
         [](const DdResponse &r) {
             EXPECT_STREQ(r.record.modelName, "Hublink QX 8");
             EXPECT_EQ(listOf(r), (std::vector<std::uint16_t>{1}));
         }},
    };
    return cases;
}

class WireDecodeCase : public ::testing::TestWithParam<DecodeCase> {};

// One field with an invalid length rejects the whole datagram, even when a good MAC came before
// it. The response must then look untouched, which means the decoder may not leave behind what it
// had read up to that point.
TEST_P(WireDecodeCase, Decodes) {
    const DecodeCase &c = GetParam();
    DdResponse r(c.signature);
    // Stops on a wrong verdict, since the checks below would only report confusing follow-up
    // failures.
    ASSERT_EQ(decodeDatagram(c.signature, c.datagram, c.expectedType, r), c.accepted);
    if (c.accepted) {
        // Decoding has to keep the sizes and the signature that the constructor put into the
        // response.
        EXPECT_EQ(r.record.size, DD_RECORD_SIZE);
        EXPECT_EQ(r.record.textSize, DD_TEXT_SIZE);
        EXPECT_EQ(r.record.signature, c.signature);
        EXPECT_EQ(r.record.extSettings.size, DD_EXT_SETTINGS_SIZE);
        // An empty std::function throws when called, so a case without a check has to be skipped.
        if (c.check) {
            c.check(r);
        }
    } else {
        // A rejected datagram leaves no trace.
        EXPECT_TRUE(isFresh(r, c.signature));
    }
}

INSTANTIATE_TEST_SUITE_P(WireDecode, WireDecodeCase, ::testing::ValuesIn(decodeCases()),
                         [](const auto &p) { return std::string(p.param.name); });

// Every tag fills its own field and bit, and nothing else.
struct TagCase {
    std::uint8_t tag;
    Bytes value;
    // The masks are compared for equality, not tested for a single bit, so a tag that also sets a
    // second bit fails.
    std::uint32_t presentMask;
    std::uint32_t extMask;
    std::uint32_t replyMask;
    std::function<void(const DdResponse &)> check;
};
void PrintTo(const TagCase &c, std::ostream *os) {
    *os << "Tag" << unsigned{c.tag};
}

const std::vector<TagCase> &tagCases() {
    // Integers arrive high byte first in 1, 2 or 4 bytes, and a field narrower than the value
    // keeps its low bits: tag 6 turns 00 00 01 07 into 7, tag 12 turns 0x12345678 into 0x5678, and
    // tag 228 turns 0x0001ABCD into 0xABCD. A shorter value is widened, as 0x56 for tag 227. A new
    // tag needs a row here, with its bit in exactly one of the first two masks or in replyMask; an
    // extended tag sets both presentMask and extMask.
    static const std::vector<TagCase> cases = {
        {1,
         {1, 2, 3, 4, 5, 6},
         DD_HAS_MAC,
         0,
         0,
         [](const DdResponse &r) {
             EXPECT_TRUE(sameBytes(r.record.macAddress, {1, 2, 3, 4, 5, 6}));
         }},
        {2,
         {10, 0, 0, 1},
         DD_HAS_IP,
         0,
         0,
         [](const DdResponse &r) {
             EXPECT_TRUE(sameBytes(&r.record.ipAddress, {10, 0, 0, 1}));
         }},
        {3,
         {255, 255, 0, 0},
         DD_HAS_MASK,
         0,
         0,
         [](const DdResponse &r) {
             EXPECT_TRUE(sameBytes(&r.record.subnetMask, {255, 255, 0, 0}));
         }},
        {4,
         {'d', 'e', 'v'},
         DD_HAS_NAME,
         0,
         0,
         [](const DdResponse &r) { EXPECT_STREQ(r.record.name, "dev"); }},
        {5,
         {'a', 'u', 'x'},
         DD_HAS_AUX_TEXT,
         0,
         0,
         [](const DdResponse &r) { EXPECT_STREQ(r.record.auxText, "aux"); }},
        {6,
         {0, 0, 0x01, 0x07},
         DD_HAS_MODEL_ID,
         0,
         0,
         [](const DdResponse &r) { EXPECT_EQ(r.record.modelId, 7); }},
        {7,
         {0xAB},
         DD_HAS_AUX_BYTE,
         0,
         0,
         [](const DdResponse &r) { EXPECT_EQ(r.record.auxByte, 0xAB); }},
        {8,
         {'1', '.', '2'},
         DD_HAS_FIRMWARE,
         0,
         0,
         [](const DdResponse &r) { EXPECT_STREQ(r.record.firmwareVersion, "1.2"); }},
        {9,
         {'e', 'r', 'r'},
         0,
         0,
         kReplyHasText,
         [](const DdResponse &r) { EXPECT_STREQ(r.replyText, "err"); }},
        {10,
         {0x02},
         0,
         0,
         kReplyHasStatus,
         [](const DdResponse &r) { EXPECT_EQ(r.replyStatus, 2); }},
        {11,
         {10, 0, 0, 254},
         DD_HAS_GATEWAY,
         0,
         0,
         [](const DdResponse &r) {
             EXPECT_TRUE(sameBytes(&r.record.gateway, {10, 0, 0, 254}));
         }},
        {12,
         {0x12, 0x34, 0x56, 0x78},
         DD_HAS_STATUS_FLAGS,
         0,
         0,
         [](const DdResponse &r) { EXPECT_EQ(r.record.statusFlags, 0x5678); }},
        {13,
         {'Q', 'X'},
         DD_HAS_MODEL_NAME,
         0,
         0,
         [](const DdResponse &r) { EXPECT_STREQ(r.record.modelName, "QX"); }},
        {14,
         {0xBE, 0xEF},
         DD_HAS_AUX_WORD,
         0,
         0,
         [](const DdResponse &r) { EXPECT_EQ(r.record.auxWord, 0xBEEF); }},
        {15,
         {172, 16, 0, 9},
         DD_HAS_AUX_ADDRESS,
         0,
         0,
         [](const DdResponse &r) {
             EXPECT_TRUE(sameBytes(&r.record.auxAddress, {172, 16, 0, 9}));
         }},
        {16,
         {1},
         DD_HAS_DHCP,
         0,
         0,
         [](const DdResponse &r) { EXPECT_EQ(r.record.dhcpEnabled, 1); }},
        {17,
         {0, 0, 0, 0x2A},
         0,
         0,
         kReplyHasCode,
         [](const DdResponse &r) { EXPECT_EQ(r.replyCode, 42); }},
        {18,
         {0x10},
         DD_HAS_PORT_COUNT,
         0,
         0,
         [](const DdResponse &r) { EXPECT_EQ(r.record.serialPortCount, 16); }},
        {224,
         {9, 8, 7},
         DD_HAS_EXT_SETTINGS,
         DD_EXT1,
         0,
         [](const DdResponse &r) {
             // Octet fields carry no terminator, so the length has to be checked along with the
             // data.
             EXPECT_EQ(r.record.extSettings.ext1Length, 3);
             EXPECT_TRUE(sameBytes(r.record.extSettings.ext1Data, {9, 8, 7}));
         }},
        {225,
         {0x12, 0x34},
         DD_HAS_EXT_SETTINGS,
         DD_EXT2,
         0,
         [](const DdResponse &r) { EXPECT_EQ(r.record.extSettings.ext2Value, 0x1234); }},
        {227,
         {0x56},
         DD_HAS_EXT_SETTINGS,
         DD_EXT3,
         0,
         [](const DdResponse &r) { EXPECT_EQ(r.record.extSettings.ext3Value, 0x56); }},
        {228,
         {0, 1, 0xAB, 0xCD},
         DD_HAS_EXT_SETTINGS,
         DD_EXT4,
         0,
         [](const DdResponse &r) { EXPECT_EQ(r.record.extSettings.ext4Value, 0xABCD); }},
        {229,
         {5},
         DD_HAS_EXT_SETTINGS,
         DD_EXT5,
         0,
         [](const DdResponse &r) {
             EXPECT_EQ(r.record.extSettings.ext5Length, 1);
             EXPECT_EQ(r.record.extSettings.ext5Data[0], 5);
         }},
        {230,
         {0xFF, 0xFE},
         DD_HAS_EXT_SETTINGS,
         DD_EXT6,
         0,
         [](const DdResponse &r) { EXPECT_EQ(r.record.extSettings.ext6Value, 0xFFFE); }},
        {231,
         {0, 5},
         0,
         0,
         kReplyHasList,
         [](const DdResponse &r) { EXPECT_EQ(listOf(r), (std::vector<std::uint16_t>{5})); }},
    };
    return cases;
}

class WireDecodeTag : public ::testing::TestWithParam<TagCase> {};

// Each tag is sent alone to a new response, so every bit found in a mask comes from that tag. The
// list and command tags go through a device info reply too, because the type does not restrict
// them.
TEST_P(WireDecodeTag, FillsItsField) {
    const TagCase &c = GetParam();
    DdResponse r(kCrvn);
    ASSERT_TRUE(
        decodeDatagram(kCrvn, Reply(kCrvn, 2).field(c.tag, c.value).bytes(), kDeviceInfo, r));
    EXPECT_EQ(r.record.presentMask, c.presentMask);
    EXPECT_EQ(r.record.extSettings.mask, c.extMask);
    EXPECT_EQ(r.replyMask, c.replyMask);
    c.check(r);
}

// The tag number makes the test name, so a second row for the same tag would clash.
INSTANTIATE_TEST_SUITE_P(WireDecode, WireDecodeTag, ::testing::ValuesIn(tagCases()),
                         [](const auto &p) { return "Tag" + std::to_string(p.param.tag); });

// Value forms: which lengths each form accepts.
struct FormCase {
    const char *form;
    std::uint8_t tag;
    std::vector<std::size_t> goodLengths;
    // Stays empty for the forms that take any length, so their second loop does nothing.
    std::vector<std::size_t> badLengths;
};
void PrintTo(const FormCase &c, std::ostream *os) {
    *os << c.form;
}

// Addresses and MACs need their exact size, and integers take 1, 2 or 4 bytes but not 3. Text,
// octets and lists take every length: octets beyond the capacity are cut, as with 33, and an odd
// last byte of a list is ignored.
const FormCase kForms[] = {
    {"Mac", 1, {6}, {0, 1, 5, 7, 255}},       {"Address", 2, {4}, {0, 3, 5, 6}},
    {"Gateway", 11, {4}, {0, 2, 8}},          {"AuxAddress", 15, {4}, {1, 16}},
    {"Integer8", 6, {1, 2, 4}, {0, 3, 5, 8}}, {"Integer16", 12, {1, 2, 4}, {0, 3, 6}},
    {"ReplyStatus", 10, {1, 2, 4}, {0, 3}},   {"ReplyCode", 17, {1, 2, 4}, {3, 5}},
    {"Ext16", 225, {1, 2, 4}, {0, 3}},        {"Ext6", 230, {1, 2, 4}, {0, 7}},
    {"Text", 4, {0, 1, 254, 255}, {}},        {"ReplyText", 9, {0, 255}, {}},
    {"Octets", 224, {0, 32, 33, 255}, {}},    {"ValueList", 231, {0, 1, 2, 3, 254, 255}, {}},
};

class WireDecodeForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(WireDecodeForm, AcceptsOnlyItsLengths) {
    const FormCase &c = GetParam();
    for (std::size_t len : c.goodLengths) {
        // A new response for each length keeps one length's result from influencing the next.
        DdResponse r(kCrvn);
        // The parentheses matter: they ask for len bytes of value 1, where braces would list the
        // elements themselves.
        EXPECT_TRUE(decodeDatagram(kCrvn, Reply(kCrvn, 2).field(c.tag, Bytes(len, 1)).bytes(),
                                   kDeviceInfo, r))
            << "length " << len;
    }
    for (std::size_t len : c.badLengths) {
        DdResponse r(kCrvn);
        // The bad field stands between two good MAC fields, so neither an earlier nor a later
        // valid field may rescue the datagram.
        EXPECT_FALSE(decodeDatagram(
            kCrvn, Reply(kCrvn, 2).mac(kMacA).field(c.tag, Bytes(len, 1)).mac(kMacA).bytes(),
            kDeviceInfo, r))
            << "length " << len;
    }
}

INSTANTIATE_TEST_SUITE_P(WireDecode, WireDecodeForm, ::testing::ValuesIn(kForms),
                         [](const auto &p) { return std::string(p.param.form); });

// The decoder never reads past the buffer it is given; a field value that would reach past its
// end makes the datagram invalid, a lone last byte is no field.
TEST(WireDecode, FieldsAtTheBufferEnd) {
    struct Case {
        const char *name;
        std::size_t tailLength;  // bytes of the last field present in the buffer
        bool accepted;
    };
    // The tail counts the tag and length bytes as well as the value. 2 + 10 holds the claimed 10
    // bytes, 2 + 9 is one short, and 1 leaves a tag without a length byte.
    const Case cases[] = {
        {"ValueFitsExactly", 2 + 10, true},
        {"ValueCutShort", 2 + 9, false},
        {"LoneLastByteIsNoField", 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The datagram fills the whole buffer; its last field claims 10 value bytes.
        Bytes d = Reply(kCrvn, 2).mac(kMacA).bodyLength(0xFFFF).bytes();
        // The filler must end exactly here so that the last field meets the end of the buffer. The
        // body length 0xFFFF given above keeps the body's end from stopping the walk earlier.
        const std::size_t fillerEnd = kReceiveBufferSize - c.tailLength;
        // Skipped fields (tag 200) up to fillerEnd; no remainder of a single byte is left.
        while (d.size() < fillerEnd) {
            // Each filler field takes two bytes for tag and length plus at most 255 bytes of
            // value.
            std::size_t len = std::min<std::size_t>(fillerEnd - d.size() - 2, 255);
            // A single leftover byte could not hold another tag and length, and the next
            // subtraction would wrap around. With 258 bytes to fill, len would be 255 and leave 1;
            // taking 254 leaves 2, which the next round fills with an empty field.
            if (fillerEnd - d.size() - 2 - len == 1) {
                --len;
            }
            d.push_back(200);
            d.push_back(static_cast<std::uint8_t>(len));
            d.resize(d.size() + len, 0);
        }
        // If the filler missed its mark, the cases below would no longer test the end of the
        // buffer.
        ASSERT_EQ(d.size(), fillerEnd);
        // Tag 4 is a text, which may have any length, so only the end of the buffer can make this
        // field invalid.
        d.push_back(4);
        // The lone-byte case ends after the tag and gets neither a length nor a value.
        if (c.tailLength > 1) {
            d.push_back(10);
            // The length byte claims 10, but the value is filled only up to the end of the buffer.
            // This is where ValueCutShort ends up with 9 bytes.
            d.resize(kReceiveBufferSize, 'x');
        }
        ASSERT_EQ(d.size(), kReceiveBufferSize);
        DdResponse r(kCrvn);
        // Calls decodeReply on the buffer itself, since its end is what is tested. Through
        // decodeDatagram a short datagram can read on into zeros, as
        // BodyLengthBeyondDatagramReadsZeros shows.
        EXPECT_EQ(decodeReply(kCrvn, d, kDeviceInfo, r), c.accepted);
        // One byte less of buffer: the decoder honours the span's end, so a field with a value
        // no longer fits; without the lone last byte the walk ends cleanly at the buffer's end.
        DdResponse shorter(kCrvn);
        EXPECT_EQ(decodeReply(kCrvn, std::span(d).first(d.size() - 1), kDeviceInfo, shorter),
                  c.tailLength == 1);
    }
}

TEST(WireDecode, DatagramLongerThanBufferIsRejected) {
    Bytes d = Reply(kCrvn, 2).mac(kMacA).bytes();
    // One byte over the buffer size is enough for rejection, although the fields at the front are
    // valid. The resize below changes nothing but the size, so the limit itself is shown to be
    // accepted.
    d.resize(kReceiveBufferSize + 1, 0);
    DdResponse r(kCrvn);
    EXPECT_FALSE(decodeDatagram(kCrvn, d, kDeviceInfo, r));
    d.resize(kReceiveBufferSize);
    EXPECT_TRUE(decodeDatagram(kCrvn, d, kDeviceInfo, r));
}

// The "VAMU" model-table derivations, and that other signatures derive nothing.
struct DeriveCase {
    const char *name;
    // Takes the signature as an argument so that both tests can send the same fields, once as each
    // kind of device.
    std::function<Reply(std::uint32_t)> reply;
    // Expected for VAMU:
    const char *modelName;
    bool hasModelName;
    // Stays 0 when hasPorts is false, because the field is compared in either case.
    std::uint8_t ports;
    bool hasPorts;
    // What the reply itself carries (all a "CRVN" client gets):
    bool replyHasName;
    bool replyHasPorts;
};
void PrintTo(const DeriveCase &c, std::ostream *os) {
    *os << c.name;
}

// A model number gives the name only if the reply has none, and the name then gives the port count
// only if the reply has none. In ReplyNameWinsOverModelNumber, number 1 alone would mean "Hublink
// QX 8" with 8 ports, but "Custom box" is kept and matches no row, so the ports stay unknown. In
// PortsFromReplyKept the reply's 5 stays, although the table says 8 for that name.
const std::vector<DeriveCase> &deriveCases() {
    static const std::vector<DeriveCase> cases = {
        {"ModelZeroFindsRow17", [](std::uint32_t s) { return Reply(s, 2).field(6, {0}); },
         "Hublink QX 2 W", true, 2, true, false, false},
        {"NameOnlyRow18", [](std::uint32_t s) { return Reply(s, 2).text(13, "Hublink QX 4 W"); },
         "Hublink QX 4 W", true, 4, true, true, false},
        {"UnknownModel", [](std::uint32_t s) { return Reply(s, 2).field(6, {99}); }, "", false, 0,
         false, false, false},
        {"PortsFromReplyKept",
         [](std::uint32_t s) { return Reply(s, 2).field(18, {5}).text(13, "Hublink QX 8"); },
         "Hublink QX 8", true, 5, true, true, true},
        {"SharedNameFirstRow", [](std::uint32_t s) { return Reply(s, 2).field(6, {13}); },
         "Hublink QX 4", true, 4, true, false, false},
        {"ReplyNameWinsOverModelNumber",
         [](std::uint32_t s) { return Reply(s, 2).field(6, {1}).text(13, "Custom box"); },
         "Custom box", true, 0, false, true, false},
        {"NameMatchIsCaseSensitive",
         [](std::uint32_t s) { return Reply(s, 2).text(13, "hublink qx 8"); }, "hublink qx 8", true,
         0, false, true, false},
        {"NameMatchNeedsSameLength",
         [](std::uint32_t s) { return Reply(s, 2).text(13, "Hublink QX 8 "); }, "Hublink QX 8 ",
         true, 0, false, true, false},
        {"LastRowOfNumbers",
         [](std::uint32_t s) {
             // Two bytes, high byte first, make 16, the highest number in the table.
             return Reply(s, 2).field(6, {0, 16});
         },
         "Vamu Solo E2", true, 1, true, false, false},
    };
    return cases;
}

class WireDecodeDerive : public ::testing::TestWithParam<DeriveCase> {};

// A derived value sets the same presence bit as a received one, so the record does not show which
// of the two it was.
TEST_P(WireDecodeDerive, VamuDerivesFromModelTable) {
    const DeriveCase &c = GetParam();
    DdResponse r(kVamu);
    ASSERT_TRUE(decodeDatagram(kVamu, c.reply(kVamu).bytes(), kDeviceInfo, r));
    EXPECT_STREQ(r.record.modelName, c.modelName);
    EXPECT_EQ((r.record.presentMask & DD_HAS_MODEL_NAME) != 0, c.hasModelName);
    EXPECT_EQ(r.record.serialPortCount, c.ports);
    EXPECT_EQ((r.record.presentMask & DD_HAS_PORT_COUNT) != 0, c.hasPorts);
}

// The same fields under the other signature must give only what they carry, which is why the
// expectations come from the last two columns of the case.
TEST_P(WireDecodeDerive, CrvnDerivesNothing) {
    const DeriveCase &c = GetParam();
    DdResponse r(kCrvn);
    ASSERT_TRUE(decodeDatagram(kCrvn, c.reply(kCrvn).bytes(), kDeviceInfo, r));
    EXPECT_EQ((r.record.presentMask & DD_HAS_MODEL_NAME) != 0, c.replyHasName);
    EXPECT_EQ((r.record.presentMask & DD_HAS_PORT_COUNT) != 0, c.replyHasPorts);
    // When the reply does carry a name, modelName holds that name, so it is empty only in the
    // other cases.
    if (!c.replyHasName) {
        EXPECT_STREQ(r.record.modelName, "");
    }
}

INSTANTIATE_TEST_SUITE_P(WireDecode, WireDecodeDerive, ::testing::ValuesIn(deriveCases()),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(WireDecode, ModelTable) {
    const auto table = modelTable();
    ASSERT_EQ(table.size(), 18u);
    EXPECT_EQ(table[0].modelNumber, 1);
    EXPECT_STREQ(table[0].modelName, "Hublink QX 8");
    EXPECT_EQ(findModelByNumber(0), &table[16]);
    EXPECT_EQ(findModelByName("Hublink QX 4 W"), &table[17]);
    EXPECT_EQ(findModelByName("Hublink QX 2"), &table[7]);
    EXPECT_EQ(findModelByNumber(17), nullptr);
    EXPECT_EQ(findModelByName(""), nullptr);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(table[i].modelNumber, i + 1);
        EXPECT_EQ(findModelByNumber(static_cast<std::uint8_t>(i + 1)), &table[i]);
    }
    // Every row as the devices' documentation lists it: a typo in a name or a port count
    // would show as a wrong model name or port column for real devices.
    struct Row {
        std::uint8_t number;
        const char *name;
        std::uint8_t ports;
    };
    const Row golden[18] = {
        {1, "Hublink QX 8", 8},          {2, "Hublink QX 16", 16}, {3, "Hublink QX 32", 32},
        {4, "Hublink QX 16 Rack", 16},   {5, "Hublink Duo", 16},   {6, "Hublink Duo Rack", 16},
        {7, "Vamu Solo Fernway", 1},     {8, "Hublink QX 2", 2},   {9, "Hublink QX 4", 4},
        {10, "Vamu Solo N1 Fernway", 1}, {11, "Vamu Solo T1", 1},  {12, "Hublink QX 2", 2},
        {13, "Hublink QX 4", 4},         {14, "Vamu Solo P1", 1},  {15, "Vamu Solo N1", 1},
        {16, "Vamu Solo E2", 1},         {0, "Hublink QX 2 W", 2}, {0, "Hublink QX 4 W", 4},
    };
    for (std::size_t i = 0; i < 18; ++i) {
        EXPECT_EQ(table[i].modelNumber, golden[i].number) << "row " << i + 1;
        EXPECT_STREQ(table[i].modelName, golden[i].name) << "row " << i + 1;
        EXPECT_EQ(table[i].serialPortCount, golden[i].ports) << "row " << i + 1;
    }
}

// Matching a decoded reply against the target of a request.
TEST(WireMatch, Targets) {
    struct Case {
        const char *name;
        bool withMac;
        MacView target;
        bool matches;
    };
    // The broadcast target accepts any device, but only from a reply that says which device it is.
    // Without a MAC field nothing matches, not even broadcast.
    const Case cases[] = {
        {"SameDevice", true, MacView(kMacA), true},
        {"OtherDevice", true, MacView(kMacB), false},
        {"EveryDevice", true, kBroadcastMac, true},
        {"NoMacSameDevice", false, MacView(kMacA), false},
        {"NoMacEveryDevice", false, kBroadcastMac, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply(kCrvn, 2);
        // The address is always sent, so the replies without a MAC still hold a valid field and
        // differ from the others only in what the match looks at.
        reply.field(2, {1, 2, 3, 4});
        if (c.withMac) {
            // Adds to the reply built so far; mac and field change the object, so their return
            // value can be ignored here.
            reply.mac(kMacA);
        }
        DdResponse r(kCrvn);
        ASSERT_TRUE(decodeDatagram(kCrvn, reply.bytes(), kDeviceInfo, r));
        EXPECT_EQ(matchesTarget(r, c.target), c.matches);
    }
    // A MAC field that differs in the last byte only.
    DdResponse r(kCrvn);
    ASSERT_TRUE(decodeDatagram(
        kCrvn, Reply(kCrvn, 2).field(1, {0x00, 0x20, 0x4A, 0x01, 0x02, 0x04}).bytes(), kDeviceInfo,
        r));
    // kMacA ends in 0x03 and this reply in 0x04, so a comparison that stopped before the sixth
    // byte would wrongly match.
    EXPECT_FALSE(matchesTarget(r, MacView(kMacA)));
    EXPECT_TRUE(isBroadcast(kBroadcastMac));
    EXPECT_FALSE(isBroadcast(MacView(kMacA)));
}

TEST(WireDecode, RoundTripOfEveryRecordTag) {
    // A reply carrying every record tag decodes to exactly the record the fields describe,
    // and a reset response can decode it again to the same result.
    const Bytes d = Reply(kCrvn, 2)
                        .mac(kMacA)
                        .field(2, {192, 168, 0, 10})
                        .field(3, {255, 255, 255, 0})
                        .text(4, "line-7")
                        .text(5, "aux")
                        .field(6, {3})
                        .field(7, {4})
                        .text(8, "V3.1.4")
                        .field(11, {192, 168, 0, 1})
                        .field(12, {0, 1})
                        .text(13, "Hublink QX 32")
                        .field(14, {0x01, 0x02})
                        .field(15, {10, 1, 1, 1})
                        .field(16, {0})
                        .field(18, {32})
                        .field(224, {1, 2})
                        .field(225, {0, 2})
                        .field(227, {0, 3})
                        .field(228, {0, 4})
                        .field(229, {5})
                        .field(230, {0, 6})
                        .bytes();
    DdResponse a(kCrvn);
    ASSERT_TRUE(decodeDatagram(kCrvn, d, kDeviceInfo, a));
    // Fifteen bits come from the tags 1 to 18 that belong to the record, and one is shared by the
    // six extended tags. DHCP is sent as 0 here and still sets its bit, since the bit means
    // received, not enabled.
    EXPECT_EQ(a.record.presentMask, 0xFFFFu);
    EXPECT_EQ(a.record.extSettings.mask, 0x3Fu);
    EXPECT_EQ(a.record.statusFlags, 1);
    // The response is full at this point, so a reset that left anything behind could show up in
    // the comparison with the new response below.
    a.reset(kCrvn);
    ASSERT_TRUE(decodeDatagram(kCrvn, d, kDeviceInfo, a));
    DdResponse b(kCrvn);
    ASSERT_TRUE(decodeDatagram(kCrvn, d, kDeviceInfo, b));
    // Compares the raw records, including the bytes behind each text's terminator, which a
    // comparison field by field as C strings would miss.
    EXPECT_EQ(std::memcmp(&a.record, &b.record, sizeof a.record), 0);
}

}  // namespace
