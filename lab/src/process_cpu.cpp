#include "lab/process_cpu.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "internal.h"

namespace lab {
namespace {

// CPU nanoseconds a task has run (/proc/PID/schedstat, first field); 0 when it is gone.
long long taskCpuNs(pid_t pid) {
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r");
    if (f == nullptr)
        return 0;
    long long ns = 0;
    if (std::fscanf(f, "%lld", &ns) != 1)
        ns = 0;
    std::fclose(f);
    return ns;
}

std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> out;
    const std::string path =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return out;
    long c = 0;
    while (std::fscanf(f, "%ld", &c) == 1) out.push_back(static_cast<pid_t>(c));
    std::fclose(f);
    return out;
}

}  // namespace

std::string findProgram(const std::string &name) {
    return detail::findTool(name);
}

ProcessTreeCpu::ProcessTreeCpu(pid_t pid) : m_pid(pid) {
    m_parentAtStart = m_parent = taskCpuNs(pid);
    m_thread = std::thread([this] {
        while (m_sampling) {
            m_parent = std::max(m_parent, taskCpuNs(m_pid));
            for (pid_t c : childrenOf(m_pid)) {
                auto &ns = m_children[c];
                ns = std::max(ns, taskCpuNs(c));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

double ProcessTreeCpu::stop() {
    if (m_thread.joinable()) {
        m_sampling = false;
        m_thread.join();
        long long ns = m_parent;
        for (const auto &[pid, n] : m_children) ns += n;
        m_total = static_cast<double>(ns) / 1e9;
    }
    return m_total;
}

}  // namespace lab
