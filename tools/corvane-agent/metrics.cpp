#include "corvane-agent/metrics.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "corvane-agent/inventory.h"
#include "corvane/devices/record_text.h"

namespace agent {
namespace {

std::string cText(const char *s) {
    // Record texts are NUL-terminated within 256 bytes; never read past them.
    return std::string(s, strnlen(s, DD_TEXT_SIZE));
}

void appendRecordLabel(std::string &out, const DdDeviceRecord &r, std::uint32_t bit,
                       const char *text) {
    if ((r.presentMask & bit) != 0) {
        out += labelValue(cText(text));
    }
}

// Seconds since the epoch with milliseconds ("1766102400.123").
void appendTimestamp(std::string &out, WallClock::time_point t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const auto whole = ms >= 0 ? ms / 1000 : 0;
    const auto frac = ms >= 0 ? ms % 1000 : 0;
    appendNumber(out, static_cast<std::uint64_t>(whole));
    char buf[5];
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(frac));
    out += buf;
}

void appendSeconds(std::string &out, double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", seconds);
    out += buf;
}

// {mac="..."} and a space: the labels of the per-device families other than the info one.
void appendMacLabel(std::string &out, const Device &d) {
    out += "{mac=\"";
    out += corvane::devices::macText(d.record.macAddress);
    out += "\"} ";
}

void deviceInfo(std::string &out, const Inventory &, const Device &d) {
    const DdDeviceRecord &r = d.record;
    out += "{mac=\"";
    out += corvane::devices::macText(r.macAddress);
    out += "\",ip=\"";
    if (r.presentMask & DD_HAS_IP) {
        out += corvane::devices::ipText(r.ipAddress);
    }
    out += "\",name=\"";
    appendRecordLabel(out, r, DD_HAS_NAME, r.name);
    out += "\",model=\"";
    appendRecordLabel(out, r, DD_HAS_MODEL_NAME, r.modelName);
    out += "\",firmware=\"";
    appendRecordLabel(out, r, DD_HAS_FIRMWARE, r.firmwareVersion);
    out += "\",interface=\"";
    out += labelValue(d.interfaceName);
    out += "\"} 1";
}

void deviceUp(std::string &out, const Inventory &inventory, const Device &d) {
    appendMacLabel(out, d);
    out += inventory.up(d) ? '1' : '0';
}

void deviceLastSeen(std::string &out, const Inventory &, const Device &d) {
    appendMacLabel(out, d);
    appendTimestamp(out, d.lastSeen);
}

const MetricFamily kFamilies[] = {
    {"corvane_device_info", MetricType::Gauge,
     "Each device's last record: MAC, IP address, name, model, firmware and the local "
     "interface that received its reply; always 1. Texts from the devices have invalid "
     "UTF-8 and control characters other than newline replaced by '?'.",
     deviceInfo, nullptr, nullptr},
    {"corvane_device_up", MetricType::Gauge,
     "1 while the device answers; 0 once it has missed two discovery rounds in a row.", deviceUp,
     nullptr, nullptr},
    {"corvane_device_last_seen_timestamp_seconds", MetricType::Gauge,
     "When the agent last took a reply of the device (Unix time).", deviceLastSeen, nullptr,
     nullptr},
    {"corvane_devices", MetricType::Gauge,
     "Devices in the inventory, up or not (a device is forgotten after --forget-after "
     "without a reply).",
     nullptr, [](std::string &out, const Inventory &i) { appendNumber(out, i.devices().size()); },
     nullptr},
    {"corvane_discovery_duration_seconds", MetricType::Gauge,
     "Duration of the last discovery round: from starting the search (sockets opened, "
     "query sent) until the discovery library's receive thread has ended: the quiet time "
     "after the last reply (--quiet) or the maximum wait (--wait), plus up to one poll "
     "interval of the library (200 ms) for its thread to stop.",
     nullptr, [](std::string &out, const Inventory &i) { appendSeconds(out, i.lastDuration()); },
     nullptr},
    {"corvane_discovery_replies_total", MetricType::Counter,
     "Device records that the discovery library delivered (replies that passed its "
     "checks; a device answering twice or on two interfaces counts each time).",
     nullptr, [](std::string &out, const Inventory &i) { appendNumber(out, i.replies()); },
     nullptr},
    {"corvane_discovery_malformed_replies_total", MetricType::Counter,
     "Discovery replies that were malformed: rejected by the discovery library (a field "
     "of the wrong size or past the end, no MAC address, oversize) or refused by the "
     "agent (a MAC address that cannot be a device's: all zeros, a group or broadcast "
     "address). Datagrams of other protocols or message types are not counted.",
     nullptr, [](std::string &out, const Inventory &i) { appendNumber(out, i.malformed()); },
     nullptr},
    {"corvane_discovery_rounds_total", MetricType::Counter, "Discovery rounds completed.", nullptr,
     [](std::string &out, const Inventory &i) { appendNumber(out, i.rounds()); }, nullptr},
    {"corvane_discovery_failed_rounds_total", MetricType::Counter,
     "Discovery rounds that the discovery library refused to start.", nullptr,
     [](std::string &out, const Inventory &i) { appendNumber(out, i.failedRounds()); }, nullptr},
    {"corvane_devices_dropped_total", MetricType::Counter,
     "Device records left out because the inventory held --max-devices devices.", nullptr,
     [](std::string &out, const Inventory &i) { appendNumber(out, i.overCapacity()); }, nullptr},
    // Before the first round there is no time to give.
    {"corvane_discovery_last_round_timestamp_seconds", MetricType::Gauge,
     "When the last discovery round completed (Unix time).", nullptr,
     [](std::string &out, const Inventory &i) { appendTimestamp(out, i.lastRoundAt()); },
     [](const Inventory &i) { return i.rounds() > 0; }},
};

// Families with one sample per interface of the last round ({interface="..."}).
struct InterfaceFamily {
    const char *name;
    const char *help;
    std::uint64_t InterfaceCount::*value;
};

const InterfaceFamily kInterfaceFamilies[] = {
    {"corvane_discovery_interface_replies",
     "Device records received through this interface in the last round (each searched "
     "interface, 0 when nothing answered there).",
     &InterfaceCount::replies},
    {"corvane_discovery_interface_devices",
     "Devices that answered through this interface in the last round.", &InterfaceCount::devices},
};

}  // namespace

void appendNumber(std::string &out, std::uint64_t value) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

std::span<const MetricFamily> metricFamilies() {
    return kFamilies;
}

std::string writeExposition(const Inventory &inventory) {
    std::string out;
    out.reserve(inventory.devices().size() * 420 + 4096);
    for (const MetricFamily &f : kFamilies) {
        if (f.shown != nullptr && !f.shown(inventory)) {
            continue;
        }
        out += "# HELP ";
        out += f.name;
        out += ' ';
        out += f.help;
        out += "\n# TYPE ";
        out += f.name;
        out += f.type == MetricType::Counter ? " counter\n" : " gauge\n";
        if (f.deviceSample != nullptr) {
            for (const auto &[key, d] : inventory.devices()) {
                out += f.name;
                f.deviceSample(out, inventory, d);
                out += '\n';
            }
        } else {
            out += f.name;
            out += ' ';
            f.value(out, inventory);
            out += '\n';
        }
    }
    for (const InterfaceFamily &f : kInterfaceFamilies) {
        if (inventory.interfaceFigures().empty()) {
            break;  // before the first round, or a round built without them
        }
        out += "# HELP ";
        out += f.name;
        out += ' ';
        out += f.help;
        out += "\n# TYPE ";
        out += f.name;
        out += " gauge\n";
        for (const auto &[name, count] : inventory.interfaceFigures()) {
            out += f.name;
            out += "{interface=\"";
            out += labelValue(name);
            out += "\"} ";
            appendNumber(out, count.*f.value);
            out += '\n';
        }
    }
    return out;
}

}  // namespace agent
