// ddtool apply: many devices configured from one plan (CSV or JSON), every row checked before
// anything but the discovery query is sent, a bounded number of devices at once, one outcome
// per row.
#pragma once

#include <cstdint>
#include <string>

#include "arguments.h"

namespace ddtool {

struct ApplyOptions {
    std::string plan;  // a file, or "-" for standard input
    bool dryRun = false;
    bool reboot = false;
    std::uint32_t parallel = 8;
    std::uint32_t quietMs = 2000;
    std::uint32_t firstMs = 10000;
    std::uint32_t maxMs = 60000;
};

Exit runApply(const Globals &g, const ApplyOptions &options);

}  // namespace ddtool
