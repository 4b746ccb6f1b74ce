// What the agent answers over HTTP, on an HttpFront: GET and HEAD of /metrics, /devices,
// /healthz and /, each read from the snapshot; any other method is refused with 405.
#pragma once

#include <cstddef>

#include "corvane-agent/http_front.h"
#include "corvane-agent/snapshot.h"

namespace agent {

// snapshot must outlive the server's requests.
void addRoutes(httplib::Server &server, const Snapshot &snapshot);

// As many connections as the descriptor limit allows, up to 1000, with room left for the
// discovery client and the listening socket. The soft limit is raised to the hard one first
// (up to 4096).
std::size_t connectionLimit();

}  // namespace agent
