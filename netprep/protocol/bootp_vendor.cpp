// The vendor-area codec of the BOOTP responder, apart from it so that the walk of a request can
// be fuzzed without the UI layer.
#include "bootp_vendor.h"

#include <algorithm>

#include "netprep/protocol/wire.h"

namespace netprep {
namespace vendor {

void putReplyOptions(Area area, std::optional<std::uint8_t> command, std::uint32_t subnetMask,
                     std::uint32_t router) {
    std::size_t at = kOptionsOffset;
    auto put = [&](std::uint8_t b) { area[at++] = b; };
    put(kTagVendorSpecific);
    put(3);  // the one sub-option below
    put(kSubCommand);
    put(1);
    if (command) {
        area[at] = *command;
    }
    ++at;
    put(kTagSubnetMask);
    put(4);
    wire::putU32(area, at, subnetMask);
    at += 4;
    put(kTagRouter);
    put(4);
    wire::putU32(area, at, router);
    at += 4;
    put(kTagEnd);
}

std::uint32_t reportedAddress(ConstArea area) {
    std::uint32_t found = 0;
    wire::Reader options(area);
    options.skip(kOptionsOffset);
    std::uint8_t tag = 0, length = 0;
    while (options.u8(tag) && tag != kTagEnd && options.u8(length)) {
        if (tag == kTagVendorSpecific) {
            // Sub-options within the option's stated length, cut at the end of the area.
            const std::size_t end = std::min(options.offset() + length, area.size());
            wire::Reader sub = options;
            std::uint8_t subTag = 0, subLength = 0;
            while (sub.offset() + 1 < end && sub.u8(subTag) && sub.u8(subLength)) {
                std::uint32_t address = 0;
                if (subTag == kSubAddress && wire::Reader(sub).u32(address)) {
                    found = address;
                }
                if (!sub.skip(subLength)) {
                    break;
                }
            }
        }
        if (!options.skip(length)) {
            break;
        }
    }
    return found;
}

}  // namespace vendor

std::uint32_t BootpReportedAddress(const std::uint8_t (&vend)[kVendorAreaSize]) {
    return vendor::reportedAddress(vendor::ConstArea(vend));
}

}  // namespace netprep
