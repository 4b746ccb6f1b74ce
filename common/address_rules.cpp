#include "corvane/common/address_rules.h"

namespace corvane {

AddressVerdict checkStaticAddress(std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway) {
    using P = AddressProblem;
    const std::uint32_t firstOctet = ip >> 24;
    const std::uint32_t network = ip & mask;
    const std::uint32_t host = ip & ~mask;
    if (ip == 0) {
        return {1, P::InvalidAddress, AddressField::IpAddress};
    }
    if (mask == 0 || mask == 0xFFFFFFFFu) {
        return {2, P::InvalidMask, AddressField::SubnetMask};
    }
    if (firstOctet >= 224 && firstOctet <= 239) {
        return {3, P::ClassD, AddressField::IpAddress};
    }
    if (firstOctet >= 240) {
        return {4, P::ClassE, AddressField::IpAddress};
    }
    if (network == 0) {
        return {5, P::NetworkPartZero, AddressField::IpAddress};
    }
    if (host == 0) {
        return {6, P::HostPartZero, AddressField::IpAddress};
    }
    if (host == ~mask) {
        return {7, P::Broadcast, AddressField::IpAddress};
    }
    if (gateway != 0 && (gateway & mask) != network) {
        return {8, P::NoRoute, AddressField::Gateway};
    }
    return {};
}

}  // namespace corvane
