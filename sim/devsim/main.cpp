// devsim: a network of simulated Corvane devices for training and tests without hardware.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <sstream>

#include "devsim/network.h"
#include "devsim/server.h"
#include "lab/named_namespace.h"

#ifndef CORVANE_DEFAULT_PASSWORD
#error "CORVANE_DEFAULT_PASSWORD comes from the build settings"
#endif
#ifndef CORVANE_VERSION
#define CORVANE_VERSION "0"
#endif

int main(int argc, char **argv) {
    CLI::App app{
        "devsim: answers the discovery protocol like a network of devices.\n"
        "Devices come from a JSON file (--devices) and/or are generated (--count). It answers\n"
        "device queries, value-list queries and the four commands by unicast to the requester,\n"
        "and stops after --for milliseconds or on Ctrl-C."};
    app.set_version_flag("--version", std::string("devsim ") + CORVANE_VERSION);

    std::string devicesFile;
    std::size_t count = 0;
    devsim::ServerOptions server;
    devsim::GeneratedOptions generated;
    generated.password = CORVANE_DEFAULT_PASSWORD;
    std::vector<std::string> signatureTexts;
    bool hostile = false;
    bool allowMachineNamespace = false;

    app.add_option("--devices", devicesFile, "JSON file with the devices (see devsim(1))")
        ->check(CLI::ExistingFile);
    app.add_option("--count", count, "number of generated devices (MAC 02:43:56:00:00:01 up)")
        ->check(CLI::Range(0, 1 << 24));
    app.add_option("-i,--interface", server.interfaces,
                   "interface to join the group on (repeatable; default: all up, non-loopback)");
    app.add_option("--for", server.forMs, "run time in milliseconds (default 60000)")
        ->check(CLI::Range(1LL, 24LL * 3600 * 1000));
    app.add_option("--log", server.logPath,
                   "write one JSON line per received datagram to this file");
    app.add_option("--ready-file", server.readyPath,
                   "create this file once listening (for scripts and tests)");
    app.add_option("--signature", signatureTexts,
                   "answer only requests with this signature (repeatable; default: any)");
    app.add_flag("--hostile", hostile,
                 "mix malformed replies (bad forms, wrong types, other signatures, oversized "
                 "datagrams) with the good ones");
    app.add_option("--delay", generated.delayMs, "answer delay of generated devices in ms")
        ->check(CLI::Range(0, 3600000));
    app.add_flag("--twice", generated.answerTwice, "generated devices answer twice");
    app.add_option("--downtime", generated.rebootDowntimeMs,
                   "silence of generated devices after a reboot, in ms (default 3000)")
        ->check(CLI::Range(0, 3600000));
    app.add_option("--device-password-file",
                   "file whose first line is the password of the "
                   "generated devices and of file devices without one "
                   "(default: the build's default password)")
        ->check(CLI::ExistingFile)
        ->each([&generated](const std::string &path) {
            std::ifstream in(path);
            std::getline(in, generated.password);
        });
    app.add_flag("--allow-machine-namespace", allowMachineNamespace,
                 "also answer outside a named network namespace (training on one computer); "
                 "without it devsim runs only inside one (ip netns exec NAME devsim ...)");
    CLI11_PARSE(app, argc, argv);

    if (!allowMachineNamespace && !lab::inNamedNamespace()) {
        std::cerr << "devsim: refusing to answer outside a named network namespace; run it with "
                     "ip netns exec NAME devsim ..., or pass --allow-machine-namespace\n";
        return 2;
    }
    try {
        std::vector<devsim::Device> devices;
        devsim::NetworkOptions netOptions;
        netOptions.hostile = hostile;
        if (!devicesFile.empty()) {
            std::ifstream in(devicesFile);
            std::stringstream text;
            text << in.rdbuf();
            devices = devsim::parseDevices(text.str(), &netOptions.signatures, generated.password);
        }
        for (const auto &s : signatureTexts) {
            const auto v = devsim::parseSignature(s);
            if (!v) {
                std::cerr << "devsim: --signature takes four characters or 0x and hex digits\n";
                return 2;
            }
            netOptions.signatures.push_back(*v);
        }
        auto more = devsim::generateDevices(count, generated);
        devices.insert(devices.end(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
        devsim::Network network(std::move(devices), std::move(netOptions));
        devsim::runServer(network, server, std::cout);
    } catch (const std::exception &e) {
        std::cerr << "devsim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
