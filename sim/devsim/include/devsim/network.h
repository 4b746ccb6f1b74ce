// How the simulated devices (devices.h) answer requests, apart from any socket: given one
// received datagram, Network::handle says which replies go back and what to log.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "devsim/devices.h"
#include "devsim/wire.h"

namespace devsim {

struct NetworkOptions {
    std::vector<std::uint32_t> signatures;  // empty: answer any signature
    bool hostile = false;                   // mix malformed replies with the good ones
};

// A datagram to send back to the requester after a delay.
struct Outgoing {
    std::chrono::milliseconds delay{0};
    Bytes bytes;
    bool hostile = false;
};

struct Handled {
    std::vector<Outgoing> replies;
    nlohmann::json log;  // what was received: type, signature, MAC, outcome (never a password)
};

class Network {
public:
    Network(std::vector<Device> devices, NetworkOptions options);

    // Handles one datagram that arrived on the interface ifName at time now.
    Handled handle(std::span<const std::uint8_t> datagram, const std::string &ifName,
                   Clock::time_point now);

    const std::vector<Device> &devices() const { return m_devices; }

    // The malformed replies of hostile mode for a request of that signature and type aimed at
    // target. Every one carries, where it carries a MAC at all, one of the addresses
    // 02:ba:d0:00:00:xx, so a client that accepts one shows it.
    static std::vector<Bytes> hostileReplies(std::uint32_t signature, std::uint16_t replyType,
                                             const Mac &target, bool before);

private:
    Bytes infoReply(const Device &d, std::uint32_t signature) const;
    Bytes resultReply(const Device &d, std::uint32_t signature, std::uint16_t type, bool refused,
                      bool withValues) const;
    void answer(Handled &h, const Device &d, Bytes reply) const;
    const Device *findTarget(const Mac &mac, const std::string &ifName,
                             Clock::time_point now) const;
    bool visibleOn(const Device &d, const std::string &ifName, Clock::time_point now) const;

    std::vector<Device> m_devices;
    std::unordered_map<std::uint64_t, std::size_t> m_byMac;
    NetworkOptions m_options;
};

}  // namespace devsim
