// The settings dialog's message for each rule of the static address check, through the rules
// themselves: one configuration per rule.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "devscout/core/address_messages.h"
#include "devscout/core/string_table.h"

namespace {

std::uint32_t a(const char *text) {
    in_addr v{};
    EXPECT_EQ(inet_pton(AF_INET, text, &v), 1) << text;
    return ntohl(v.s_addr);
}

TEST(AddressMessages, EachRuleShowsItsDialogText) {
    const struct {
        const char *ip, *mask, *gateway;
        int stringId;
        const char *text;
    } cases[] = {
        {"0.0.0.0", "255.255.255.0", "0.0.0.0", devscout::kIdsInvalidIp, "Invalid IP address"},
        {"10.0.0.1", "0.0.0.0", "0.0.0.0", devscout::kIdsInvalidMask, "Invalid subnet mask"},
        {"224.1.2.3", "255.255.255.0", "0.0.0.0", devscout::kIdsClassD,
         "Invalid IP address (class D network)"},
        {"240.0.0.1", "255.255.255.0", "0.0.0.0", devscout::kIdsClassE,
         "Invalid IP address (class E network)"},
        {"0.0.0.5", "255.255.255.0", "0.0.0.0", devscout::kIdsBadNetwork,
         "Invalid network configuration (network or host portion is invalid)"},
        {"10.0.0.0", "255.0.0.0", "0.0.0.0", devscout::kIdsBadNetwork,
         "Invalid network configuration (network or host portion is invalid)"},
        {"192.168.1.255", "255.255.255.0", "0.0.0.0", devscout::kIdsBroadcast,
         "Invalid IP address (broadcast address)"},
        {"192.168.1.10", "255.255.255.0", "192.168.2.1", devscout::kIdsNoRoute,
         "Invalid network configuration (no route from host to gateway)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " / " + c.mask + " / " + c.gateway);
        const corvane::AddressVerdict v =
            corvane::checkStaticAddress(a(c.ip), a(c.mask), a(c.gateway));
        EXPECT_EQ(devscout::addressMessageId(v.problem), c.stringId);
        EXPECT_STREQ(devscout::stringText(c.stringId), c.text);
    }
    EXPECT_EQ(devscout::addressMessageId(corvane::AddressProblem::None), 0);
}

}  // namespace
