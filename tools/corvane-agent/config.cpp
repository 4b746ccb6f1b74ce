#include "corvane-agent/config.h"

#include "corvane/common/signature.h"

#include <CLI/CLI.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cmath>
#include <iostream>

#ifndef CORVANE_VERSION
#define CORVANE_VERSION "0"
#endif

namespace agent {

std::uint32_t Settings::signatureValue() const {
    return corvane::parseSignature(signature).value_or(0);  // checked for four characters before
}

// TCP binds a multicast or a broadcast address without an error (the kernel's check is the one
// for UDP), and the agent would then serve nobody.
std::string unreachableAddress(const std::string &address) {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
        return {};
    }
    const std::uint32_t host = ntohl(a.s_addr);
    if ((host >> 28) == 0xe) {
        return "a multicast address";
    }
    if (host == 0xffffffffu) {
        return "the broadcast address";
    }
    std::string why;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs *i = list; i != nullptr && why.empty(); i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET ||
                i->ifa_netmask == nullptr) {
                continue;
            }
            const auto v4 = [](const sockaddr *sa) {
                return ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr);
            };
            // The subnet's all-ones address is a broadcast address of the interface whether
            // or not one was configured (not on /31 and /32 links).
            const std::uint32_t mask = v4(i->ifa_netmask);
            const bool subnetBroadcast = mask < 0xfffffffeu && host == (v4(i->ifa_addr) | ~mask);
            const bool configured =
                (i->ifa_flags & IFF_BROADCAST) != 0 && i->ifa_broadaddr != nullptr &&
                i->ifa_broadaddr->sa_family == AF_INET && v4(i->ifa_broadaddr) == host;
            if (subnetBroadcast || configured) {
                why = std::string("the broadcast address of ") + i->ifa_name;
            }
        }
        freeifaddrs(list);
    }
    return why;
}

CommandLine parseCommandLine(int argc, char **argv) {
    CLI::App app{
        "corvane-agent: keeps an inventory of the Corvane serial-server devices on this "
        "computer's IPv4 networks and serves it read-only over HTTP for Prometheus.\n"
        "Every --every seconds it sends one discovery query (UDP multicast 224.0.5.128 port "
        "2362) and listens for the replies. It never sends a device command and holds no "
        "password.\n"
        "Exit codes: 0 stopped (SIGTERM, SIGINT, --rounds done), 1 failed, 2 usage."};
    app.set_version_flag("--version", std::string("corvane-agent ") + CORVANE_VERSION);
    Settings s;
    app.add_option("--every", s.everySeconds,
                   "start a discovery round every this many seconds (default 30)")
        ->check(CLI::Range(0.05, 86400.0));
    app.add_option("--quiet", s.quietMs,
                   "a round ends this many ms after the last reply (default 1000)")
        ->check(CLI::Range(1u, 600000u));
    app.add_option("--wait", s.waitMs, "a round listens at most this many ms (default 10000)")
        ->check(CLI::Range(1u, 600000u));
    app.add_option("--listen", s.listen,
                   "serve HTTP on this IPv4 address and port (default 127.0.0.1:9362)");
    app.add_option("--signature", s.signature, "protocol signature (default CRVN)");
    app.add_option("--forget-after", s.forgetAfterSeconds,
                   "remove a device not seen for this many seconds (default 0: never)")
        ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{10} * 365 * 86400));
    app.add_option("--max-devices", s.maxDevices, "keep at most this many devices (default 100000)")
        ->check(CLI::Range(std::size_t{1}, std::size_t{10000000}));
    app.add_option("--state", s.stateFile,
                   "keep the inventory across restarts in this file (read at start, written "
                   "after each round that changed it and at exit)");
    // Digits only: CLI11 would take "-1" (and a number past 2^64) as a huge count.
    app.add_option("--rounds", s.rounds,
                   "stop after this many rounds (default 0: run until stopped)")
        ->check(CLI::Validator(
            [](std::string &value) -> std::string {
                const bool digits = !value.empty() && value.size() <= 18 &&
                                    value.find_first_not_of("0123456789") == std::string::npos;
                return digits ? std::string()
                              : "a whole number of rounds (0: no end), not '" + value + "'";
            },
            "COUNT"));
    app.add_option("--web.config.file", s.webConfigFile,
                   "TLS and basic auth from this YAML file (as Prometheus's exporters read it)")
        ->check(CLI::ExistingFile);
    app.add_option("--interface", s.interfaces,
                   "search through this interface only; repeatable (default: every one that is "
                   "up with an IPv4 address)")
        ->type_name("NAME")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.footer(
        "HTTP (GET): / (an HTML page of the inventory), /metrics (Prometheus text format),\n"
        "/devices (JSON, the field names of `ddtool --json discover`), /sd (targets for\n"
        "Prometheus's http_sd_configs), /healthz (200 ok, 503 failing).\n"
        "A device is up until it has missed two rounds in a row.\n"
        "The default address serves this computer only. To serve others, give another\n"
        "address, with --web.config.file for TLS and authentication.\n"
        "SIGHUP reads the web config file again.\n"
        "A search of thousands of devices needs a receive buffer of several MB: as an\n"
        "unprivileged service the agent gets at most net.core.rmem_max (see sysctl).");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e);
        return {std::nullopt, code == 0 ? 0 : 2};
    }
    if (!std::isfinite(s.everySeconds)) {
        std::cerr << "corvane-agent: --every takes a number of seconds from 0.05 to 86400\n";
        return {std::nullopt, 2};
    }
    const auto endpoint = parseListen(s.listen);
    if (!endpoint) {
        std::cerr << "corvane-agent: bad --listen '" << s.listen
                  << "': an IPv4 address and a port, like 127.0.0.1:9362 or 0.0.0.0:9362\n";
        return {std::nullopt, 2};
    }
    if (const std::string why = unreachableAddress(endpoint->address); !why.empty()) {
        std::cerr << "corvane-agent: bad --listen '" << s.listen << "': " << endpoint->address
                  << " is " << why
                  << ", which no client can connect to; give an address of this computer, "
                     "like 127.0.0.1 or 0.0.0.0\n";
        return {std::nullopt, 2};
    }
    if (s.signature.size() != 4) {
        std::cerr << "corvane-agent: a signature is four characters, like CRVN\n";
        return {std::nullopt, 2};
    }
    if (s.quietMs > s.waitMs) {
        std::cerr << "corvane-agent: --quiet (" << s.quietMs << ") must not exceed --wait ("
                  << s.waitMs << ")\n";
        return {std::nullopt, 2};
    }
    if (app.count("--state") > 0 && s.stateFile.empty()) {
        std::cerr << "corvane-agent: --state takes a file name, like "
                     "/var/lib/corvane-agent/inventory.json\n";
        return {std::nullopt, 2};
    }
    for (const std::string &name : s.interfaces) {
        if (name.empty() || name.size() >= IF_NAMESIZE || if_nametoindex(name.c_str()) == 0) {
            std::cerr << "corvane-agent: bad --interface '" << name
                      << "': this computer has no such interface (see `ip -brief address`)\n";
            return {std::nullopt, 2};
        }
    }
    s.endpoint = *endpoint;
    return {std::move(s), 0};
}

}  // namespace agent
