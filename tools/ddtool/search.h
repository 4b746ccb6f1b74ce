// The searching commands: discover (until the replies stop) and watch (a query every round,
// each device printed when it first answers, and with --changes what became of it).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "arguments.h"
#include "dd/dd.h"
#include "waiter.h"

namespace ddtool {

// The search ends quietMs after the last new device, or maxMs after the start at the latest;
// with no reply at all it gives up firstMs after the start. Ctrl-C ends it and still prints
// what was found.
Exit runDiscover(const Globals &g, std::uint32_t quietMs, std::uint32_t maxMs,
                 std::uint32_t firstMs);
// The devices that answer one discovery query, one record per device (the first reply's):
// the search ends quietMs after the last new device, maxMs after its start at the latest, firstMs
// after its start while nothing answered, or at a signal (its number in `signal`). nullopt when
// no client could open or the search could not start. Construct the waiter first.
std::optional<std::vector<DdDeviceRecord>> searchUntilQuiet(std::uint32_t signature, Waiter &waiter,
                                                            std::uint32_t quietMs,
                                                            std::uint32_t maxMs,
                                                            std::uint32_t firstMs, int &signal);
// Rounds of everyMs until forMs (0: until Ctrl-C).
Exit runWatch(const Globals &g, long long forMs, long long everyMs, bool changes);

}  // namespace ddtool
