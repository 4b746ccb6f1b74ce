// Wire format of the discovery and configuration protocol: request builders, the reply
// decoder, reply matching and the model table. Pure functions over byte spans; no sockets.
//
// Every datagram starts with an 8-byte big-endian header: signature (4), type (2), body
// length (2). Requests carry fixed fields; replies carry tag-length-value fields.
// IPv4 addresses are passed in network byte order (as held in memory) and copied to and from
// the wire unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "dd/dd.h"
#include "response.h"

namespace dd::wire {

// Destination of every datagram the library sends.
inline constexpr char kGroupAddressText[] = "224.0.5.128";
inline constexpr std::uint32_t kGroupAddressHostOrder = 0xE0000580u;  // 224.0.5.128
inline constexpr std::uint16_t kPort = 2362;
inline constexpr int kMulticastTtl = 64;

// A reply is read into a zero-filled buffer of this size; longer datagrams are dropped unread.
inline constexpr std::size_t kReceiveBufferSize = 1456;
inline constexpr std::size_t kHeaderSize = 8;

// Limits of the request formats: a password is one length byte plus its bytes.
inline constexpr std::size_t kMaxPasswordLength = 255;
inline constexpr std::size_t kExt1Capacity = 32;
inline constexpr std::size_t kExt5Capacity = 13;

using Mac = std::array<std::uint8_t, 6>;
using MacView = std::span<const std::uint8_t, 6>;
inline constexpr Mac kBroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Message types: requests are odd, the reply to request type t has type t + 1.
enum MessageType : std::uint16_t {
    kDeviceQuery = 1,
    kDeviceInfo = 2,
    kSetStaticAddress = 3,
    kSetStaticAddressResult = 4,
    kReboot = 5,
    kRebootResult = 6,
    kSetDhcp = 7,
    kSetDhcpResult = 8,
    kSetExtendedSettings = 9,
    kSetExtendedSettingsResult = 10,
    kValueListQuery = 11,
    kValueList = 12,
};

// The memory of a request datagram, which may carry a password, is wiped before it returns to
// the heap: when the datagram is destroyed and when it grows into new memory. explicit_bzero
// is a store the compiler may not drop as dead before the memory is freed.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    constexpr WipingAllocator(const WipingAllocator<U> &) noexcept {}
    T *allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T *p, std::size_t n) noexcept {
        ::explicit_bzero(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    friend bool operator==(const WipingAllocator &, const WipingAllocator &) { return true; }
};

using Datagram = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

bool isBroadcast(MacView mac);

// Request builders. Each returns the complete datagram, or nullopt when the request does not
// fit the format (password over 255 bytes; ext1Length over 32 or ext5Length over 13 for a
// field that mask selects). Nothing is cut to fit: a refused request is never sent.
// The password is sent as given (no terminator), preceded by its length byte.
std::optional<Datagram> buildDeviceQuery(std::uint32_t signature, MacView target);
std::optional<Datagram> buildValueListQuery(std::uint32_t signature, MacView target);
std::optional<Datagram> buildSetStaticAddress(std::uint32_t signature, MacView target,
                                              std::uint32_t ipAddress, std::uint32_t subnetMask,
                                              std::uint32_t gateway, std::string_view password);
std::optional<Datagram> buildReboot(std::uint32_t signature, MacView target,
                                    std::string_view password);
std::optional<Datagram> buildSetDhcp(std::uint32_t signature, MacView target, std::uint8_t dhcpFlag,
                                     std::string_view password);
std::optional<Datagram> buildSetExtendedSettings(std::uint32_t signature, MacView target,
                                                 const DdExtSettings &settings,
                                                 std::string_view password);

// Decodes a reply. `buffer` is the whole receive buffer (normally kReceiveBufferSize bytes,
// zero-filled before the read, holding the datagram at its start); the decoder never reads
// past buffer.size(). `response` must be fresh for `signature` (DdResponse::reset).
// Returns true when accepted. On rejection (other signature or type, a value that breaks its
// form, a field value that would run past the end of the buffer) `response` is reset to
// fresh. A body longer than the buffer ends with the buffer.
// A reply to a client with signature "VAMU" gets the model-table derivations.
bool decodeReply(std::uint32_t signature, std::span<const std::uint8_t> buffer,
                 std::uint16_t expectedType, DdResponse &response);

// True when the buffer starts with a whole header naming signature and expectedType: the
// datagram claims to be such a reply, whatever its body holds.
bool isReplyHeader(std::uint32_t signature, std::span<const std::uint8_t> buffer,
                   std::uint16_t expectedType);

// Convenience for callers holding just the datagram (tests, fuzzing): copies it into a
// zero-filled kReceiveBufferSize buffer and decodes that. A datagram longer than the buffer
// is rejected (response reset to fresh).
bool decodeDatagram(std::uint32_t signature, std::span<const std::uint8_t> datagram,
                    std::uint16_t expectedType, DdResponse &response);

// True when an accepted reply answers a request to `target`: the reply carries the device's
// MAC (tag 1) and, unless target is the broadcast MAC, that MAC equals target.
bool matchesTarget(const DdResponse &response, MacView target);

// One row of the model table.
struct ModelEntry {
    std::uint8_t modelNumber;
    const char *modelName;
    std::uint8_t serialPortCount;
};

// The 18 rows, in search order.
std::span<const ModelEntry> modelTable();
// First row with this model number / exactly this name, or null.
const ModelEntry *findModelByNumber(std::uint8_t modelNumber);
const ModelEntry *findModelByName(std::string_view modelName);

}  // namespace dd::wire
