// libFuzzer target for what netprep reads from peers: the vendor area of a BOOTP request (the
// walk for option 43, sub-option 4) and the TFTP peer texts (bounded reader, cleaning for the
// progress box). Checks that nothing reads outside its input and that every text shown is
// bounded and printable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netprep/protocol/bootp.h"
#include "netprep/protocol/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The vendor area as the responder sees it: the first 64 bytes, zero-filled.
    std::uint8_t vend[64] = {};
    if (size > 0) {
        std::memcpy(vend, data, size < 64 ? size : 64);
    }
    (void)netprep::BootpReportedAddress(vend);

    // A TFTP packet: opcode, then a name or code and a message, as the server reads them.
    netprep::wire::Reader r(std::span<const std::uint8_t>(data, size));
    std::uint16_t opcode = 0, code = 0;
    if (r.u16(opcode) && (opcode != 5 || r.u16(code))) {
        for (std::size_t max : {std::size_t{138}, std::size_t{128}}) {
            const std::string shown = netprep::wire::sanitise(r.text(max), max);
            if (shown.size() > max)
                std::abort();
            for (char c : shown) {
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
                    std::abort();
                }
            }
        }
    }
    if (r.offset() > size)
        std::abort();
    return 0;
}
