// The plan of `netprep-cli serve`: the units to provision, one row each, read from CSV
// (header mac,ip,mask,gateway[,firmware]; mask and gateway may be left out) or from a JSON list of objects with those keys, and
// checked as a whole before anything is sent: every bad row is named by its line and rule.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace netprep::cli {

struct PlanUnit {
    int line = 0;         // of the row (JSON: where its object starts)
    std::string macText;  // "02:5C:3A:00:01:05"
    std::array<std::uint8_t, 6> mac{};
    std::uint32_t address = 0;  // network order
    std::uint32_t mask = 0;     // network order; 255.255.0.0 when the row leaves it empty
    std::uint32_t gateway = 0;  // network order; 0.0.0.0 when the row leaves it empty
    std::string firmwarePath;   // absolute; empty: the unit gets the store reply
    std::string firmwareFile;   // its name without directory (the BOOTP reply's boot file)
};

struct PlanProblem {
    int line = 0;
    std::string text;
};

struct Plan {
    std::vector<PlanUnit> units;
    // Rows that break a rule, in line order. The plan is refused when there is one.
    std::vector<PlanProblem> problems;
    // A fault of the plan as a whole (no header, unknown column, not JSON, no rows, a bad
    // --firmware); the plan is refused.
    std::string error;
    bool ok() const { return error.empty() && problems.empty(); }
};

// The plan's text from a file, or standard input for "-". nullopt with error set when the file
// cannot be read.
std::optional<std::string> readPlanText(const std::string &path, std::string &error);

// Reads and checks the plan: JSON when its first character (after white space) is '[', CSV
// otherwise. firmware (--firmware) is the file of every row without one of its own.
Plan checkPlan(const std::string &text, const std::optional<std::string> &firmware);

}  // namespace netprep::cli
