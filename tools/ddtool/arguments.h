// What every ddtool command takes from the command line: the global options, the usage error
// that main reports with exit code 2, and the strict reading of MAC addresses, IPv4 addresses
// and the protocol signature.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ddtool/text.h"
#include "password.h"

namespace ddtool {

// Raised for bad arguments found after parsing; main prints it and exits with 2.
struct UsageError {
    std::string message;
};

struct Globals {
    bool json = false;
    std::string signature = "CRVN";
    PasswordChoice password;
};

std::string dumpJson(const nlohmann::json &j, int indent);

// A typed MAC address; forCommand refuses the address that names every device.
Mac macArgument(const std::string &text, bool forCommand);
// A typed IPv4 address (network order); what names it in the error ("IP address", "gateway").
std::uint32_t ipArgument(const std::string &what, const std::string &text);
// Four characters, like CRVN.
std::uint32_t signatureValue(const std::string &text);

// Reports that no discovery client could be opened; the exit code.
Exit failOpen();

}  // namespace ddtool
