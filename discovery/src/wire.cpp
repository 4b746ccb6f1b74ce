// Request builders, reply decoder, reply matching and the model table.
#include "wire.h"

#include <algorithm>
#include <cstring>

namespace dd::wire {
namespace {

inline std::uint16_t getBe16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t getBe32(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// Appends to a datagram under construction.
class Writer {
public:
    Writer(std::uint32_t signature, std::uint16_t type, std::size_t bodyLength) {
        m_out.reserve(kHeaderSize + bodyLength);
        be32(signature);
        be16(type);
        be16(static_cast<std::uint16_t>(bodyLength));
    }
    void u8(std::uint8_t v) { m_out.push_back(v); }
    void be16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v >> 8));
        u8(static_cast<std::uint8_t>(v));
    }
    void be32(std::uint32_t v) {
        be16(static_cast<std::uint16_t>(v >> 16));
        be16(static_cast<std::uint16_t>(v));
    }
    void bytes(const void *data, std::size_t n) {
        const auto *p = static_cast<const std::uint8_t *>(data);
        m_out.insert(m_out.end(), p, p + n);
    }
    // An IPv4 address held in network order: its memory bytes go out unchanged.
    void address(std::uint32_t networkOrder) { bytes(&networkOrder, 4); }
    void mac(MacView m) { bytes(m.data(), m.size()); }
    void password(std::string_view pw) {
        u8(static_cast<std::uint8_t>(pw.size()));
        bytes(pw.data(), pw.size());
    }
    Datagram take() { return std::move(m_out); }

private:
    Datagram m_out;
};

std::optional<Datagram> buildMacOnly(std::uint32_t signature, std::uint16_t type, MacView target) {
    Writer w(signature, type, 6);
    w.mac(target);
    return w.take();
}

// Integer form: 1, 2 or 4 bytes, big-endian.
inline bool readInteger(const std::uint8_t *v, std::size_t len, std::uint32_t &out) {
    switch (len) {
        case 1:
            out = v[0];
            return true;
        case 2:
            out = getBe16(v);
            return true;
        case 4:
            out = getBe32(v);
            return true;
        default:
            return false;
    }
}

// Text form: the first min(L, 255) bytes and a NUL. A field that an earlier one of the same
// tag filled is cleared first so no bytes of the longer old text linger behind the NUL.
inline void copyText(char (&dst)[DD_TEXT_SIZE], const std::uint8_t *v, std::size_t len,
                     bool wasSet) {
    if (wasSet) {
        std::memset(dst, 0, sizeof dst);
    }
    const std::size_t n = std::min<std::size_t>(len, DD_TEXT_SIZE - 1);
    std::memcpy(dst, v, n);
    dst[n] = '\0';
}

// Octets form: the first min(L, capacity) bytes; their count goes into the length field.
// As with texts, an earlier value of the same tag is cleared first.
template <std::size_t N>
inline void copyOctets(std::uint8_t &length, std::uint8_t (&dst)[N], const std::uint8_t *v,
                       std::size_t len, bool wasSet) {
    const std::size_t n = std::min(len, N);
    if (wasSet) {
        std::memset(dst, 0, N);
    }
    std::memcpy(dst, v, n);
    length = static_cast<std::uint8_t>(n);
}

// Decodes one field into the response; false when the value breaks its tag's form.
[[gnu::always_inline]] inline bool decodeField(std::uint8_t tag, const std::uint8_t *v,
                                               std::size_t len, DdResponse &r) {
    DdDeviceRecord &rec = r.record;
    DdExtSettings &ext = rec.extSettings;
    std::uint32_t n = 0;

    auto address = [&](std::uint32_t &field, std::uint32_t bit) {
        if (len != 4) {
            return false;
        }
        std::memcpy(&field, v, 4);
        rec.presentMask |= bit;
        return true;
    };
    auto text = [&](char(&field)[DD_TEXT_SIZE], std::uint32_t &mask, std::uint32_t bit) {
        copyText(field, v, len, (mask & bit) != 0);
        mask |= bit;
        return true;
    };
    auto ext16 = [&](std::uint16_t &field, std::uint32_t bit) {
        if (!readInteger(v, len, n)) {
            return false;
        }
        field = static_cast<std::uint16_t>(n);
        ext.mask |= bit;
        rec.presentMask |= DD_HAS_EXT_SETTINGS;
        return true;
    };
    // Integer fields keep the low-order bits that fit their width.
    auto int8 = [&](std::uint8_t &field, std::uint32_t &mask, std::uint32_t bit) {
        if (!readInteger(v, len, n)) {
            return false;
        }
        field = static_cast<std::uint8_t>(n);
        mask |= bit;
        return true;
    };
    auto int16 = [&](std::uint16_t &field, std::uint32_t bit) {
        if (!readInteger(v, len, n)) {
            return false;
        }
        field = static_cast<std::uint16_t>(n);
        rec.presentMask |= bit;
        return true;
    };

    switch (tag) {
        case 1:
            if (len != 6) {
                return false;
            }
            std::memcpy(rec.macAddress, v, 6);
            rec.presentMask |= DD_HAS_MAC;
            return true;
        case 2:
            return address(rec.ipAddress, DD_HAS_IP);
        case 3:
            return address(rec.subnetMask, DD_HAS_MASK);
        case 4:
            return text(rec.name, rec.presentMask, DD_HAS_NAME);
        case 5:
            return text(rec.auxText, rec.presentMask, DD_HAS_AUX_TEXT);
        case 6:
            return int8(rec.modelId, rec.presentMask, DD_HAS_MODEL_ID);
        case 7:
            return int8(rec.auxByte, rec.presentMask, DD_HAS_AUX_BYTE);
        case 8:
            return text(rec.firmwareVersion, rec.presentMask, DD_HAS_FIRMWARE);
        case 9:
            return text(r.replyText, r.replyMask, kReplyHasText);
        case 10:
            return int8(r.replyStatus, r.replyMask, kReplyHasStatus);
        case 11:
            return address(rec.gateway, DD_HAS_GATEWAY);
        case 12:
            return int16(rec.statusFlags, DD_HAS_STATUS_FLAGS);
        case 13:
            return text(rec.modelName, rec.presentMask, DD_HAS_MODEL_NAME);
        case 14:
            return int16(rec.auxWord, DD_HAS_AUX_WORD);
        case 15:
            return address(rec.auxAddress, DD_HAS_AUX_ADDRESS);
        case 16:
            return int8(rec.dhcpEnabled, rec.presentMask, DD_HAS_DHCP);
        case 17:
            return int8(r.replyCode, r.replyMask, kReplyHasCode);
        case 18:
            return int8(rec.serialPortCount, rec.presentMask, DD_HAS_PORT_COUNT);
        case 224:
            copyOctets(ext.ext1Length, ext.ext1Data, v, len, (ext.mask & DD_EXT1) != 0);
            ext.mask |= DD_EXT1;
            rec.presentMask |= DD_HAS_EXT_SETTINGS;
            return true;
        case 225:
            return ext16(ext.ext2Value, DD_EXT2);
        case 227:
            return ext16(ext.ext3Value, DD_EXT3);
        case 228:
            return ext16(ext.ext4Value, DD_EXT4);
        case 229:
            copyOctets(ext.ext5Length, ext.ext5Data, v, len, (ext.mask & DD_EXT5) != 0);
            ext.mask |= DD_EXT5;
            rec.presentMask |= DD_HAS_EXT_SETTINGS;
            return true;
        case 230:
            return ext16(ext.ext6Value, DD_EXT6);
        case 231:
            // L / 2 big-endian 16-bit values; an odd last byte is ignored, repeats dropped.
            for (std::size_t i = 0; i + 1 < len; i += 2) {
                r.valueList.append(getBe16(v + i));
            }
            r.replyMask |= kReplyHasList;
            return true;
        default:
            return true;  // unknown tags are skipped by their length
    }
}

// The model-table derivations of a "VAMU" client.
void deriveModelFields(DdDeviceRecord &rec) {
    if ((rec.presentMask & DD_HAS_MODEL_ID) && !(rec.presentMask & DD_HAS_MODEL_NAME)) {
        if (const ModelEntry *row = findModelByNumber(rec.modelId)) {
            copyText(rec.modelName, reinterpret_cast<const std::uint8_t *>(row->modelName),
                     std::strlen(row->modelName), false);
            rec.presentMask |= DD_HAS_MODEL_NAME;
        }
    }
    if ((rec.presentMask & DD_HAS_MODEL_NAME) && !(rec.presentMask & DD_HAS_PORT_COUNT)) {
        const std::string_view name(rec.modelName, ::strnlen(rec.modelName, DD_TEXT_SIZE));
        if (const ModelEntry *row = findModelByName(name)) {
            rec.serialPortCount = row->serialPortCount;
            rec.presentMask |= DD_HAS_PORT_COUNT;
        }
    }
}

constexpr ModelEntry kModelTable[] = {
    {1, "Hublink QX 8", 8},          {2, "Hublink QX 16", 16}, {3, "Hublink QX 32", 32},
    {4, "Hublink QX 16 Rack", 16},   {5, "Hublink Duo", 16},   {6, "Hublink Duo Rack", 16},
    {7, "Vamu Solo Fernway", 1},     {8, "Hublink QX 2", 2},   {9, "Hublink QX 4", 4},
    {10, "Vamu Solo N1 Fernway", 1}, {11, "Vamu Solo T1", 1},  {12, "Hublink QX 2", 2},
    {13, "Hublink QX 4", 4},         {14, "Vamu Solo P1", 1},  {15, "Vamu Solo N1", 1},
    {16, "Vamu Solo E2", 1},         {0, "Hublink QX 2 W", 2}, {0, "Hublink QX 4 W", 4},
};

}  // namespace

bool isBroadcast(MacView mac) {
    return std::equal(mac.begin(), mac.end(), kBroadcastMac.begin());
}

std::optional<Datagram> buildDeviceQuery(std::uint32_t signature, MacView target) {
    return buildMacOnly(signature, kDeviceQuery, target);
}

std::optional<Datagram> buildValueListQuery(std::uint32_t signature, MacView target) {
    return buildMacOnly(signature, kValueListQuery, target);
}

std::optional<Datagram> buildSetStaticAddress(std::uint32_t signature, MacView target,
                                              std::uint32_t ipAddress, std::uint32_t subnetMask,
                                              std::uint32_t gateway, std::string_view password) {
    if (password.size() > kMaxPasswordLength) {
        return std::nullopt;
    }
    Writer w(signature, kSetStaticAddress, 19 + password.size());
    w.address(ipAddress);
    w.address(subnetMask);
    w.address(gateway);
    w.mac(target);
    w.password(password);
    return w.take();
}

std::optional<Datagram> buildReboot(std::uint32_t signature, MacView target,
                                    std::string_view password) {
    if (password.size() > kMaxPasswordLength) {
        return std::nullopt;
    }
    Writer w(signature, kReboot, 7 + password.size());
    w.mac(target);
    w.password(password);
    return w.take();
}

std::optional<Datagram> buildSetDhcp(std::uint32_t signature, MacView target, std::uint8_t dhcpFlag,
                                     std::string_view password) {
    if (password.size() > kMaxPasswordLength) {
        return std::nullopt;
    }
    Writer w(signature, kSetDhcp, 8 + password.size());
    w.u8(dhcpFlag);
    w.mac(target);
    w.password(password);
    return w.take();
}

std::optional<Datagram> buildSetExtendedSettings(std::uint32_t signature, MacView target,
                                                 const DdExtSettings &s,
                                                 std::string_view password) {
    if (password.size() > kMaxPasswordLength) {
        return std::nullopt;
    }
    const std::uint32_t mask = s.mask;
    if (((mask & DD_EXT1) && s.ext1Length > kExt1Capacity) ||
        ((mask & DD_EXT5) && s.ext5Length > kExt5Capacity)) {
        return std::nullopt;
    }
    std::size_t settingsLength = 0;
    if (mask & DD_EXT1)
        settingsLength += 2 + s.ext1Length;
    if (mask & DD_EXT2)
        settingsLength += 4;
    if (mask & DD_EXT3)
        settingsLength += 4;
    if (mask & DD_EXT4)
        settingsLength += 4;
    if (mask & DD_EXT5)
        settingsLength += 2 + s.ext5Length;
    if (mask & DD_EXT6)
        settingsLength += 4;

    Writer w(signature, kSetExtendedSettings, 7 + password.size() + settingsLength);
    w.mac(target);
    w.password(password);
    auto octets = [&](std::uint8_t tag, const std::uint8_t *data, std::uint8_t len) {
        w.u8(tag);
        w.u8(len);
        w.bytes(data, len);
    };
    auto value16 = [&](std::uint8_t tag, std::uint16_t v) {
        w.u8(tag);
        w.u8(2);
        w.be16(v);
    };
    if (mask & DD_EXT1)
        octets(224, s.ext1Data, s.ext1Length);
    if (mask & DD_EXT2)
        value16(225, s.ext2Value);
    if (mask & DD_EXT3)
        value16(227, s.ext3Value);
    if (mask & DD_EXT4)
        value16(228, s.ext4Value);
    if (mask & DD_EXT5)
        octets(229, s.ext5Data, s.ext5Length);
    if (mask & DD_EXT6)
        value16(230, s.ext6Value);
    return w.take();
}

bool decodeReply(std::uint32_t signature, std::span<const std::uint8_t> buffer,
                 std::uint16_t expectedType, DdResponse &response) {
    const std::uint8_t *buf = buffer.data();
    const std::size_t size = buffer.size();
    if (size < kHeaderSize || getBe32(buf) != signature || getBe16(buf + 4) != expectedType) {
        response.reset(signature);
        return false;
    }
    const std::size_t bodyEnd = kHeaderSize + getBe16(buf + 6);
    response.record.presentMask = 0;
    response.record.extSettings.mask = 0;
    response.replyMask = 0;

    // The walk trusts the body and field lengths up to the end of the buffer. A body that
    // claims more than the buffer holds ends with the buffer: the walk stops where not even a
    // tag and a length byte fit (a lone last byte carries no field). A field whose value would
    // run past the buffer is cut off, and makes the datagram invalid.
    bool ok = true;
    std::size_t pos = kHeaderSize;
    while (ok && pos < bodyEnd && size - pos >= 2) {
        const std::uint8_t tag = buf[pos];
        const std::size_t len = buf[pos + 1];
        if (size - pos - 2 < len) {
            ok = false;
            break;
        }
        ok = decodeField(tag, buf + pos + 2, len, response);
        pos += 2 + len;
    }
    if (!ok) {
        response.reset(signature);
        return false;
    }
    if (signature == DD_SIGNATURE_VAMU) {
        deriveModelFields(response.record);
    }
    return true;
}

bool decodeDatagram(std::uint32_t signature, std::span<const std::uint8_t> datagram,
                    std::uint16_t expectedType, DdResponse &response) {
    if (datagram.size() > kReceiveBufferSize) {
        response.reset(signature);
        return false;
    }
    std::array<std::uint8_t, kReceiveBufferSize> buffer{};
    std::copy(datagram.begin(), datagram.end(), buffer.begin());
    return decodeReply(signature, buffer, expectedType, response);
}

bool matchesTarget(const DdResponse &response, MacView target) {
    if (!(response.record.presentMask & DD_HAS_MAC)) {
        return false;
    }
    return isBroadcast(target) ||
           std::equal(target.begin(), target.end(), response.record.macAddress);
}

std::span<const ModelEntry> modelTable() {
    return kModelTable;
}

const ModelEntry *findModelByNumber(std::uint8_t modelNumber) {
    for (const ModelEntry &row : kModelTable) {
        if (row.modelNumber == modelNumber) {
            return &row;
        }
    }
    return nullptr;
}

const ModelEntry *findModelByName(std::string_view modelName) {
    for (const ModelEntry &row : kModelTable) {
        if (modelName == row.modelName) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace dd::wire
