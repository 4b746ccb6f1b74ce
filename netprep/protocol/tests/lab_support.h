// Helpers of the netprep lab tests: netprep-cli in the lab's client namespace (the computer),
// unitsim and third-party clients in the sim namespace (the unit's network), and their output.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lab/gtest.h"
#include "lab/lab.h"

namespace netprep_test {

using namespace std::chrono_literals;

inline const std::string kCli = NETPREP_CLI_PATH;
inline const std::string kUnitsim = UNITSIM_PATH;
inline const std::string kMac = "02:5C:3A:00:00:01";
inline const std::string kHost = "10.200.1.1";    // the computer (client namespace, c0)
inline const std::string kUnit = "10.200.1.100";  // the unit's address (sim namespace, s0)

inline std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty())
        out.push_back(line);
    return out;
}

// The progress lines without the TFTP status lines.
inline std::vector<std::string> logLines(const std::string &text) {
    std::vector<std::string> out;
    for (auto &l : lines(text)) {
        if (l.rfind("Client: ", 0) != 0 && l.rfind("File: ", 0) != 0 &&
            l.rfind("Status: ", 0) != 0) {
            out.push_back(l);
        }
    }
    return out;
}

inline std::vector<nlohmann::json> events(const std::string &text, const std::string &kind = {}) {
    std::vector<nlohmann::json> out;
    for (auto &l : lines(text)) {
        auto j = nlohmann::json::parse(l, nullptr, false);
        if (!j.is_discarded() && (kind.empty() || j.value("event", "") == kind)) {
            out.push_back(j);
        }
    }
    return out;
}

inline bool contains(const std::vector<std::string> &v, const std::string &s) {
    for (auto &x : v) {
        if (x == s)
            return true;
    }
    return false;
}

// Waits until the process printed the line (or ended, or the time ran out).
inline bool waitForLine(lab::Process &p, const std::string &line,
                        std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (contains(lines(p.stdoutText()), line))
            return true;
        if (p.wait(0ms))
            return contains(lines(p.stdoutText()), line);
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// netprep-cli in the client namespace.
inline lab::Process startCli(lab::Lab &lab, std::vector<std::string> args,
                             std::chrono::milliseconds lifetime = 60s) {
    args.insert(args.begin(), kCli);
    return lab.spawn(lab.client(), args, lab::SpawnOptions{lifetime, {}, false});
}

inline lab::Process startUnit(lab::Lab &lab, std::vector<std::string> args,
                              std::chrono::milliseconds lifetime = 60s) {
    args.insert(args.begin(), kUnitsim);
    return lab.spawn(lab.sim(), args, lab::SpawnOptions{lifetime, {}, false});
}

inline std::string tool(const char *name) {
    for (const char *dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
        const std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return {};
}

// A file of n bytes with a pattern that makes block mix-ups visible.
inline std::string patternFile(lab::Lab &lab, const std::string &name, std::size_t n) {
    std::string data(n, '\0');
    std::uint32_t x = 0x12345678u ^ static_cast<std::uint32_t>(n);
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<char>(x >> 24);
    }
    return lab.writeFile(name, data);
}

inline std::string readFile(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return "<missing>";
    std::string out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

}  // namespace netprep_test
