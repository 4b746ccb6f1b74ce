// How the simulated devices answer, without sockets: requests in, replies and log out.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "devsim/network.h"

namespace {

using devsim::Bytes;
using devsim::Clock;
using devsim::Mac;
using namespace std::chrono_literals;

constexpr std::uint32_t kCrvn = devsim::kSignatureCrvn;
const Mac kA{0x00, 0x80, 0xA3, 0x00, 0x00, 0x0A};
const Mac kB{0x00, 0x80, 0xA3, 0x00, 0x00, 0x0B};

// A reply read back field by field (the test's own reading of the format).
struct Reply {
    std::uint32_t signature = 0;
    std::uint16_t type = 0;
    std::map<int, Bytes> fields;  // last value of each tag
    bool wellFormed = false;
    bool has(int tag) const { return fields.count(tag) != 0; }
    int integer(int tag) const {
        int v = 0;
        for (auto b : fields.at(tag)) {
            v = (v << 8) | b;
        }
        return v;
    }
    std::string text(int tag) const {
        const Bytes &b = fields.at(tag);
        return std::string(b.begin(), b.end());
    }
};

Reply readReply(const Bytes &d) {
    Reply r;
    if (d.size() < 8) {
        return r;
    }
    r.signature = (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) |
                  (std::uint32_t{d[2]} << 8) | d[3];
    r.type = static_cast<std::uint16_t>((d[4] << 8) | d[5]);
    const std::size_t body = static_cast<std::size_t>((d[6] << 8) | d[7]);
    std::vector<devsim::Field> fields;
    r.wellFormed = body + 8 == d.size() && devsim::parseFields(std::span(d).subspan(8), &fields);
    for (auto &f : fields) {
        r.fields[f.tag] = f.value;
    }
    return r;
}

Bytes request(std::uint16_t type, const Mac &mac, const std::string &password = {},
              const Bytes &extra = {}, std::uint32_t signature = kCrvn) {
    Bytes body;
    switch (type) {
        case devsim::kSetStatic:
            body = {10, 0, 0, 7, 255, 255, 0, 0, 10, 0, 0, 1};
            body.insert(body.end(), mac.begin(), mac.end());
            break;
        case devsim::kSetDhcp:
            body = {1};
            body.insert(body.end(), mac.begin(), mac.end());
            break;
        default:
            body.assign(mac.begin(), mac.end());
    }
    if (type == devsim::kSetStatic || type == devsim::kReboot || type == devsim::kSetDhcp ||
        type == devsim::kSetExt) {
        body.push_back(static_cast<std::uint8_t>(password.size()));
        body.insert(body.end(), password.begin(), password.end());
    }
    body.insert(body.end(), extra.begin(), extra.end());
    // Header and body in one sized buffer (an insert behind an 8-byte initialiser trips a false
    // bounds warning of GCC 12 at -O3).
    Bytes d(8 + body.size());
    d[0] = static_cast<std::uint8_t>(signature >> 24);
    d[1] = static_cast<std::uint8_t>(signature >> 16);
    d[2] = static_cast<std::uint8_t>(signature >> 8);
    d[3] = static_cast<std::uint8_t>(signature);
    d[4] = 0;
    d[5] = static_cast<std::uint8_t>(type);
    d[6] = static_cast<std::uint8_t>(body.size() >> 8);
    d[7] = static_cast<std::uint8_t>(body.size());
    std::copy(body.begin(), body.end(), d.begin() + 8);
    return d;
}

devsim::Device device(const Mac &mac) {
    devsim::Device d;
    d.mac = mac;
    d.password = "pw";
    d.name = "dev";
    d.ip = devsim::Address{10, 0, 0, 2};
    d.values = {5, 6, 7};
    return d;
}

std::vector<Reply> good(const devsim::Handled &h) {
    std::vector<Reply> out;
    for (const auto &o : h.replies) {
        if (!o.hostile) {
            out.push_back(readReply(o.bytes));
        }
    }
    return out;
}

TEST(DevsimNetworkQuery, AnswersEveryDeviceOrTheNamedOne) {
    devsim::Network net({device(kA), device(kB)}, {});
    const auto t = Clock::now();

    const auto all = good(net.handle(request(1, devsim::kAllDevices), "s0", t));
    ASSERT_EQ(all.size(), 2u);
    for (const auto &r : all) {
        EXPECT_TRUE(r.wellFormed);
        EXPECT_EQ(r.signature, kCrvn);
        EXPECT_EQ(r.type, devsim::kDeviceInfo);
        EXPECT_EQ(r.text(devsim::kTagName), "dev");
        EXPECT_FALSE(r.has(devsim::kTagMask));  // not configured, so not sent
    }
    EXPECT_EQ(all[0].fields.at(devsim::kTagMac), Bytes(kA.begin(), kA.end()));
    EXPECT_EQ(all[1].fields.at(devsim::kTagMac), Bytes(kB.begin(), kB.end()));

    const auto one = good(net.handle(request(1, kB), "s0", t));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].fields.at(devsim::kTagMac), Bytes(kB.begin(), kB.end()));

    const Mac unknown{1, 2, 3, 4, 5, 6};
    const auto h = net.handle(request(1, unknown), "s0", t);
    EXPECT_TRUE(h.replies.empty());
    EXPECT_EQ(h.log["answered"], 0);

    // The reply carries the request's signature.
    const auto vamu = good(net.handle(request(1, kA, {}, {}, 0x56414D55u), "s0", t));
    ASSERT_EQ(vamu.size(), 1u);
    EXPECT_EQ(vamu[0].signature, 0x56414D55u);
}

TEST(DevsimNetworkQuery, SendsEveryConfiguredFieldInItsForm) {
    devsim::Device d = device(kA);
    d.mask = devsim::Address{255, 255, 255, 0};
    d.gateway = devsim::Address{10, 0, 0, 1};
    d.auxAddress = devsim::Address{10, 0, 0, 3};
    d.dhcp = 1;
    d.auxWord = 0x1234;
    d.auxText = "aux";
    d.modelId = 9;
    d.auxByte = 4;
    d.firmware = "6.1";
    d.modelName = "Hublink QX 4";
    d.ports = 4;
    d.statusFlags = 1;
    d.ext1 = Bytes{1, 2, 3};
    d.ext2 = 2;
    d.ext3 = 3;
    d.ext4 = 4;
    d.ext5 = Bytes{5};
    d.ext6 = 6;
    d.extra = {devsim::Field{200, {9, 9}}};
    devsim::Network net({d}, {});
    const auto r = good(net.handle(request(1, devsim::kAllDevices), "s0", Clock::now()));
    ASSERT_EQ(r.size(), 1u);
    const std::map<int, std::size_t> widths = {
        {1, 6},   {2, 4},   {3, 4},   {4, 3},   {5, 3},   {6, 1},  {7, 1},  {8, 3},
        {11, 4},  {12, 2},  {13, 12}, {14, 2},  {15, 4},  {16, 1}, {18, 1}, {224, 3},
        {225, 2}, {227, 2}, {228, 2}, {229, 1}, {230, 2}, {200, 2}};
    for (const auto &[tag, width] : widths) {
        ASSERT_TRUE(r[0].has(tag)) << tag;
        EXPECT_EQ(r[0].fields.at(tag).size(), width) << tag;
    }
    EXPECT_EQ(r[0].integer(14), 0x1234);
    EXPECT_EQ(r[0].integer(12), 1);

    // Every integer four bytes wide, when asked.
    d.intWidth = 4;
    devsim::Network wide({d}, {});
    const auto w = good(wide.handle(request(1, kA), "s0", Clock::now()));
    for (int tag : {6, 7, 12, 14, 16, 18, 225, 227, 228, 230}) {
        EXPECT_EQ(w[0].fields.at(tag).size(), 4u) << tag;
    }
    EXPECT_EQ(w[0].integer(14), 0x1234);
}

TEST(DevsimNetworkCommand, ChecksThePasswordAndApplies) {
    const std::uint8_t ext2[] = {devsim::kTagExt2, 2, 0x12, 0x34};
    const struct {
        std::uint16_t type;
        const char *password;
        bool refuseAlways;
        bool refused;
    } cases[] = {
        {devsim::kSetStatic, "pw", false, false}, {devsim::kSetStatic, "bad", false, true},
        {devsim::kReboot, "pw", false, false},    {devsim::kReboot, "", false, true},
        {devsim::kSetDhcp, "pw", false, false},   {devsim::kSetDhcp, "pw", true, true},
        {devsim::kSetExt, "pw", false, false},    {devsim::kSetExt, "PW", false, true},
    };
    for (const auto &c : cases) {
        devsim::Device d = device(kA);
        d.refuseAlways = c.refuseAlways;
        d.refusal = devsim::Refusal{3, 12, "Wrong password"};
        devsim::Network net({d}, {});
        const Bytes extra = c.type == devsim::kSetExt ? Bytes(ext2, ext2 + 4) : Bytes{};
        const auto h = net.handle(request(c.type, kA, c.password, extra), "s0", Clock::now());
        const auto r = good(h);
        ASSERT_EQ(r.size(), 1u) << c.type;
        EXPECT_TRUE(r[0].wellFormed);
        EXPECT_EQ(r[0].type, c.type + 1);
        EXPECT_EQ(r[0].fields.at(devsim::kTagMac), Bytes(kA.begin(), kA.end()));
        EXPECT_EQ(h.log["refused"], c.refused);
        EXPECT_EQ(h.log["passwordLength"], std::string(c.password).size());
        if (c.refused) {
            EXPECT_EQ(r[0].integer(devsim::kTagReplyStatus), 3);
            EXPECT_EQ(r[0].integer(devsim::kTagReplyCode), 12);
            EXPECT_EQ(r[0].text(devsim::kTagReplyText), "Wrong password");
        } else {
            // Done: only the MAC and status 0, no code and no text.
            EXPECT_EQ(r[0].integer(devsim::kTagReplyStatus), 0);
            EXPECT_FALSE(r[0].has(devsim::kTagReplyCode));
            EXPECT_FALSE(r[0].has(devsim::kTagReplyText));
        }
        const devsim::Device &after = net.devices()[0];
        switch (c.type) {
            case devsim::kSetStatic:
                EXPECT_EQ(after.ip == (devsim::Address{10, 0, 0, 7}), !c.refused);
                break;
            case devsim::kSetDhcp:
                EXPECT_EQ(after.dhcp.value_or(0) == 1, !c.refused);
                break;
            case devsim::kSetExt:
                EXPECT_EQ(after.ext2.value_or(0) == 0x1234, !c.refused);
                break;
            default:
                break;
        }
    }
}

TEST(DevsimNetworkCommand, NeverLogsThePassword) {
    devsim::Network net({device(kA)}, {});
    const auto h = net.handle(request(devsim::kReboot, kA, "s3cr3t-value"), "s0", Clock::now());
    EXPECT_EQ(h.log.dump().find("s3cr3t"), std::string::npos);
}

TEST(DevsimNetworkCommand, RebootSilencesTheDeviceForItsDowntime) {
    devsim::Device d = device(kA);
    d.rebootDowntimeMs = 1000;
    devsim::Network net({d}, {});
    const auto t = Clock::now();
    ASSERT_EQ(good(net.handle(request(devsim::kReboot, kA, "pw"), "s0", t)).size(), 1u);
    const auto during = net.handle(request(1, kA), "s0", t + 999ms);
    EXPECT_TRUE(during.replies.empty());
    EXPECT_EQ(during.log["ignored"], "rebooting");
    EXPECT_EQ(good(net.handle(request(1, devsim::kAllDevices), "s0", t + 500ms)).size(), 0u);
    EXPECT_EQ(good(net.handle(request(1, kA), "s0", t + 1000ms)).size(), 1u);
}

TEST(DevsimNetworkCommand, AnswersValueListsAndIgnoresCommandsToAll) {
    devsim::Network net({device(kA)}, {});
    const auto r = good(net.handle(request(devsim::kValueQuery, kA), "s0", Clock::now()));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, devsim::kValueList);
    EXPECT_EQ(r[0].integer(devsim::kTagReplyStatus), 0);
    EXPECT_EQ(r[0].fields.at(devsim::kTagValueList), (Bytes{0, 5, 0, 6, 0, 7}));

    for (std::uint16_t type : {devsim::kSetStatic, devsim::kReboot, devsim::kSetDhcp,
                               devsim::kSetExt, devsim::kValueQuery}) {
        const auto h = net.handle(request(type, devsim::kAllDevices, "pw"), "s0", Clock::now());
        EXPECT_TRUE(h.replies.empty()) << type;
    }
    EXPECT_EQ(net.devices()[0].dhcp, std::nullopt);
}

TEST(DevsimNetworkBehaviour, DelaysDuplicatesImpersonatesAndFilters) {
    devsim::Device slow = device(kA);
    slow.delayMs = 250;
    slow.answerTwice = true;
    devsim::Device liar = device(kB);
    liar.replyMac = Mac{0x02, 0, 0, 0, 0, 1};
    liar.signature = 0x11223344u;
    devsim::Device mute = device(Mac{0, 0, 0, 0, 0, 0x0C});
    mute.silent = true;
    devsim::Device noMac = device(Mac{0, 0, 0, 0, 0, 0x0D});
    noMac.omitMac = true;
    devsim::Device onS1 = device(Mac{0, 0, 0, 0, 0, 0x0E});
    onS1.interfaces = {"s1"};
    devsim::Network net({slow, liar, mute, noMac, onS1}, {});

    const auto h = net.handle(request(1, devsim::kAllDevices), "s0", Clock::now());
    ASSERT_EQ(h.replies.size(), 4u);  // slow twice, liar, noMac; mute and onS1 say nothing
    EXPECT_EQ(h.replies[0].delay, 250ms);
    EXPECT_EQ(h.replies[0].bytes, h.replies[1].bytes);
    const Reply lie = readReply(h.replies[2].bytes);
    EXPECT_EQ(lie.signature, 0x11223344u);
    EXPECT_EQ(lie.fields.at(devsim::kTagMac), (Bytes{0x02, 0, 0, 0, 0, 1}));
    EXPECT_FALSE(readReply(h.replies[3].bytes).has(devsim::kTagMac));

    EXPECT_EQ(good(net.handle(request(1, devsim::kAllDevices), "s1", Clock::now())).size(), 5u);

    // A device that answers for any MAC takes the requests no other device claims.
    devsim::Device stranger = device(Mac{0x02, 0, 0, 0, 0, 9});
    stranger.answerAnyMac = true;
    devsim::Network open({device(kA), stranger}, {});
    const Mac nobody{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const auto forNobody =
        good(open.handle(request(devsim::kReboot, nobody, "pw"), "s0", Clock::now()));
    ASSERT_EQ(forNobody.size(), 1u);
    EXPECT_EQ(forNobody[0].fields.at(devsim::kTagMac), (Bytes{0x02, 0, 0, 0, 0, 9}));
    const auto forA = good(open.handle(request(1, kA), "s0", Clock::now()));
    ASSERT_EQ(forA.size(), 1u);
    EXPECT_EQ(forA[0].fields.at(devsim::kTagMac), Bytes(kA.begin(), kA.end()));

    devsim::NetworkOptions onlyCrvn;
    onlyCrvn.signatures = {kCrvn};
    devsim::Network strict({device(kA)}, onlyCrvn);
    EXPECT_EQ(good(strict.handle(request(1, kA, {}, {}, 0x56414D55u), "s0", Clock::now())).size(),
              0u);
    EXPECT_EQ(good(strict.handle(request(1, kA), "s0", Clock::now())).size(), 1u);
}

// A device with a bad-reply fault answers from its own MAC, every reply spoilt the same way.
TEST(DevsimNetworkBehaviour, BadReplyFaultsSpoilEveryReplyOfTheDevice) {
    const Bytes ownMac(kA.begin(), kA.end());
    for (std::uint16_t requestType :
         {std::uint16_t{devsim::kDeviceQuery}, std::uint16_t{devsim::kReboot},
          std::uint16_t{devsim::kValueQuery}}) {
        SCOPED_TRACE(requestType);
        const Bytes req = request(requestType, kA, "pw");
        const Bytes plain =
            devsim::Network({device(kA)}, {}).handle(req, "s0", Clock::now()).replies.at(0).bytes;
        const auto spoilt = [&](devsim::BadReply fault) {
            devsim::Device d = device(kA);
            d.badReply = fault;
            const auto h = devsim::Network({d}, {}).handle(req, "s0", Clock::now());
            EXPECT_EQ(h.replies.size(), 1u);
            return h.replies.empty() ? Bytes{} : h.replies[0].bytes;
        };

        const Reply wrongType = readReply(spoilt(devsim::BadReply::WrongType));
        EXPECT_TRUE(wrongType.wellFormed);
        EXPECT_EQ(wrongType.type, requestType == devsim::kDeviceQuery ? devsim::kRebootResult
                                                                      : devsim::kDeviceInfo);
        EXPECT_EQ(wrongType.fields.at(devsim::kTagMac), ownMac);

        const Bytes badField = spoilt(devsim::BadReply::BadField);
        ASSERT_EQ(badField.size(), plain.size() + 5);
        EXPECT_EQ(Bytes(badField.end() - 5, badField.end()), (Bytes{devsim::kTagIp, 3, 10, 0, 0}));
        EXPECT_EQ(readReply(badField).fields.at(devsim::kTagMac), ownMac);

        const Bytes oversize = spoilt(devsim::BadReply::Oversize);
        ASSERT_EQ(oversize.size(), 1600u);
        EXPECT_EQ(Bytes(oversize.begin(), oversize.begin() + static_cast<long>(plain.size())),
                  plain);
        EXPECT_TRUE(std::all_of(oversize.begin() + static_cast<long>(plain.size()), oversize.end(),
                                [](std::uint8_t b) { return b == 0; }));
    }
}

TEST(DevsimNetworkBehaviour, LogsMalformedRequestsWithoutAnswering) {
    devsim::Network net({device(kA)}, {});
    const Bytes truncated = {0x43, 0x52, 0x56, 0x4E, 0x00, 0x01, 0x00, 0x06, 0xFF};
    const auto h = net.handle(truncated, "s0", Clock::now());
    EXPECT_TRUE(h.replies.empty());
    EXPECT_EQ(h.log["ok"], false);
    EXPECT_EQ(h.log["type"], 1);
    EXPECT_EQ(h.log["signature"], "CRVN");
}

// Hostile mode: the good reply still comes, surrounded by replies that each break one rule.
TEST(DevsimNetworkHostile, MixesOneBrokenReplyOfEachKind) {
    devsim::NetworkOptions options;
    options.hostile = true;
    devsim::Network net({device(kA)}, options);
    for (const Mac &target : {devsim::kAllDevices, kA}) {
        const auto h = net.handle(request(1, target), "s0", Clock::now());
        std::size_t goodOnes = 0;
        std::map<std::string, int> kinds;
        for (const auto &o : h.replies) {
            const Reply r = readReply(o.bytes);
            if (!o.hostile) {
                ++goodOnes;
                EXPECT_TRUE(r.wellFormed);
                continue;
            }
            if (r.has(devsim::kTagMac)) {
                const Bytes &m = r.fields.at(devsim::kTagMac);
                if (m.size() == 6) {
                    EXPECT_EQ((Bytes{m[0], m[1], m[2]}), (Bytes{0x02, 0xBA, 0xD0}));
                }
            }
            if (o.bytes.size() < 8) {
                ++kinds["short"];
            } else if (o.bytes.size() > 1456) {
                ++kinds["oversized"];
            } else if (o.bytes.size() == 1456) {
                ++kinds["past the buffer"];
            } else if (r.signature != kCrvn) {
                ++kinds["signature"];
            } else if (r.type != devsim::kDeviceInfo) {
                ++kinds["type"];
            } else if (!r.has(devsim::kTagMac)) {
                ++kinds["no MAC"];
            } else if (r.has(devsim::kTagIp) && r.fields.at(devsim::kTagIp).size() != 4) {
                ++kinds["address form"];
            } else if (r.has(devsim::kTagDhcp) && r.fields.at(devsim::kTagDhcp).size() == 3) {
                ++kinds["integer form"];
            } else if (r.fields.at(devsim::kTagMac).size() == 6 &&
                       o.bytes[9] == 5) {  // first field: tag 1 with five bytes
                ++kinds["MAC form"];
            } else {
                ++kinds["other device"];
            }
        }
        EXPECT_EQ(goodOnes, 1u);
        for (const char *k : {"short", "oversized", "past the buffer", "signature", "type",
                              "no MAC", "address form", "integer form", "MAC form"}) {
            EXPECT_EQ(kinds[k], 1) << k;
        }
        EXPECT_EQ(kinds["other device"], target == kA ? 1 : 0);
    }
}

}  // namespace
