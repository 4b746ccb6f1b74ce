/*
 * Picks this computer's address from a list that comes from the test hook if one is set, otherwise
 * from the interfaces.
 */
#include "netprep/wizard/host_address.h"

#include <arpa/inet.h>

#include "pcore/netif.h"

namespace netprep {
namespace {

// The socket layer is held for exactly the span of one look-up.
class SocketUse {
public:
    SocketUse() { pcore::socketStartup(); }
    ~SocketUse() { pcore::socketCleanup(); }
    // A copy would run the cleanup a second time for one startup.
    SocketUse(const SocketUse &) = delete;
    SocketUse &operator=(const SocketUse &) = delete;
};

AddressSource &source() {
    static AddressSource s;
    return s;
}

std::vector<std::uint32_t> addresses() {
    // An empty function tests false; calling it would throw.
    return source() ? source()() : pcore::localIPv4Addresses();
}

}  // namespace

AddressSource setAddressSourceForTesting(AddressSource newSource) {
    AddressSource previous = std::move(source());
    source() = std::move(newSource);
    return previous;
}

std::uint32_t GetHostAddress(int index) {
    SocketUse sockets;
    const auto list = addresses();
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        return 0;
    }
    return ntohl(list[static_cast<std::size_t>(index)]);
}

bool HasSeveralAddresses() {
    SocketUse sockets;
    return addresses().size() > 1;
}

}  // namespace netprep
