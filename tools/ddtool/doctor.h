// `ddtool doctor`: what stands between a search and the devices on this computer. It reads
// state only (interfaces, routes, the firewalls' state through their own read-only commands and
// files, the netprep-cli program's capabilities) and sends nothing, unless probe is set: then
// one discovery query goes out and the replies are counted per local address.
#pragma once

#include <cstdint>
#include <ostream>

namespace ddtool {

struct DoctorOptions {
    bool probe = false;
    std::uint32_t probeWaitMs = 3000;
    std::uint32_t signature = 0;
};

// Writes the report; the exit code (0, or 3 when the probe got no reply at all).
int runDoctor(const DoctorOptions &options, std::ostream &out);

}  // namespace ddtool
