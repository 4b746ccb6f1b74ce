#include "arguments.h"

#include <iostream>

#include "corvane/common/address_text.h"
#include "corvane/common/signature.h"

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
    const auto s = corvane::parseSignature(text);
    if (!s) {
        throw UsageError{"a signature is four characters, like CRVN"};
    }
    return *s;
}

Exit failOpen() {
    std::cerr << "ddtool: cannot open a discovery client\n";
    return kNoReply;
}

}  // namespace ddtool
