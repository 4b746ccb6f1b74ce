/*
 * Walks the kernel's interface list afresh on each call to collect IPv4 addresses, and separately
 * keeps a process-wide count of socket users that the address lookup does not consult.
 */
#include "pcore/netif.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>

namespace pcore {

std::vector<std::uint32_t> localIPv4Addresses() {
    std::vector<std::uint32_t> out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        // A failed query gives the caller the same empty list as a host with no usable address.
        return out;
    }
    for (ifaddrs *ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        if ((ifa->ifa_flags & IFF_UP) == 0 || (ifa->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        sockaddr_in sin{};
        // Copying the bytes into a real sockaddr_in avoids reading the generic address through a
        // pointer of another type.
        std::copy_n(reinterpret_cast<const unsigned char *>(ifa->ifa_addr), sizeof sin,
                    reinterpret_cast<unsigned char *>(&sin));
        const std::uint32_t addr = sin.sin_addr.s_addr;
        if (std::find(out.begin(), out.end(), addr) == out.end()) {
            out.push_back(addr);
        }
    }
    freeifaddrs(list);
    return out;
}

namespace {
std::atomic<int> g_socketUsers{0};
}

void socketStartup() {
    ++g_socketUsers;
}
void socketCleanup() {
    --g_socketUsers;
}
int socketUsers() {
    return g_socketUsers.load();
}

}  // namespace pcore
