// The rules a static IPv4 configuration must pass before it is sent to a device: one
// implementation for devscout's settings dialog and for ddtool. The verdict names the rule; each
// program words it where it shows it (devscout's string table, ddtool's messages).
#pragma once

#include <cstdint>

namespace corvane {

// Which rule refused a configuration.
enum class AddressProblem {
    None,
    InvalidAddress,  // the address is 0.0.0.0
    InvalidMask,     // the mask is 0.0.0.0 or 255.255.255.255
    ClassD,          // first octet 224-239
    ClassE,          // first octet 240-255
    NetworkPartZero,
    HostPartZero,
    Broadcast,  // the network's broadcast address
    NoRoute,    // the gateway is not on the address's network
};

// Which address field a refused configuration points the user at.
enum class AddressField { None, IpAddress, SubnetMask, Gateway };

struct AddressVerdict {
    int row = 0;  // the first rule that failed (1-8); 0 when every rule holds
    AddressProblem problem = AddressProblem::None;
    AddressField focus = AddressField::None;
    bool ok() const { return row == 0; }
};

// Applies the rules in order to host-order values (first octet most significant): address not
// 0.0.0.0; mask neither 0.0.0.0 nor 255.255.255.255; no class D, no class E address; network
// part and host part not 0; not the network's broadcast address; gateway 0.0.0.0 or on the
// address's network.
AddressVerdict checkStaticAddress(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway);

}  // namespace corvane
