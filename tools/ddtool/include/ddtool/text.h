// ddtool's pure parts: strict parsing of what the user types, and the output forms of command
// results (the device records' forms are the device layer's).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvane/devices/record_text.h"
#include "dd/dd.h"

namespace ddtool {

// Exit codes of ddtool.
enum Exit : int {
    kDone = 0,
    kRefused = 1,  // the device refused; its code and message were shown
    kUsage = 2,    // bad arguments
    kNoReply = 3,  // no reply, no device found, or nothing could be sent
};

// The typed MAC and IPv4 addresses are parsed by corvane_common (corvane/common/address_text.h).
using Mac = std::array<std::uint8_t, 6>;

// "on" or "off" (also "1"/"0", "true"/"false").
std::optional<bool> parseOnOff(const std::string &text);
// Hex text of whole bytes ("0a0B"), at most maxBytes.
std::optional<std::vector<std::uint8_t>> parseHex(const std::string &text, std::size_t maxBytes);

// The record as text and JSON, and the address and byte texts, are the device layer's
// (corvane/devices/record_text.h), used here under ddtool's names.
using corvane::devices::deviceDetails;
using corvane::devices::deviceTable;
using corvane::devices::hexText;
using corvane::devices::ipText;
using corvane::devices::macText;
using corvane::devices::printable;
using corvane::devices::recordJson;
using corvane::devices::table;
using corvane::devices::watchLine;

// The outcome of a device command.
struct CommandResult {
    std::string command;
    std::string mac;
    int result = -1;  // the dd call's return value
    int code = 0;     // status code afterwards
    std::string message;
};
Exit commandExit(const CommandResult &c);
nlohmann::json commandJson(const CommandResult &c);
std::string commandText(const CommandResult &c);

// Whether a value-list query's result is a refusal. ddQueryList returns the number of values
// copied or the device's refusal status in the same integer, so the two can only be told apart
// by what else is known: a refusing device gives an error number (code != 0), and a count never
// exceeds maxCount. A refusal without an error number and with a status <= maxCount looks like a
// list of that many values; the interface gives no way to tell.
bool valuesRefused(int result, std::uint32_t maxCount, int code);

// A duration for people: "300 ms", "10 s", "1.5 s", "2 min", "1 h".
std::string durationText(long long ms);
// The message of a number outside its range, in words: "--quiet takes 1 to 4294967294
// milliseconds (about 49 days), not 0".
std::string rangeText(const std::string &option, long long low, long long high,
                      const std::string &unit, const std::string &given);

// Strips one trailing "\n" or "\r\n"; the first line of a password file is the password.
std::string firstLine(const std::string &text);

}  // namespace ddtool
