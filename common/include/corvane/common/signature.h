// The protocol signature as typed: four characters, the first one the most significant byte of
// the value ("CRVN" is 0x4352564E).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane {

// nullopt unless the text is exactly four characters (bytes).
constexpr std::optional<std::uint32_t> parseSignature(std::string_view text) {
    if (text.size() != 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : text) {
        value = (value << 8) | static_cast<unsigned char>(c);
    }
    return value;
}

}  // namespace corvane
