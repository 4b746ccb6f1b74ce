// CPU time of a server process and of the children it forks per transfer. A server that lets
// the system reap its children (tftpd-hpa) never passes their time to a wait status, so it is
// sampled from /proc (schedstat) every 2 ms on a thread of its own while the sampler runs; the
// last 2 ms of a child's life may be missed. For the benchmarks.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

namespace lab {

// The path of an installed program (/usr/sbin, /sbin, /usr/bin, /bin), or empty.
std::string findProgram(const std::string &name);

class ProcessTreeCpu {
public:
    explicit ProcessTreeCpu(pid_t pid);
    ~ProcessTreeCpu() { stop(); }
    ProcessTreeCpu(const ProcessTreeCpu &) = delete;
    ProcessTreeCpu &operator=(const ProcessTreeCpu &) = delete;

    // Ends the sampling (once; later calls give the same). CPU seconds of the process, all it
    // ran, and of every child seen.
    double stop();
    // CPU seconds the process had run when the sampler started.
    double parentAtStart() const { return static_cast<double>(m_parentAtStart) / 1e9; }

private:
    pid_t m_pid;
    long long m_parentAtStart = 0;
    long long m_parent = 0;
    std::map<pid_t, long long> m_children;
    std::atomic<bool> m_sampling{true};
    std::thread m_thread;
    double m_total = -1;
};

}  // namespace lab
