// Pieces the discovery engine shares with the device commands.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "client.h"
#include "pcore/event.h"
#include "response.h"
#include "sockets.h"
#include "wire.h"

namespace dd::engine {

// Where every request of this client goes.
inline net::Destination destinationOf(const DdClient &client) {
    return net::Destination{htonl(client.groupAddressHostOrder), client.port, client.ttl};
}

// The local address list, built afresh for each socket set: the host's IPv4 interface
// addresses (up, not loopback, interface order, each once), of those the client allows
// (ddSetLocalAddresses) only those.
std::vector<std::uint32_t> localAddresses(const DdClient &client);

// Opens one socket per local address (empty when any socket cannot be made) and reads back
// each socket's bound address; a socket whose address cannot be read gets 0 in `bound`, and
// replies it receives are not used.
net::SocketSet openSocketSet(const DdClient &client, std::vector<std::uint32_t> &bound);

// Stops the receive thread if one exists: cancel the quiet timer, signal the stop event, join,
// clear the running flag. Does nothing on the receive thread itself (from a callback).
void stopReceiveThread(DdClient &client) noexcept;

// How a command's or query's wait for its reply ended.
enum class Wait {
    Reply,      // the reply is in the response
    NoReply,    // the reply wait ran out, or the poll failed
    Cancelled,  // ddCancel ended the call
    Failed,     // the poll failed (awaitReplyUntil only; awaitReply reports NoReply)
};

// Waits until `timer` has fired for the first datagram on any of the sockets that decodes as
// `expectedType` and answers `target`; polls at most the command poll interval at a time, and
// ends at once when `call` is cancelled (its wake descriptor is in the poll set). In each pass
// the ready sockets are read in their order, so when several hold an answer the first socket's
// wins; a reply that came with the cancel is taken. On Reply `response` holds it, with that
// socket's bound address; otherwise it is fresh.
Wait awaitReply(const DdClient &client, const CommandCall &call,
                std::span<const net::Socket> sockets, const std::vector<std::uint32_t> &bound,
                pcore::WaitableTimer &timer, std::uint16_t expectedType, wire::MacView target,
                DdResponse &response);

// The same wait up to a point in time instead of a timer: no poll runs past `until`, so a caller
// that sends at a steady pace sends on time. NoReply once `until` has come, Failed when a poll
// failed before.
Wait awaitReplyUntil(const DdClient &client, const CommandCall &call,
                     std::span<const net::Socket> sockets, const std::vector<std::uint32_t> &bound,
                     std::chrono::steady_clock::time_point until, std::uint16_t expectedType,
                     wire::MacView target, DdResponse &response);

}  // namespace dd::engine
