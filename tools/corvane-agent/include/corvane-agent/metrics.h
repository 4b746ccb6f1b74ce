// The families of /metrics, each declared once (name, type, help, how its samples are written),
// and the writer that turns the table and an inventory into the Prometheus text exposition.
// A new family is one more row; its HELP and TYPE lines and its samples follow from the row.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace agent {

class Inventory;
struct Device;

enum class MetricType { Gauge, Counter };

struct MetricFamily {
    const char *name;
    MetricType type;
    const char *help;
    // A family with one sample per device (in MAC order) writes what follows the name on each
    // sample line: the labels and the value; nothing for a device that has no sample (a field
    // its record lacks).
    void (*deviceSample)(std::string &out, const Inventory &inventory, const Device &device);
    // A family of one unlabelled sample writes its value.
    void (*value)(std::string &out, const Inventory &inventory);
    // Whether the family is written at all (nullptr: always).
    bool (*shown)(const Inventory &inventory);
};

// Every family of /metrics, in the order they are written.
std::span<const MetricFamily> metricFamilies();

// The /metrics body of the inventory.
std::string writeExposition(const Inventory &inventory);

// A whole number in decimal, appended (shared by the text forms).
void appendNumber(std::string &out, std::uint64_t value);

}  // namespace agent
