// The Lab itself: its file directory, its prepared topologies, and whether labs can be built.
#include "lab/lab.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "internal.h"

namespace lab {

using detail::findTool;

std::string unavailableReason() {
    static const std::string reason = [] {
        if (geteuid() != 0) {
            // scripts/test and scripts/test-wayland run the tests as root of a user namespace
            // where the kernel allows one, and say here why not where it does not.
            const char *userns = std::getenv("CORVANE_LAB_USERNS");
            const std::string why = userns != nullptr && *userns != '\0'
                                        ? std::string(", and ") + userns
                                        : std::string(
                                              "; scripts/test runs them in a user namespace "
                                              "where the kernel allows one");
            return "lab: needs root to create network namespaces (running as uid " +
                   std::to_string(geteuid()) + ")" + why + "; skipped";
        }
        if (findTool("ip").empty()) {
            return std::string("lab: the ip program (iproute2) is missing; skipped");
        }
        try {
            Lab probe;
            probe.addNamespace("probe");
        } catch (const std::exception &e) {
            return std::string("lab: cannot create a network namespace: ") + e.what();
        }
        return std::string();
    }();
    return reason;
}

bool machineRoot() {
    if (geteuid() != 0) {
        return false;
    }
    // uid 0 mapped to 0 over the whole range: the machine's own user namespace.
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 1;
    unsigned long outside = 1;
    unsigned long count = 0;
    return map >> inside >> outside >> count && inside == 0 && outside == 0 &&
           count == 4294967295UL;
}

std::vector<std::string> unprivilegedCommand() {
    if (geteuid() != 0) {
        return {};
    }
    if (machineRoot()) {
        const std::string setpriv = findTool("setpriv");
        if (setpriv.empty()) {
            throw Error("lab: setpriv (util-linux) is missing; it runs programs as nobody");
        }
        return {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    // Only root is mapped in this user namespace, so no setuid to nobody: a user namespace inside
    // it makes the program nobody, and its exec leaves it no capability, here or in the lab's
    // network namespaces (they belong to the namespace outside).
    const std::string unshare = findTool("unshare");
    if (unshare.empty()) {
        throw Error("lab: unshare (util-linux) is missing; it runs programs as nobody");
    }
    return {unshare, "--user", "--map-user=65534", "--map-group=65534", "--"};
}

Lab::Lab() {
    static std::once_flag sweep;
    std::call_once(sweep, [] {
        if (geteuid() == 0) {
            removeStaleNamespaces();
        }
    });
    // mkdtemp replaces the six X in place, so templ then holds the real path. The pid in it lets
    // removeStaleNamespaces tell whether the owner still lives.
    std::string templ = "/tmp/cvlab-" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        throw Error("lab: cannot create a directory: " + std::string(strerror(errno)));
    }
    m_dir = templ;
}

// Once the delegated Lab() has finished, a throw from here on still runs ~Lab, so a half-built
// topology is removed.
Lab::Lab(Topology topology) : Lab() {
    Namespace &c = addNamespace("client");
    Namespace &s = addNamespace("sim");
    switch (topology) {
        case Topology::OneAddress:
            addLink(c, "c0", {"10.200.1.1/24"}, s, "s0", {"10.200.1.100/24"});
            break;
        case Topology::TwoAddressesOneLink:
            addLink(c, "c0", {"10.200.1.1/24", "10.200.1.2/24"}, s, "s0", {"10.200.1.100/24"});
            break;
        case Topology::TwoLinks:
            addLink(c, "c0", {"10.200.1.1/24"}, s, "s0", {"10.200.1.100/24"});
            addLink(c, "c1", {"10.200.2.1/24"}, s, "s1", {"10.200.2.100/24"});
            break;
    }
}

Lab::~Lab() {
    // Namespaces go first (their destructors delete them), then the files.
    m_namespaces.clear();
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

std::string Lab::writeFile(const std::string &name, const std::string &text) const {
    // The counter keeps equal names apart: writing loss.nft twice can give 0-loss.nft and
    // 1-loss.nft. spawn and startDevsim draw from it too.
    const std::string path =
        m_dir + "/" + std::to_string(const_cast<Lab *>(this)->m_fileCounter++) + "-" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk is noticed by the check below.
    out.close();
    if (!out) {
        throw Error("lab: cannot write " + path);
    }
    return path;
}

}  // namespace lab
