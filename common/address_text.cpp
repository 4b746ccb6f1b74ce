#include "corvane/common/address_text.h"

#include <cstdio>
#include <cstring>

namespace corvane {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<MacAddress> parseMac(std::string_view text, MacSeparators separators) {
    if (text.size() != 17) {
        return std::nullopt;
    }
    const char sep = text[2];
    if (sep != ':' && !(sep == '-' && separators == MacSeparators::ColonOrHyphen)) {
        return std::nullopt;
    }
    MacAddress mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const std::size_t at = i * 3;
        const int hi = hexValue(text[at]);
        const int lo = hexValue(text[at + 1]);
        if (hi < 0 || lo < 0 || (i + 1 < mac.size() && text[at + 2] != sep)) {
            return std::nullopt;
        }
        mac[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return mac;
}

std::optional<std::uint32_t> parseIPv4(std::string_view text) {
    std::uint8_t octets[4];
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.') {
                return std::nullopt;
            }
            ++at;
        }
        const std::size_t start = at;
        unsigned value = 0;
        while (at < text.size() && isDigit(text[at]) && at - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
        }
        const std::size_t digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) {
            return std::nullopt;
        }
        octets[i] = static_cast<std::uint8_t>(value);
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    std::uint32_t out;
    std::memcpy(&out, octets, 4);  // the octets in wire order are the network-order value
    return out;
}

std::string ipv4Text(std::uint32_t networkOrder) {
    std::uint8_t octets[4];
    std::memcpy(octets, &networkOrder, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
    return text;
}

std::string macText(const std::uint8_t *mac, HexCase hexCase) {
    const char *format = hexCase == HexCase::Upper ? "%02X:%02X:%02X:%02X:%02X:%02X"
                                                   : "%02x:%02x:%02x:%02x:%02x:%02x";
    char text[18];
    std::snprintf(text, sizeof text, format, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

}  // namespace corvane
