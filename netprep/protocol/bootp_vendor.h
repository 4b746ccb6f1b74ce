// The vendor area of a BOOTP message (RFC 1048): 64 bytes, a magic cookie and then options of
// tag, length and value. The one place that knows its layout: the responder writes the reply's
// options and reads the address a request reports through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "netprep/protocol/bootp.h"

namespace netprep::vendor {

// Options behind the magic cookie.
inline constexpr std::size_t kOptionsOffset = 4;

// Option tags.
inline constexpr std::uint8_t kTagSubnetMask = 1;
inline constexpr std::uint8_t kTagRouter = 3;
inline constexpr std::uint8_t kTagVendorSpecific = 43;
inline constexpr std::uint8_t kTagEnd = 255;

// Sub-options of the vendor-specific option.
inline constexpr std::uint8_t kSubCommand = 3;  // in a reply: what the unit does
inline constexpr std::uint8_t kSubAddress = 4;  // in a request: the unit's present address

// The reply's commands (sub-option kSubCommand).
inline constexpr std::uint8_t kCommandSave = 1;
inline constexpr std::uint8_t kCommandErase = 2;

using Area = std::span<std::uint8_t, kVendorAreaSize>;
using ConstArea = std::span<const std::uint8_t, kVendorAreaSize>;

// Writes the reply's options behind the cookie (which stays as the request had it): the
// vendor-specific option with the command, the subnet mask, the router (both first octet most
// significant), the end. Without a command its byte stays as the request had it.
void putReplyOptions(Area area, std::optional<std::uint8_t> command, std::uint32_t subnetMask,
                     std::uint32_t router);

// The last address (first byte most significant) that a vendor-specific option's kSubAddress
// sub-option carries, or 0. The sub-option's own length is not checked: its four bytes are read
// wherever they lie within the area. The walk never leaves the area.
std::uint32_t reportedAddress(ConstArea area);

}  // namespace netprep::vendor
