// The lab's network namespaces: making and removing them, their links, entering them, and the
// checks that traffic stays inside them.
#include "lab/lab.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "internal.h"

namespace lab {
namespace {

constexpr const char *kPrefix = "cvlab-";
constexpr const char *kNetnsDir = "/run/netns";

// Identity of a network namespace: device and inode of its nsfs file.
using NsId = std::pair<dev_t, ino_t>;

std::optional<NsId> nsIdOfPath(const char *path) {
    struct stat st {};
    if (stat(path, &st) != 0) {
        return std::nullopt;
    }
    return NsId{st.st_dev, st.st_ino};
}

std::optional<NsId> nsIdOfFd(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    return NsId{st.st_dev, st.st_ino};
}

std::optional<NsId> currentThreadNs() {
    return nsIdOfPath("/proc/thread-self/ns/net");
}

// The namespace the process started in, taken while loading, before any test moves a thread.
const std::optional<NsId> g_startNs = nsIdOfPath("/proc/self/ns/net");

std::mutex g_registryMutex;
std::set<NsId> &registry() {
    static std::set<NsId> ids;
    return ids;
}

std::atomic<int> g_nameCounter{0};

std::string stripPrefixLength(const std::string &cidr) {
    return cidr.substr(0, cidr.find('/'));
}

}  // namespace

using detail::findTool;

int removeStaleNamespaces() {
    int removed = 0;
    DIR *dir = opendir(kNetnsDir);
    if (dir == nullptr) {
        return 0;
    }
    std::vector<std::string> stale;
    while (dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind(kPrefix, 0) != 0) {
            continue;
        }
        const std::string rest = name.substr(std::strlen(kPrefix));
        char *end = nullptr;
        const long pid = std::strtol(rest.c_str(), &end, 10);
        if (end == rest.c_str() || *end != '-' || pid <= 0) {
            continue;
        }
        if (pid == getpid()) {
            continue;
        }
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            stale.push_back(name);
        }
    }
    closedir(dir);
    for (const auto &name : stale) {
        try {
            runTool("ip", {"netns", "del", name});
            ++removed;
        } catch (const Error &) {
            // Another process may have removed it at the same time.
        }
    }
    // The file directories of dead lab processes: /tmp/cvlab-<pid>-XXXXXX.
    if (DIR *tmp = opendir("/tmp")) {
        std::vector<std::string> dirs;
        while (dirent *e = readdir(tmp)) {
            const std::string name = e->d_name;
            if (name.rfind(kPrefix, 0) != 0) {
                continue;
            }
            const long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
            if (pid > 0 && pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 &&
                errno == ESRCH) {
                dirs.push_back("/tmp/" + name);
            }
        }
        closedir(tmp);
        for (const auto &d : dirs) {
            std::error_code ec;
            std::filesystem::remove_all(d, ec);
        }
    }
    return removed;
}

bool inMachineNamespace() {
    const auto current = currentThreadNs();
    if (!current) {
        return true;
    }
    if (g_startNs && *current == *g_startNs) {
        return true;
    }
    const auto init = nsIdOfPath("/proc/1/ns/net");
    return init && *current == *init;
}

void requireLabNamespace() {
    const auto current = currentThreadNs();
    bool known = false;
    if (current) {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        known = registry().count(*current) != 0;
    }
    if (!known || inMachineNamespace()) {
        throw Error("lab: refusing to send: this thread is not inside a lab network namespace");
    }
}

Namespace::Namespace(std::string name, std::string role, int fd)
    : m_name(std::move(name)), m_role(std::move(role)), m_fd(fd) {}

Namespace::~Namespace() {
    if (m_fd >= 0) {
        if (auto id = nsIdOfFd(m_fd)) {
            std::lock_guard<std::mutex> lock(g_registryMutex);
            registry().erase(*id);
        }
        close(m_fd);
    }
    try {
        runTool("ip", {"netns", "del", m_name});
    } catch (const Error &) {
        // Nothing more can be done; the stale-namespace sweep of a later run removes it.
    }
}

std::vector<std::string> Namespace::addresses() const {
    std::vector<std::string> out;
    for (const auto &i : m_interfaces) {
        out.insert(out.end(), i.addresses.begin(), i.addresses.end());
    }
    return out;
}

std::vector<std::string> Namespace::interfaceNames() const {
    std::vector<std::string> out;
    for (const auto &i : m_interfaces) {
        out.push_back(i.name);
    }
    return out;
}

InNamespace::InNamespace(const Namespace &ns) {
    m_previous = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_previous < 0) {
        throw Error("lab: cannot open this thread's namespace: " + std::string(strerror(errno)));
    }
    if (setns(ns.fd(), CLONE_NEWNET) != 0) {
        const int err = errno;
        close(m_previous);
        throw Error("lab: setns into " + ns.name() + ": " + strerror(err));
    }
}

InNamespace::~InNamespace() {
    if (setns(m_previous, CLONE_NEWNET) != 0) {
        // Staying in the lab namespace would send later traffic there; stopping is safer than
        // going on in an unknown namespace.
        std::terminate();
    }
    close(m_previous);
}

std::string Lab::newName(const std::string &role) {
    return kPrefix + std::to_string(getpid()) + "-" + std::to_string(g_nameCounter++) + "-" + role;
}

Namespace &Lab::addNamespace(const std::string &role) {
    for (const auto &n : m_namespaces) {
        if (n->role() == role) {
            throw Error("lab: a namespace with the role " + role + " exists already");
        }
    }
    const std::string name = newName(role);
    runTool("ip", {"netns", "add", name});
    const std::string path = std::string(kNetnsDir) + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        try {
            runTool("ip", {"netns", "del", name});
        } catch (const Error &) {
        }
        throw Error("lab: cannot open " + path + ": " + strerror(err));
    }
    // From here the Namespace owns it and deletes it on every path out.
    m_namespaces.push_back(std::unique_ptr<Namespace>(new Namespace(name, role, fd)));
    if (auto id = nsIdOfFd(fd)) {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        registry().insert(*id);
    }
    runTool("ip", {"-n", name, "link", "set", "lo", "up"});
    return *m_namespaces.back();
}

void Lab::configureInterface(Namespace &ns, const std::string &ifName,
                             const std::vector<std::string> &cidrs) {
    Interface iface{ifName, {}};
    for (const auto &cidr : cidrs) {
        runTool("ip", {"-n", ns.name(), "addr", "add", cidr, "dev", ifName});
        iface.addresses.push_back(stripPrefixLength(cidr));
    }
    runTool("ip", {"-n", ns.name(), "link", "set", ifName, "up"});
    // The first link of a namespace carries multicast of sockets that name no interface.
    if (ns.m_interfaces.empty()) {
        runTool("ip", {"-n", ns.name(), "route", "add", "224.0.0.0/4", "dev", ifName});
    }
    ns.m_interfaces.push_back(std::move(iface));
}

void Lab::waitLinkUp(const Namespace &ns, const std::string &ifName) {
    // The kernel switches a new link's queue from "drop everything" to a working one only when
    // it has processed the carrier change, which a loaded machine may delay by up to a second.
    // A datagram sent before that is lost (a discovery sends its query once), so wait until the
    // end reports the link up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (runTool("ip", {"-n", ns.name(), "-o", "link", "show", "dev", ifName}).find("state UP") ==
           std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw Error("lab: link " + ifName + " in " + ns.name() + " did not come up");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Lab::addLink(Namespace &a, const std::string &ifA, const std::vector<std::string> &cidrsA,
                  Namespace &b, const std::string &ifB, const std::vector<std::string> &cidrsB) {
    runTool("ip", {"link", "add", ifA, "netns", a.name(), "type", "veth", "peer", "name", ifB,
                   "netns", b.name()});
    configureInterface(a, ifA, cidrsA);
    configureInterface(b, ifB, cidrsB);
    waitLinkUp(a, ifA);
    waitLinkUp(b, ifB);
}

namespace {

constexpr const char *kBridge = "br0";

bool hasInterface(const Namespace &ns, const std::string &ifName) {
    const auto names = ns.interfaceNames();
    return std::find(names.begin(), names.end(), ifName) != names.end();
}

}  // namespace

void Lab::addBridge(Namespace &hub, const std::vector<std::string> &hubCidrs) {
    if (hasInterface(hub, kBridge)) {
        throw Error("lab: " + hub.name() + " has a bridge already");
    }
    // A bridge takes the lowest MAC address of its ports unless it has one of its own; a fixed
    // one keeps the hub's address where the members' neighbour caches saw it. No STP (ports
    // forward at once), and multicast goes to every port, as on a plain switch without snooping.
    runTool("ip", {"-n", hub.name(), "link", "add", kBridge, "address", "02:cf:1a:b0:00:01", "type",
                   "bridge", "stp_state", "0", "mcast_snooping", "0"});
    configureInterface(hub, kBridge, hubCidrs);
}

std::string bridgeUnitMac(int k) {
    char mac[24];
    std::snprintf(mac, sizeof mac, "02:5C:3A:00:01:%02X", static_cast<unsigned>(k) & 0xFFu);
    return mac;
}

std::string bridgeUnitAddress(int k) {
    return "10.200.1." + std::to_string(100 + k);
}

Namespace &Lab::addBridgeMember(Namespace &hub, const std::string &role, const std::string &ifName,
                                const std::vector<std::string> &memberCidrs,
                                const std::string &mac) {
    if (!hasInterface(hub, kBridge)) {
        throw Error("lab: " + hub.name() + " has no bridge; call addBridge first");
    }
    Namespace &member = addNamespace(role);
    // The hub's ends are named after the bridge's port count: unique within the hub, and short
    // enough for an interface name.
    const std::string port = "bp" + std::to_string(m_bridgePorts[hub.name()]++);
    runTool("ip", {"link", "add", ifName, "netns", member.name(), "type", "veth", "peer", "name",
                   port, "netns", hub.name()});
    if (!mac.empty()) {
        runTool("ip", {"-n", member.name(), "link", "set", "dev", ifName, "address", mac});
    }
    runTool("ip", {"-n", hub.name(), "link", "set", "dev", port, "master", kBridge});
    runTool("ip", {"-n", hub.name(), "link", "set", "dev", port, "up"});
    configureInterface(member, ifName, memberCidrs);
    waitLinkUp(member, ifName);
    waitLinkUp(hub, port);
    waitLinkUp(hub, kBridge);
    return member;
}

void Lab::dropIncoming(Namespace &ns, int percent, std::uint16_t port) {
    percent = std::clamp(percent, 0, 100);
    const std::string p = std::to_string(port);
    runTool("ip", {"netns", "exec", ns.name(), findTool("nft"), "-f", writeFile("loss.nft", [&] {
                       // numgen's range ends at 99, so "all" is a plain drop.
                       const std::string share = percent >= 100 ? std::string()
                                                                : "numgen random mod 100 < " +
                                                                      std::to_string(percent) + " ";
                       std::ostringstream s;
                       s << "table inet cvlab {\n"
                         << "  chain in {\n"
                         << "    type filter hook input priority 0; policy accept;\n";
                       if (percent > 0) {
                           s << "    udp sport " << p << " " << share << "drop\n"
                             << "    udp dport " << p << " " << share << "drop\n";
                       }
                       s << "  }\n"
                         << "}\n";
                       return s.str();
                   }())});
}

Namespace &Lab::ns(const std::string &role) {
    for (const auto &n : m_namespaces) {
        if (n->role() == role) {
            return *n;
        }
    }
    throw Error("lab: no namespace with the role " + role);
}

}  // namespace lab
