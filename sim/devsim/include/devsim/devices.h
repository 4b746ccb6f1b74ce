// The simulated devices: what one device is and answers with, read from a device file or
// generated in bulk. How they answer requests is the Network's part (network.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devsim/wire.h"

namespace devsim {

using Clock = std::chrono::steady_clock;

// What a device answers when it refuses a command.
struct Refusal {
    std::uint8_t status = 1;                // tag 10, nonzero
    std::uint8_t code = 1;                  // tag 17
    std::string text = "Invalid password";  // tag 9
};

// A fault put into every reply of a device, its own MAC kept: the client must ignore the reply.
enum class BadReply {
    None,
    WrongType,  // another message type: a device information reply (2) to a command or value
                // list query, a reboot result (6) to a device query
    BadField,   // an address field of three bytes appended
    Oversize,   // zeros appended up to 1600 bytes; the first 1456 bytes are the valid reply
};

// One simulated device. A record field left empty is not sent (its tag is missing).
struct Device {
    Mac mac{};
    std::optional<Address> ip, mask, gateway, auxAddress;
    std::optional<std::uint32_t> dhcp, auxWord, modelId, auxByte, statusFlags, ports;
    std::optional<std::string> name, auxText, firmware, modelName;
    std::optional<Bytes> ext1, ext5;
    std::optional<std::uint32_t> ext2, ext3, ext4, ext6;
    std::vector<std::uint16_t> values;  // the value list (type 12)
    std::vector<Field> extra;           // further fields appended to every information reply

    std::string password;
    Refusal refusal;
    bool refuseAlways = false;  // refuse every command, also with the right password
    int rebootDowntimeMs = 3000;
    int delayMs = 0;              // each reply leaves this late
    bool answerTwice = false;     // each reply goes out twice
    std::optional<Mac> replyMac;  // MAC written into replies instead of its own
    bool answerAnyMac = false;    // also answers requests naming a MAC that no device has
    bool omitMac = false;         // replies without tag 1
    bool silent = false;          // never answers
    std::optional<std::uint32_t>
        signature;                        // replies carry this signature instead of the request's
    std::vector<std::string> interfaces;  // answers only requests that came in on these
    int intWidth = 0;  // 0: natural widths (1 or 2 bytes); 1, 2 or 4: every integer that wide
    BadReply badReply = BadReply::None;

    // Run-time state.
    Clock::time_point silentUntil{};
};

// Devices from the JSON text of a device file: an array of devices, or an object with
// "devices" and optionally "signatures". Throws std::runtime_error naming the bad entry.
std::vector<Device> parseDevices(const std::string &jsonText,
                                 std::vector<std::uint32_t> *signatures,
                                 const std::string &defaultPassword);

struct GeneratedOptions {
    std::string password;
    int delayMs = 0;
    bool answerTwice = false;
    int rebootDowntimeMs = 3000;
};

// n devices with MACs 02:43:56:00:00:01 upwards, names "devsim-00001" upwards and every record
// field set.
std::vector<Device> generateDevices(std::size_t n, const GeneratedOptions &options);

}  // namespace devsim
