#include "devsim/devices.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace devsim {
namespace {

// The models a generated device may be: (model number, name, serial ports).
struct Model {
    std::uint8_t id;
    const char *name;
    std::uint8_t ports;
};
constexpr Model kModels[] = {
    {1, "Hublink QX 8", 8},          {2, "Hublink QX 16", 16}, {3, "Hublink QX 32", 32},
    {4, "Hublink QX 16 Rack", 16},   {5, "Hublink Duo", 16},   {6, "Hublink Duo Rack", 16},
    {7, "Vamu Solo Fernway", 1},     {8, "Hublink QX 2", 2},   {9, "Hublink QX 4", 4},
    {10, "Vamu Solo N1 Fernway", 1}, {11, "Vamu Solo T1", 1},  {14, "Vamu Solo P1", 1},
    {15, "Vamu Solo N1", 1},         {16, "Vamu Solo E2", 1},
};

// ---- JSON reading ---------------------------------------------------------------------------

[[noreturn]] void bad(const std::string &where, const std::string &why) {
    throw std::runtime_error(where + ": " + why);
}

Address addressOf(const nlohmann::json &j, const std::string &where) {
    if (!j.is_string()) {
        bad(where, "expected an IPv4 address text");
    }
    Address a{};
    if (inet_pton(AF_INET, j.get<std::string>().c_str(), a.data()) != 1) {
        bad(where, "not an IPv4 address: " + j.get<std::string>());
    }
    return a;
}

std::uint32_t uintOf(const nlohmann::json &j, const std::string &where, std::uint32_t max) {
    if (!j.is_number_unsigned() && !(j.is_number_integer() && j.get<long long>() >= 0)) {
        bad(where, "expected a number from 0");
    }
    const auto v = j.get<unsigned long long>();
    if (v > max) {
        bad(where, "larger than " + std::to_string(max));
    }
    return static_cast<std::uint32_t>(v);
}

std::string textOf(const nlohmann::json &j, const std::string &where) {
    if (!j.is_string()) {
        bad(where, "expected a text");
    }
    return j.get<std::string>();
}

bool boolOf(const nlohmann::json &j, const std::string &where) {
    if (!j.is_boolean()) {
        bad(where, "expected true or false");
    }
    return j.get<bool>();
}

Bytes hexOf(const nlohmann::json &j, const std::string &where) {
    const std::string s = textOf(j, where);
    if (s.size() % 2 != 0) {
        bad(where, "hex text of odd length");
    }
    Bytes out;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const std::string pair = s.substr(i, 2);
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
            bad(where, "not hex: " + s);
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    }
    return out;
}

Mac macOf(const nlohmann::json &j, const std::string &where) {
    const auto m = parseMac(textOf(j, where));
    if (!m) {
        bad(where, "not a MAC address (aa:bb:cc:dd:ee:ff)");
    }
    return *m;
}

Device deviceOf(const nlohmann::json &j, const std::string &where,
                const std::string &defaultPassword) {
    if (!j.is_object()) {
        bad(where, "a device is a JSON object");
    }
    Device d;
    d.password = defaultPassword;
    if (!j.contains("mac")) {
        bad(where, "every device needs a \"mac\"");
    }
    for (const auto &[key, v] : j.items()) {
        const std::string at = where + "." + key;
        if (key == "mac") {
            d.mac = macOf(v, at);
        } else if (key == "ip") {
            d.ip = addressOf(v, at);
        } else if (key == "mask") {
            d.mask = addressOf(v, at);
        } else if (key == "gateway") {
            d.gateway = addressOf(v, at);
        } else if (key == "auxAddress") {
            d.auxAddress = addressOf(v, at);
        } else if (key == "dhcp") {
            d.dhcp = uintOf(v, at, 0xFFFFFFFFu);
        } else if (key == "auxWord") {
            d.auxWord = uintOf(v, at, 0xFFFFFFFFu);
        } else if (key == "modelId") {
            d.modelId = uintOf(v, at, 0xFFFFFFFFu);
        } else if (key == "auxByte") {
            d.auxByte = uintOf(v, at, 0xFFFFFFFFu);
        } else if (key == "statusFlags") {
            d.statusFlags = uintOf(v, at, 0xFFFFFFFFu);
        } else if (key == "ports") {
            d.ports = uintOf(v, at, 0xFFFFFFFFu);
        } else if (key == "name") {
            d.name = textOf(v, at);
        } else if (key == "auxText") {
            d.auxText = textOf(v, at);
        } else if (key == "firmware") {
            d.firmware = textOf(v, at);
        } else if (key == "modelName") {
            d.modelName = textOf(v, at);
        } else if (key == "ext") {
            if (!v.is_object()) {
                bad(at, "expected an object of ext1..ext6");
            }
            for (const auto &[ek, ev] : v.items()) {
                const std::string eat = at + "." + ek;
                if (ek == "ext1") {
                    d.ext1 = hexOf(ev, eat);
                } else if (ek == "ext2") {
                    d.ext2 = uintOf(ev, eat, 0xFFFF);
                } else if (ek == "ext3") {
                    d.ext3 = uintOf(ev, eat, 0xFFFF);
                } else if (ek == "ext4") {
                    d.ext4 = uintOf(ev, eat, 0xFFFF);
                } else if (ek == "ext5") {
                    d.ext5 = hexOf(ev, eat);
                } else if (ek == "ext6") {
                    d.ext6 = uintOf(ev, eat, 0xFFFF);
                } else {
                    bad(eat, "unknown setting");
                }
            }
        } else if (key == "values") {
            if (!v.is_array()) {
                bad(at, "expected an array of numbers");
            }
            for (std::size_t i = 0; i < v.size(); ++i) {
                d.values.push_back(static_cast<std::uint16_t>(
                    uintOf(v[i], at + "[" + std::to_string(i) + "]", 0xFFFF)));
            }
        } else if (key == "extra") {
            if (!v.is_array()) {
                bad(at, "expected an array of {\"tag\", \"hex\"}");
            }
            for (std::size_t i = 0; i < v.size(); ++i) {
                const std::string fat = at + "[" + std::to_string(i) + "]";
                if (!v[i].is_object() || !v[i].contains("tag")) {
                    bad(fat, "expected {\"tag\": N, \"hex\": \"...\"}");
                }
                Field f;
                f.tag = static_cast<std::uint8_t>(uintOf(v[i]["tag"], fat + ".tag", 255));
                if (v[i].contains("hex")) {
                    f.value = hexOf(v[i]["hex"], fat + ".hex");
                }
                if (f.value.size() > 255) {
                    bad(fat, "a field holds at most 255 bytes");
                }
                d.extra.push_back(std::move(f));
            }
        } else if (key == "password") {
            d.password = textOf(v, at);
        } else if (key == "refusal") {
            if (!v.is_object()) {
                bad(at, "expected {\"status\", \"code\", \"text\"}");
            }
            if (v.contains("status")) {
                d.refusal.status = static_cast<std::uint8_t>(uintOf(v["status"], at, 255));
                if (d.refusal.status == 0) {
                    bad(at + ".status", "a refusal status is not 0");
                }
            }
            if (v.contains("code")) {
                d.refusal.code = static_cast<std::uint8_t>(uintOf(v["code"], at, 255));
            }
            if (v.contains("text")) {
                d.refusal.text = textOf(v["text"], at);
            }
        } else if (key == "refuseAlways") {
            d.refuseAlways = boolOf(v, at);
        } else if (key == "rebootDowntimeMs") {
            d.rebootDowntimeMs = static_cast<int>(uintOf(v, at, 3600000));
        } else if (key == "delayMs") {
            d.delayMs = static_cast<int>(uintOf(v, at, 3600000));
        } else if (key == "answerTwice") {
            d.answerTwice = boolOf(v, at);
        } else if (key == "replyMac") {
            d.replyMac = macOf(v, at);
        } else if (key == "answerAnyMac") {
            d.answerAnyMac = boolOf(v, at);
        } else if (key == "omitMac") {
            d.omitMac = boolOf(v, at);
        } else if (key == "silent") {
            d.silent = boolOf(v, at);
        } else if (key == "signature") {
            const auto s = parseSignature(textOf(v, at));
            if (!s) {
                bad(at, "expected four characters or 0x and hex digits");
            }
            d.signature = *s;
        } else if (key == "interfaces") {
            if (!v.is_array()) {
                bad(at, "expected an array of interface names");
            }
            for (const auto &name : v) {
                d.interfaces.push_back(textOf(name, at));
            }
        } else if (key == "badReply") {
            const std::string kind = textOf(v, at);
            if (kind == "none") {
                d.badReply = BadReply::None;
            } else if (kind == "wrongType") {
                d.badReply = BadReply::WrongType;
            } else if (kind == "badField") {
                d.badReply = BadReply::BadField;
            } else if (kind == "oversize") {
                d.badReply = BadReply::Oversize;
            } else {
                bad(at, "expected none, wrongType, badField or oversize");
            }
        } else if (key == "intWidth") {
            d.intWidth = static_cast<int>(uintOf(v, at, 4));
            if (d.intWidth == 3) {
                bad(at, "an integer field is 1, 2 or 4 bytes wide");
            }
        } else {
            bad(at, "unknown field");
        }
    }
    return d;
}

}  // namespace

std::vector<Device> parseDevices(const std::string &jsonText,
                                 std::vector<std::uint32_t> *signatures,
                                 const std::string &defaultPassword) {
    const auto j = nlohmann::json::parse(jsonText, nullptr, false);
    if (j.is_discarded()) {
        throw std::runtime_error("the device file is not valid JSON");
    }
    const nlohmann::json *list = &j;
    if (j.is_object()) {
        for (const auto &[key, v] : j.items()) {
            if (key != "devices" && key != "signatures") {
                bad(key, "unknown field (expected \"devices\" and \"signatures\")");
            }
        }
        if (!j.contains("devices")) {
            bad("devices", "missing");
        }
        list = &j["devices"];
        if (j.contains("signatures")) {
            if (!j["signatures"].is_array()) {
                bad("signatures", "expected an array");
            }
            for (const auto &s : j["signatures"]) {
                const auto v = parseSignature(textOf(s, "signatures"));
                if (!v) {
                    bad("signatures", "expected four characters or 0x and hex digits");
                }
                if (signatures) {
                    signatures->push_back(*v);
                }
            }
        }
    }
    if (!list->is_array()) {
        bad("devices", "expected an array of devices");
    }
    std::vector<Device> out;
    for (std::size_t i = 0; i < list->size(); ++i) {
        out.push_back(deviceOf((*list)[i], "devices[" + std::to_string(i) + "]", defaultPassword));
    }
    return out;
}

std::vector<Device> generateDevices(std::size_t n, const GeneratedOptions &options) {
    std::vector<Device> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = i + 1;
        Device d;
        d.mac = Mac{0x02,
                    0x43,
                    0x56,
                    static_cast<std::uint8_t>(k >> 16),
                    static_cast<std::uint8_t>(k >> 8),
                    static_cast<std::uint8_t>(k)};
        d.ip = Address{10, 201, static_cast<std::uint8_t>(k / 250),
                       static_cast<std::uint8_t>(k % 250 + 1)};
        d.mask = Address{255, 255, 0, 0};
        d.gateway = Address{10, 201, 255, 254};
        d.dhcp = 0;
        char name[32];
        std::snprintf(name, sizeof name, "devsim-%05zu", k);
        d.name = name;
        const Model &m = kModels[i % (sizeof kModels / sizeof kModels[0])];
        d.modelId = m.id;
        d.modelName = m.name;
        d.ports = m.ports;
        d.firmware = "6.10.0." + std::to_string(k % 100);
        d.statusFlags = 0;
        d.values = {static_cast<std::uint16_t>(k & 0xFFFF), 1, 2};
        d.password = options.password;
        d.delayMs = options.delayMs;
        d.answerTwice = options.answerTwice;
        d.rebootDowntimeMs = options.rebootDowntimeMs;
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace devsim
