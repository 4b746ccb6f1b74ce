// Test helper: assembles reply datagrams field by field.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace ddtest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kMacA[6] = {0x00, 0x20, 0x4A, 0x01, 0x02, 0x03};
inline constexpr std::uint8_t kMacB[6] = {0x00, 0x20, 0x4A, 0x0A, 0x0B, 0x0C};

// A reply with header (signature, type) and TLV fields; the body length is filled in by
// bytes() unless overridden with bodyLength().
class Reply {
public:
    Reply(std::uint32_t signature, std::uint16_t type) : m_signature(signature), m_type(type) {}

    // The length is a single byte, so a value may have at most 255 bytes. Fields keep the order of
    // the calls, and a repeated tag is simply appended again.
    Reply &field(std::uint8_t tag, std::span<const std::uint8_t> value) {
        m_body.push_back(tag);
        m_body.push_back(static_cast<std::uint8_t>(value.size()));
        m_body.insert(m_body.end(), value.begin(), value.end());
        return *this;
    }
    Reply &field(std::uint8_t tag, std::initializer_list<std::uint8_t> value) {
        return field(tag, std::span<const std::uint8_t>(value.begin(), value.size()));
    }
    // No terminating zero is added: "alpha" becomes the tag, 5 and five characters.
    Reply &text(std::uint8_t tag, std::string_view s) {
        return field(tag, std::span(reinterpret_cast<const std::uint8_t *>(s.data()), s.size()));
    }
    Reply &mac(std::span<const std::uint8_t, 6> m) { return field(1, m); }
    // Adds bytes without tag or length, for bodies that field() cannot form. They still count in
    // the computed body length.
    Reply &raw(std::initializer_list<std::uint8_t> bytes) {
        m_body.insert(m_body.end(), bytes);
        return *this;
    }
    // Changes only the number in the header; the body keeps its real size, so the two can disagree
    // on purpose.
    Reply &bodyLength(std::uint16_t length) {
        m_bodyLength = length;
        m_bodyLengthSet = true;
        return *this;
    }

    // Header numbers are written high byte first. Type 2 with only a MAC field gives 0, 2, then 0,
    // 8 for the body (tag, length, six bytes), 16 bytes in total. The builder is unchanged, so it
    // can be extended and read again.
    Bytes bytes() const {
        const std::uint16_t len =
            m_bodyLengthSet ? m_bodyLength : static_cast<std::uint16_t>(m_body.size());
        Bytes out{static_cast<std::uint8_t>(m_signature >> 24),
                  static_cast<std::uint8_t>(m_signature >> 16),
                  static_cast<std::uint8_t>(m_signature >> 8),
                  static_cast<std::uint8_t>(m_signature),
                  static_cast<std::uint8_t>(m_type >> 8),
                  static_cast<std::uint8_t>(m_type),
                  static_cast<std::uint8_t>(len >> 8),
                  static_cast<std::uint8_t>(len)};
        out.insert(out.end(), m_body.begin(), m_body.end());
        return out;
    }

private:
    std::uint32_t m_signature;
    std::uint16_t m_type;
    Bytes m_body;
    std::uint16_t m_bodyLength = 0;
    // A separate flag, because 0 is itself a length that a test can force.
    bool m_bodyLengthSet = false;
};

}  // namespace ddtest
