// A MAC address as six bytes in wire order, and as one number for keys and ordering.
#pragma once

#include <array>
#include <cstdint>

namespace corvane {

using MacAddress = std::array<std::uint8_t, 6>;

// The six bytes as one number, the first byte most significant: 00:80:a3:12:34:56 is
// 0x0080a3123456. Two addresses compare as their numbers do; 0 is the all-zero address.
constexpr std::uint64_t macNumber(const std::uint8_t *mac) {
    std::uint64_t number = 0;
    for (int i = 0; i < 6; ++i) {
        number = (number << 8) | mac[i];
    }
    return number;
}

constexpr std::uint64_t macNumber(const MacAddress &mac) {
    return macNumber(mac.data());
}

}  // namespace corvane
