// The rules a static IPv4 configuration must pass before it is sent to a device: one
// implementation for the settings dialog and for ddtool (plain C++, no Qt).
#pragma once

#include <cstdint>

namespace devscout {

// Which address field a refused configuration points the user at.
enum class AddressField { None, IpAddress, SubnetMask, Gateway };

struct AddressVerdict {
    int row = 0;       // the first rule that failed (1-8); 0 when every rule holds
    int stringId = 0;  // its message
    AddressField focus = AddressField::None;
    bool ok() const { return row == 0; }
};

// Applies the rules in order to host-order values (first octet most significant): address not
// 0.0.0.0; mask neither 0.0.0.0 nor 255.255.255.255; no class D, no class E address; network
// part and host part not 0; not the network's broadcast address; gateway 0.0.0.0 or on the
// address's network.
AddressVerdict checkStaticAddress(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway);

}  // namespace devscout
