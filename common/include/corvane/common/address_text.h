// Strict parsing of the addresses a user types on a command line (ddtool, netprep-cli): the
// text must be exactly the address, nothing shortened, padded or in another base. And the
// addresses written back as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/common/mac.h"

namespace corvane {

// Which separators a MAC address may use between its six hex pairs; one separator throughout.
enum class MacSeparators {
    Colon,         // "00:80:a3:12:34:56"
    ColonOrHyphen  // also "00-80-a3-12-34-56"
};

// Six groups of two hex digits in either case, separated as allowed ("00:80:A3:12:34:5f"; not
// "00:80:a3:12:34", "0:80:a3:12:34:5f0", "0080a312345f", "00:80-a3:12:34:5f", a separator at the
// end).
std::optional<MacAddress> parseMac(std::string_view text,
                                   MacSeparators separators = MacSeparators::Colon);

// An IPv4 address of exactly four decimal octets 0-255 without leading zeros ("10.0.0.1"; not
// "10.0.0.01", "10.1", "0x0a.0.0.1", " 10.0.0.1", "1000.0.0.1"). Network byte order.
std::optional<std::uint32_t> parseIPv4(std::string_view text);

// A network-order IPv4 address as a dotted quad ("10.0.0.1").
std::string ipv4Text(std::uint32_t networkOrder);

enum class HexCase { Lower, Upper };

// Six hex pairs with ':' between them ("00:80:a3:12:34:56", or "00:80:A3:12:34:56").
std::string macText(const std::uint8_t *mac, HexCase hexCase = HexCase::Lower);
inline std::string macText(const MacAddress &mac, HexCase hexCase = HexCase::Lower) {
    return macText(mac.data(), hexCase);
}

}  // namespace corvane
