#include "arguments.h"

#include <iostream>

#include "corvane/address_text.h"

namespace ddtool {

std::string dumpJson(const nlohmann::json &j, int indent) {
    return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

Mac macArgument(const std::string &text, bool forCommand) {
    const auto mac = corvane::parseMac(text, corvane::MacSeparators::ColonOrHyphen);
    if (!mac) {
        throw UsageError{"bad MAC address '" + text + "': six hex pairs like 00:80:a3:12:34:56"};
    }
    if (forCommand && *mac == Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) {
        throw UsageError{"ff:ff:ff:ff:ff:ff names every device; a command goes to one device"};
    }
    return *mac;
}

std::uint32_t ipArgument(const std::string &what, const std::string &text) {
    const auto ip = corvane::parseIPv4(text);
    if (!ip) {
        throw UsageError{"bad " + what + " '" + text +
                         "': four decimal numbers 0-255 without leading zeros, like 10.0.0.5"};
    }
    return *ip;
}

std::uint32_t signatureValue(const std::string &text) {
    if (text.size() != 4) {
        throw UsageError{"a signature is four characters, like CRVN"};
    }
    std::uint32_t s = 0;
    for (char c : text) {
        s = (s << 8) | static_cast<unsigned char>(c);
    }
    return s;
}

Exit failOpen() {
    std::cerr << "ddtool: cannot open a discovery client\n";
    return kNoReply;
}

}  // namespace ddtool
