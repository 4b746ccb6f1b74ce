// Request builders, reply decoder, reply matching and the model table.
#include "wire.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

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
inline void copyOctets(std::uint8_t &length, std::uint8_t *dst, std::size_t capacity,
                       const std::uint8_t *v, std::size_t len, bool wasSet) {
    const std::size_t n = std::min(len, capacity);
    if (wasSet) {
        std::memset(dst, 0, capacity);
    }
    std::memcpy(dst, v, n);
    length = static_cast<std::uint8_t>(n);
}

// The reply fields, one row per tag. A row names the field's form (how its value is read), where
// the value goes in the response, and which mask bit records that it came.
enum class Form : std::uint8_t {
    Skip,       // an unknown tag: skipped by its length
    Mac,        // exactly 6 bytes
    Address,    // exactly 4 bytes, kept in network order
    Text,       // the first min(L, 255) bytes and a NUL
    Integer8,   // integer form (1, 2 or 4 bytes, big-endian); the low 8 bits are kept
    Integer16,  // integer form; the low 16 bits are kept
    Octets,     // the first min(L, capacity) bytes; their count goes into the length byte
    ValueList,  // L / 2 big-endian 16-bit values; an odd last byte is ignored, repeats dropped
};

// The walk over a reply collects the three masks side by side in one word, kept in a register,
// and stores them at its end: record.presentMask in bits 0 to 15, replyMask from bit 16 and
// extSettings.mask from bit 24.
constexpr int kReplyShift = 16;
constexpr int kExtShift = 24;
constexpr std::uint32_t kPresentBits = 0xFFFFu;
static_assert(DD_HAS_EXT_SETTINGS <= kPresentBits && (kReplyHasList << kReplyShift) < (1u << 20) &&
              DD_EXT6 < (1u << (32 - kExtShift - 2)));

struct Field {
    Form form = Form::Skip;
    std::uint8_t capacity = 0;       // Octets: bytes the field holds
    std::uint16_t offset = 0;        // of the value in DdResponse
    std::uint16_t lengthOffset = 0;  // Octets: of its length byte in DdResponse
    std::uint32_t seenBit = 0;       // the field's mask bit, in the walk's word
    std::uint32_t alsoBit = 0;       // set with it (the extended block's bit in presentMask)
};

// Offsets are taken in DdResponse, whose leading record and reply block are plain data.
static_assert(std::is_standard_layout_v<DdResponse>);
constexpr std::size_t kRecord = offsetof(DdResponse, record);
constexpr std::size_t kExt = kRecord + offsetof(DdDeviceRecord, extSettings);

constexpr Field recordField(Form form, std::size_t offsetInRecord, std::uint32_t bit) {
    return Field{form, 0, static_cast<std::uint16_t>(kRecord + offsetInRecord), 0, bit, 0};
}
constexpr Field replyField(Form form, std::size_t offsetInResponse, std::uint32_t bit) {
    return Field{form, 0, static_cast<std::uint16_t>(offsetInResponse), 0, bit << kReplyShift, 0};
}
constexpr Field extValue(std::size_t offsetInExt, std::uint32_t bit) {
    return Field{
        Form::Integer16,    0, static_cast<std::uint16_t>(kExt + offsetInExt), 0, bit << kExtShift,
        DD_HAS_EXT_SETTINGS};
}
constexpr Field extOctets(std::size_t lengthInExt, std::size_t dataInExt, std::size_t capacity,
                          std::uint32_t bit) {
    return Field{Form::Octets,
                 static_cast<std::uint8_t>(capacity),
                 static_cast<std::uint16_t>(kExt + dataInExt),
                 static_cast<std::uint16_t>(kExt + lengthInExt),
                 bit << kExtShift,
                 DD_HAS_EXT_SETTINGS};
}

struct TagField {
    std::uint8_t tag;
    Field field;
};

using Rec = DdDeviceRecord;
using Ext = DdExtSettings;
constexpr TagField kTagFields[] = {
    {1, recordField(Form::Mac, offsetof(Rec, macAddress), DD_HAS_MAC)},
    {2, recordField(Form::Address, offsetof(Rec, ipAddress), DD_HAS_IP)},
    {3, recordField(Form::Address, offsetof(Rec, subnetMask), DD_HAS_MASK)},
    {4, recordField(Form::Text, offsetof(Rec, name), DD_HAS_NAME)},
    {5, recordField(Form::Text, offsetof(Rec, auxText), DD_HAS_AUX_TEXT)},
    {6, recordField(Form::Integer8, offsetof(Rec, modelId), DD_HAS_MODEL_ID)},
    {7, recordField(Form::Integer8, offsetof(Rec, auxByte), DD_HAS_AUX_BYTE)},
    {8, recordField(Form::Text, offsetof(Rec, firmwareVersion), DD_HAS_FIRMWARE)},
    {9, replyField(Form::Text, offsetof(DdResponse, replyText), kReplyHasText)},
    {10, replyField(Form::Integer8, offsetof(DdResponse, replyStatus), kReplyHasStatus)},
    {11, recordField(Form::Address, offsetof(Rec, gateway), DD_HAS_GATEWAY)},
    {12, recordField(Form::Integer16, offsetof(Rec, statusFlags), DD_HAS_STATUS_FLAGS)},
    {13, recordField(Form::Text, offsetof(Rec, modelName), DD_HAS_MODEL_NAME)},
    {14, recordField(Form::Integer16, offsetof(Rec, auxWord), DD_HAS_AUX_WORD)},
    {15, recordField(Form::Address, offsetof(Rec, auxAddress), DD_HAS_AUX_ADDRESS)},
    {16, recordField(Form::Integer8, offsetof(Rec, dhcpEnabled), DD_HAS_DHCP)},
    {17, replyField(Form::Integer8, offsetof(DdResponse, replyCode), kReplyHasCode)},
    {18, recordField(Form::Integer8, offsetof(Rec, serialPortCount), DD_HAS_PORT_COUNT)},
    {224, extOctets(offsetof(Ext, ext1Length), offsetof(Ext, ext1Data), kExt1Capacity, DD_EXT1)},
    {225, extValue(offsetof(Ext, ext2Value), DD_EXT2)},
    // There is no tag 226.
    {227, extValue(offsetof(Ext, ext3Value), DD_EXT3)},
    {228, extValue(offsetof(Ext, ext4Value), DD_EXT4)},
    {229, extOctets(offsetof(Ext, ext5Length), offsetof(Ext, ext5Data), kExt5Capacity, DD_EXT5)},
    {230, extValue(offsetof(Ext, ext6Value), DD_EXT6)},
    {231, replyField(Form::ValueList, offsetof(DdResponse, valueList), kReplyHasList)},
};

// Decodes one field of row F into the response. Takes the walk's word of masks and returns it
// with the field's bits set, or kRejected when the value breaks the form. Each row gets its own
// instance, with its offsets and bits as constants.
constexpr std::uint32_t kRejected = ~0u;  // never a word of masks: bits 20 to 23 are never set

template <Field F>
std::uint32_t decodeAs(const std::uint8_t *v, std::size_t len, DdResponse &r, std::uint32_t seen) {
    std::uint8_t *const base = reinterpret_cast<std::uint8_t *>(&r);
    std::uint8_t *const value = base + F.offset;
    const bool wasSet = (seen & F.seenBit) != 0;
    std::uint32_t n = 0;
    if constexpr (F.form == Form::Mac || F.form == Form::Address) {
        constexpr std::size_t size = F.form == Form::Mac ? 6 : 4;
        if (len != size) {
            return kRejected;
        }
        std::memcpy(value, v, size);
    } else if constexpr (F.form == Form::Text) {
        copyText(*reinterpret_cast<char(*)[DD_TEXT_SIZE]>(value), v, len, wasSet);
    } else if constexpr (F.form == Form::Integer8 || F.form == Form::Integer16) {
        if (!readInteger(v, len, n)) {
            return kRejected;
        }
        if constexpr (F.form == Form::Integer8) {
            *value = static_cast<std::uint8_t>(n);
        } else {
            const auto value16 = static_cast<std::uint16_t>(n);
            std::memcpy(value, &value16, sizeof value16);
        }
    } else if constexpr (F.form == Form::Octets) {
        copyOctets(base[F.lengthOffset], value, F.capacity, v, len, wasSet);
    } else if constexpr (F.form == Form::ValueList) {
        for (std::size_t i = 0; i + 1 < len; i += 2) {
            r.valueList.append(getBe16(v + i));
        }
    } else {
        return seen;  // skipped by its length
    }
    return seen | F.seenBit | F.alsoBit;
}

using Decoder = std::uint32_t (*)(const std::uint8_t *, std::size_t, DdResponse &, std::uint32_t);

// The decoder of every tag: its row's, or the one that skips the field.
template <std::size_t... I>
constexpr std::array<Decoder, 256> makeDecoders(std::index_sequence<I...>) {
    std::array<Decoder, 256> table{};
    table.fill(&decodeAs<Field{}>);
    ((table[kTagFields[I].tag] = &decodeAs<kTagFields[I].field>), ...);
    return table;
}
constexpr std::array<Decoder, 256> kDecoders =
    makeDecoders(std::make_index_sequence<std::size(kTagFields)>{});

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

bool isReplyHeader(std::uint32_t signature, std::span<const std::uint8_t> buffer,
                   std::uint16_t expectedType) {
    return buffer.size() >= kHeaderSize && getBe32(buffer.data()) == signature &&
           getBe16(buffer.data() + 4) == expectedType;
}

bool decodeReply(std::uint32_t signature, std::span<const std::uint8_t> buffer,
                 std::uint16_t expectedType, DdResponse &response) {
    const std::uint8_t *buf = buffer.data();
    const std::size_t size = buffer.size();
    if (!isReplyHeader(signature, buffer, expectedType)) {
        response.reset(signature);
        return false;
    }
    const std::size_t bodyEnd = kHeaderSize + getBe16(buf + 6);
    std::uint32_t seen = 0;  // the three masks, see kReplyShift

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
        seen = kDecoders[tag](buf + pos + 2, len, response, seen);
        ok = seen != kRejected;
        pos += 2 + len;
    }
    if (!ok) {
        response.reset(signature);
        return false;
    }
    response.record.presentMask = seen & kPresentBits;
    response.replyMask = (seen >> kReplyShift) & 0xFFu;
    response.record.extSettings.mask = seen >> kExtShift;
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
