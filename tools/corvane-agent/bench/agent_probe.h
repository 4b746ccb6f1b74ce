// Small helpers of the agent's benchmark, soak and lab test: HTTP from inside a lab namespace,
// sample values of the exposition text, and a process's memory from /proc.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "lab/lab.h"

namespace agentprobe {

struct Reply {
    int status = 0;  // 0: no connection
    std::string body;
};

// One GET to 127.0.0.1:port inside the namespace (with Accept-Encoding: gzip when asked, as
// Prometheus sends it; the body is then given inflated).
inline Reply get(const lab::Namespace &ns, int port, const std::string &path, bool gzip = false) {
    lab::InNamespace in(ns);
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(std::chrono::seconds(2));
    c.set_read_timeout(std::chrono::seconds(20));
    c.set_decompress(true);
    httplib::Headers headers;
    if (gzip) {
        headers.emplace("Accept-Encoding", "gzip");
    }
    const auto res = c.Get(path, headers);
    if (!res) {
        return {};
    }
    return {res->status, res->body};
}

// The value of the sample line that starts with `sample ` ("corvane_devices"); nullopt when
// there is none.
inline std::optional<double> sampleValue(const std::string &text, const std::string &sample) {
    const std::string key = "\n" + sample + " ";
    const auto at = ("\n" + text).find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::stod(text.substr(at + key.size() - 1));
}

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long statusKb(pid_t pid, const std::string &field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

}  // namespace agentprobe
