// Local IPv4 addresses of this host.
#pragma once

#include <cstdint>
#include <vector>

namespace pcore {

// The IPv4 addresses (network byte order) of the interfaces that are up and not loopback, in
// interface order, each address once. Resolving the host name instead would give 127.x on most
// Linux hosts and find nothing.
std::vector<std::uint32_t> localIPv4Addresses();

// Socket layer start-up counting: each user holds one reference from open to close.
void socketStartup();
void socketCleanup();
int socketUsers();

}  // namespace pcore
