// What a Lanyx unit accepts as its settings: the MAC prefix every unit carries, the first
// octet of its address and gateway, the mask it gets when none is given. The wizard's pages and
// netprep-cli apply the same rules.
#pragma once

#include <array>
#include <cstdint>

#include "corvane/common/mac.h"

namespace corvane {

// Every unit's MAC address starts with 02:5C:3A; the user gives the other three octets.
inline constexpr std::array<std::uint8_t, 3> kUnitMacPrefix{0x02, 0x5C, 0x3A};

constexpr bool isUnitMac(const MacAddress &mac) {
    return mac[0] == kUnitMacPrefix[0] && mac[1] == kUnitMacPrefix[1] &&
           mac[2] == kUnitMacPrefix[2];
}

// The first octet of the unit's address and of a gateway other than 0.0.0.0.
inline constexpr int kUnitFirstOctetLow = 1;
inline constexpr int kUnitFirstOctetHigh = 223;

constexpr bool unitFirstOctetAllowed(int firstOctet) {
    return firstOctet >= kUnitFirstOctetLow && firstOctet <= kUnitFirstOctetHigh;
}

// The subnet mask a unit gets when none is given, and the one sent with erase and reboot:
// 255.255.0.0, host order.
inline constexpr std::uint32_t kUnitDefaultMask = 0xFFFF0000u;

}  // namespace corvane
