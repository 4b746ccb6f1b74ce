// Pieces the discovery engine shares with the device commands.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <vector>

#include "client.h"
#include "sockets.h"

namespace dd::engine {

// Where every request of this client goes.
inline net::Destination destinationOf(const DdClient &client) {
    return net::Destination{htonl(client.groupAddressHostOrder), client.port, client.ttl};
}

// The local address list, built afresh for each socket set: the host's IPv4 interface
// addresses (up, not loopback, interface order, each once).
std::vector<std::uint32_t> localAddresses();

// Opens one socket per local address (empty when any socket cannot be made) and reads back
// each socket's bound address; a socket whose address cannot be read gets 0 in `bound`, and
// replies it receives are not used.
net::SocketSet openSocketSet(const DdClient &client, std::vector<std::uint32_t> &bound);

}  // namespace dd::engine
