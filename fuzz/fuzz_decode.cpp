// libFuzzer target: the reply decoder over arbitrary datagrams.
//
// The signature is CRVN, or VAMU when the input starts with it (so both decode paths run);
// the expected type is the input's own type field, so the fuzzer gets past the header checks.
// Each input is decoded twice: as the receiver does (copied into the zero-filled 1456-byte
// buffer) and straight from the input's exact bytes, where any read past the end is caught
// by the address sanitizer. Both must keep the response's invariants.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "response.h"
#include "wire.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool terminated(const char (&text)[DD_TEXT_SIZE]) {
    return std::memchr(text, 0, sizeof text) != nullptr;
}

void checkInvariants(const DdResponse &r, std::uint32_t signature, bool accepted) {
    const DdDeviceRecord &rec = r.record;
    require(rec.size == DD_RECORD_SIZE && rec.textSize == DD_TEXT_SIZE);
    require(rec.signature == signature && rec.extSettings.size == DD_EXT_SETTINGS_SIZE);
    require(terminated(rec.name) && terminated(rec.auxText) && terminated(rec.firmwareVersion) &&
            terminated(rec.modelName) && terminated(r.replyText));
    require(rec.extSettings.ext1Length <= 32 && rec.extSettings.ext5Length <= 13);
    require((rec.presentMask & ~0xFFFFu) == 0 && (rec.extSettings.mask & ~0x3Fu) == 0 &&
            (r.replyMask & ~0xFu) == 0);
    require(((rec.presentMask & DD_HAS_EXT_SETTINGS) != 0) == (rec.extSettings.mask != 0));
    if (!accepted) {
        require(rec.presentMask == 0 && r.replyMask == 0 && r.valueList.count() == 0);
    }
    // The value list holds distinct 16-bit values.
    for (std::size_t i = 0; i < r.valueList.count(); ++i) {
        require(r.valueList.at(i) <= 0xFFFF);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    std::uint32_t signature = DD_SIGNATURE_CRVN;
    std::uint16_t type = 2;
    if (size >= 6) {
        const std::uint32_t sig = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                                  (std::uint32_t{data[2]} << 8) | data[3];
        if (sig == DD_SIGNATURE_VAMU) {
            signature = sig;
        }
        type = static_cast<std::uint16_t>((data[4] << 8) | data[5]);
    }

    DdResponse received(signature);
    const bool accepted = dd::wire::decodeDatagram(signature, input, type, received);
    checkInvariants(received, signature, accepted);
    if (accepted) {
        (void)dd::wire::matchesTarget(received, dd::wire::kBroadcastMac);
    }

    DdResponse exact(signature);
    const bool exactAccepted = dd::wire::decodeReply(signature, input, type, exact);
    checkInvariants(exact, signature, exactAccepted);
    return 0;
}
