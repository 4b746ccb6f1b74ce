#include "corvane-agent/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "corvane-agent/metrics.h"  // appendNumber
#include "corvane/common/address_text.h"
#include "corvane/devices/record_text.h"

namespace agent {
namespace {

constexpr const char *kFormat = "corvane-agent inventory";
constexpr int kVersion = 1;

// A JSON string of a record text: bytes that are not valid UTF-8 become '?' (as in the labels
// of /metrics), control characters are escaped.
void appendString(std::string &out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8Length(s, i);
            if (len == 0) {
                out += '?';
                ++i;
            } else {
                out.append(s.substr(i, len));
                i += len;
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
}

void appendText(std::string &out, const char *key, const char *text) {
    out += ",\"";
    out += key;
    out += "\":";
    appendString(out, std::string_view(text, strnlen(text, DD_TEXT_SIZE)));
}

void appendField(std::string &out, const char *key, std::uint64_t value) {
    out += ",\"";
    out += key;
    out += "\":";
    appendNumber(out, value);
}

void appendHex(std::string &out, const std::uint8_t *data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
}

// A hex digit's value (checked to be one before).
int nibble(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

std::uint64_t msSinceEpoch(WallClock::time_point t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

struct Bad : std::runtime_error {
    using std::runtime_error::runtime_error;
};

template <typename T>
T number(const nlohmann::json &j, const char *key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_unsigned() ||
        it->get<std::uint64_t>() > std::numeric_limits<T>::max()) {
        throw Bad(std::string("no whole number \"") + key + "\"");
    }
    return static_cast<T>(it->get<std::uint64_t>());
}

void text(const nlohmann::json &j, const char *key, char (&to)[DD_TEXT_SIZE]) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string() ||
        it->get_ref<const std::string &>().size() >= DD_TEXT_SIZE) {
        throw Bad(std::string("no text \"") + key + "\" of at most 255 bytes");
    }
    const std::string &s = it->get_ref<const std::string &>();
    std::memset(to, 0, sizeof to);
    std::memcpy(to, s.data(), s.size());
}

std::string errnoText() {
    return std::strerror(errno);
}

}  // namespace

std::string stateText(const std::map<std::uint64_t, Device> &devices) {
    std::string out;
    out.reserve(devices.size() * 400 + 128);
    out += "{\"format\":\"";
    out += kFormat;
    out += "\",\"version\":";
    appendNumber(out, kVersion);
    out += ",\"devices\":[";
    bool first = true;
    for (const auto &[key, d] : devices) {
        const DdDeviceRecord &r = d.record;
        out += first ? "\n" : ",\n";
        first = false;
        out += "{\"mac\":\"";
        out += corvane::devices::macText(r.macAddress);
        out += '"';
        appendField(out, "firstSeen", msSinceEpoch(d.firstSeen));
        appendField(out, "lastSeen", msSinceEpoch(d.lastSeen));
        out += ",\"interface\":";
        appendString(out, d.interfaceName);
        appendField(out, "present", r.presentMask);
        appendField(out, "local", r.localAddress);
        appendField(out, "signature", r.signature);
        appendField(out, "ip", r.ipAddress);
        appendField(out, "mask", r.subnetMask);
        appendField(out, "gateway", r.gateway);
        appendField(out, "aux", r.auxAddress);
        appendField(out, "dhcp", r.dhcpEnabled);
        appendField(out, "auxWord", r.auxWord);
        appendText(out, "name", r.name);
        appendText(out, "auxText", r.auxText);
        appendField(out, "modelId", r.modelId);
        appendField(out, "auxByte", r.auxByte);
        appendText(out, "firmware", r.firmwareVersion);
        appendText(out, "model", r.modelName);
        appendField(out, "ports", r.serialPortCount);
        appendField(out, "status", r.statusFlags);
        out += ",\"ext\":\"";
        appendHex(out, reinterpret_cast<const std::uint8_t *>(&r.extSettings),
                  sizeof r.extSettings);
        out += "\"}";
    }
    out += "\n]}\n";
    return out;
}

std::optional<std::vector<Device>> parseState(std::string_view textIn, std::string &why) {
    try {
        const auto j = nlohmann::json::parse(textIn);
        if (!j.is_object() || j.value("format", std::string()) != kFormat) {
            throw Bad("not a corvane-agent inventory");
        }
        if (number<int>(j, "version") != kVersion) {
            throw Bad("a version this agent does not read");
        }
        const auto devices = j.find("devices");
        if (devices == j.end() || !devices->is_array()) {
            throw Bad("no list of devices");
        }
        std::vector<Device> out;
        out.reserve(devices->size());
        for (const auto &e : *devices) {
            if (!e.is_object()) {
                throw Bad("a device that is not an object");
            }
            Device d{};
            DdDeviceRecord &r = d.record;
            r.size = sizeof r;
            r.textSize = DD_TEXT_SIZE;
            const auto mac = e.find("mac");
            const auto macValue = mac != e.end() && mac->is_string()
                                      ? corvane::parseMac(mac->get<std::string>())
                                      : std::nullopt;
            if (!macValue) {
                throw Bad("a device without a MAC address");
            }
            std::memcpy(r.macAddress, macValue->data(), 6);
            d.firstSeen = WallClock::time_point(
                std::chrono::milliseconds(number<std::int64_t>(e, "firstSeen")));
            d.lastSeen = WallClock::time_point(
                std::chrono::milliseconds(number<std::int64_t>(e, "lastSeen")));
            const auto iface = e.find("interface");
            if (iface == e.end() || !iface->is_string()) {
                throw Bad("a device without an interface");
            }
            d.interfaceName = iface->get<std::string>();
            r.presentMask = number<std::uint32_t>(e, "present") | DD_HAS_MAC;
            r.localAddress = number<std::uint32_t>(e, "local");
            r.signature = number<std::uint32_t>(e, "signature");
            r.ipAddress = number<std::uint32_t>(e, "ip");
            r.subnetMask = number<std::uint32_t>(e, "mask");
            r.gateway = number<std::uint32_t>(e, "gateway");
            r.auxAddress = number<std::uint32_t>(e, "aux");
            r.dhcpEnabled = number<std::uint8_t>(e, "dhcp");
            r.auxWord = number<std::uint16_t>(e, "auxWord");
            text(e, "name", r.name);
            text(e, "auxText", r.auxText);
            r.modelId = number<std::uint8_t>(e, "modelId");
            r.auxByte = number<std::uint8_t>(e, "auxByte");
            text(e, "firmware", r.firmwareVersion);
            text(e, "model", r.modelName);
            r.serialPortCount = number<std::uint8_t>(e, "ports");
            r.statusFlags = number<std::uint16_t>(e, "status");
            const auto ext = e.find("ext");
            const std::string hex =
                ext != e.end() && ext->is_string() ? ext->get<std::string>() : "";
            if (hex.size() != 2 * sizeof r.extSettings ||
                hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                throw Bad("a device without its extended settings");
            }
            auto *bytes = reinterpret_cast<std::uint8_t *>(&r.extSettings);
            for (std::size_t i = 0; i < sizeof r.extSettings; ++i) {
                bytes[i] =
                    static_cast<std::uint8_t>((nibble(hex[2 * i]) << 4) | nibble(hex[2 * i + 1]));
            }
            if (!usableMac(r)) {
                throw Bad("a device with a MAC address no device can have");
            }
            out.push_back(std::move(d));
        }
        return out;
    } catch (const nlohmann::json::exception &e) {
        why = std::string("not JSON: ") + e.what();
    } catch (const Bad &e) {
        why = e.what();
    }
    return std::nullopt;
}

LoadedState loadState(const std::string &path, StateLog log) {
    const auto unreadable = [&](const std::string &reason) {
        log("cannot read the saved inventory " + path + " (" + reason +
            "): starting with an empty inventory, and leaving the file as it is (nothing is "
            "saved in this run)");
        return LoadedState{{}, false};
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return unreadable(errnoText());
        }
        log("no saved inventory in " + path + " yet: starting with an empty one");
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        return unreadable("not a regular file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return unreadable(errnoText());
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        return unreadable("a read error");
    }
    std::string why;
    auto devices = parseState(buffer.str(), why);
    if (devices) {
        log("restored " + std::to_string(devices->size()) + " devices from " + path +
            " (down until they answer)");
        return {std::move(*devices), true};
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    const std::string aside = path + ".damaged-" + stamp;
    if (std::rename(path.c_str(), aside.c_str()) == 0) {
        log("the saved inventory " + path + " is damaged or not this agent's (" + why +
            "): set aside as " + aside + "; starting with an empty inventory");
    } else {
        log("the saved inventory " + path + " is damaged or not this agent's (" + why +
            ") and cannot be set aside (" + errnoText() +
            "); starting with an empty inventory, which will replace it");
    }
    return {};
}

bool writeState(const std::string &path, std::string_view text, std::string &why) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        why = "cannot create a file in " + dir + ": " + errnoText();
        return false;
    }
    const auto fail = [&](const std::string &what) {
        why = what + ": " + errnoText();
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("cannot write " + temp);
        }
        at += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) {
        return fail("cannot write " + temp);
    }
    if (::close(fd) != 0) {
        why = "cannot write " + temp + ": " + errnoText();
        ::unlink(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        why = "cannot rename " + temp + " to " + path + ": " + errnoText();
        ::unlink(temp.c_str());
        return false;
    }
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0 || ::fsync(dirFd) != 0) {
        why = "written, but the directory " + dir + " could not be synced: " + errnoText();
        if (dirFd >= 0) {
            ::close(dirFd);
        }
        return false;
    }
    ::close(dirFd);
    return true;
}

}  // namespace agent
