#include "ddtool/address_problem.h"

namespace ddtool {

const char *addressProblemText(corvane::AddressProblem problem) {
    using P = corvane::AddressProblem;
    switch (problem) {
        case P::None:
            return "";
        case P::InvalidAddress:
            return "Invalid IP address";
        case P::InvalidMask:
            return "Invalid subnet mask";
        case P::ClassD:
            return "Invalid IP address (class D network)";
        case P::ClassE:
            return "Invalid IP address (class E network)";
        case P::NetworkPartZero:
        case P::HostPartZero:
            return "Invalid network configuration (network or host portion is invalid)";
        case P::Broadcast:
            return "Invalid IP address (broadcast address)";
        case P::NoRoute:
            return "Invalid network configuration (no route from host to gateway)";
    }
    return "";
}

}  // namespace ddtool
