// This computer's interfaces as a search sees them: which IPv4 addresses a search uses (the
// same rule as the dd library: interfaces that are up, not loopback, each address once) and
// why the others are left out. Nothing here sends anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ddtool {

struct InterfaceInfo {
    std::string name;
    std::vector<std::uint32_t> addresses;  // IPv4, network order
    std::vector<int> prefixLengths;        // one per address
    bool up = false;
    bool loopback = false;
    bool running = false;  // has a link (carrier)
    bool multicast = false;
    // Empty when a search uses the interface, else why not ("down", "loopback", ...).
    std::string skipReason;
};

std::vector<InterfaceInfo> localInterfaces();
// The addresses a search sends from, in the library's order.
std::vector<std::uint32_t> searchAddresses();

// The way out to the discovery group, found by connecting a UDP socket (nothing is sent).
// sourceAddress is 0 and error says why when there is no route.
struct GroupRoute {
    std::uint32_t sourceAddress = 0;
    std::string error;
};
// Without a chosen interface (the routing table's choice), or from one local address the way a
// search socket does it (IP_MULTICAST_IF).
GroupRoute routeToGroup(std::uint32_t fromAddress = 0);

}  // namespace ddtool
