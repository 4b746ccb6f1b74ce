// Byte-level helpers shared by the unit protocols: bounds-checked big-endian readers and writers
// over spans, and the bounding and cleaning of texts that come from a peer before they are shown.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace netprep::wire {

// Reads from a received datagram without ever leaving it: every read checks the remaining
// length and reports failure instead of reading past the end.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> data) : m_data(data) {}

    std::size_t offset() const { return m_offset; }
    std::size_t remaining() const { return m_data.size() - m_offset; }

    bool u8(std::uint8_t &out) {
        if (remaining() < 1) {
            return false;
        }
        out = m_data[m_offset++];
        return true;
    }
    bool u16(std::uint16_t &out) {
        if (remaining() < 2) {
            return false;
        }
        out = static_cast<std::uint16_t>((m_data[m_offset] << 8) | m_data[m_offset + 1]);
        m_offset += 2;
        return true;
    }
    bool u32(std::uint32_t &out) {
        if (remaining() < 4) {
            return false;
        }
        out = (std::uint32_t{m_data[m_offset]} << 24) |
              (std::uint32_t{m_data[m_offset + 1]} << 16) |
              (std::uint32_t{m_data[m_offset + 2]} << 8) | std::uint32_t{m_data[m_offset + 3]};
        m_offset += 4;
        return true;
    }
    bool skip(std::size_t count) {
        if (remaining() < count) {
            return false;
        }
        m_offset += count;
        return true;
    }
    // A zero-terminated text of at most maxLength characters; stops at the end of the data when
    // the terminator is missing (the text then holds what was there).
    std::string text(std::size_t maxLength) {
        std::string out;
        while (m_offset < m_data.size() && m_data[m_offset] != 0) {
            if (out.size() < maxLength) {
                out.push_back(static_cast<char>(m_data[m_offset]));
            }
            ++m_offset;
        }
        if (m_offset < m_data.size()) {
            ++m_offset;  // the terminator
        }
        return out;
    }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_offset = 0;
};

inline std::uint16_t getU16(std::span<const std::uint8_t> data, std::size_t offset) {
    std::uint16_t v = 0;
    Reader r(data);
    if (!r.skip(offset) || !r.u16(v)) {
        return 0;
    }
    return v;
}
inline std::uint32_t getU32(std::span<const std::uint8_t> data, std::size_t offset) {
    std::uint32_t v = 0;
    Reader r(data);
    if (!r.skip(offset) || !r.u32(v)) {
        return 0;
    }
    return v;
}

// Writers into a fixed buffer; false (nothing written) when the field would not fit.
inline bool putU16(std::span<std::uint8_t> data, std::size_t offset, std::uint16_t v) {
    if (offset > data.size() || data.size() - offset < 2) {
        return false;
    }
    data[offset] = static_cast<std::uint8_t>(v >> 8);
    data[offset + 1] = static_cast<std::uint8_t>(v);
    return true;
}
inline bool putU32(std::span<std::uint8_t> data, std::size_t offset, std::uint32_t v) {
    if (offset > data.size() || data.size() - offset < 4) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        data[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    }
    return true;
}

// A text from a peer made safe to show: at most maxLength characters, every byte outside
// printable ASCII (controls, DEL, bytes of 0x80 and above) shown as '?', so a peer cannot
// inject line breaks or terminal escapes into the progress box or a terminal.
inline std::string sanitise(std::string_view text, std::size_t maxLength) {
    std::string out;
    out.reserve(std::min(text.size(), maxLength));
    for (char c : text) {
        if (out.size() >= maxLength) {
            break;
        }
        const auto b = static_cast<unsigned char>(c);
        out.push_back(b >= 0x20 && b < 0x7F ? c : '?');
    }
    return out;
}

}  // namespace netprep::wire
