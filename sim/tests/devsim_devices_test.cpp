// The simulated devices read from a device file or generated in bulk.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "devsim/devices.h"
#include "devsim/network.h"

namespace {

using devsim::Bytes;
using devsim::Mac;

constexpr std::uint32_t kCrvn = devsim::kSignatureCrvn;
const Mac kA{0x00, 0x80, 0xA3, 0x00, 0x00, 0x0A};

TEST(DevsimDevices, ReadsEveryFieldFromJson) {
    const std::string text = R"({
      "signatures": ["CRVN", "0x56414D55"],
      "devices": [{
        "mac": "00:80:a3:00:00:0a", "ip": "10.0.0.2", "mask": "255.255.255.0",
        "gateway": "10.0.0.1", "auxAddress": "10.0.0.3", "dhcp": 1, "auxWord": 7,
        "name": "lab", "auxText": "t", "modelId": 3, "auxByte": 1, "firmware": "6.2",
        "modelName": "Hublink QX 32", "ports": 32, "statusFlags": 1,
        "ext": {"ext1": "0102", "ext2": 2, "ext3": 3, "ext4": 4, "ext5": "05", "ext6": 6},
        "values": [1, 2], "extra": [{"tag": 200, "hex": "ff"}],
        "password": "x", "refusal": {"status": 4, "code": 5, "text": "no"},
        "refuseAlways": true, "rebootDowntimeMs": 10, "delayMs": 20, "answerTwice": true,
        "replyMac": "02:00:00:00:00:01", "answerAnyMac": true, "omitMac": false, "silent": false,
        "signature": "ABCD", "interfaces": ["s1"], "intWidth": 4, "badReply": "oversize"
      }, {"mac": "00:80:a3:00:00:0b"}]
    })";
    std::vector<std::uint32_t> signatures;
    const auto devices = devsim::parseDevices(text, &signatures, "default");
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(signatures, (std::vector<std::uint32_t>{kCrvn, 0x56414D55u}));
    const auto &d = devices[0];
    EXPECT_EQ(d.mac, kA);
    EXPECT_EQ(d.gateway, (devsim::Address{10, 0, 0, 1}));
    EXPECT_EQ(d.modelName, "Hublink QX 32");
    EXPECT_EQ(d.ext1, (Bytes{1, 2}));
    EXPECT_EQ(d.ext6, 6u);
    EXPECT_EQ(d.extra.size(), 1u);
    EXPECT_EQ(d.password, "x");
    EXPECT_EQ(d.refusal.status, 4);
    EXPECT_EQ(d.refusal.text, "no");
    EXPECT_TRUE(d.refuseAlways);
    EXPECT_TRUE(d.answerAnyMac);
    EXPECT_EQ(d.delayMs, 20);
    EXPECT_EQ(d.signature, 0x41424344u);
    EXPECT_EQ(d.interfaces, std::vector<std::string>{"s1"});
    EXPECT_EQ(d.intWidth, 4);
    EXPECT_EQ(d.badReply, devsim::BadReply::Oversize);
    // The second device has only its MAC and the default password.
    EXPECT_EQ(devices[1].password, "default");
    EXPECT_FALSE(devices[1].name);
    // A plain array is a device list as well.
    EXPECT_EQ(devsim::parseDevices(R"([{"mac": "00:80:a3:00:00:0a"}])", nullptr, "").size(), 1u);
}

TEST(DevsimDevices, RejectsBadDeviceFiles) {
    const char *cases[] = {
        "not json",
        R"({"devices": [{"name": "no mac"}]})",
        R"([{"mac": "00:80:a3:00:00"}])",
        R"([{"mac": "00:80:a3:00:00:0a", "ip": "10.0.0.256"}])",
        R"([{"mac": "00:80:a3:00:00:0a", "colour": "red"}])",
        R"([{"mac": "00:80:a3:00:00:0a", "refusal": {"status": 0}}])",
        R"([{"mac": "00:80:a3:00:00:0a", "intWidth": 3}])",
        R"([{"mac": "00:80:a3:00:00:0a", "badReply": "late"}])",
        R"([{"mac": "00:80:a3:00:00:0a", "ext": {"ext7": 1}}])",
        R"([{"mac": "00:80:a3:00:00:0a", "ext": {"ext1": "abc"}}])",
        R"([{"mac": "00:80:a3:00:00:0a", "delayMs": -1}])",
        R"({"devices": [], "extra": 1})",
    };
    for (const char *c : cases) {
        EXPECT_THROW(devsim::parseDevices(c, nullptr, ""), std::runtime_error) << c;
    }
    // Two devices with one MAC make no network.
    auto twins = devsim::parseDevices(
        R"([{"mac": "00:80:a3:00:00:0a"}, {"mac": "00:80:a3:00:00:0A"}])", nullptr, "");
    EXPECT_THROW(devsim::Network(std::move(twins), {}), std::runtime_error);
}

TEST(DevsimDevices, GeneratesDistinctCompleteDevices) {
    devsim::GeneratedOptions o;
    o.password = "gen";
    const auto devices = devsim::generateDevices(70000, o);
    ASSERT_EQ(devices.size(), 70000u);
    EXPECT_EQ(devices[0].mac, (Mac{0x02, 0x43, 0x56, 0, 0, 1}));
    EXPECT_EQ(devices[0].name, "devsim-00001");
    EXPECT_EQ(devices[69999].mac, (Mac{0x02, 0x43, 0x56, 0x01, 0x11, 0x70}));
    EXPECT_NO_THROW(devsim::Network(devices, {}));  // every MAC distinct
    for (const auto &d : {devices[0], devices[12345]}) {
        EXPECT_TRUE(d.ip && d.mask && d.gateway && d.dhcp && d.name && d.modelId && d.firmware &&
                    d.modelName && d.ports && d.statusFlags);
        EXPECT_EQ(d.password, "gen");
    }
}

}  // namespace
