// Whether this process may serve BOOTP and TFTP (ports 67 and 69), and what to tell the user at
// start when it may not. Header-only, so netprep-host (which loads the wizard library at run time
// and links nothing of it) can say the same as netprep-cli.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "corvane/install_dirs.h"

namespace netprep {

// True when the process runs as root, has the cap_net_bind_service capability, or its network
// namespace lets every user bind these ports (net.ipv4.ip_unprivileged_port_start <= 67).
inline bool CanBindBootPorts() {
    if (geteuid() == 0) {
        return true;
    }
    std::ifstream start("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    int firstUnprivileged = 1024;
    if (start >> firstUnprivileged && firstUnprivileged <= 67) {
        return true;
    }
    // CapEff is a hexadecimal mask; CAP_NET_BIND_SERVICE is bit 10.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
            return ((mask >> 10) & 1u) != 0;
        }
    }
    return false;
}

// How this program gets the capability, as the end of a sentence that says it is missing. The
// installed program gets it from its package, for the members of one group (a debconf
// question); any other copy (a build tree) from setcap on its file.
inline std::string GrantBootPortsHint() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string program = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "PROGRAM";
    const std::string base = program.substr(program.rfind('/') + 1);
    if (program == std::string(corvane::install::kBinDir) + '/' + base) {
        const passwd *user = getpwuid(getuid());
        const std::string name = user != nullptr ? user->pw_name : "USER";
        return std::string("the package grants it to the members of the group ") +
               corvane::install::kNetprepGroup +
               "; an administrator allows that with: sudo dpkg-reconfigure " +
               corvane::install::kNetprepPackage +
               " (answer yes), and adds you with: sudo adduser " + name + ' ' +
               corvane::install::kNetprepGroup + " (then log in again)";
    }
    return "grant it with: sudo setcap cap_net_bind_service=+ep " + program;
}

// The start-up line for a process that cannot bind them: what it lacks and the command that
// grants it to this program.
inline std::string BootPortsNotice() {
    return "Without root, serving BOOTP and TFTP (ports 67 and 69) needs the "
           "cap_net_bind_service capability; " +
           GrantBootPortsHint();
}

}  // namespace netprep
