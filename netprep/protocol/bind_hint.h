// Explains a failed bind to a privileged port: what the process lacks, or who holds the port.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace netprep {

// Lines to show after a failed bind of a UDP socket to port (err is the errno of bind):
// for EACCES/EPERM that ports below 1024 need root or the cap_net_bind_service capability and
// how to grant it; for EADDRINUSE the program holding the port when it can be found. Empty for
// other errors.
std::vector<std::string> PortBindHint(std::uint16_t port, int err);

// The process that has a UDP socket bound to port in this network namespace, as
// "NAME (process PID)", or empty when none can be seen (another user's process, or none).
std::string UdpPortHolder(std::uint16_t port);

}  // namespace netprep
