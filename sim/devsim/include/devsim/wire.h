// The device side of the discovery protocol: decoding the requests that clients send and
// encoding tag-length-value replies. Written on its own, apart from the client library's codec,
// so that the simulator checks the client instead of sharing its mistakes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace devsim {

using Mac = std::array<std::uint8_t, 6>;
using Bytes = std::vector<std::uint8_t>;
using Address = std::array<std::uint8_t, 4>;  // IPv4, network order

inline constexpr Mac kAllDevices{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr std::uint32_t kSignatureCrvn = 0x4352564Eu;
inline constexpr std::size_t kHeaderSize = 8;

enum MessageType : std::uint16_t {
    kDeviceQuery = 1,
    kDeviceInfo = 2,
    kSetStatic = 3,
    kSetStaticResult = 4,
    kReboot = 5,
    kRebootResult = 6,
    kSetDhcp = 7,
    kSetDhcpResult = 8,
    kSetExt = 9,
    kSetExtResult = 10,
    kValueQuery = 11,
    kValueList = 12,
};

// Reply tags.
enum Tag : std::uint8_t {
    kTagMac = 1,
    kTagIp = 2,
    kTagMask = 3,
    kTagName = 4,
    kTagAuxText = 5,
    kTagModelId = 6,
    kTagAuxByte = 7,
    kTagFirmware = 8,
    kTagReplyText = 9,
    kTagReplyStatus = 10,
    kTagGateway = 11,
    kTagStatusFlags = 12,
    kTagModelName = 13,
    kTagAuxWord = 14,
    kTagAuxAddress = 15,
    kTagDhcp = 16,
    kTagReplyCode = 17,
    kTagPortCount = 18,
    kTagExt1 = 224,
    kTagExt2 = 225,
    kTagExt3 = 227,
    kTagExt4 = 228,
    kTagExt5 = 229,
    kTagExt6 = 230,
    kTagValueList = 231,
};

// One tag-length-value field.
struct Field {
    std::uint8_t tag = 0;
    Bytes value;
};

// A request as the device reads it. Which members mean something depends on type.
struct Request {
    std::uint32_t signature = 0;
    std::uint16_t type = 0;
    Mac mac{};
    std::string password;         // commands 3, 5, 7, 9
    Address ip{};                 // 3
    Address mask{};               // 3
    Address gateway{};            // 3
    std::uint8_t dhcpFlag = 0;    // 7
    std::vector<Field> settings;  // 9: the fields after the password
};

// Decodes a request datagram. On failure returns nullopt and puts the reason into *error.
// The body length must fit the datagram; a longer datagram is read up to the body length.
std::optional<Request> decodeRequest(std::span<const std::uint8_t> datagram, std::string *error);

// Builds one reply datagram: header, then the fields in the order they are added.
class ReplyWriter {
public:
    ReplyWriter(std::uint32_t signature, std::uint16_t type);
    ReplyWriter &raw(std::uint8_t tag, std::span<const std::uint8_t> value);
    ReplyWriter &mac(std::uint8_t tag, const Mac &m);
    ReplyWriter &address(std::uint8_t tag, const Address &a);
    // Integer field of width 1, 2 or 4 bytes, big-endian.
    ReplyWriter &integer(std::uint8_t tag, std::uint32_t value, int width);
    // Text field; longer texts are cut at 255 bytes, the most a field can carry.
    ReplyWriter &text(std::uint8_t tag, const std::string &s);
    // Value list in fields of at most 127 values each.
    ReplyWriter &values(const std::vector<std::uint16_t> &list);
    // Appends bytes after the fields without counting them in the body length.
    ReplyWriter &trailing(std::span<const std::uint8_t> bytes);
    // Overrides the body length written into the header.
    ReplyWriter &bodyLength(std::uint16_t length);
    // The finished datagram.
    Bytes finish() const;

private:
    Bytes m_bytes;
    std::size_t m_trailing = 0;
    std::optional<std::uint16_t> m_bodyLength;
};

// Parses the settings fields of an extended settings request (the bytes after the password).
// False when a field runs past the end.
bool parseFields(std::span<const std::uint8_t> bytes, std::vector<Field> *out);

std::string macText(const Mac &m);
std::optional<Mac> parseMac(const std::string &text);
std::string signatureText(std::uint32_t signature);
// A signature from four ASCII characters ("CRVN") or a number ("0x4352564E").
std::optional<std::uint32_t> parseSignature(const std::string &text);

}  // namespace devsim
