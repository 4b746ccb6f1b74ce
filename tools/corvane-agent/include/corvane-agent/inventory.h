// corvane-agent's inventory: every device that answered a discovery round, with the time it was
// first and last seen and its last record, and the text forms served over HTTP (Prometheus text
// exposition format and JSON). No network and no threads here: the caller feeds whole rounds and
// guards the object with its own lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "corvane/common/mac.h"
#include "dd/dd.h"

namespace agent {

using WallClock = std::chrono::system_clock;

// A text from the network made fit for a Prometheus label value: bytes that are not valid UTF-8
// and control characters other than newline (C0, DEL, C1) become '?'; then backslash, double
// quote and newline are escaped as the text format requires (\\, \", \n).
std::string labelValue(std::string_view raw);
// Length of the valid UTF-8 sequence that starts at s[i] (a byte of 0x80 or more), or 0 when
// the bytes there are not one (stray continuation byte, overlong, surrogate, cut off).
std::size_t utf8Length(std::string_view s, std::size_t i);
// The same text with the same bytes replaced, unescaped (newline kept): for the JSON of /sd and
// the HTML page, which escape it themselves.
std::string labelText(std::string_view raw);
// A time as UTC ISO 8601 ("2026-12-19T00:00:00Z"), as /devices writes it.
std::string isoTimeText(WallClock::time_point t);

// text compressed as a gzip member (fast level: the exposition text is very repetitive); empty
// if zlib fails.
std::string gzipText(std::string_view text);
// Whether an Accept-Encoding header value accepts gzip ("gzip", "deflate, gzip;q=0.5"; not
// "gzip;q=0", not "identity").
bool acceptsGzip(std::string_view header);

// The 48-bit MAC of a record as a number (first octet most significant).
inline std::uint64_t macKey(const std::uint8_t *mac) {
    return corvane::macNumber(mac);
}
// Whether a record names a device at all: it carries a MAC field and that MAC is a unicast
// station address (not all zeros, not a group address, so not broadcast either).
bool usableMac(const DdDeviceRecord &record);

// One reply of a round as libdd delivered it, with the time the agent took it.
struct Sighting {
    DdDeviceRecord record;
    WallClock::time_point at;
};

// What one interface (or local address) received in a round.
struct InterfaceCount {
    std::uint64_t replies = 0;  // records, as corvane_discovery_replies_total counts them
    std::uint64_t devices = 0;  // distinct devices among them
};

// What one discovery round produced.
struct Round {
    bool ran = false;                 // the discovery started (false: libdd refused it)
    std::vector<Sighting> sightings;  // one usable record per MAC, in arrival order
    std::uint64_t replies = 0;        // records libdd delivered in the round
    // Malformed replies: records the agent refused (see usableMac) and the datagrams libdd
    // rejected itself in the round (ddGetMalformedReplyCount).
    std::uint64_t malformed = 0;
    std::uint64_t overCapacity = 0;  // distinct MACs beyond --max-devices in the round
    double durationSeconds = 0;      // search started to its receive thread ended
    WallClock::time_point finishedAt{};
    // Local IPv4 address (network order) -> interface name, for the "interface" label.
    std::unordered_map<std::uint32_t, std::string> interfaceNames;
    std::vector<std::uint32_t> searched;  // the local addresses the query went out on
    std::map<std::uint32_t, InterfaceCount> perAddress;  // by local address of the records
};

// Builds a round from the records as libdd delivers them: counts every record, refuses those
// without a usable MAC, keeps one record per device (of several, the one received on the lowest
// local address, so a device that answers on two interfaces keeps the same one from round to
// round) and at most maxDevices devices.
class RoundCollector {
public:
    // expected: room to reserve (the devices of the last round), so a burst does not regrow
    // the list of records several times.
    RoundCollector(std::size_t maxDevices, std::size_t expected) : m_maxDevices(maxDevices) {
        m_round.sightings.reserve(std::min(expected, maxDevices));
        m_index.reserve(std::min(expected, maxDevices));
    }
    void add(const DdDeviceRecord &record, WallClock::time_point at);
    Round &round() { return m_round; }

private:
    std::size_t m_maxDevices;
    Round m_round;
    std::unordered_map<std::uint64_t, std::size_t> m_index;  // MAC -> sighting
    // Local address -> the MACs that answered there (for InterfaceCount::devices).
    std::unordered_map<std::uint32_t, std::unordered_set<std::uint64_t>> m_seenOn;
};

struct Device {
    DdDeviceRecord record;
    std::string interfaceName;  // of the record's local address; the address text if unknown
    WallClock::time_point firstSeen;
    WallClock::time_point lastSeen;
    // Number of the last completed round that saw it; 0 for a device restored from --state
    // that has not answered since the start (down).
    std::uint64_t lastRound = 0;
};

// How the inventory changed in one round, for the log.
struct Changes {
    std::vector<std::string> added;      // MAC texts of devices seen for the first time
    std::vector<std::string> wentDown;   // ... that have now missed two rounds
    std::vector<std::string> cameBack;   // ... that answered again after being down
    std::vector<std::string> forgotten;  // ... removed after --forget-after without a reply
    // Whether a device's saved part (first and last seen, record, interface) changed or a
    // device was added or removed: what --state keeps.
    bool saved = false;
};

class Inventory {
public:
    struct Options {
        // A device not seen for this long is removed (zero: never).
        std::chrono::seconds forgetAfter{0};
        std::size_t maxDevices = 100000;
    };

    explicit Inventory(Options options) : m_options(options) {}

    // Takes one round. A round that did not run changes no device (nobody was asked) and is
    // counted as failed. Every round that ran is numbered; a device that was not seen in two
    // numbered rounds in a row is down.
    Changes apply(const Round &round);

    // Whether a device at most this many rounds behind is up: it has missed fewer than two.
    bool up(const Device &d) const { return d.lastRound != 0 && m_rounds - d.lastRound < 2; }

    // Devices of an earlier run (--state), before the first round: each is down until it
    // answers. At most maxDevices are taken, the most recently seen first.
    void restore(std::vector<Device> devices);

    // The /metrics body (the families of metrics.h).
    std::string metrics() const;
    // The /devices body: {"count": N, "devices": [...]} with ddtool's field names per record
    // plus interface, firstSeen, lastSeen (UTC, ISO 8601) and up.
    std::string devicesJson() const;

    const std::map<std::uint64_t, Device> &devices() const { return m_devices; }
    std::uint64_t rounds() const { return m_rounds; }
    std::uint64_t failedRounds() const { return m_failedRounds; }
    std::size_t maxDevices() const { return m_options.maxDevices; }
    std::uint64_t replies() const { return m_replies; }
    std::uint64_t malformed() const { return m_malformed; }
    std::uint64_t overCapacity() const { return m_overCapacity; }
    double lastDuration() const { return m_lastDuration; }
    WallClock::time_point lastRoundAt() const { return m_lastRoundAt; }
    // The last round that ran, per interface: every interface searched (0 when nothing
    // answered there) and every one that received a record.
    const std::map<std::string, InterfaceCount> &interfaceFigures() const { return m_interfaces; }

private:
    Options m_options;
    std::map<std::uint64_t, Device> m_devices;  // by MAC, so every output is in MAC order
    std::uint64_t m_rounds = 0;
    std::uint64_t m_failedRounds = 0;
    std::uint64_t m_replies = 0;
    std::uint64_t m_malformed = 0;
    std::uint64_t m_overCapacity = 0;
    double m_lastDuration = 0;
    WallClock::time_point m_lastRoundAt{};
    std::map<std::string, InterfaceCount> m_interfaces;
};

}  // namespace agent
