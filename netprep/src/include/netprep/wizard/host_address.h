// This computer's IPv4 addresses as the wizard offers them: interfaces that are up, IPv4, not
// loopback, in interface order (pcore::localIPv4Addresses). Every call looks them up afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace netprep {

// The address at index, first octet most significant, or 0 past the end. Holds the socket
// layer for the look-up, as every user of it does.
std::uint32_t GetHostAddress(int index);
// True when this computer has more than one such address.
bool HasSeveralAddresses();

// Test hook: the address list (network order) instead of the interfaces'. Returns the previous
// hook; an empty function restores the interfaces.
using AddressSource = std::function<std::vector<std::uint32_t>()>;
AddressSource setAddressSourceForTesting(AddressSource source);

}  // namespace netprep
