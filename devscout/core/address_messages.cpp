#include "devscout/core/address_messages.h"

#include "devscout/core/string_table.h"

namespace devscout {

int addressMessageId(corvane::AddressProblem problem) {
    using P = corvane::AddressProblem;
    switch (problem) {
        case P::None:
            return 0;
        case P::InvalidAddress:
            return kIdsInvalidIp;
        case P::InvalidMask:
            return kIdsInvalidMask;
        case P::ClassD:
            return kIdsClassD;
        case P::ClassE:
            return kIdsClassE;
        case P::NetworkPartZero:
        case P::HostPartZero:
            return kIdsBadNetwork;
        case P::Broadcast:
            return kIdsBroadcast;
        case P::NoRoute:
            return kIdsNoRoute;
    }
    return 0;
}

}  // namespace devscout
