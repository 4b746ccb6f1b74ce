// Device records for the tests of the list rules and the list model: an IPv4 address in network
// byte order, and a record with the maker's MAC prefix, a last MAC byte, an address and texts.
#pragma once

#include <cstdint>
#include <cstring>

#include "devscout/core/device_logic.h"

namespace devscout {

inline std::uint32_t ip(int a, int b, int c, int d) {
    const std::uint8_t bytes[4] = {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c),
                                   std::uint8_t(d)};
    std::uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

inline DdDeviceRecord device(int macLast, std::uint32_t address, const char *name = "",
                             const char *model = "", std::uint16_t flags = 0) {
    DdDeviceRecord r{};
    r.size = DD_RECORD_SIZE;
    r.textSize = DD_TEXT_SIZE;
    const std::uint8_t mac[6] = {0x00, 0x80, 0xa3, 0x00, 0x00, std::uint8_t(macLast)};
    std::memcpy(r.macAddress, mac, 6);
    r.ipAddress = address;
    std::strncpy(r.name, name, sizeof r.name - 1);
    std::strncpy(r.modelName, model, sizeof r.modelName - 1);
    r.statusFlags = flags;
    return r;
}

}  // namespace devscout
