#include "corvane-agent/metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "corvane-agent/inventory.h"
#include "corvane/devices/record_text.h"

#ifndef CORVANE_VERSION
#define CORVANE_VERSION "0"
#endif
#ifndef CORVANE_REVISION
#define CORVANE_REVISION "unknown"
#endif
#ifndef CORVANE_COMPILER
#define CORVANE_COMPILER "unknown"
#endif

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

// A device gauge of one record field: written only for a device whose record has the field.
template <std::uint32_t Bit, std::uint64_t (*Value)(const DdDeviceRecord &)>
void recordGauge(std::string &out, const Inventory &, const Device &d) {
    if ((d.record.presentMask & Bit) != 0) {
        appendMacLabel(out, d);
        appendNumber(out, Value(d.record));
    }
}
std::uint64_t configured(const DdDeviceRecord &r) {
    return (r.statusFlags & 1u) == 0 ? 1 : 0;
}
std::uint64_t dhcpOn(const DdDeviceRecord &r) {
    return r.dhcpEnabled == 1 ? 1 : 0;
}
std::uint64_t portCount(const DdDeviceRecord &r) {
    return r.serialPortCount;
}

// The agent's own process, as Prometheus client libraries report it: /proc/self/stat (fields
// after the command name, which may hold spaces and parentheses), /proc/self/fd, getrlimit.
struct ProcessStat {
    double cpuSeconds = 0;
    std::uint64_t virtualBytes = 0;
    std::uint64_t residentBytes = 0;
    double startTicks = 0;  // clock ticks after boot
    bool ok = false;
};

ProcessStat processStat() {
    ProcessStat p;
    std::ifstream in("/proc/self/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return p;
    }
    // Field 3 (state) is the first after ") "; utime and stime are 14 and 15, starttime 22,
    // vsize 23, rss (pages) 24.
    unsigned long long utime = 0, stime = 0, start = 0, vsize = 0;
    long long rss = 0;
    const int n = std::sscanf(text.c_str() + close + 1,
                              " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d "
                              "%*d %*d %*d %llu %llu %lld",
                              &utime, &stime, &start, &vsize, &rss);
    if (n != 5) {
        return p;
    }
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    p.cpuSeconds = static_cast<double>(utime + stime) / tick;
    p.virtualBytes = vsize;
    p.residentBytes = static_cast<std::uint64_t>(rss > 0 ? rss : 0) *
                      static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    p.startTicks = static_cast<double>(start) / tick;
    p.ok = true;
    return p;
}

// Unix time of the process start: the start in seconds after boot (from /proc/self/stat) put on
// the wall clock by way of CLOCK_BOOTTIME, since /proc/stat (the boot time) is hidden from the
// service (ProcSubset=pid). Computed once: the start does not move.
double processStartTime() {
    static const double start = [] {
        const ProcessStat p = processStat();
        timespec boot{}, wall{};
        clock_gettime(CLOCK_BOOTTIME, &boot);
        clock_gettime(CLOCK_REALTIME, &wall);
        const double sinceBoot =
            static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9;
        const double now =
            static_cast<double>(wall.tv_sec) + static_cast<double>(wall.tv_nsec) / 1e9;
        return now - (sinceBoot - p.startTicks);
    }();
    return start;
}

std::uint64_t openFds() {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 0;
    }
    std::uint64_t n = 0;
    while (const dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.') {
            ++n;
        }
    }
    closedir(dir);
    return n > 0 ? n - 1 : 0;  // not the descriptor of the listing itself
}

void appendDouble(std::string &out, double value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", value);
    out += buf;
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
    {"corvane_device_configured", MetricType::Gauge,
     "1 when the device reports itself configured, 0 when its status says it is not properly "
     "configured (from its last record; no sample for a record without a status).",
     recordGauge<DD_HAS_STATUS_FLAGS, configured>, nullptr, nullptr},
    {"corvane_device_dhcp_enabled", MetricType::Gauge,
     "1 when the device takes its address by DHCP, 0 for static settings (from its last "
     "record; no sample for a record without the DHCP setting).",
     recordGauge<DD_HAS_DHCP, dhcpOn>, nullptr, nullptr},
    {"corvane_device_serial_ports", MetricType::Gauge,
     "Serial ports of the device (from its last record; no sample for a record without the "
     "port count).",
     recordGauge<DD_HAS_PORT_COUNT, portCount>, nullptr, nullptr},
    {"corvane_agent_build_info", MetricType::Gauge,
     "The agent's version, the source revision it was built from and the compiler; always 1.",
     nullptr,
     [](std::string &out, const Inventory &) {
         // The one family with labels and no device: its labels go before the value.
         out.pop_back();  // the space the writer put after the name
         out += "{version=\"" CORVANE_VERSION "\",revision=\"" CORVANE_REVISION "\",compiler=\"";
         out += labelValue(CORVANE_COMPILER);
         out += "\"} 1";
     },
     nullptr},
    // The agent's process, as of the last round (the /metrics body is made once per round).
    {"process_cpu_seconds_total", MetricType::Counter,
     "Total user and system CPU time spent in seconds.", nullptr,
     [](std::string &out, const Inventory &) { appendDouble(out, processStat().cpuSeconds); },
     [](const Inventory &) { return processStat().ok; }},
    {"process_resident_memory_bytes", MetricType::Gauge, "Resident memory size in bytes.", nullptr,
     [](std::string &out, const Inventory &) { appendNumber(out, processStat().residentBytes); },
     [](const Inventory &) { return processStat().ok; }},
    {"process_virtual_memory_bytes", MetricType::Gauge, "Virtual memory size in bytes.", nullptr,
     [](std::string &out, const Inventory &) { appendNumber(out, processStat().virtualBytes); },
     [](const Inventory &) { return processStat().ok; }},
    {"process_start_time_seconds", MetricType::Gauge,
     "Start time of the process since unix epoch in seconds.", nullptr,
     [](std::string &out, const Inventory &) { appendDouble(out, processStartTime()); },
     [](const Inventory &) { return processStat().ok; }},
    {"process_open_fds", MetricType::Gauge, "Number of open file descriptors.", nullptr,
     [](std::string &out, const Inventory &) { appendNumber(out, openFds()); }, nullptr},
    {"process_max_fds", MetricType::Gauge, "Maximum number of open file descriptors.", nullptr,
     [](std::string &out, const Inventory &) {
         rlimit r{};
         getrlimit(RLIMIT_NOFILE, &r);
         appendNumber(out, r.rlim_cur == RLIM_INFINITY ? std::uint64_t{0} : r.rlim_cur);
     },
     nullptr},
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
                const std::size_t before = out.size();
                out += f.name;
                const std::size_t named = out.size();
                f.deviceSample(out, inventory, d);
                if (out.size() == named) {
                    out.resize(before);  // no sample for this device
                } else {
                    out += '\n';
                }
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
