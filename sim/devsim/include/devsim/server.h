// The socket side of devsim: listens to the discovery group on the given interfaces, hands every
// datagram to the Network and sends its replies by unicast to the requester.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "devsim/network.h"

namespace devsim {

struct ServerOptions {
    std::vector<std::string> interfaces;  // empty: every interface that is up, not loopback
    long long forMs = 60000;              // runs this long, then stops
    std::string logPath;                  // JSON line per received datagram, when set
    std::string readyPath;                // created once the group is joined, when set
    std::uint16_t port = 2362;
    std::string group = "224.0.5.128";
};

struct ServerStats {
    std::size_t received = 0;
    std::size_t replies = 0;
    std::size_t hostileReplies = 0;
    std::size_t sendFailures = 0;
};

// Runs until forMs passed or SIGTERM/SIGINT came. Throws std::runtime_error when the socket
// cannot be set up.
ServerStats runServer(Network &network, const ServerOptions &options, std::ostream &out);

}  // namespace devsim
