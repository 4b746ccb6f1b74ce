// The --listen argument: an IPv4 address in strict dotted-quad form and a port 1-65535,
// "127.0.0.1:9362". Host names and IPv6 are not taken: the service's sandbox allows IPv4 alone,
// and a name would make the served address depend on name resolution at start-up.
#pragma once

#include <optional>
#include <string>

#include "corvane/common/address_text.h"
#include "corvane/devices/record_text.h"

namespace agent {

struct Endpoint {
    std::string address;
    int port = 0;
};

inline std::optional<Endpoint> parseListen(const std::string &text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const auto ip = corvane::parseIPv4(text.substr(0, colon));
    const std::string portText = text.substr(colon + 1);
    if (!ip || portText.empty() || portText.size() > 5 || portText[0] == '0') {
        return std::nullopt;
    }
    int port = 0;
    for (char c : portText) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return Endpoint{corvane::devices::ipText(*ip), port};
}

}  // namespace agent
