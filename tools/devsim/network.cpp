#include "network.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace devsim {
namespace {

// Packs the six bytes into the low 48 bits, first byte highest, so different MACs never share a
// key: 02:43:56:00:00:01 becomes 0x024356000001.
std::uint64_t macKey(const Mac &m) {
    std::uint64_t k = 0;
    for (auto b : m) {
        k = (k << 8) | b;
    }
    return k;
}

std::string addressText(const Address &a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]);
}

// The last byte differs for each malformed reply, so the address a client shows tells which one it
// accepted.
Mac hostileMac(std::uint8_t kind) {
    return Mac{0x02, 0xBA, 0xD0, 0x00, 0x00, kind};
}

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

// Reads big-endian and stops after four bytes; an empty value gives 0. Bytes 01 02 give 258, and
// 01 02 03 04 05 give 0x01020304.
std::uint32_t intValue(const Bytes &v) {
    std::uint32_t x = 0;
    for (std::size_t i = 0; i < v.size() && i < 4; ++i) {
        x = (x << 8) | v[i];
    }
    return x;
}

// The reply with the device's fault put in (see BadReply).
Bytes spoil(Bytes reply, BadReply fault) {
    // The cases below index header bytes 4 to 7, which a shorter buffer would not have.
    if (reply.size() < kHeaderSize) {
        return reply;
    }
    const auto put16 = [&reply](std::size_t at, std::uint32_t v) {
        reply[at] = static_cast<std::uint8_t>(v >> 8);
        reply[at + 1] = static_cast<std::uint8_t>(v);
    };
    switch (fault) {
        case BadReply::None:
            break;
        // Bytes 4 and 5 hold the type. Information replies (2) become 6 and all others become 2,
        // so the type written always differs from the right one.
        case BadReply::WrongType: {
            const std::uint32_t type = (std::uint32_t{reply[4]} << 8) | reply[5];
            put16(4, type == kDeviceInfo ? kRebootResult : kDeviceInfo);
            break;
        }
        // The body length grows by the five bytes added (tag, length, three of value), say from 20
        // to 25. The framing thus stays consistent and only the width of the address is wrong.
        case BadReply::BadField: {
            const std::uint8_t field[] = {kTagIp, 3, 10, 0, 0};
            reply.insert(reply.end(), std::begin(field), std::end(field));
            const std::uint32_t body = (std::uint32_t{reply[6]} << 8) | reply[7];
            put16(6, body + sizeof field);
            break;
        }
        // The body length in the header stays as it was, so the zeros lie beyond the body. A reply
        // that already has 1600 bytes or more goes out unchanged.
        case BadReply::Oversize:
            if (reply.size() < 1600) {
                reply.resize(1600, 0);
            }
            break;
    }
    return reply;
}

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

// ---- Network --------------------------------------------------------------------------------

Network::Network(std::vector<Device> devices, NetworkOptions options)
    : m_devices(std::move(devices)), m_options(std::move(options)) {
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        // emplace leaves an existing key alone and reports false. With a duplicate let through,
        // the second device would answer queries to all but could never be reached by its MAC.
        if (!m_byMac.emplace(macKey(m_devices[i].mac), i).second) {
            throw std::runtime_error("two devices have the MAC address " +
                                     macText(m_devices[i].mac));
        }
    }
}

// Silence and reboot downtime hide a device on every interface. The downtime ends exactly at
// silentUntil, because the comparison is strict. Interface names must match in full.
bool Network::visibleOn(const Device &d, const std::string &ifName, Clock::time_point now) const {
    if (d.silent || now < d.silentUntil) {
        return false;
    }
    return d.interfaces.empty() ||
           std::find(d.interfaces.begin(), d.interfaces.end(), ifName) != d.interfaces.end();
}

// The owner of the MAC is returned even when it is not visible: handle can then log why it stays
// quiet, and no other device takes over its address while it reboots.
const Device *Network::findTarget(const Mac &mac, const std::string &ifName,
                                  Clock::time_point now) const {
    if (auto it = m_byMac.find(macKey(mac)); it != m_byMac.end()) {
        return &m_devices[it->second];
    }
    // No device has that MAC: a device that answers for any MAC steps in.
    for (const auto &d : m_devices) {
        // The first match in device order wins, so at most one device steps in for an unknown MAC.
        if (d.answerAnyMac && visibleOn(d, ifName, now)) {
            return &d;
        }
    }
    return nullptr;
}

Bytes Network::infoReply(const Device &d, std::uint32_t signature) const {
    // A set intWidth overrides the natural width of every integer: 258 in a two-byte field goes
    // out as 00 00 01 02 when intWidth is 4.
    const auto w = [&d](int natural) { return d.intWidth != 0 ? d.intWidth : natural; };
    ReplyWriter r(d.signature.value_or(signature), kDeviceInfo);
    // omitMac wins over replyMac. Both change only what is written; lookup still goes by the
    // device's own mac.
    if (!d.omitMac) {
        r.mac(kTagMac, d.replyMac.value_or(d.mac));
    }
    if (d.ip)
        r.address(kTagIp, *d.ip);
    if (d.mask)
        r.address(kTagMask, *d.mask);
    if (d.gateway)
        r.address(kTagGateway, *d.gateway);
    if (d.auxAddress)
        r.address(kTagAuxAddress, *d.auxAddress);
    // Tests whether a value is present, not what it is: a dhcp of 0 is still sent.
    if (d.dhcp)
        r.integer(kTagDhcp, *d.dhcp, w(1));
    if (d.auxWord)
        r.integer(kTagAuxWord, *d.auxWord, w(2));
    if (d.name)
        r.text(kTagName, *d.name);
    if (d.auxText)
        r.text(kTagAuxText, *d.auxText);
    if (d.modelId)
        r.integer(kTagModelId, *d.modelId, w(1));
    if (d.auxByte)
        r.integer(kTagAuxByte, *d.auxByte, w(1));
    if (d.firmware)
        r.text(kTagFirmware, *d.firmware);
    if (d.modelName)
        r.text(kTagModelName, *d.modelName);
    if (d.ports)
        r.integer(kTagPortCount, *d.ports, w(1));
    if (d.statusFlags)
        r.integer(kTagStatusFlags, *d.statusFlags, w(2));
    if (d.ext1)
        r.raw(kTagExt1, *d.ext1);
    if (d.ext2)
        r.integer(kTagExt2, *d.ext2, w(2));
    if (d.ext3)
        r.integer(kTagExt3, *d.ext3, w(2));
    if (d.ext4)
        r.integer(kTagExt4, *d.ext4, w(2));
    if (d.ext5)
        r.raw(kTagExt5, *d.ext5);
    if (d.ext6)
        r.integer(kTagExt6, *d.ext6, w(2));
    // Added behind the record fields without a check for repeats, so an extra field can put a tag
    // into the reply a second time.
    for (const auto &f : d.extra) {
        r.raw(f.tag, f.value);
    }
    return r.finish();
}

// Serves both command results and the value list. A refusal carries status, code and text and
// never the values; a success carries status 0, plus the values when asked for.
Bytes Network::resultReply(const Device &d, std::uint32_t signature, std::uint16_t type,
                           bool refused, bool withValues) const {
    const int w = d.intWidth != 0 ? d.intWidth : 1;
    ReplyWriter r(d.signature.value_or(signature), type);
    if (!d.omitMac) {
        r.mac(kTagMac, d.replyMac.value_or(d.mac));
    }
    if (refused) {
        r.integer(kTagReplyStatus, d.refusal.status, w);
        r.integer(kTagReplyCode, d.refusal.code, w);
        r.text(kTagReplyText, d.refusal.text);
    } else {
        r.integer(kTagReplyStatus, 0, w);
        if (withValues) {
            r.values(d.values);
        }
    }
    return r.finish();
}

void Network::answer(Handled &h, const Device &d, Bytes reply) const {
    const std::chrono::milliseconds delay(d.delayMs);
    // The fault goes in before the reply is duplicated, so both copies carry it.
    if (d.badReply != BadReply::None) {
        reply = spoil(std::move(reply), d.badReply);
    }
    if (d.answerTwice) {
        // This copy must be made before the move below, which gives the bytes away. The false
        // marks replies that hostile mode did not add, even if the device's own fault spoiled
        // them.
        h.replies.push_back(Outgoing{delay, reply, false});
    }
    h.replies.push_back(Outgoing{delay, std::move(reply), false});
}

Handled Network::handle(std::span<const std::uint8_t> datagram, const std::string &ifName,
                        Clock::time_point now) {
    Handled h;
    h.log["interface"] = ifName;
    h.log["bytes"] = datagram.size();
    std::string error;
    const auto req = decodeRequest(datagram, &error);
    // Read from the raw bytes, so that a datagram that fails to decode is still logged with its
    // signature and type. Six bytes are enough: four of signature, two of type.
    if (datagram.size() >= 6) {
        h.log["signature"] =
            signatureText((std::uint32_t{datagram[0]} << 24) | (std::uint32_t{datagram[1]} << 16) |
                          (std::uint32_t{datagram[2]} << 8) | datagram[3]);
        h.log["type"] = (datagram[4] << 8) | datagram[5];
    }
    if (!req) {
        h.log["ok"] = false;
        h.log["error"] = error;
        h.log["answered"] = 0;
        return h;
    }
    h.log["ok"] = true;
    h.log["mac"] = macText(req->mac);
    if (!m_options.signatures.empty() &&
        std::find(m_options.signatures.begin(), m_options.signatures.end(), req->signature) ==
            m_options.signatures.end()) {
        h.log["ignored"] = "signature";
        h.log["answered"] = 0;
        return h;
    }

    const bool all = req->mac == kAllDevices;
    // Each reply type is its request type plus one: 1 is answered by 2, 11 by 12.
    const std::uint16_t replyType = static_cast<std::uint16_t>(req->type + 1);
    // Counts devices, not datagrams: a device that answers twice adds one, and hostile replies add
    // nothing.
    std::size_t answered = 0;

    if (all && req->type != kDeviceQuery) {
        // Only the device query may name every device; a command to all is not obeyed.
        h.log["ignored"] = "command to every device";
    } else if (all) {
        for (const auto &d : m_devices) {
            if (visibleOn(d, ifName, now)) {
                answer(h, d, infoReply(d, req->signature));
                ++answered;
            }
        }
    } else if (const Device *target = findTarget(req->mac, ifName, now)) {
        // findTarget is const and hands out a const pointer. Its distance from the start of
        // m_devices gives the index, through which the command can change the device.
        Device &d = m_devices[static_cast<std::size_t>(target - m_devices.data())];
        // A device can be found and still be hidden. The log names the first reason that holds, in
        // the order silent, rebooting, interface.
        if (!visibleOn(d, ifName, now)) {
            h.log["ignored"] =
                d.silent ? "silent" : (now < d.silentUntil ? "rebooting" : "interface");
        } else if (req->type == kDeviceQuery) {
            answer(h, d, infoReply(d, req->signature));
            ++answered;
        } else if (req->type == kValueQuery) {
            // The value query needs no password, and refuseAlways does not affect it.
            answer(h, d, resultReply(d, req->signature, replyType, false, true));
            ++answered;
        } else {
            const bool passwordOk = req->password == d.password;
            // Only the length and the result of the comparison are logged, which keeps the
            // password itself out of the log.
            h.log["passwordLength"] = req->password.size();
            h.log["passwordOk"] = passwordOk;
            // A refused command changes no state but still gets a reply.
            bool refused = !passwordOk || d.refuseAlways;
            if (!refused) {
                switch (req->type) {
                    case kSetStatic:
                        d.ip = req->ip;
                        d.mask = req->mask;
                        d.gateway = req->gateway;
                        // The optional now holds 0 instead of being empty, so the next information
                        // reply carries the DHCP field even if the device had none before.
                        d.dhcp = 0;
                        h.log["ip"] = addressText(req->ip);
                        h.log["mask"] = addressText(req->mask);
                        h.log["gateway"] = addressText(req->gateway);
                        break;
                    case kSetDhcp:
                        // The address, mask and gateway keep their values; only the flag changes.
                        d.dhcp = req->dhcpFlag;
                        h.log["dhcp"] = req->dhcpFlag;
                        break;
                    case kSetExt: {
                        nlohmann::json tags = nlohmann::json::array();
                        for (const auto &f : req->settings) {
                            // Logged before the switch, so tags that the device ignores appear
                            // too.
                            tags.push_back(f.tag);
                            switch (f.tag) {
                                case kTagExt1:
                                    // Keeps at most 32 bytes. The min also keeps the end iterator
                                    // inside the value: 40 bytes are cut to 32, while 5 stay 5.
                                    d.ext1 = Bytes(f.value.begin(),
                                                   f.value.begin() + static_cast<std::ptrdiff_t>(
                                                                         std::min<std::size_t>(
                                                                             32, f.value.size())));
                                    break;
                                case kTagExt2:
                                    // Keeps the low 16 bits, whatever width the client sent: 00 01
                                    // 00 02 is stored as 2.
                                    d.ext2 = intValue(f.value) & 0xFFFF;
                                    break;
                                case kTagExt3:
                                    d.ext3 = intValue(f.value) & 0xFFFF;
                                    break;
                                case kTagExt4:
                                    d.ext4 = intValue(f.value) & 0xFFFF;
                                    break;
                                case kTagExt5:
                                    d.ext5 = Bytes(f.value.begin(),
                                                   f.value.begin() + static_cast<std::ptrdiff_t>(
                                                                         std::min<std::size_t>(
                                                                             13, f.value.size())));
                                    break;
                                case kTagExt6:
                                    d.ext6 = intValue(f.value) & 0xFFFF;
                                    break;
                                default:
                                    break;
                            }
                        }
                        h.log["settings"] = tags;
                        break;
                    }
                    case kReboot:
                        // The downtime counts from when the delayed reply leaves: with delayMs 500
                        // and rebootDowntimeMs 3000 the device is quiet for 3500 ms from now. The
                        // result of this reboot still goes out, because visibility was checked
                        // before.
                        d.silentUntil =
                            now + std::chrono::milliseconds(d.delayMs + d.rebootDowntimeMs);
                        h.log["downtimeMs"] = d.rebootDowntimeMs;
                        break;
                    default:
                        break;
                }
            }
            h.log["refused"] = refused;
            answer(h, d, resultReply(d, req->signature, replyType, refused, false));
            ++answered;
        }
    }
    h.log["answered"] = answered;

    // A request to all devices draws hostile replies even when no device answered, including a
    // command that was ignored. A request to one MAC draws them only if it was answered.
    if (m_options.hostile && (answered > 0 || all)) {
        auto before = hostileReplies(req->signature, replyType, req->mac, true);
        auto after = hostileReplies(req->signature, replyType, req->mac, false);
        std::vector<Outgoing> mixed;
        for (auto &b : before) {
            mixed.push_back(Outgoing{std::chrono::milliseconds(0), std::move(b), true});
        }
        for (auto &r : h.replies) {
            mixed.push_back(std::move(r));
        }
        for (auto &a : after) {
            // Behind the last good reply of the slowest device.
            std::chrono::milliseconds last{0};
            // With delays of 0, 200 and 50 ms last becomes 200. The replies appended here carry
            // that same delay, so it stays put from one round to the next.
            for (const auto &m : mixed) {
                last = std::max(last, m.delay);
            }
            mixed.push_back(Outgoing{last, std::move(a), true});
        }
        h.replies = std::move(mixed);
    }
    return h;
}

// Gives one half of the set: before selects the replies placed ahead of the good ones, otherwise
// those placed behind. The foreign signature is the request's own with one bit flipped in each
// byte, which turns "CRVN" into "crvn".
std::vector<Bytes> Network::hostileReplies(std::uint32_t signature, std::uint16_t replyType,
                                           const Mac &target, bool before) {
    std::vector<Bytes> out;
    // Two further on is again a reply type, 2 giving 4 and 10 giving 12; 12 has none after it and
    // wraps to 2.
    const std::uint16_t wrongType = static_cast<std::uint16_t>(replyType == 12 ? 2 : replyType + 2);
    if (before) {
        // Shorter than a header.
        Bytes shortOne = ReplyWriter(signature, replyType).finish();
        shortOne.resize(5);
        out.push_back(shortOne);
        // Another protocol's signature.
        out.push_back(ReplyWriter(signature ^ 0x20202020u, replyType)
                          .mac(kTagMac, hostileMac(1))
                          .integer(kTagReplyStatus, 0, 1)
                          .finish());
        // A reply of another message type.
        out.push_back(ReplyWriter(signature, wrongType)
                          .mac(kTagMac, hostileMac(2))
                          .integer(kTagReplyStatus, 0, 1)
                          .finish());
        // A MAC field of five bytes: the whole reply is invalid despite the good MAC after it.
        const std::uint8_t five[5] = {0x02, 0xBA, 0xD0, 0x00, 0x00};
        out.push_back(ReplyWriter(signature, replyType)
                          .raw(kTagMac, five)
                          .mac(kTagMac, hostileMac(3))
                          .finish());
        // Longer than 1456 bytes; its first 1456 bytes alone would be a valid reply.
        const Bytes zeros(1600 - kHeaderSize - 8, 0);
        // The MAC field takes 8 bytes, so header, field and 1584 zeros make 1600. Trailing bytes
        // are not counted by themselves; the length set here, 1592, makes the zeros part of the
        // body.
        out.push_back(ReplyWriter(signature, replyType)
                          .mac(kTagMac, hostileMac(6))
                          .trailing(zeros)
                          .bodyLength(static_cast<std::uint16_t>(1600 - kHeaderSize))
                          .finish());
        // After a request to all devices, a reply from any MAC is legitimate, so this one would
        // not be wrong there.
        if (target != kAllDevices) {
            // A well-formed reply of another device.
            out.push_back(ReplyWriter(signature, replyType)
                              .mac(kTagMac, hostileMac(7))
                              .integer(kTagReplyStatus, 0, 1)
                              .finish());
        }
    } else {
        // An address field of three bytes.
        const std::uint8_t three[3] = {10, 0, 0};
        out.push_back(ReplyWriter(signature, replyType)
                          .mac(kTagMac, hostileMac(4))
                          .raw(kTagIp, three)
                          .finish());
        // An integer field of three bytes.
        out.push_back(ReplyWriter(signature, replyType)
                          .mac(kTagMac, hostileMac(5))
                          .raw(kTagDhcp, three)
                          .finish());
        // No MAC field at all.
        const Address someIp{10, 0, 0, 9};
        out.push_back(ReplyWriter(signature, replyType)
                          .address(kTagIp, someIp)
                          .integer(kTagReplyStatus, 0, 1)
                          .finish());
        // Exactly 1456 bytes whose last field claims to reach past them; no MAC either.
        ReplyWriter w(signature, replyType);
        const Bytes filler(255, 'x');
        std::size_t size = kHeaderSize;
        // Each field takes 257 bytes. Five fit, bringing size to 8 + 5 * 257 = 1293, and a sixth
        // would reach 1550.
        while (size + 2 + 255 <= 1456) {
            w.raw(kTagName, filler);
            size += 2 + 255;
        }
        // This leaves 163 bytes: two for tag and length and 161 of a value that claims 255. If the
        // sizes change, rest must stay at least 2 for the writes to tail.
        const std::size_t rest = 1456 - size;  // room for a header and part of a value
        Bytes tail(rest, 'y');
        tail[0] = kTagAuxText;
        tail[1] = 255;
        w.trailing(tail);
        // Sets the body length to 1448 so that it covers the tail. The datagram and its header
        // then agree, and only the last field overruns.
        w.bodyLength(static_cast<std::uint16_t>(1456 - kHeaderSize));
        out.push_back(w.finish());
    }
    return out;
}

// ---- construction ---------------------------------------------------------------------------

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
