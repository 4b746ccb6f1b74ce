// labrun: runs a program in a throw-away lab network, optionally with devsim or unitsim answering
// in the simulator's namespace. Everything is removed when the program ends.
//
//   labrun [--topology one-address|two-addresses|two-links] [--devsim "ARGS"] [--devices FILE]
//          [--unitsim "ARGS"] -- PROGRAM [ARGS...]
//
// --unitsim starts unitsim on the simulator's first interface (-i is added) with these
// arguments; with --mac M that interface takes the address M. A unit that has finished (e.g.
// after a store) is started again, at most once a second, while the program runs, as a unit
// powers up anew; its output goes to this terminal.
#include <CLI/CLI.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "lab/lab.h"

namespace {

std::string absoluteProgram(const std::string &name) {
    if (name.find('/') != std::string::npos) {
        char buf[PATH_MAX];
        return realpath(name.c_str(), buf) ? std::string(buf) : std::string();
    }
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// unitsim of the same build (build/<preset>/sim/unitsim), as the lab finds devsim.
std::string unitsimPath() {
    return CORVANE_UNITSIM_PATH;
}

lab::SpawnOptions unitOptions() {
    lab::SpawnOptions o;
    o.inheritStdio = true;
    o.lifetime = std::chrono::hours(24);
    return o;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"labrun: runs PROGRAM in the client namespace of a lab network (needs root)"};
    std::string topology = "one-address";
    std::string devsimArgs;
    std::string devicesFile;
    std::vector<std::string> command;
    app.add_option("--topology", topology, "one-address, two-addresses or two-links")
        ->check(CLI::IsMember({"one-address", "two-addresses", "two-links"}));
    app.add_option("--devsim", devsimArgs,
                   "start devsim with these arguments (e.g. \"--count 5\")");
    app.add_option("--devices", devicesFile, "start devsim with this device file")
        ->check(CLI::ExistingFile);
    std::string unitsimArgs;
    app.add_option("--unitsim", unitsimArgs,
                   "start unitsim with these arguments (e.g. \"--mac 02:5C:3A:00:00:01 "
                   "--reset-server\")");
    app.add_option("command", command, "PROGRAM and its arguments (after --)")->required();
    CLI11_PARSE(app, argc, argv);

    if (const std::string why = lab::unavailableReason(); !why.empty()) {
        std::cerr << why << "\n";
        return 2;
    }
    command[0] = absoluteProgram(command[0]);
    if (command[0].empty()) {
        std::cerr << "labrun: program not found\n";
        return 2;
    }
    // The signals are taken here and passed on to the program.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    try {
        const lab::Topology t = topology == "two-addresses" ? lab::Topology::TwoAddressesOneLink
                                : topology == "two-links"   ? lab::Topology::TwoLinks
                                                            : lab::Topology::OneAddress;
        lab::Lab net(t);
        std::optional<lab::Devsim> sim;
        if (!devsimArgs.empty() || !devicesFile.empty()) {
            std::vector<std::string> args;
            std::istringstream words(devsimArgs);
            for (std::string w; words >> w;) {
                if (w.rfind("--for=", 0) == 0) {
                    // Split, so that the lab sees the lifetime and adds none of its own.
                    args.push_back("--for");
                    args.push_back(w.substr(6));
                } else {
                    args.push_back(w);
                }
            }
            if (!devicesFile.empty()) {
                args.insert(args.end(), {"--devices", devicesFile});
            }
            // devsim's own lifetime follows the program's unless the user gave one.
            const bool hasFor = std::find(args.begin(), args.end(), "--for") != args.end();
            if (!hasFor) {
                args.insert(args.end(), {"--for", "3600000"});
            }
            sim.emplace(net.startDevsim(args));
        }
        std::vector<std::string> unitArgv;
        std::optional<lab::Process> unit;
        if (!unitsimArgs.empty()) {
            const std::vector<std::string> ifs = net.sim().interfaceNames();
            if (ifs.empty()) {
                throw lab::Error("the simulator's namespace has no interface");
            }
            unitArgv = {unitsimPath(), "-i", ifs.front()};
            std::istringstream words(unitsimArgs);
            for (std::string w; words >> w;) {
                unitArgv.push_back(w);
            }
            const auto mac = std::find(unitArgv.begin(), unitArgv.end(), "--mac");
            if (mac != unitArgv.end() && mac + 1 != unitArgv.end()) {
                const lab::RunResult r =
                    net.run(net.sim(), {absoluteProgram("ip"), "link", "set", "dev", ifs.front(),
                                        "address", *(mac + 1)});
                if (r.exitCode != 0) {
                    throw lab::Error("cannot give " + ifs.front() + " the address " + *(mac + 1) +
                                     ": " + r.err);
                }
            }
            unit.emplace(net.spawn(net.sim(), unitArgv, unitOptions()));
        }
        lab::SpawnOptions options;
        options.inheritStdio = true;
        options.lifetime = std::chrono::hours(24);
        lab::Process p = net.spawn(net.client(), command, options);
        std::optional<int> status;
        auto unitStarted = std::chrono::steady_clock::now();
        while (!(status = p.wait(std::chrono::milliseconds(100)))) {
            timespec none{};
            const int sig = sigtimedwait(&stop, nullptr, &none);
            if (sig > 0) {
                kill(p.pid(), sig);
            }
            if (unit && unit->wait(std::chrono::milliseconds(0))) {
                // The unit ended (provisioned, or its run was over): it powers up again.
                if (std::chrono::steady_clock::now() - unitStarted >= std::chrono::seconds(1)) {
                    unit.emplace(net.spawn(net.sim(), unitArgv, unitOptions()));
                    unitStarted = std::chrono::steady_clock::now();
                }
            }
        }
        if (unit) {
            unit->stop();
        }
        if (sim) {
            sim->stop();
            std::cerr << sim->process().stdoutText();
        }
        return *status;
    } catch (const std::exception &e) {
        std::cerr << "labrun: " << e.what() << "\n";
        return 2;
    }
}
