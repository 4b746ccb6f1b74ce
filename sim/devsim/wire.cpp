#include "devsim/wire.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "corvane/common/signature.h"

namespace devsim {
namespace {

std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

void put16(Bytes &out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

template <std::size_t N>
std::array<std::uint8_t, N> take(std::span<const std::uint8_t> b, std::size_t at) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
    return out;
}

// Reads the password field (length byte, then text) at `at`; false when it does not fit in end.
bool takePassword(std::span<const std::uint8_t> b, std::size_t at, std::size_t end,
                  std::string *out, std::size_t *next) {
    if (at >= end) {
        return false;
    }
    const std::size_t n = b[at];
    if (at + 1 + n > end) {
        return false;
    }
    out->assign(reinterpret_cast<const char *>(b.data() + at + 1), n);
    *next = at + 1 + n;
    return true;
}

}  // namespace

std::optional<Request> decodeRequest(std::span<const std::uint8_t> d, std::string *error) {
    auto fail = [error](const char *why) -> std::optional<Request> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    if (d.size() < kHeaderSize) {
        return fail("shorter than the header");
    }
    Request r;
    r.signature = get32(d, 0);
    r.type = get16(d, 4);
    const std::size_t body = get16(d, 6);
    const std::size_t end = kHeaderSize + body;
    if (end > d.size()) {
        return fail("body length past the end of the datagram");
    }
    switch (r.type) {
        case kDeviceQuery:
        case kValueQuery:
            if (body < 6) {
                return fail("body too short for a MAC address");
            }
            r.mac = take<6>(d, 8);
            return r;
        case kSetStatic: {
            if (body < 19) {
                return fail("set static address: body too short");
            }
            r.ip = take<4>(d, 8);
            r.mask = take<4>(d, 12);
            r.gateway = take<4>(d, 16);
            r.mac = take<6>(d, 20);
            std::size_t next = 0;
            if (!takePassword(d, 26, end, &r.password, &next)) {
                return fail("set static address: password past the body");
            }
            return r;
        }
        case kReboot: {
            if (body < 7) {
                return fail("reboot: body too short");
            }
            r.mac = take<6>(d, 8);
            std::size_t next = 0;
            if (!takePassword(d, 14, end, &r.password, &next)) {
                return fail("reboot: password past the body");
            }
            return r;
        }
        case kSetDhcp: {
            if (body < 8) {
                return fail("set DHCP: body too short");
            }
            r.dhcpFlag = d[8];
            r.mac = take<6>(d, 9);
            std::size_t next = 0;
            if (!takePassword(d, 15, end, &r.password, &next)) {
                return fail("set DHCP: password past the body");
            }
            return r;
        }
        case kSetExt: {
            if (body < 7) {
                return fail("set extended settings: body too short");
            }
            r.mac = take<6>(d, 8);
            std::size_t next = 0;
            if (!takePassword(d, 14, end, &r.password, &next)) {
                return fail("set extended settings: password past the body");
            }
            if (!parseFields(d.subspan(next, end - next), &r.settings)) {
                return fail("set extended settings: a field runs past the body");
            }
            return r;
        }
        default:
            return fail("not a request type");
    }
}

bool parseFields(std::span<const std::uint8_t> bytes, std::vector<Field> *out) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (at + 2 > bytes.size()) {
            return false;
        }
        const std::uint8_t tag = bytes[at];
        const std::size_t len = bytes[at + 1];
        if (at + 2 + len > bytes.size()) {
            return false;
        }
        out->push_back(
            Field{tag, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at + 2),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 + len))});
        at += 2 + len;
    }
    return true;
}

ReplyWriter::ReplyWriter(std::uint32_t signature, std::uint16_t type) : m_bytes(kHeaderSize) {
    m_bytes[0] = static_cast<std::uint8_t>(signature >> 24);
    m_bytes[1] = static_cast<std::uint8_t>(signature >> 16);
    m_bytes[2] = static_cast<std::uint8_t>(signature >> 8);
    m_bytes[3] = static_cast<std::uint8_t>(signature);
    put16(m_bytes, 4, type);
}

ReplyWriter &ReplyWriter::raw(std::uint8_t tag, std::span<const std::uint8_t> value) {
    const std::size_t len = std::min<std::size_t>(value.size(), 255);
    m_bytes.push_back(tag);
    m_bytes.push_back(static_cast<std::uint8_t>(len));
    m_bytes.insert(m_bytes.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(len));
    return *this;
}

ReplyWriter &ReplyWriter::mac(std::uint8_t tag, const Mac &m) {
    return raw(tag, m);
}

ReplyWriter &ReplyWriter::address(std::uint8_t tag, const Address &a) {
    return raw(tag, a);
}

ReplyWriter &ReplyWriter::integer(std::uint8_t tag, std::uint32_t value, int width) {
    std::uint8_t b[4];
    const int w = (width == 1 || width == 2) ? width : 4;
    for (int i = 0; i < w; ++i) {
        b[i] = static_cast<std::uint8_t>(value >> (8 * (w - 1 - i)));
    }
    return raw(tag, std::span<const std::uint8_t>(b, static_cast<std::size_t>(w)));
}

ReplyWriter &ReplyWriter::text(std::uint8_t tag, const std::string &s) {
    return raw(tag, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>(s.data()),
                                                  s.size()));
}

ReplyWriter &ReplyWriter::values(const std::vector<std::uint16_t> &list) {
    std::size_t at = 0;
    do {
        const std::size_t n = std::min<std::size_t>(127, list.size() - at);
        Bytes v;
        for (std::size_t i = 0; i < n; ++i) {
            v.push_back(static_cast<std::uint8_t>(list[at + i] >> 8));
            v.push_back(static_cast<std::uint8_t>(list[at + i]));
        }
        raw(kTagValueList, v);
        at += n;
    } while (at < list.size());
    return *this;
}

ReplyWriter &ReplyWriter::trailing(std::span<const std::uint8_t> bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    m_trailing += bytes.size();
    return *this;
}

ReplyWriter &ReplyWriter::bodyLength(std::uint16_t length) {
    m_bodyLength = length;
    return *this;
}

Bytes ReplyWriter::finish() const {
    Bytes out = m_bytes;
    const std::size_t body = out.size() - kHeaderSize - m_trailing;
    put16(out, 6,
          m_bodyLength.value_or(static_cast<std::uint16_t>(std::min<std::size_t>(body, 0xFFFF))));
    return out;
}

std::string macText(const Mac &m) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return buf;
}

std::optional<Mac> parseMac(const std::string &text) {
    // Six two-digit hex groups separated by ':' or '-'.
    if (text.size() != 17) {
        return std::nullopt;
    }
    Mac m{};
    for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t at = i * 3;
        if (!std::isxdigit(static_cast<unsigned char>(text[at])) ||
            !std::isxdigit(static_cast<unsigned char>(text[at + 1]))) {
            return std::nullopt;
        }
        if (i < 5 && text[at + 2] != ':' && text[at + 2] != '-') {
            return std::nullopt;
        }
        m[i] = static_cast<std::uint8_t>(std::strtoul(text.substr(at, 2).c_str(), nullptr, 16));
    }
    return m;
}

std::string signatureText(std::uint32_t s) {
    std::string out;
    bool printable = true;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((s >> shift) & 0xFF);
        printable =
            printable && std::isprint(static_cast<unsigned char>(c)) && c != '"' && c != '\\';
        out += c;
    }
    if (printable) {
        return out;
    }
    char buf[11];
    std::snprintf(buf, sizeof buf, "0x%08X", s);
    return buf;
}

std::optional<std::uint32_t> parseSignature(const std::string &text) {
    if (const auto s = corvane::parseSignature(text)) {
        return s;
    }
    if (text.size() > 2 && text.size() <= 10 && text[0] == '0' &&
        (text[1] == 'x' || text[1] == 'X')) {
        char *end = nullptr;
        const unsigned long v = std::strtoul(text.c_str() + 2, &end, 16);
        if (*end == '\0') {
            return static_cast<std::uint32_t>(v);
        }
    }
    return std::nullopt;
}

}  // namespace devsim
