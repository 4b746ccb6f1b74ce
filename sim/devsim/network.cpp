#include "devsim/network.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace devsim {
namespace {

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

Mac hostileMac(std::uint8_t kind) {
    return Mac{0x02, 0xBA, 0xD0, 0x00, 0x00, kind};
}

std::uint32_t intValue(const Bytes &v) {
    std::uint32_t x = 0;
    for (std::size_t i = 0; i < v.size() && i < 4; ++i) {
        x = (x << 8) | v[i];
    }
    return x;
}

// The reply with the device's fault put in (see BadReply).
Bytes spoil(Bytes reply, BadReply fault) {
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
        case BadReply::WrongType: {
            const std::uint32_t type = (std::uint32_t{reply[4]} << 8) | reply[5];
            put16(4, type == kDeviceInfo ? kRebootResult : kDeviceInfo);
            break;
        }
        case BadReply::BadField: {
            const std::uint8_t field[] = {kTagIp, 3, 10, 0, 0};
            reply.insert(reply.end(), std::begin(field), std::end(field));
            const std::uint32_t body = (std::uint32_t{reply[6]} << 8) | reply[7];
            put16(6, body + sizeof field);
            break;
        }
        case BadReply::Oversize:
            if (reply.size() < 1600) {
                reply.resize(1600, 0);
            }
            break;
    }
    return reply;
}

}  // namespace

// ---- Network --------------------------------------------------------------------------------

Network::Network(std::vector<Device> devices, NetworkOptions options)
    : m_devices(std::move(devices)), m_options(std::move(options)) {
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        if (!m_byMac.emplace(macKey(m_devices[i].mac), i).second) {
            throw std::runtime_error("two devices have the MAC address " +
                                     macText(m_devices[i].mac));
        }
    }
}

bool Network::visibleOn(const Device &d, const std::string &ifName, Clock::time_point now) const {
    if (d.silent || now < d.silentUntil) {
        return false;
    }
    return d.interfaces.empty() ||
           std::find(d.interfaces.begin(), d.interfaces.end(), ifName) != d.interfaces.end();
}

const Device *Network::findTarget(const Mac &mac, const std::string &ifName,
                                  Clock::time_point now) const {
    if (auto it = m_byMac.find(macKey(mac)); it != m_byMac.end()) {
        return &m_devices[it->second];
    }
    // No device has that MAC: a device that answers for any MAC steps in.
    for (const auto &d : m_devices) {
        if (d.answerAnyMac && visibleOn(d, ifName, now)) {
            return &d;
        }
    }
    return nullptr;
}

Bytes Network::infoReply(const Device &d, std::uint32_t signature) const {
    const auto w = [&d](int natural) { return d.intWidth != 0 ? d.intWidth : natural; };
    ReplyWriter r(d.signature.value_or(signature), kDeviceInfo);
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
    for (const auto &f : d.extra) {
        r.raw(f.tag, f.value);
    }
    return r.finish();
}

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
    if (d.badReply != BadReply::None) {
        reply = spoil(std::move(reply), d.badReply);
    }
    if (d.answerTwice) {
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
    const std::uint16_t replyType = static_cast<std::uint16_t>(req->type + 1);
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
        Device &d = m_devices[static_cast<std::size_t>(target - m_devices.data())];
        if (!visibleOn(d, ifName, now)) {
            h.log["ignored"] =
                d.silent ? "silent" : (now < d.silentUntil ? "rebooting" : "interface");
        } else if (req->type == kDeviceQuery) {
            answer(h, d, infoReply(d, req->signature));
            ++answered;
        } else if (req->type == kValueQuery) {
            answer(h, d, resultReply(d, req->signature, replyType, false, true));
            ++answered;
        } else {
            const bool passwordOk = req->password == d.password;
            h.log["passwordLength"] = req->password.size();
            h.log["passwordOk"] = passwordOk;
            bool refused = !passwordOk || d.refuseAlways;
            if (!refused) {
                switch (req->type) {
                    case kSetStatic:
                        d.ip = req->ip;
                        d.mask = req->mask;
                        d.gateway = req->gateway;
                        d.dhcp = 0;
                        h.log["ip"] = addressText(req->ip);
                        h.log["mask"] = addressText(req->mask);
                        h.log["gateway"] = addressText(req->gateway);
                        break;
                    case kSetDhcp:
                        d.dhcp = req->dhcpFlag;
                        h.log["dhcp"] = req->dhcpFlag;
                        break;
                    case kSetExt: {
                        nlohmann::json tags = nlohmann::json::array();
                        for (const auto &f : req->settings) {
                            tags.push_back(f.tag);
                            switch (f.tag) {
                                case kTagExt1:
                                    d.ext1 = Bytes(f.value.begin(),
                                                   f.value.begin() + static_cast<std::ptrdiff_t>(
                                                                         std::min<std::size_t>(
                                                                             32, f.value.size())));
                                    break;
                                case kTagExt2:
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
            for (const auto &m : mixed) {
                last = std::max(last, m.delay);
            }
            mixed.push_back(Outgoing{last, std::move(a), true});
        }
        h.replies = std::move(mixed);
    }
    return h;
}

std::vector<Bytes> Network::hostileReplies(std::uint32_t signature, std::uint16_t replyType,
                                           const Mac &target, bool before) {
    std::vector<Bytes> out;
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
        out.push_back(ReplyWriter(signature, replyType)
                          .mac(kTagMac, hostileMac(6))
                          .trailing(zeros)
                          .bodyLength(static_cast<std::uint16_t>(1600 - kHeaderSize))
                          .finish());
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
        while (size + 2 + 255 <= 1456) {
            w.raw(kTagName, filler);
            size += 2 + 255;
        }
        const std::size_t rest = 1456 - size;  // room for a header and part of a value
        Bytes tail(rest, 'y');
        tail[0] = kTagAuxText;
        tail[1] = 255;
        w.trailing(tail);
        w.bodyLength(static_cast<std::uint16_t>(1456 - kHeaderSize));
        out.push_back(w.finish());
    }
    return out;
}

}  // namespace devsim
