/*
 * Checks that a broadcast device query builds to 14 bytes.
 */
#include <gtest/gtest.h>

#include "wire.h"

TEST(WireBuild, DiscoveryRequest) {
    auto d = dd::wire::buildDeviceQuery(DD_SIGNATURE_CRVN, dd::wire::kBroadcastMac);
    // Fatal on failure, since the size check dereferences d.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), 14u);
}
