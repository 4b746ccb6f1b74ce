#include "doctor.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane/common/unique_fd.h"
#include "corvane/devices/client.h"
#include "corvane/devices/records.h"
#include "corvane/firewall_hint.h"
#include "dd/dd.h"
#include "ddtool/text.h"
#include "netinfo.h"

extern char **environ;

namespace ddtool {

using corvane::UniqueFd;
namespace {

// Directories searched for the firewall tools: the caller's PATH, then the system ones (a
// normal user's PATH often lacks /usr/sbin, where nft lives).
std::string findProgram(const std::string &name) {
    std::string dirs;
    if (const char *p = std::getenv("PATH")) {
        dirs = p;
    }
    // When PATH is unset the list starts with a colon, which gives an empty first entry that the
    // loop skips. A program found through the caller's PATH wins over the system directories.
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream s(dirs);
    for (std::string dir; std::getline(s, dir, ':');) {
        if (dir.empty() || dir[0] != '/') {
            continue;  // a relative PATH entry would run whatever the current directory holds
        }
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        // The regular-file test matters because a directory can also pass the X_OK check, where it
        // means search permission. stat follows symbolic links, so a link to a program counts.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// ran tells whether the process was started at all. When it is false, status is still -1 and
// output is empty, so a caller that tests only status == 0 also handles a failed start.
struct ToolResult {
    bool ran = false;
    int status = -1;  // exit status; -1 when it did not end in time
    std::string output;
};

// Runs a read-only command (no shell) with its output captured and a bound of a few seconds.
ToolResult runTool(const std::string &path, const std::vector<std::string> &args) {
    ToolResult r;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return r;
    }
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
    std::vector<std::string> argvText{path};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argvText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envText{"LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<char *> env;
    for (auto &e : envText) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();  // the child's copies are its own: the read ends when the child's do
    if (rc != 0) {
        return r;
    }
    r.ran = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{readEnd.get(), POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            continue;  // the deadline is tested above
        }
        char buf[4096];
        const ssize_t got = read(readEnd.get(), buf, sizeof buf);
        if (got <= 0) {
            break;
        }
        if (r.output.size() < (1u << 20)) {
            r.output.append(buf, static_cast<std::size_t>(got));
        }
    }
    readEnd.reset();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Strips newlines, carriage returns and spaces from the end, but only spaces from the front: "
// public\n" becomes "public". Blank text becomes empty, which callers use as the sign for no
// answer.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) {
        s.pop_back();
    }
    const auto start = s.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : s.substr(start);
}

// ok records whether the file could be opened, before anything is read. That lets a caller tell an
// empty file (true) from a missing or forbidden one (false), as both return an empty string.
std::string readFile(const std::string &path, bool *ok = nullptr) {
    std::ifstream in(path);
    if (ok != nullptr) {
        *ok = static_cast<bool>(in);
    }
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool fileExists(const std::string &path) {
    struct stat st {};
    // Any kind of file counts, and any stat failure, such as a directory that may not be entered,
    // reads as absent.
    return stat(path.c_str(), &st) == 0;
}

void reportInterfaces(std::ostream &out) {
    out << "Interfaces (a search sends from each address marked \"used\"):\n";
    const auto list = localInterfaces();
    std::vector<std::vector<std::string>> rows;
    for (const auto &i : list) {
        std::string addresses;
        for (std::size_t k = 0; k < i.addresses.size(); ++k) {
            if (k != 0) {
                addresses += ' ';
            }
            addresses += ipText(i.addresses[k]);
            addresses += '/';
            // prefixLengths runs parallel to addresses: entry k of one belongs to entry k of the
            // other.
            addresses += std::to_string(i.prefixLengths[k]);
        }
        std::string state;
        if (i.skipReason.empty()) {
            state = "used";
            // Only one note is added. A missing link is tested first, so an interface lacking both
            // link and multicast shows just the link note.
            if (!i.running) {
                state += " (up, but no link: no reply will come)";
            } else if (!i.multicast) {
                state += " (no MULTICAST flag: the query may not go out)";
            }
        } else {
            state = "skipped: " + i.skipReason;
        }
        rows.push_back({"  " + i.name, addresses.empty() ? "-" : addresses, state});
    }
    if (rows.empty()) {
        out << "  (no interfaces)\n";
    } else {
        const std::string t = table({"", "", ""}, rows);
        // Drops the first line, which holds the empty headings. If there were no newline, find
        // would return npos, and npos + 1 wraps to 0, keeping the whole text.
        out << t.substr(t.find('\n') + 1);
    }
    if (searchAddresses().empty()) {
        out << "  No interface with an IPv4 address is up: a search has nothing to send from.\n";
    }
}

void reportRoute(std::ostream &out) {
    out << "Route to the discovery group 224.0.5.128:\n";
    // A source address of 0 marks a failed lookup, with the reason in error. This first lookup
    // names no source; the loop below repeats it for each address a search uses, since one may
    // have a route where another has none.
    const GroupRoute route = routeToGroup();
    if (route.sourceAddress != 0) {
        out << "  routing table: from " << ipText(route.sourceAddress) << "\n";
    } else {
        out << "  routing table: none (" << route.error
            << "); a search still sends on each used address by itself\n";
    }
    for (std::uint32_t a : searchAddresses()) {
        const GroupRoute from = routeToGroup(a);
        out << "  from " << ipText(a) << ": "
            << (from.sourceAddress != 0 ? std::string("ok") : "no route (" + from.error + ")")
            << "\n";
    }
}

void reportFirewalld(std::ostream &out) {
    const std::string cmd = findProgram("firewall-cmd");
    if (cmd.empty()) {
        out << "  firewalld: not installed (no firewall-cmd)\n";
        return;
    }
    const ToolResult state = runTool(cmd, {"--state"});
    if (!state.ran || state.status != 0) {
        out << "  firewalld: not running (firewall-cmd --state: " << trim(state.output) << ")\n";
        return;
    }
    const corvane::InstalledDefinitions definitions =
        corvane::installedDefinitions(corvane::kFirewalldDiscoveryService);
    // Without the service, its name would make firewall-cmd answer INVALID_SERVICE: the
    // advice below is then the rule by port.
    const std::string allow =
        corvane::firewalldAllowCommand(corvane::FirewallRule::Discovery, definitions);
    out << "  firewalld: running; service " << corvane::kFirewalldDiscoveryService
        << (definitions.firewalld ? " installed"
                                  : std::string(" NOT installed (no corvane-discovery.xml; ") +
                                        corvane::kDefinitionsSource + ")")
        << "\n";
    // Each used interface may sit in a zone of its own; ask per interface.
    for (const auto &i : localInterfaces()) {
        if (!i.skipReason.empty()) {
            continue;
        }
        ToolResult zone = runTool(cmd, {"--get-zone-of-interface=" + i.name});
        std::string z = zone.status == 0 ? trim(zone.output) : std::string();
        if (z.empty()) {
            const ToolResult def = runTool(cmd, {"--get-default-zone"});
            z = trim(def.output);
        }
        // Allowed by the service, or by the source port itself (the rule without the service).
        auto query = [&](const std::string &what) {
            std::vector<std::string> args{what};
            if (!z.empty()) {
                args.insert(args.begin(), "--zone=" + z);
            }
            return runTool(cmd, args).status == 0;
        };
        const bool allowed =
            (definitions.firewalld &&
             query("--query-service=" + std::string(corvane::kFirewalldDiscoveryService))) ||
            query("--query-source-port=2362/udp");
        out << "    " << i.name << " (zone " << (z.empty() ? "?" : z) << "): "
            << (allowed
                    ? "discovery replies allowed"
                    : "discovery replies NOT allowed: " + allow + (z.empty() ? "" : " --zone=" + z))
            << "\n";
    }
}

void reportUfw(std::ostream &out) {
    const std::string cmd = findProgram("ufw");
    bool confOk = false;
    const std::string conf = readFile("/etc/ufw/ufw.conf", &confOk);
    if (cmd.empty() && !confOk) {
        out << "  ufw: not installed\n";
        return;
    }
    const bool enabled =
        conf.find("\nENABLED=yes") != std::string::npos || conf.rfind("ENABLED=yes", 0) == 0;
    if (!enabled) {
        out << "  ufw: installed, not enabled (/etc/ufw/ufw.conf)\n";
        return;
    }
    const corvane::InstalledDefinitions definitions =
        corvane::installedDefinitions(corvane::kFirewalldDiscoveryService);
    out << "  ufw: enabled; profile \"" << corvane::kUfwDiscoveryProfile << "\" "
        << (definitions.ufw ? std::string("installed")
                            : std::string("NOT installed (") + corvane::kDefinitionsSource + ")")
        << "\n";
    bool rulesOk = false;
    const std::string rules = readFile("/etc/ufw/user.rules", &rulesOk);
    if (!rulesOk) {
        out << "    its rules need root to read (sudo ddtool doctor)\n";
        return;
    }
    std::istringstream lines(rules);
    bool allowed = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("--sport 2362") != std::string::npos &&
            line.find("-j ACCEPT") != std::string::npos) {
            allowed = true;
        }
    }
    out << "    "
        << (allowed ? "discovery replies allowed"
                    : "discovery replies NOT allowed: " +
                          corvane::ufwAllowCommand(corvane::FirewallRule::Discovery, definitions))
        << "\n";
}

// A plain nftables ruleset: input chains whose policy drops, and whether a rule accepts the
// replies. Read with `nft list ruleset` (root only).
void reportNftables(std::ostream &out) {
    const std::string cmd = findProgram("nft");
    if (cmd.empty()) {
        out << "  nftables: nft not installed\n";
        return;
    }
    if (geteuid() != 0) {
        out << "  nftables: reading the ruleset needs root (sudo ddtool doctor)\n";
        return;
    }
    const ToolResult r = runTool(cmd, {"list", "ruleset"});
    if (!r.ran || r.status != 0) {
        out << "  nftables: cannot read the ruleset: " << trim(r.output) << "\n";
        return;
    }
    int dropping = 0;
    bool accepts = false;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        // Relies on nft printing a chain's hook and policy on one line, as in "type filter hook
        // input priority 0; policy drop;". Chains are counted over all tables.
        if (line.find("hook input") != std::string::npos &&
            line.find("policy drop") != std::string::npos) {
            ++dropping;
        }
        if (line.find("udp sport 2362") != std::string::npos &&
            line.find("accept") != std::string::npos) {
            accepts = true;
        }
    }
    if (dropping == 0) {
        out << "  nftables: no input chain with policy drop\n";
        return;
    }
    out << "  nftables: " << dropping << " input chain(s) with policy drop; "
        << (accepts ? "a rule accepts UDP from port 2362"
                    : "no rule accepts UDP from port 2362: add '" +
                          std::string(corvane::kNftAllowDiscovery) + "' to the input chain")
        << "\n";
}

std::string selfDirectory() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return {};
    }
    // readlink does not end the text with a zero byte, so the string is built from the returned
    // length. "/usr/bin/ddtool" then yields "/usr/bin".
    std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

std::string fileCapabilities(const std::string &path) {
    // This is the larger structure, with room for the namespace root id, so the shorter attribute
    // form without that field fits too. Zero-filling leaves the unwritten part defined.
    vfs_ns_cap_data data{};
    const ssize_t n = getxattr(path.c_str(), "security.capability", &data, sizeof data);
    if (n < 0) {
        return errno == ENODATA ? "none" : std::string("unreadable (") + std::strerror(errno) + ")";
    }
    const std::uint32_t magic = data.magic_etc;
    // The file stores a single effective flag for the whole permitted set, not one per capability,
    // so it is read from the header word.
    const bool effective = (magic & VFS_CAP_FLAGS_EFFECTIVE) != 0;
    const std::uint32_t permitted = data.data[0].permitted;
    // CAP_NET_BIND_SERVICE is number 10, below 32, so its bit (0x400) lies in the first data word.
    const std::uint32_t bind = 1u << CAP_NET_BIND_SERVICE;
    if ((permitted & bind) == 0) {
        return "set, without cap_net_bind_service";
    }
    return std::string("cap_net_bind_service=") + (effective ? "ep" : "p (not effective)");
}

void reportNetprep(std::ostream &out) {
    out << "netprep-cli (BOOTP on port 67, TFTP on port 69):\n";
    bool ok = false;
    const std::string start = trim(readFile("/proc/sys/net/ipv4/ip_unprivileged_port_start", &ok));
    if (ok && !start.empty()) {
        // Ports from this value upward are open to every user. Comparing with 67, the lower port,
        // covers 69 as well: 1024 asks for the capability, 67 or 0 does not, and 68 still does
        // because port 67 stays restricted.
        const long first = std::strtol(start.c_str(), nullptr, 10);
        out << "  net.ipv4.ip_unprivileged_port_start = " << start
            << (first <= 67 ? ": any user may bind ports 67 and 69"
                            : ": ports 67 and 69 need cap_net_bind_service or root")
            << "\n";
    } else {
        out << "  net.ipv4.ip_unprivileged_port_start: not readable\n";
    }
    // A copy beside the running ddtool is preferred; PATH and the system directories are searched
    // only when there is none.
    std::string program = selfDirectory() + "/netprep-cli";
    if (!fileExists(program)) {
        program = findProgram("netprep-cli");
    }
    if (program.empty()) {
        out << "  program: not found next to ddtool or on PATH\n";
        return;
    }
    struct stat st {};
    stat(program.c_str(), &st);
    // getgrgid returns null when the group id has no entry, and the number is printed instead of a
    // name.
    const group *g = getgrgid(st.st_gid);
    char mode[8];
    // The mask keeps the setuid, setgid and sticky bits along with the permissions, so the text
    // has four octal digits, such as 0750, and fits the buffer.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    out << "  program: " << program << " (mode " << mode << ", group "
        << (g != nullptr ? g->gr_name : std::to_string(st.st_gid)) << ")\n";
    out << "  file capabilities: " << fileCapabilities(program) << "\n";
    out << "  you may run it: " << (access(program.c_str(), X_OK) == 0 ? "yes" : "no") << "\n";
    if (geteuid() == 0) {
        out << "  (this report runs as root, which binds any port)\n";
    }
}

// Maps each local address to the MAC addresses recorded for it. The set makes a device that
// answers twice on one address count once, while one that answers on two addresses counts under
// both. The callback holds the mutex while inserting.
struct ProbeState {
    std::mutex mutex;
    std::map<std::uint32_t, std::set<std::string>> macsByAddress;
};

void onProbeRecords(DdClient *client, void *userData) {
    auto *state = static_cast<ProbeState *>(userData);
    corvane::devices::drainRecords(client, [state](std::span<const DdDeviceRecord> batch) {
        std::lock_guard<std::mutex> lock(state->mutex);
        for (const DdDeviceRecord &r : batch) {
            state->macsByAddress[r.localAddress].insert(macText(r.macAddress));
        }
    });
}

int reportProbe(const DoctorOptions &options, std::ostream &out) {
    out << "Probe (one discovery query, " << options.probeWaitMs << " ms for replies):\n";
    const auto addresses = searchAddresses();
    if (addresses.empty()) {
        out << "  nothing sent: no interface with an IPv4 address is up\n";
        return 3;
    }
    const corvane::devices::Client client(options.signature);
    if (!client) {
        out << "  cannot open a discovery client\n";
        return 3;
    }
    ProbeState state;
    if (ddDiscoverWithCallback(client.get(), onProbeRecords, &state) != 0) {
        out << "  the query could not be sent\n";
        return 3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(options.probeWaitMs));
    ddCancel(client.get());
    std::size_t total = 0;
    for (std::uint32_t a : addresses) {
        const auto it = state.macsByAddress.find(a);
        const std::size_t n = it == state.macsByAddress.end() ? 0 : it->second.size();
        total += n;
        out << "  " << ipText(a) << ": "
            << (n == 0 ? std::string("no reply")
                       : std::to_string(n) + (n == 1 ? " device answered" : " devices answered"))
            << "\n";
    }
    if (total == 0) {
        out << "  " << corvane::noReplyFirewallHint() << "\n";
        return 3;
    }
    return 0;
}

}  // namespace

int runDoctor(const DoctorOptions &options, std::ostream &out) {
    out << "ddtool doctor: "
        << (options.probe ? "this computer's side of a search, and one probe\n"
                          : "this computer's side of a search (nothing is sent; --probe sends "
                            "one query)\n");
    reportInterfaces(out);
    reportRoute(out);
    out << "Firewalls (the devices' replies come from UDP port 2362):\n";
    reportFirewalld(out);
    reportUfw(out);
    reportNftables(out);
    reportNetprep(out);
    // Without the probe the result stays 0 whatever the sections report, so a script that needs a
    // verdict must ask for the probe.
    int code = 0;
    if (options.probe) {
        code = reportProbe(options, out);
    }
    out.flush();
    return code;
}

}  // namespace ddtool
