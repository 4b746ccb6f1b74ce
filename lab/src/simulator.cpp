// The device simulator (sim/devsim) in a lab namespace: started with its log and ready file,
// and its request log read back.
#include "lab/lab.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal.h"

namespace lab {

using detail::readFile;

// Reads the whole log anew on each call and drops empty lines: "a\n\nb\nc" gives a and b, and c
// follows once its newline is written.
std::vector<std::string> Devsim::logLines() const {
    const std::string text = readFile(m_logPath);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            break;  // an unfinished last line is not yet a line
        }
        if (nl > start) {
            lines.push_back(text.substr(start, nl - start));
        }
        start = nl + 1;
    }
    return lines;
}

std::size_t Devsim::requestCount(int type) const {
    std::size_t n = 0;
    for (const auto &line : logLines()) {
        // With false as the third argument, a line that is not JSON gives a discarded value
        // instead of an exception, and is not counted.
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object()) {
            continue;
        }
        // Type 0 stands for any type, so it also counts objects without a "type" field.
        if (type == 0 || (j.contains("type") && j["type"] == type)) {
            ++n;
        }
    }
    return n;
}

// The result is the last count, which is below n when time ran out, so callers must compare it.
// Even a zero timeout counts once.
std::size_t Devsim::waitForRequests(std::size_t n, int type,
                                    std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::size_t count = requestCount(type);
        if (count >= n || std::chrono::steady_clock::now() >= deadline) {
            return count;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string Lab::devsimPath() {
    return CORVANE_DEVSIM_PATH;
}

Devsim Lab::startDevsim(const Namespace &ns, const std::vector<std::string> &args,
                        const std::string &devicesJson) {
    std::vector<std::string> argv{devsimPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    long long forMs = 60000;
    bool hasFor = false;
    bool hasInterface = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--for" && i + 1 < args.size()) {
            hasFor = true;
            // The caller's own --for also sets the lifetime below; if it is repeated, the last
            // value counts here.
            forMs = std::atoll(args[i + 1].c_str());
        }
        if (args[i] == "--interface" || args[i] == "-i") {
            hasInterface = true;
        }
    }
    if (!hasFor) {
        argv.insert(argv.end(), {"--for", std::to_string(forMs)});
    }
    if (!hasInterface) {
        // Without a choice by the caller, the simulator is given each interface that addLink
        // recorded for this namespace, so links must be added before this call.
        for (const auto &name : ns.interfaceNames()) {
            argv.insert(argv.end(), {"--interface", name});
        }
    }
    if (!devicesJson.empty()) {
        argv.insert(argv.end(), {"--devices", writeFile("devices.json", devicesJson)});
    }
    const std::string logPath = writeFile("devsim-log.jsonl", "");
    // This file is only named, not created: its appearance is the signal the loop below waits for.
    const std::string readyPath = m_dir + "/" + std::to_string(m_fileCounter++) + "-ready";
    argv.insert(argv.end(), {"--log", logPath, "--ready-file", readyPath});

    SpawnOptions options;
    // The alarm leaves 10 s beyond --for, so the default of 60000 gives 70000 ms.
    options.lifetime = std::chrono::milliseconds(forMs + 10000);
    // From here sim owns the child, so both throws below also end it.
    Devsim sim(spawn(ns, argv, options));
    sim.m_logPath = logPath;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (access(readyPath.c_str(), F_OK) != 0) {
        // This wait is the pause between two looks at the ready file, and it reports an early exit
        // at once instead of after the 10 s deadline.
        if (auto status = sim.m_process.wait(std::chrono::milliseconds(5))) {
            throw Error("lab: devsim ended with status " + std::to_string(*status) + ": " +
                        sim.m_process.stderrText());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw Error("lab: devsim did not get ready: " + sim.m_process.stderrText());
        }
    }
    return sim;
}

}  // namespace lab
