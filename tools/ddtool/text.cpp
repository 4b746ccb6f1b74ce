#include "ddtool/text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace ddtool {
namespace {

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The caller must have checked the character with isHex; other input gives a meaningless number.
// Upper and lower case give the same value: 'F' becomes 'f' - 'a' + 10 = 15.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

}  // namespace

// The comparison is exact and case-sensitive: "ON" or an empty text gives nullopt, which the
// caller must tell apart from a parsed false.
std::optional<bool> parseOnOff(const std::string &text) {
    if (text == "on" || text == "1" || text == "true") {
        return true;
    }
    if (text == "off" || text == "0" || text == "false") {
        return false;
    }
    return std::nullopt;
}

// Empty text is valid and gives an empty vector, not nullopt. "0aFF" gives the bytes 10 and 255.
// An odd length, more than maxBytes bytes or a single non-hex character rejects the whole text, so
// no partial result gets out.
std::optional<std::vector<std::uint8_t>> parseHex(const std::string &text, std::size_t maxBytes) {
    if (text.size() % 2 != 0 || text.size() / 2 > maxBytes) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        if (!isHex(text[i]) || !isHex(text[i + 1])) {
            return std::nullopt;
        }
        out.push_back(static_cast<std::uint8_t>(hexValue(text[i]) * 16 + hexValue(text[i + 1])));
    }
    return out;
}

// A negative result means no reply, 0 success, and a positive one is the status of a refusal.
Exit commandExit(const CommandResult &c) {
    if (c.result < 0) {
        return kNoReply;
    }
    return c.result == 0 ? kDone : kRefused;
}

nlohmann::json commandJson(const CommandResult &c) {
    nlohmann::json j;
    j["command"] = c.command;
    j["mac"] = c.mac;
    const Exit e = commandExit(c);
    j["result"] = e == kDone ? "done" : (e == kRefused ? "refused" : "no reply");
    // A negative result is not a status from the device, so it is written as null.
    j["status"] = c.result < 0 ? nlohmann::json(nullptr) : nlohmann::json(c.result);
    j["code"] = c.code;
    j["message"] = c.message;
    return j;
}

std::string commandText(const CommandResult &c) {
    switch (commandExit(c)) {
        case kDone:
            return c.command + " " + c.mac + ": done\n";
        case kRefused:
            return c.command + " " + c.mac + ": refused by the device (status " +
                   std::to_string(c.result) + ", error " + std::to_string(c.code) + ": " +
                   printable(c.message) + ")\n";
        default:
            return c.command + " " + c.mac + ": no reply from the device\n";
    }
}

// A positive result can be a count of values or a refusal status, and this tells them apart. With
// maxCount 10, result 3 and code 0 are three values; result 3 with code 5, or result 12, is a
// refusal.
bool valuesRefused(int result, std::uint32_t maxCount, int code) {
    if (result <= 0) {
        return false;  // no reply, or an empty list
    }
    return code != 0 || static_cast<std::uint32_t>(result) > maxCount;
}

// Picks the largest unit that divides the time evenly, so nothing is rounded: 7200000 gives "2 h",
// 5400000 gives "90 min" and 90000 gives "90 s". Only times from one second up that are not whole
// seconds fall through to one decimal, as 1500 does with "1.5 s".
std::string durationText(long long ms) {
    const auto whole = [](long long n, long long unit, const char *name) {
        return std::to_string(n / unit) + " " + name;
    };
    if (ms < 1000) {
        return std::to_string(ms) + " ms";
    }
    if (ms % 3600000 == 0) {
        return whole(ms, 3600000, "h");
    }
    if (ms % 60000 == 0) {
        return whole(ms, 60000, "min");
    }
    if (ms % 1000 == 0) {
        return whole(ms, 1000, "s");
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
    return buf;
}

std::string rangeText(const std::string &option, long long low, long long high,
                      const std::string &unit, const std::string &given) {
    std::string text = (option.empty() ? "" : option + " ") + "takes " + std::to_string(low) +
                       " to " + std::to_string(high) + " " + unit;
    if (unit == "milliseconds") {
        // The upper bound as a duration: "about 49 days" says more than ten digits.
        const long long days = high / 86400000;
        if (days >= 2) {
            text += " (about " + std::to_string(days) + " days)";
        } else if (high >= 1000) {
            text += " (" + durationText(high) + ")";
        }
    }
    return text + ", not " + given;
}

std::string firstLine(const std::string &text) {
    // Without a newline, find returns npos and substr takes the whole text. The '\r' test below
    // handles lines ending in CR LF.
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

}  // namespace ddtool
