#include "netprep/cli/args.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "corvane/common/address_text.h"
#include "corvane/common/unit_rules.h"
#include "netprep/protocol/sheet.h"

namespace netprep::cli {
namespace {

int firstOctet(std::uint32_t networkOrder) {
    return static_cast<int>(ntohl(networkOrder) >> 24);
}

}  // namespace

std::optional<std::array<std::uint8_t, 6>> parseMac(const std::string &text) {
    const auto mac = corvane::parseMac(text, corvane::MacSeparators::Colon);
    if (!mac || !corvane::isUnitMac(*mac)) {
        return std::nullopt;
    }
    return mac;
}

std::optional<Settings> resolve(const Options &o, const std::vector<std::uint32_t> &local,
                                std::string &error) {
    Settings s;
    const auto command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                      [&](const Command &c) { return o.command == c.name; });
    if (command == std::end(kCommands)) {
        error = "unknown command " + o.command;
        return std::nullopt;
    }
    s.operation = command->operation;
    const auto mac = parseMac(o.mac);
    if (!mac) {
        error =
            "--mac must be the unit's MAC address 02:5C:3A:XX:YY:ZZ (hexadecimal, either "
            "case), not '" +
            o.mac + "'";
        return std::nullopt;
    }
    s.mac = *mac;

    auto address = [&](const std::optional<std::string> &text, const char *name,
                       std::uint32_t fallback, std::uint32_t &out) {
        if (!text) {
            out = fallback;
            return true;
        }
        const auto a = corvane::parseIPv4(*text);
        if (!a) {
            error = std::string(name) +
                    " must be four decimal octets 0-255 without leading "
                    "zeros, not '" +
                    *text + "'";
            return false;
        }
        out = *a;
        return true;
    };
    const bool needsIp = s.operation != OP_ERASE;
    if (needsIp && !o.ip) {
        error = "--ip is required for " + o.command;
        return std::nullopt;
    }
    if (!address(o.ip, "--ip", 0, s.unitAddress) ||
        !address(o.mask, "--mask", htonl(corvane::kUnitDefaultMask), s.subnetMask) ||
        !address(o.gateway, "--gateway", 0, s.gateway)) {
        return std::nullopt;
    }
    if (o.ip && !corvane::unitFirstOctetAllowed(firstOctet(s.unitAddress))) {
        error = "--ip: " + std::to_string(firstOctet(s.unitAddress)) +
                " is not a valid entry. Please specify a value between 1 and 223.";
        return std::nullopt;
    }
    if (s.gateway != 0 && !corvane::unitFirstOctetAllowed(firstOctet(s.gateway))) {
        error = "--gateway: " + std::to_string(firstOctet(s.gateway)) +
                " is not a valid entry. Please specify a value between 1 and 223.";
        return std::nullopt;
    }
    if (s.operation == OP_ERASE || s.operation == OP_REBOOT) {
        // The wizard hides mask and gateway for these and resets them.
        s.subnetMask = htonl(corvane::kUnitDefaultMask);
        s.gateway = 0;
    }

    if (s.operation == OP_FIRMWARE) {
        if (!o.file) {
            error = "--file is required for firmware";
            return std::nullopt;
        }
        std::error_code ec;
        const auto path = std::filesystem::absolute(*o.file, ec);
        struct stat st {};
        if (ec || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            access(path.c_str(), R_OK) != 0) {
            error = "--file: cannot read the firmware file " + *o.file;
            return std::nullopt;
        }
        s.firmwarePath = path.lexically_normal().string();
        s.firmwareFile = path.filename().string();
    } else if (o.file) {
        error = "--file is only for firmware";
        return std::nullopt;
    }

    const auto host = resolveHostAddress(o.hostAddress, local, error);
    if (!host) {
        return std::nullopt;
    }
    s.hostAddress = *host;
    return s;
}

std::optional<std::uint32_t> resolveHostAddress(const std::optional<std::string> &text,
                                                const std::vector<std::uint32_t> &local,
                                                std::string &error) {
    if (!text) {
        return local.empty() ? 0 : ntohl(local.front());
    }
    const auto host = corvane::parseIPv4(*text);
    if (!host) {
        error = "--host-address must be four decimal octets 0-255 without leading zeros, not '" +
                *text + "'";
        return std::nullopt;
    }
    if (std::find(local.begin(), local.end(), *host) == local.end()) {
        error = "--host-address " + *text + " is not an address of this computer";
        if (!local.empty()) {
            error += " (it has:";
            for (auto a : local) error += " " + corvane::ipv4Text(a);
            error += ")";
        }
        return std::nullopt;
    }
    return ntohl(*host);
}

}  // namespace netprep::cli
