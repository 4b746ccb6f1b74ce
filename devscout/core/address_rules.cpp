/*
 * Tests one address, mask and gateway by a chain of early returns, so the first failing rule alone
 * decides the message and the field to focus.
 */
#include "devscout/core/address_rules.h"

#include "devscout/core/string_table.h"

namespace devscout {

AddressVerdict checkStaticAddress(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway) {
    const std::uint32_t firstOctet = ip >> 24;
    const std::uint32_t network = ip & mask;
    const std::uint32_t host = ip & ~mask;
    if (ip == 0) {
        return {1, kIdsInvalidIp, AddressField::IpAddress};
    }
    // A mask of all ones leaves no host bits, so without this test rule 6 would blame the address
    // instead.
    if (mask == 0 || mask == 0xFFFFFFFFu) {
        return {2, kIdsInvalidMask, AddressField::SubnetMask};
    }
    if (firstOctet >= 224 && firstOctet <= 239) {
        return {3, kIdsClassD, AddressField::IpAddress};
    }
    if (firstOctet >= 240) {
        return {4, kIdsClassE, AddressField::IpAddress};
    }
    if (network == 0) {
        return {5, kIdsBadNetwork, AddressField::IpAddress};
    }
    if (host == 0) {
        return {6, kIdsBadNetwork, AddressField::IpAddress};
    }
    if (host == ~mask) {
        return {7, kIdsBroadcast, AddressField::IpAddress};
    }
    if (gateway != 0 && (gateway & mask) != network) {
        return {8, kIdsNoRoute, AddressField::Gateway};
    }
    return {};
}

}  // namespace devscout
