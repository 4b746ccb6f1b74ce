// corvane-agent's configuration as a value: what the command line set, checked as a whole.
// The round loop, the inventory and the HTTP side each read the part they need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane-agent/listen.h"

namespace agent {

struct Settings {
    double everySeconds = 30;
    std::uint32_t quietMs = 1000;
    std::uint32_t waitMs = 10000;
    std::string listen = "127.0.0.1:9362";
    Endpoint endpoint{"127.0.0.1", 9362};  // --listen, parsed
    std::string signature = "CRVN";
    std::uint64_t forgetAfterSeconds = 0;
    std::size_t maxDevices = 100000;
    std::uint64_t rounds = 0;   // 0: until stopped
    std::string webConfigFile;  // --web.config.file: TLS and basic auth; empty: plain HTTP
    std::string stateFile;      // --state: the inventory kept across restarts (empty: none)
    // --interface: search through these interfaces only (empty: every one that is up with an
    // IPv4 address).
    std::vector<std::string> interfaces;

    // The signature as the discovery library takes it (the first character most significant).
    std::uint32_t signatureValue() const;
};

// The settings, or the exit code when the agent is not to run: 0 after --help or --version,
// 2 for a usage error. Help and errors are written to stdout and stderr.
struct CommandLine {
    std::optional<Settings> settings;
    int exitCode = 0;
};
CommandLine parseCommandLine(int argc, char **argv);

// Why no client could reach the agent on `address` (dotted quad), or empty: a multicast or a
// broadcast address of this computer.
std::string unreachableAddress(const std::string &address);

}  // namespace agent
