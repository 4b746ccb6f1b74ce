// The static address rules, row by row, on host-order values.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "corvane/common/address_rules.h"

namespace {

using corvane::AddressField;
using corvane::AddressProblem;
using corvane::checkStaticAddress;

std::uint32_t a(const char *text) {
    if (*text == '\0') {
        return 0;  // a blank field reads as 0
    }
    in_addr v{};
    EXPECT_EQ(inet_pton(AF_INET, text, &v), 1) << text;
    return ntohl(v.s_addr);
}

struct Case {
    const char *ip;
    const char *mask;
    const char *gateway;
    int row;
    AddressProblem problem;
    AddressField focus;
};

TEST(AddressRules, FirstFailingRowDecides) {
    using F = AddressField;
    using P = AddressProblem;
    const Case cases[] = {
        {"", "255.255.255.0", "", 1, P::InvalidAddress, F::IpAddress},
        {"0.0.0.0", "0.0.0.0", "0.0.0.0", 1, P::InvalidAddress, F::IpAddress},
        {"10.0.0.1", "0.0.0.0", "", 2, P::InvalidMask, F::SubnetMask},
        {"10.0.0.1", "255.255.255.255", "", 2, P::InvalidMask, F::SubnetMask},
        // A non-contiguous mask is not refused by row 2.
        {"10.1.2.3", "255.0.255.0", "", 0, P::None, F::None},
        // Class D and E are reported before any mask-related rule.
        {"224.1.2.3", "255.255.255.0", "", 3, P::ClassD, F::IpAddress},
        {"239.255.255.255", "255.255.255.0", "", 3, P::ClassD, F::IpAddress},
        {"240.0.0.1", "255.255.255.0", "", 4, P::ClassE, F::IpAddress},
        {"255.1.1.1", "255.0.0.0", "", 4, P::ClassE, F::IpAddress},
        {"0.0.0.5", "255.255.255.0", "", 5, P::NetworkPartZero, F::IpAddress},
        {"10.0.0.0", "255.0.0.0", "", 6, P::HostPartZero, F::IpAddress},
        {"10.255.255.255", "255.0.0.0", "", 7, P::Broadcast, F::IpAddress},
        {"192.168.1.255", "255.255.255.0", "", 7, P::Broadcast, F::IpAddress},
        {"192.168.1.10", "255.255.255.0", "192.168.2.1", 8, P::NoRoute, F::Gateway},
        {"192.168.1.10", "255.255.255.0", "0.0.0.0", 0, P::None, F::None},
        {"192.168.1.10", "255.255.255.0", "192.168.1.1", 0, P::None, F::None},
        {"127.0.0.1", "255.0.0.0", "", 0, P::None, F::None},
        {"223.255.255.254", "255.255.255.0", "", 0, P::None, F::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " / " + c.mask + " / " + c.gateway);
        const corvane::AddressVerdict v = checkStaticAddress(a(c.ip), a(c.mask), a(c.gateway));
        EXPECT_EQ(v.row, c.row);
        EXPECT_EQ(v.problem, c.problem);
        EXPECT_EQ(v.focus, c.focus);
        EXPECT_EQ(v.ok(), c.row == 0);
    }
}

}  // namespace
