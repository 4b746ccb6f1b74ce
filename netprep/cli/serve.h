// `netprep-cli serve --plan UNITS`: many units from a checked plan on one event loop, with one
// BOOTP responder (a unit per planned MAC), one TFTP server that serves each planned unit
// address its own firmware file, and the reset exchanges.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "netprep/cli/plan.h"

namespace netprep::cli {

struct ServeSettings {
    std::vector<PlanUnit> units;
    std::uint32_t hostAddress = 0;  // host order; 0 when this computer has no address
    unsigned parallel = 32;         // units between their first answered request and their end
    bool reset = false;             // reset each unit at its planned address first
    std::optional<double> timeoutSeconds;
    bool json = false;  // the outcomes as one JSON document on stdout, the progress on stderr
    unsigned tftpTickMs = 1000;
    std::optional<unsigned> tftpWorkers;  // default: min(parallel, 64)
};

// Runs the plan (a QCoreApplication must exist) and returns the exit code: 0 every unit done,
// 1 one failed, 3 one was not seen or --timeout / a signal ended the run.
int runServe(const ServeSettings &settings);

}  // namespace netprep::cli
