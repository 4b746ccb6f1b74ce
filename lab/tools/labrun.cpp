// labrun: runs a program in a throw-away lab network, optionally with devsim or unitsim answering
// in the simulator's namespace. Everything is removed when the program ends.
//
//   labrun [--topology one-address|two-addresses|two-links] [--devsim "ARGS"] [--devices FILE]
//          [--unitsim "ARGS"] -- PROGRAM [ARGS...]
//   labrun --units N [--unitsim "ARGS"] -- PROGRAM [ARGS...]
//
// --unitsim starts unitsim on the simulator's first interface (-i is added) with these
// arguments; with --mac M that interface takes the address M. A unit that has finished (e.g.
// after a store) is started again, at most once a second, while the program runs, as a unit
// powers up anew; its output goes to this terminal.
//
// --units N builds a link of N units instead: the program's namespace "client" holds a bridge
// br0 with 10.200.1.1/24, and unit k (0..N-1) has a namespace of its own on that bridge with the
// interface u0, the address 10.200.1.(100+k)/24 and the MAC 02:5C:3A:00:01:kk (k in two hex
// digits). With --unitsim every unit runs "unitsim --mac MAC -i u0 ARGS", where {index}, {mac}
// and {ip} in ARGS stand for the unit's number, MAC and address; each is started again as above.
// The program finds the units in a CSV file (header "mac,ip", one line per unit) whose path is
// in the environment variable LABRUN_UNITS_CSV.
#include <CLI/CLI.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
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

// A unit of --units: its namespace, its unitsim command line, the running unitsim (if any) and
// when it was last started.
struct Unit {
    lab::Namespace *ns = nullptr;
    std::vector<std::string> argv;
    std::optional<lab::Process> process;
    std::chrono::steady_clock::time_point started;
};

std::string unitMac(int k) {
    return lab::bridgeUnitMac(k);
}

std::string unitIp(int k) {
    return lab::bridgeUnitAddress(k);
}

// ARGS with {index}, {mac} and {ip} replaced by unit k's values.
std::string fillPlaceholders(std::string text, int k) {
    const std::pair<std::string, std::string> values[] = {
        {"{index}", std::to_string(k)}, {"{mac}", unitMac(k)}, {"{ip}", unitIp(k)}};
    for (const auto &[key, value] : values) {
        for (std::size_t at = 0; (at = text.find(key, at)) != std::string::npos;
             at += value.size()) {
            text.replace(at, key.size(), value);
        }
    }
    return text;
}

std::vector<std::string> words(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

lab::SpawnOptions unitOptions() {
    lab::SpawnOptions o;
    o.inheritStdio = true;
    o.lifetime = std::chrono::hours(24);
    return o;
}

// --units: the bridge, the units and their unitsims, the CSV; runs the program to its end.
int runUnits(int count, const std::string &unitsimArgs, const std::vector<std::string> &command,
             sigset_t &stop) {
    lab::Lab net;
    lab::Namespace &hub = net.addNamespace("client");
    net.addBridge(hub, {"10.200.1.1/24"});
    std::vector<Unit> units(static_cast<std::size_t>(count));
    std::string csv = "mac,ip\n";
    for (int k = 0; k < count; ++k) {
        Unit &u = units[static_cast<std::size_t>(k)];
        u.ns = &net.addBridgeMember(hub, "unit" + std::to_string(k), "u0", {unitIp(k) + "/24"},
                                    unitMac(k));
        csv += unitMac(k) + "," + unitIp(k) + "\n";
        if (!unitsimArgs.empty()) {
            u.argv = {unitsimPath(), "--mac", unitMac(k), "-i", "u0"};
            for (std::string &w : words(fillPlaceholders(unitsimArgs, k))) {
                u.argv.push_back(std::move(w));
            }
        }
    }
    const std::string csvPath = net.writeFile("units.csv", csv);
    // The program inherits it (the units as well, which do not look at it).
    setenv("LABRUN_UNITS_CSV", csvPath.c_str(), 1);
    for (Unit &u : units) {
        if (!u.argv.empty()) {
            u.process.emplace(net.spawn(*u.ns, u.argv, unitOptions()));
            u.started = std::chrono::steady_clock::now();
        }
    }
    lab::SpawnOptions options;
    options.inheritStdio = true;
    options.lifetime = std::chrono::hours(24);
    lab::Process p = net.spawn(hub, command, options);
    std::optional<int> status;
    while (!(status = p.wait(std::chrono::milliseconds(100)))) {
        timespec none{};
        const int sig = sigtimedwait(&stop, nullptr, &none);
        if (sig > 0) {
            kill(p.pid(), sig);
        }
        for (Unit &u : units) {
            // A unit that ended powers up again, at most once a second.
            if (u.process && u.process->wait(std::chrono::milliseconds(0)) &&
                std::chrono::steady_clock::now() - u.started >= std::chrono::seconds(1)) {
                u.process.emplace(net.spawn(*u.ns, u.argv, unitOptions()));
                u.started = std::chrono::steady_clock::now();
            }
        }
    }
    for (Unit &u : units) {
        if (u.process) {
            u.process->stop();
        }
    }
    return *status;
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
    int units = 0;
    app.add_option("--units", units,
                   "N unit namespaces on one bridge with the client namespace (1..150); "
                   "--unitsim then runs in each, with {index}, {mac} and {ip} replaced")
        ->check(CLI::Range(1, 150));
    app.add_option("command", command, "PROGRAM and its arguments (after --)")->required();
    CLI11_PARSE(app, argc, argv);

    if (units > 0) {
        if (app.count("--topology") > 0 || app.count("--devsim") > 0 ||
            app.count("--devices") > 0) {
            std::cerr << "labrun: --units builds its own network (a bridge in the client "
                         "namespace with the units on it); it cannot be combined with "
                         "--topology, --devsim or --devices\n";
            return 2;
        }
        for (const std::string &w : words(unitsimArgs)) {
            if (w == "--mac" || w.rfind("--mac=", 0) == 0 || w == "-i" || w == "--interface" ||
                w.rfind("--interface=", 0) == 0) {
                std::cerr << "labrun: with --units, labrun gives each unit its --mac and -i u0; "
                             "leave them out of --unitsim (use {mac} where the MAC is needed)\n";
                return 2;
            }
        }
    }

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
        if (units > 0) {
            return runUnits(units, unitsimArgs, command, stop);
        }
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
