#include "corvane-agent/inventory.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <ctime>

#include <zlib.h>
#include <nlohmann/json.hpp>

#include "corvane-agent/metrics.h"  // appendNumber, writeExposition
#include "corvane/devices/record_text.h"

namespace agent {
namespace {

// Length of the UTF-8 sequence at s[i] and its code point, or 0 when the bytes there are not a
// valid sequence (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut off).
std::size_t utf8Sequence(std::string_view s, std::size_t i, std::uint32_t &cp) {
    // Plain char may be signed; without this cast a byte such as 0xC3 would be negative and fail
    // every range test below.
    const auto b = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. For C3 A9,
    // cp starts as 0x03 and the loop makes it (0x03 << 6) | 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0Fu;
        // Only the second byte needs a narrower range. E0 9F BF would decode to U+07FF, which fits
        // in two bytes, and ED A0 80 to the surrogate U+D800; both fail at k == 1.
        if (c == 0xE0)
            lo = 0xA0;  // overlong
        if (c == 0xED)
            hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07u;
        if (c == 0xF0)
            lo = 0x90;  // overlong
        if (c == 0xF4)
            hi = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to s[i + len - 1]. When the function returns 0, cp
    // may hold a partial value, so callers use it only with a nonzero length.
    if (i + len > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char t = b(i + k);
        if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) {
            return 0;
        }
        cp = (cp << 6) | (t & 0x3Fu);
    }
    return len;
}

std::string isoTime(WallClock::time_point t) {
    // Fractions of a second are dropped here, unlike in the metrics timestamps. gmtime_r fills the
    // local tm, so concurrent callers share no static buffer.
    const std::time_t s = WallClock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

}  // namespace

std::size_t utf8Length(std::string_view s, std::size_t i) {
    std::uint32_t cp = 0;
    return utf8Sequence(s, i, cp);
}

namespace {

// The label rule (see labelValue); with `escape` false the text stays unescaped, for JSON and
// HTML, which escape it their own way.
std::string cleanText(std::string_view raw, bool escape) {
    std::string out;
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c < 0x80) {
            if (!escape && ((c >= 0x20 && c != 0x7F) || c == '\n')) {
                out += static_cast<char>(c);
                ++i;
                continue;
            }
            switch (c) {
                case '\\':
                    out += "\\\\";
                    break;
                case '"':
                    out += "\\\"";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                default:
                    out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
            }
            ++i;
            continue;
        }
        std::uint32_t cp = 0;
        const std::size_t len = utf8Sequence(raw, i, cp);
        if (len == 0) {
            out += '?';  // one byte that is not part of a valid sequence
            ++i;
        } else {
            if (cp >= 0x80 && cp <= 0x9F) {
                out += '?';  // C1 control character
            } else {
                out.append(raw.substr(i, len));
            }
            i += len;
        }
    }
    return out;
}

}  // namespace

std::string labelValue(std::string_view raw) {
    return cleanText(raw, true);
}

std::string labelText(std::string_view raw) {
    return cleanText(raw, false);
}

std::string isoTimeText(WallClock::time_point t) {
    return isoTime(t);
}

// Compresses in one deflate call with Z_FINISH, which works because the output buffer is sized for
// the worst case. An empty result tells the /metrics handler to send the plain text instead.
std::string gzipText(std::string_view text) {
    z_stream z{};
    // 15 window bits + 16: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    // deflateBound is asked after deflateInit2 so that it accounts for the chosen level, window
    // and gzip wrapper.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 32, '\0');
    // zlib's input pointer is not const by default; deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    const std::size_t produced = z.total_out;
    deflateEnd(&z);
    // Anything but Z_STREAM_END means the member is incomplete, and a client could not inflate it.
    if (rc != Z_STREAM_END) {
        return {};
    }
    out.resize(produced);
    // The worst-case buffer is about as large as the input, and the caller keeps this string for
    // as long as the exposition is published.
    out.shrink_to_fit();
    return out;
}

// Returns true at the first gzip item that is not refused; a refused one only moves the scan on.
// The wildcard "*" is not matched.
bool acceptsGzip(std::string_view header) {
    std::size_t at = 0;
    // at may equal the size, which gives one last empty item, as for an empty header; at then
    // becomes size + 1 and the loop ends.
    while (at <= header.size()) {
        std::size_t end = header.find(',', at);
        if (end == std::string_view::npos) {
            end = header.size();
        }
        std::string_view item = header.substr(at, end - at);
        // Advanced before the tests below, so that their continue cannot revisit the same item.
        at = end + 1;
        const auto trim = [](std::string_view v) {
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            return v;
        };
        const std::size_t semi = item.find(';');
        const std::string_view coding = trim(item.substr(0, semi));
        if (coding.size() != 4 || std::tolower(coding[0]) != 'g' ||
            std::tolower(coding[1]) != 'z' || std::tolower(coding[2]) != 'i' ||
            std::tolower(coding[3]) != 'p') {
            continue;
        }
        if (semi == std::string_view::npos) {
            return true;
        }
        // A weight of zero ("q=0", "q=0.0", "q=0.000") refuses the coding.
        std::string_view param = trim(item.substr(semi + 1));
        // A parameter that does not begin with "q=" is no refusal, so the coding counts as
        // accepted.
        if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') {
            return true;
        }
        param.remove_prefix(2);
        // "0.000" stays zero to its end, while "0.5" stops being zero at the 5 and is accepted. An
        // empty weight also counts as accepted.
        bool zero = !param.empty() && param[0] == '0';
        for (std::size_t i = 1; zero && i < param.size(); ++i) {
            zero = param[i] == '.' || param[i] == '0';
        }
        if (!zero) {
            return true;
        }
    }
    return false;
}

bool usableMac(const DdDeviceRecord &record) {
    if ((record.presentMask & DD_HAS_MAC) == 0) {
        return false;
    }
    // Bit 0 of the first octet marks group addresses (multicast and broadcast).
    return macKey(record.macAddress) != 0 && (record.macAddress[0] & 0x01) == 0;
}

void RoundCollector::add(const DdDeviceRecord &record, WallClock::time_point at) {
    ++m_round.replies;
    InterfaceCount &on = m_round.perAddress[record.localAddress];
    ++on.replies;
    if (!usableMac(record)) {
        ++m_round.malformed;
        return;
    }
    const std::uint64_t key = macKey(record.macAddress);
    if (m_seenOn[record.localAddress].insert(key).second) {
        ++on.devices;
    }
    const auto it = m_index.find(key);
    if (it != m_index.end()) {
        Sighting &kept = m_round.sightings[it->second];
        if (ntohl(record.localAddress) < ntohl(kept.record.localAddress)) {
            kept = Sighting{record, at};
        }
        return;
    }
    if (m_index.size() >= m_maxDevices) {
        ++m_round.overCapacity;
        return;
    }
    m_index.emplace(key, m_round.sightings.size());
    m_round.sightings.push_back(Sighting{record, at});
}

Changes Inventory::apply(const Round &round) {
    Changes changes;
    m_replies += round.replies;
    m_malformed += round.malformed;
    m_overCapacity += round.overCapacity;
    if (!round.ran) {
        ++m_failedRounds;
        return changes;
    }
    const std::uint64_t before = m_rounds;
    ++m_rounds;
    m_lastDuration = round.durationSeconds;
    m_lastRoundAt = round.finishedAt;
    m_interfaces.clear();
    const auto interfaceOf = [&round](std::uint32_t address) {
        const auto name = round.interfaceNames.find(address);
        return name != round.interfaceNames.end() ? name->second
                                                  : corvane::devices::ipText(address);
    };
    for (const std::uint32_t address : round.searched) {
        m_interfaces[interfaceOf(address)];
    }
    for (const auto &[address, count] : round.perAddress) {
        InterfaceCount &sum = m_interfaces[interfaceOf(address)];
        sum.replies += count.replies;
        sum.devices += count.devices;
    }

    for (const Sighting &s : round.sightings) {
        if (!usableMac(s.record)) {
            continue;  // counted by whoever built the round
        }
        const std::uint64_t key = macKey(s.record.macAddress);
        auto it = m_devices.find(key);
        if (it == m_devices.end()) {
            if (m_devices.size() >= m_options.maxDevices) {
                ++m_overCapacity;
                continue;
            }
            it = m_devices.emplace(key, Device{}).first;
            it->second.firstSeen = s.at;
            changes.added.push_back(corvane::devices::macText(s.record.macAddress));
        } else if (it->second.lastRound == m_rounds) {
            continue;  // a second record of the same device in one round: the first counts
        } else if (before - it->second.lastRound >= 2) {
            changes.cameBack.push_back(corvane::devices::macText(s.record.macAddress));
        }
        Device &d = it->second;
        changes.saved = true;
        d.record = s.record;
        d.lastSeen = s.at;
        d.lastRound = m_rounds;
        const auto name = round.interfaceNames.find(s.record.localAddress);
        d.interfaceName = name != round.interfaceNames.end()
                              ? name->second
                              : corvane::devices::ipText(s.record.localAddress);
    }

    for (auto it = m_devices.begin(); it != m_devices.end();) {
        const Device &d = it->second;
        if (m_options.forgetAfter.count() > 0 && d.lastRound != m_rounds &&
            round.finishedAt - d.lastSeen > m_options.forgetAfter) {
            changes.forgotten.push_back(corvane::devices::macText(d.record.macAddress));
            it = m_devices.erase(it);
            changes.saved = true;
            continue;
        }
        if (d.lastRound != 0 && m_rounds - d.lastRound == 2) {
            changes.wentDown.push_back(corvane::devices::macText(d.record.macAddress));
        }
        ++it;
    }
    return changes;
}

void Inventory::restore(std::vector<Device> devices) {
    if (devices.size() > m_options.maxDevices) {
        std::sort(devices.begin(), devices.end(),
                  [](const Device &a, const Device &b) { return a.lastSeen > b.lastSeen; });
        devices.resize(m_options.maxDevices);
    }
    for (Device &d : devices) {
        d.lastRound = 0;
        const std::uint64_t key = macKey(d.record.macAddress);
        m_devices.insert_or_assign(key, std::move(d));
    }
}

std::string Inventory::metrics() const {
    return writeExposition(*this);
}

std::string Inventory::devicesJson() const {
    std::string out = "{\"count\":";
    appendNumber(out, m_devices.size());
    out += ",\"devices\":[";
    bool first = true;
    for (const auto &[key, d] : m_devices) {
        nlohmann::json j = corvane::devices::recordJson(d.record);
        j["interface"] = d.interfaceName;
        j["firstSeen"] = isoTime(d.firstSeen);
        j["lastSeen"] = isoTime(d.lastSeen);
        j["up"] = up(d);
        if (!first) {
            out += ',';
        }
        first = false;
        out += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    out += "]}\n";
    return out;
}

}  // namespace agent
