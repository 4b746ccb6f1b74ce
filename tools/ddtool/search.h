// The searching commands: discover (until the replies stop) and watch (a query every round,
// each device printed when it first answers, and with --changes what became of it).
#pragma once

#include <cstdint>

#include "arguments.h"

namespace ddtool {

// The search ends quietMs after the last new device, or maxMs after the start at the latest;
// with no reply at all it gives up firstMs after the start. Ctrl-C ends it and still prints
// what was found.
Exit runDiscover(const Globals &g, std::uint32_t quietMs, std::uint32_t maxMs,
                 std::uint32_t firstMs);
// Rounds of everyMs until forMs (0: until Ctrl-C).
Exit runWatch(const Globals &g, long long forMs, long long everyMs, bool changes);

}  // namespace ddtool
