// The vendor-area walk of a BOOTP request, apart from the responder so that it can be fuzzed
// without the UI layer.
#include <algorithm>
#include <span>

#include "netprep/protocol/bootp.h"
#include "netprep/protocol/wire.h"

namespace netprep {

namespace {
constexpr std::size_t kVendSize = 64;
}  // namespace

std::uint32_t BootpReportedAddress(const std::uint8_t (&vend)[64]) {
    std::uint32_t found = 0;
    std::size_t offset = 4;  // behind the magic cookie
    while (offset < kVendSize) {
        const std::uint8_t tag = vend[offset];
        if (tag == 255 || offset + 1 >= kVendSize) {
            break;
        }
        const std::size_t length = vend[offset + 1];
        if (tag == 43) {
            // Sub-options within the option's stated length, cut at the end of the area.
            const std::size_t end = std::min(offset + 2 + length, kVendSize);
            std::size_t sub = offset + 2;
            while (sub + 1 < end) {
                const std::size_t subLength = vend[sub + 1];
                if (vend[sub] == 4 && sub + 2 + 4 <= kVendSize) {
                    found = wire::getU32(std::span<const std::uint8_t>(vend, kVendSize), sub + 2);
                }
                sub += 2 + subLength;
            }
        }
        offset += 2 + length;
    }
    return found;
}

}  // namespace netprep
