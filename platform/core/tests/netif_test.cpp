// Local IPv4 address enumeration, checked in a private network namespace of one thread so the
// host's own interfaces neither matter nor change. The veth pairs carry no traffic.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pcore/netif.h"

namespace {

std::uint32_t ip(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// Runs body on a new thread inside a fresh, unnamed network namespace; the namespace goes away
// with the thread. Returns false when the namespace cannot be made (not root).
template <typename Body>
bool inPrivateNetns(Body body) {
    bool made = false;
    std::thread t([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            return;
        }
        made = true;
        body();
    });
    t.join();
    return made;
}

bool sh(const std::string &command) {
    // Children inherit the calling thread's namespace.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(PcoreLocalAddresses, UpNonLoopbackInInterfaceOrderEachOnce) {
    std::vector<std::uint32_t> onlyLoopback;
    std::vector<std::uint32_t> found;
    bool setUp = false;
    const bool made = inPrivateNetns([&] {
        setUp = sh("ip link set lo up");
        onlyLoopback = pcore::localIPv4Addresses();
        // Two veth pairs (x0-x1, y0-y1). 10.9.1.1 is added first but belongs to a later
        // interface; x1 repeats an address of x0; y1 stays down.
        setUp = setUp && sh("ip link add cvx0 type veth peer name cvx1") &&
                sh("ip link add cvy0 type veth peer name cvy1") &&
                sh("ip addr add 10.9.1.1/24 dev cvy0") && sh("ip addr add 10.9.0.1/24 dev cvx0") &&
                sh("ip addr add 10.9.0.2/24 dev cvx0") && sh("ip addr add 10.9.0.1/24 dev cvx1") &&
                sh("ip addr add 10.9.2.1/24 dev cvy1") && sh("ip link set cvx0 up") &&
                sh("ip link set cvx1 up") && sh("ip link set cvy0 up");
        found = pcore::localIPv4Addresses();
    });
    if (!made) {
        GTEST_SKIP() << "needs root to create a private network namespace";
    }
    ASSERT_TRUE(setUp) << "the ip command could not build the veth interfaces";
    EXPECT_TRUE(onlyLoopback.empty()) << "loopback must not be listed";
    const std::vector<std::uint32_t> expected{ip("10.9.0.1"), ip("10.9.0.2"), ip("10.9.1.1")};
    EXPECT_EQ(found, expected);
}

}  // namespace
