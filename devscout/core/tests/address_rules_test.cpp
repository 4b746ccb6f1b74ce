// The static address rules, row by row, on host-order values.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "devscout/core/address_rules.h"
#include "devscout/core/string_table.h"

namespace {

using devscout::AddressField;
using devscout::checkStaticAddress;

// Turns a dotted address from the case table into the host-order number that checkStaticAddress()
// is tested with.
std::uint32_t a(const char *text) {
    if (*text == '\0') {
        return 0;  // a blank field reads as 0
    }
    in_addr v{};
    // A mistyped address in the table fails the test here, naming the text, but does not stop it:
    // v was zeroed, so the rules would then see 0.
    EXPECT_EQ(inet_pton(AF_INET, text, &v), 1) << text;
    return ntohl(v.s_addr);
}

// One input and the verdict expected for it. Row 0 with string id 0 and no focus means accepted;
// rows 1 to 8 number the rule that refused.
struct Case {
    const char *ip;
    const char *mask;
    const char *gateway;
    int row;
    int stringId;
    AddressField focus;
};

TEST(AddressRules, FirstFailingRowDecides) {
    using F = AddressField;
    const Case cases[] = {
        {"", "255.255.255.0", "", 1, devscout::kIdsInvalidIp, F::IpAddress},
        {"0.0.0.0", "0.0.0.0", "0.0.0.0", 1, devscout::kIdsInvalidIp, F::IpAddress},
        {"10.0.0.1", "0.0.0.0", "", 2, devscout::kIdsInvalidMask, F::SubnetMask},
        {"10.0.0.1", "255.255.255.255", "", 2, devscout::kIdsInvalidMask, F::SubnetMask},
        // A non-contiguous mask is not refused by row 2.
        {"10.1.2.3", "255.0.255.0", "", 0, 0, F::None},
        // Class D and E are reported before any mask-related rule.
        {"224.1.2.3", "255.255.255.0", "", 3, devscout::kIdsClassD, F::IpAddress},
        {"239.255.255.255", "255.255.255.0", "", 3, devscout::kIdsClassD, F::IpAddress},
        {"240.0.0.1", "255.255.255.0", "", 4, devscout::kIdsClassE, F::IpAddress},
        {"255.1.1.1", "255.0.0.0", "", 4, devscout::kIdsClassE, F::IpAddress},
        {"0.0.0.5", "255.255.255.0", "", 5, devscout::kIdsBadNetwork, F::IpAddress},
        {"10.0.0.0", "255.0.0.0", "", 6, devscout::kIdsBadNetwork, F::IpAddress},
        {"10.255.255.255", "255.0.0.0", "", 7, devscout::kIdsBroadcast, F::IpAddress},
        {"192.168.1.255", "255.255.255.0", "", 7, devscout::kIdsBroadcast, F::IpAddress},
        {"192.168.1.10", "255.255.255.0", "192.168.2.1", 8, devscout::kIdsNoRoute, F::Gateway},
        {"192.168.1.10", "255.255.255.0", "0.0.0.0", 0, 0, F::None},
        {"192.168.1.10", "255.255.255.0", "192.168.1.1", 0, 0, F::None},
        {"127.0.0.1", "255.0.0.0", "", 0, 0, F::None},
        {"223.255.255.254", "255.255.255.0", "", 0, 0, F::None},
    };
    for (const Case &c : cases) {
        // Names the failing case in the output, since all of them share the checks below.
        SCOPED_TRACE(std::string(c.ip) + " / " + c.mask + " / " + c.gateway);
        const devscout::AddressVerdict v = checkStaticAddress(a(c.ip), a(c.mask), a(c.gateway));
        EXPECT_EQ(v.row, c.row);
        EXPECT_EQ(v.stringId, c.stringId);
        EXPECT_EQ(v.focus, c.focus);
        // ok() must agree with the row number, so a refusal cannot pass as accepted.
        EXPECT_EQ(v.ok(), c.row == 0);
    }
}

}  // namespace
