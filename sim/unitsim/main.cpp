// unitsim: a simulated Lanyx unit for tests and demos without hardware.
//
// BOOTP side: broadcasts BOOTP requests from its MAC address (port 68 to 255.255.255.255:67),
// checks the reply's vendor area (bytes 4-21: the command option, the mask and the router, the
// end option), and acts on its command: save or erase, then a second request; for a firmware
// reply (command 1 with a boot file) it fetches the file over TFTP from the reply's server
// address and checks its SHA-256 digest; with --tftp-from it fetches --tftp-file from that
// server at once instead, without BOOTP (as a client of any TFTP server). Reset side: serves the
// TCP reset exchanges on ports 10001 and 771, with fault modes. Every event is one JSON line on
// stdout.
//
// It runs only inside a named network namespace unless --allow-machine-namespace is given, and
// every loop that sends is bounded in count and time.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "lab/named_namespace.h"
#include "unitsim.h"

int main(int argc, char **argv) {
    unitsim::Config c;
    CLI::App app{"Simulated Lanyx unit: BOOTP client, TFTP firmware fetch, reset exchanges"};
    app.add_option("--mac", c.macText, "the unit's MAC address (BOOTP client side)");
    app.add_option("-i,--interface", c.interface, "interface the BOOTP requests leave by");
    app.add_option("--requests", c.maxRequests, "most BOOTP requests sent while no reply came")
        ->check(CLI::Range(1, 100000));
    app.add_option("--interval-ms", c.intervalMs, "time between BOOTP requests")
        ->check(CLI::Range(10, 10000));
    app.add_option("--vendor", c.vendorHex,
                   "hex bytes of the request's vendor area after the "
                   "magic cookie (offset 4 on)");
    app.add_option("--request-size", c.requestSize, "BOOTP request size in bytes")
        ->check(CLI::Range(240, 548));
    app.add_option("--foreign", c.foreignKind,
                   "first send requests the responder must ignore: mac, short, htype, hlen")
        ->check(CLI::IsMember({"mac", "short", "htype", "hlen"}));
    app.add_option("--foreign-count", c.foreignCount, "how many of them")->check(CLI::Range(0, 20));
    app.add_option("--after-requests", c.afterRequests,
                   "requests sent after the second one (each should get no reply)")
        ->check(CLI::Range(0, 20));
    app.add_option("--expect-sha256", c.expectSha256, "digest the fetched firmware must have");
    app.add_option("--tftp-from", c.tftpFromText,
                   "fetch --tftp-file from this server's port 69 at once, without BOOTP");
    app.add_option("--tftp-file", c.tftpFile, "the file that --tftp-from fetches");
    app.add_option("--stop-acking-after", c.stopAckingAfter,
                   "TFTP: acknowledge blocks up to this one, then only count what comes");
    app.add_option("--observe-ms", c.observeMs,
                   "TFTP: how long to keep counting after acknowledgements stopped")
        ->check(CLI::Range(0, 120000));
    app.add_flag("--reset-server", c.resetServer, "serve the reset exchanges on 10001 and 771");
    app.add_flag("--refuse-10001", c.refuse10001, "no listener on 10001 (only 771 answers)");
    app.add_flag("--no-771", c.no771, "no listener on 771");
    app.add_option("--unlock-code", c.unlockCode, "byte 0 of the unlock reply (0x16)");
    app.add_option("--inquiry-code", c.inquiryCode, "byte 0 of the inquiry reply (0x17)");
    app.add_option("--inquiry-bytes", c.inquiryBytes, "inquiry data length announced and sent")
        ->check(CLI::Range(0, 65535));
    app.add_option("--announce-only", c.announceOnly,
                   "send only this many of the announced inquiry bytes, then close");
    app.add_option("--trickle-ms", c.trickleMs,
                   "send the inquiry data in 512-byte pieces, one every this many ms")
        ->check(CLI::Range(0, 60000));
    app.add_option("--reset-reply", c.resetReplyHex, "the 8-byte reset reply (hex, default 19)");
    app.add_option("--fallback-reply", c.fallbackReplyHex,
                   "the 12-byte port 771 reply (hex, default fd0004 and zeros)");
    app.add_option("--close-in", c.closeIn, "close the connection in the middle of this reply")
        ->check(CLI::IsMember({"unlock", "inquiry", "reset", "fallback"}));
    app.add_option("--silent-in", c.silentIn, "never send this reply (connection kept open)")
        ->check(CLI::IsMember({"unlock", "inquiry", "reset", "fallback"}));
    app.add_option("--for", c.forMs, "stop after this many milliseconds")
        ->check(CLI::Range(100, 3600000));
    app.add_flag("--allow-machine-namespace", c.allowMachineNamespace,
                 "also run outside a named network namespace");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? 0 : 2;
    }

    if (!c.allowMachineNamespace && !lab::inNamedNamespace()) {
        std::cerr << "unitsim: refusing to run outside a named network namespace; run it with "
                     "ip netns exec NAME unitsim ..., or pass --allow-machine-namespace\n";
        return 2;
    }
    if (c.macText.empty() && !c.resetServer && c.tftpFromText.empty() && c.tftpFile.empty()) {
        std::cerr << "unitsim: nothing to do: give --mac (BOOTP), --tftp-from or --reset-server\n";
        return 2;
    }
    std::string error;
    if (!unitsim::finishConfig(c, error)) {
        std::cerr << "unitsim: " << error << '\n';
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    return unitsim::run(c);
}
