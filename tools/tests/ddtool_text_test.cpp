// ddtool's parsing of user input and its output forms.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ddtool/text.h"
#include "ddtool/watch.h"

namespace {

TEST(DdtoolParse, HexAndSwitches) {
    // The second argument is the most bytes accepted, not digits: four digits fill a limit of 2,
    // and the six digits below are refused. Empty text is a valid value of no bytes, distinct from
    // a refusal, which is an empty optional.
    EXPECT_EQ(ddtool::parseHex("0aFF", 2), (std::vector<std::uint8_t>{0x0A, 0xFF}));
    EXPECT_EQ(ddtool::parseHex("", 2), std::vector<std::uint8_t>{});
    EXPECT_FALSE(ddtool::parseHex("0a0b0c", 2));
    EXPECT_FALSE(ddtool::parseHex("abc", 2));
    EXPECT_FALSE(ddtool::parseHex("zz", 2));
    EXPECT_EQ(ddtool::parseOnOff("on"), true);
    EXPECT_EQ(ddtool::parseOnOff("off"), false);
    EXPECT_FALSE(ddtool::parseOnOff("maybe"));
    // The carriage return goes along with the newline, so text with CRLF line ends gives the same
    // result as text without.
    EXPECT_EQ(ddtool::firstLine("pw\r\nrest"), "pw");
    EXPECT_EQ(ddtool::firstLine("pw"), "pw");
    EXPECT_EQ(ddtool::firstLine("\n"), "");
}

TEST(DdtoolFormat, CommandOutcomesMapToExitCodes) {
    const struct {
        int result;
        ddtool::Exit exit;
        const char *word;
    } cases[] = {{0, ddtool::kDone, "done"},
                 {3, ddtool::kRefused, "refused"},
                 {-1, ddtool::kNoReply, "no reply"}};
    for (const auto &c : cases) {
        // Only a positive result, a refusal, gets an error code and message here.
        ddtool::CommandResult r{"reboot", "00:80:a3:00:00:01", c.result, c.result > 0 ? 12 : 0,
                                c.result > 0 ? "Wrong\x07 password" : ""};
        EXPECT_EQ(ddtool::commandExit(r), c.exit);
        const auto j = ddtool::commandJson(r);
        EXPECT_EQ(j["result"], c.word);
        EXPECT_EQ(j["code"], r.code);
        // A negative result means no reply came, so there is no status to report and the JSON
        // holds null; 0 is a real status and stays a number.
        if (c.result < 0) {
            EXPECT_TRUE(j["status"].is_null());
        } else {
            EXPECT_EQ(j["status"], c.result);
        }
    }
    ddtool::CommandResult refused{"reboot", "00:80:a3:00:00:01", 3, 12, "Wrong\x07 password"};
    EXPECT_EQ(ddtool::commandText(refused),
              "reboot 00:80:a3:00:00:01: refused by the device (status 3, error 12: Wrong? "
              "password)\n");
}

// The device number becomes the last MAC byte, which the watch test reads back to name the devices
// that are gone.
DdDeviceRecord watchRecord(std::uint8_t last, const char *name, const char *via = "10.0.0.1") {
    DdDeviceRecord r{};
    r.size = DD_RECORD_SIZE;
    r.presentMask = DD_HAS_MAC | DD_HAS_NAME;
    const std::uint8_t mac[6] = {0x00, 0x80, 0xa3, 0, 0, last};
    std::memcpy(r.macAddress, mac, 6);
    // Copying at most one byte less than the array leaves the zeroed last byte as the terminator,
    // even for a long name.
    std::strncpy(r.name, name, sizeof r.name - 1);
    inet_pton(AF_INET, via, &r.localAddress);
    return r;
}

// Rounds of replies and what the watch makes of them: each step is one round's replies (device
// number and name, and the local address that got it), then the events and the devices gone at
// the end of the round.
TEST(DdtoolWatch, RoundsGiveNewChangedGoneAndBack) {
    using E = ddtool::WatchEvent;
    struct Reply {
        std::uint8_t device;
        const char *name;
        const char *via;
    };
    // Events are looked up by reply index, so each round needs exactly as many events as replies;
    // nullopt means the reply changed nothing. Device 2 is last heard in the third round, is gone
    // at the end of the fifth, and returns in the last as Back, not New.
    const struct {
        std::vector<Reply> replies;
        std::vector<std::optional<E>> events;  // one per reply
        std::vector<std::uint8_t> gone;        // at the end of the round
    } rounds[] = {
        {{}, {}, {}},                            // nothing answers yet
        {{{1, "a", "10.0.0.1"}}, {E::New}, {}},  // comes up a round later
        {{{1, "a", "10.0.0.1"}, {1, "a", "10.0.1.1"}, {2, "b", "10.0.0.1"}},
         {std::nullopt, std::nullopt, E::New},  // a second interface is no change
         {}},
        {{{1, "a2", "10.0.0.1"}}, {E::Changed}, {}},     // renamed; 2 misses one round
        {{{1, "a2", "10.0.0.1"}}, {std::nullopt}, {2}},  // 2 missed two rounds: gone, once
        {{{1, "a2", "10.0.0.1"}}, {std::nullopt}, {}},
        {{}, {}, {}},  // 1 misses one round: not gone yet
        {{{1, "a2", "10.0.0.1"}, {2, "b", "10.0.0.1"}}, {std::nullopt, E::Back}, {}},
    };
    // One tracker lives through all rounds, so each row depends on the ones before it and
    // reordering them changes the expected events.
    ddtool::WatchTracker tracker;
    EXPECT_FALSE(tracker.anySeen());
    int n = 0;
    for (const auto &round : rounds) {
        for (std::size_t i = 0; i < round.replies.size(); ++i) {
            const auto &rep = round.replies[i];
            EXPECT_EQ(tracker.reply(watchRecord(rep.device, rep.name, rep.via)), round.events[i])
                << "round " << n << " reply " << i;
        }
        std::vector<std::uint8_t> gone;
        // endRound runs once after each round's replies, including rounds without any, since that
        // is where missed rounds add up.
        for (const auto &r : tracker.endRound()) {
            gone.push_back(r.macAddress[5]);
        }
        EXPECT_EQ(gone, round.gone) << "round " << n;
        ++n;
    }
    EXPECT_TRUE(tracker.anySeen());
}

TEST(DdtoolFormat, DurationsAndRangesInWords) {
    EXPECT_EQ(ddtool::durationText(300), "300 ms");
    EXPECT_EQ(ddtool::durationText(10000), "10 s");
    EXPECT_EQ(ddtool::durationText(1500), "1.5 s");
    EXPECT_EQ(ddtool::durationText(120000), "2 min");
    // Whole days stay in hours here, while the range text below uses days: 4294967294 ms is about
    // 49.7 days and is cut to 49.
    EXPECT_EQ(ddtool::durationText(86400000), "24 h");
    EXPECT_EQ(ddtool::rangeText("--quiet", 1, 4294967294LL, "milliseconds", "'0'"),
              "--quiet takes 1 to 4294967294 milliseconds (about 49 days), not '0'");
    // With an empty option name the sentence starts at "takes", without a leading space. 60000 ms
    // is exactly 1 min, so "about" is left out.
    EXPECT_EQ(ddtool::rangeText("", 100, 60000, "milliseconds", "'5'"),
              "takes 100 to 60000 milliseconds (1 min), not '5'");
}

}  // namespace
