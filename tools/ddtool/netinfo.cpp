/*
 * Lists the computer's interfaces with their IPv4 addresses, decides which of them a search uses,
 * and asks the kernel which source address leads to the discovery group. localInterfaces first
 * gathers flags and addresses, then sets skipReason in a second pass, because the verdict needs an
 * interface's complete address list. searchAddresses flattens the interfaces whose skipReason is
 * empty into one list without duplicates. routeToGroup is independent of both and opens and closes
 * its own socket on each call.
 */
#include "netinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ddtool {

std::vector<InterfaceInfo> localInterfaces() {
    std::vector<InterfaceInfo> out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return out;
    }
    // getifaddrs gives one entry per address, so a name can come up several times; this finds its
    // element or appends one. The returned reference holds only until the next push_back.
    auto entry = [&out](const std::string &name) -> InterfaceInfo & {
        for (auto &i : out) {
            if (i.name == name) {
                return i;
            }
        }
        out.push_back(InterfaceInfo{});
        out.back().name = name;
        return out.back();
    };
    std::vector<std::uint32_t> taken;
    for (ifaddrs *ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_name == nullptr) {
            continue;
        }
        InterfaceInfo &i = entry(ifa->ifa_name);
        i.up = (ifa->ifa_flags & IFF_UP) != 0;
        i.loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
        i.running = (ifa->ifa_flags & IFF_RUNNING) != 0;
        i.multicast = (ifa->ifa_flags & IFF_MULTICAST) != 0;
        // The flags are stored before this test, so an interface without IPv4 still gets listed,
        // with its reason.
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        sockaddr_in sin{};
        std::memcpy(&sin, ifa->ifa_addr, sizeof sin);
        int prefix = 0;
        if (ifa->ifa_netmask != nullptr) {
            sockaddr_in mask{};
            std::memcpy(&mask, ifa->ifa_netmask, sizeof mask);
            prefix = __builtin_popcount(mask.sin_addr.s_addr);
        }
        i.addresses.push_back(sin.sin_addr.s_addr);
        i.prefixLengths.push_back(prefix);
    }
    freeifaddrs(list);
    for (auto &i : out) {
        if (!i.up) {
            i.skipReason = "down";
        } else if (i.loopback) {
            i.skipReason = "loopback";
        } else if (i.addresses.empty()) {
            i.skipReason = "no IPv4 address";
        } else {
            // An address on two interfaces is searched from once, on the first.
            bool fresh = false;
            // One new address is enough to keep the interface.
            for (std::uint32_t a : i.addresses) {
                if (std::find(taken.begin(), taken.end(), a) == taken.end()) {
                    taken.push_back(a);
                    fresh = true;
                }
            }
            if (!fresh) {
                i.skipReason = "its addresses are used on another interface";
            }
        }
    }
    return out;
}

std::vector<std::uint32_t> searchAddresses() {
    std::vector<std::uint32_t> out;
    for (const auto &i : localInterfaces()) {
        if (!i.skipReason.empty()) {
            continue;
        }
        for (std::uint32_t a : i.addresses) {
            // An interface kept for one new address may also carry one already taken, so
            // duplicates are dropped here again.
            if (std::find(out.begin(), out.end(), a) == out.end()) {
                out.push_back(a);
            }
        }
    }
    return out;
}

GroupRoute routeToGroup(std::uint32_t fromAddress) {
    GroupRoute r;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        r.error = std::strerror(errno);
        return r;
    }
    if (fromAddress != 0) {
        in_addr iface{};
        iface.s_addr = fromAddress;
        if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) != 0) {
            // Read errno before close(), which may overwrite it.
            r.error = std::strerror(errno);
            close(fd);
            return r;
        }
    }
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(2362);
    inet_pton(AF_INET, "224.0.5.128", &group.sin_addr);
    // connect() on a UDP socket only looks up the route and the source address.
    if (connect(fd, reinterpret_cast<const sockaddr *>(&group), sizeof group) != 0) {
        r.error = std::strerror(errno);
        close(fd);
        return r;
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) == 0) {
        r.sourceAddress = local.sin_addr.s_addr;
    }
    close(fd);
    return r;
}

}  // namespace ddtool
