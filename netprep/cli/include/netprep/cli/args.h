// netprep-cli's command line turned into the values the wizard's pages would collect.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "netprep/protocol/sheet.h"

namespace netprep::cli {

// The commands, each once: its name, its line in the help and the operation it runs (the
// order of the help and of the usage errors).
struct Command {
    const char *name;
    const char *help;
    int operation;  // netprep::Operation
};
inline constexpr Command kCommands[] = {
    {"store", "store IP settings in the unit (BOOTP reply with the save command)", OP_STORE},
    {"change", "change the unit's IP settings (as store)", OP_CHANGE},
    {"erase", "erase the unit's IP settings (reset first when --ip gives its current address)",
     OP_ERASE},
    {"firmware", "update the unit's firmware (BOOTP reply naming --file, served over TFTP)",
     OP_FIRMWARE},
    {"reboot", "reset the unit at --ip over TCP (port 10001, else 771)", OP_REBOOT},
};

// The options as typed.
struct Options {
    std::string command;
    std::string mac;
    std::optional<std::string> ip, mask, gateway, file, hostAddress;
    std::optional<double> timeoutSeconds;
    std::optional<unsigned> tftpTickMs, resetWaitMs;
};

// The values of the run, in the sheet's byte orders.
struct Settings {
    int operation = 0;
    std::array<std::uint8_t, 6> mac{};
    std::uint32_t unitAddress = 0;  // network order
    std::uint32_t subnetMask = 0;   // network order
    std::uint32_t gateway = 0;      // network order
    std::uint32_t hostAddress = 0;  // host order; 0 when this computer has no address
    std::string firmwarePath;       // absolute
    std::string firmwareFile;       // its name without directory
};

// A unit's MAC address: "02:5C:3A:XX:YY:ZZ" in either case, ':' only (corvane::parseMac); the
// first three octets are the units' fixed prefix. The addresses are corvane::parseIPv4's strict
// dotted quads.
std::optional<std::array<std::uint8_t, 6>> parseMac(const std::string &text);

// Checks the options against the command and fills the settings; localAddresses (network
// order) are this computer's. nullopt with a message in error on bad usage.
std::optional<Settings> resolve(const Options &options,
                                const std::vector<std::uint32_t> &localAddresses,
                                std::string &error);

// This computer's address as the unit is to see it (host order): --host-address when given (one
// of localAddresses, network order), else the first local address, else 0. nullopt with a
// message in error when the given one is not a dotted quad or not an address of this computer.
std::optional<std::uint32_t> resolveHostAddress(const std::optional<std::string> &hostAddress,
                                                const std::vector<std::uint32_t> &localAddresses,
                                                std::string &error);

}  // namespace netprep::cli
