/*
 * Turns the errno of a failed UDP bind into lines for the user. A permission error gives a hint at
 * once, while an address in use starts a search of /proc in two steps. First the inodes of sockets
 * bound to the port are collected from the kernel's UDP tables, then the descriptors of running
 * processes are compared with them until one matches. Nothing is kept between calls, and whatever
 * cannot be read is skipped, so the holder may stay unnamed.
 */
#include "bind_hint.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "netprep/protocol/boot_ports.h"
#include "netprep/protocol/wire.h"

namespace netprep {
namespace {

// Socket inodes bound to the local port, from the kernel's table of this namespace's sockets.
std::set<unsigned long> socketInodes(std::uint16_t port) {
    std::set<unsigned long> inodes;
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout;
            // The inode is the tenth column, so the nine before it are read merely to get past
            // them.
            unsigned long inode = 0;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >>
                timeout >> inode;
            const auto colon = local.rfind(':');
            if (!fields || colon == std::string::npos) {
                continue;
            }
            // The port is in hexadecimal: port 67 appears as 0043, which base 16 turns back into
            // 67.
            if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port && inode != 0) {
                inodes.insert(inode);
            }
        }
    }
    return inodes;
}

}  // namespace

std::string UdpPortHolder(std::uint16_t port) {
    const auto inodes = socketInodes(port);
    if (inodes.empty()) {
        return {};
    }
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        return {};
    }
    std::string found;
    while (dirent *entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        // Process directories are the entries of /proc whose names are all digits.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string fdDir = "/proc/" + pid + "/fd";
        DIR *fds = opendir(fdDir.c_str());
        if (fds == nullptr) {
            continue;  // another user's process
        }
        while (dirent *fd = readdir(fds)) {
            char target[64];
            const std::string link = fdDir + "/" + fd->d_name;
            // readlink writes no terminator, so one byte is held back and n is at most 63, which
            // leaves room for the zero at target[n].
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) {
                continue;
            }
            target[n] = 0;
            unsigned long inode = 0;
            // Descriptors of files and pipes have links of another form and fail the scan.
            if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode)) {
                std::ifstream comm("/proc/" + pid + "/comm");
                std::string name;
                std::getline(comm, name);
                found = wire::sanitise(name, 64) + " (process " + pid + ")";
                break;
            }
        }
        // The break above leaves just the inner loop, so both directories are closed on a match
        // too.
        closedir(fds);
        if (!found.empty()) {
            break;
        }
    }
    closedir(proc);
    return found;
}

std::vector<std::string> PortBindHint(std::uint16_t port, int err) {
    const std::string p = std::to_string(port);
    if (err == EACCES || err == EPERM) {
        return {"Port " + p + " needs root or the cap_net_bind_service capability; " +
                GrantBootPortsHint()};
    }
    if (err == EADDRINUSE) {
        const std::string holder = UdpPortHolder(port);
        return {holder.empty() ? "Port " + p + " is already in use by another program."
                               : "Port " + p + " is already in use by " + holder + "."};
    }
    return {};
}

}  // namespace netprep
