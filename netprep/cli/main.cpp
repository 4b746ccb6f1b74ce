// netprep-cli: provisions one Lanyx unit without the wizard's windows. It runs the same operation
// and protocol code as the wizard, on a plain event loop whose message window receives the
// socket notices and the retransmission timer, and prints the progress lines on stdout.
// `serve --plan UNITS` provisions the units of a plan at once (serve.cpp).
//
// Exit codes: 0 the operation finished (where the wizard would enable Finish; for reboot, the
// unit accepted the reset), 1 it failed, 2 bad usage, 3 the --timeout ran out (or Ctrl-C).
#include <arpa/inet.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/cli/usage.h"
#include "corvane/firewall_hint.h"
#include "netprep/cli/args.h"
#include "netprep/cli/plan.h"
#include "netprep/host/privilege.h"
#include "netprep/protocol/boot_ports.h"
#include "netprep/protocol/bootp.h"
#include "netprep/protocol/loop.h"
#include "netprep/protocol/operation.h"
#include "netprep/protocol/reset.h"
#include "netprep/protocol/tftp.h"
#include "pcore/netif.h"
#include "pui/message_window.h"
#include "serve.h"

namespace {

enum Exit { kDone = 0, kFailed = 1, kUsage = 2, kTimeout = 3 };

// Takes the place of the wizard's sheet: the operation reads its input through the getters and
// reports back through the other overrides. Three of these reports end the run by way of end(),
// which records the exit code and stops the event loop. The window is held by reference and must
// outlive the sheet.
class CliSheet : public netprep::Sheet {
public:
    CliSheet(pui::MessageWindow &window, netprep::cli::Settings settings)
        : m_window(window), m_settings(std::move(settings)) {}

    pcore::WindowHandle window() const override { return m_window.handle(); }
    int operation() const override { return m_settings.operation; }
    std::array<std::uint8_t, 6> unitMac() const override { return m_settings.mac; }
    std::uint32_t unitAddress() const override { return m_settings.unitAddress; }
    std::uint32_t subnetMask() const override { return m_settings.subnetMask; }
    std::uint32_t gateway() const override { return m_settings.gateway; }
    std::uint32_t hostAddress() const override { return m_settings.hostAddress; }
    std::string firmwarePath() const override { return m_settings.firmwarePath; }
    std::string firmwareFile() const override { return m_settings.firmwareFile; }

    // Status text still held back by the throttle goes out first, so the output keeps the order in
    // which things happened.
    void AppendLog(std::string_view line) override {
        flushStatus();
        std::cout << line << '\n' << std::flush;
    }
    // The TFTP server replaces its three status lines after every block; print them at most
    // twice a second (and the last ones before the next log line), not 2,000 times a second.
    void SetStatusLines(std::string_view first, std::string_view second,
                        std::string_view third) override {
        // Each call replaces the text that waits, so intermediate states are dropped, not queued.
        // After a print at 0 ms, calls at 200 and 400 ms only overwrite it, and one at 500 ms
        // prints.
        m_status = std::string(first) + '\n' + std::string(second) + '\n' + std::string(third);
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastStatus >= std::chrono::milliseconds(500)) {
            m_lastStatus = now;
            flushStatus();
        }
    }
    // The flags are a bit mask; combinations without the Finish bit change nothing here.
    void setWizardButtons(unsigned flags) override {
        if (flags & netprep::kWizFinish) {
            end(kDone);
        }
    }
    void operationFailed() override { end(kFailed); }
    void unitResetAccepted() override { end(kDone); }

    std::optional<int> result() const { return m_result; }
    // The first outcome wins: a timeout that fires after success cannot change the code. The exit
    // is posted through a zero timer, so the operation code that called in returns before the loop
    // stops. The 0 given to exit() is not the program's exit code; main() takes that from
    // result().
    void end(int code) {
        if (!m_result) {
            m_result = code;
            QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        }
    }
    // Clearing the text marks it as printed, so a second flush prints nothing.
    void flushStatus() {
        if (!m_status.empty()) {
            std::cout << m_status << '\n' << std::flush;
            m_status.clear();
        }
    }

private:
    pui::MessageWindow &m_window;
    netprep::cli::Settings m_settings;
    std::optional<int> m_result;
    // Status text not yet printed; empty when none waits.
    std::string m_status;
    std::chrono::steady_clock::time_point m_lastStatus{};
};

// The firewall line, once: 10 s after the BOOTP server started while no datagram came to port 67
// (for firmware also 10 s after the unit's accepted request while none came to port 69), as
// devscout shows its hint 10 s into a search without a reply, and the run goes on waiting; or
// when the run gives up before that.
class FirewallWatch {
public:
    explicit FirewallWatch(bool firmware) : m_firmware(firmware) {}

    // Every few hundred milliseconds while the run waits, and once when it gave up (atEnd).
    void check(bool atEnd) {
        if (m_shown || !netprep::BootpRunning()) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!m_bootpSince) {
            m_bootpSince = now;
        }
        const netprep::BootpCounts bootp = netprep::BootpReceived();
        if (bootp.datagrams == 0) {
            if (atEnd || now - *m_bootpSince >= kWait) {
                show(false);
            }
            return;
        }
        if (!m_firmware || bootp.unitRequests == 0 || !netprep::TftpRunning() ||
            netprep::TftpDatagramsReceived() != 0) {
            return;
        }
        if (!m_unitSince) {
            m_unitSince = now;
        }
        if (atEnd || now - *m_unitSince >= kWait) {
            show(true);
        }
    }

private:
    static constexpr std::chrono::seconds kWait{10};
    void show(bool bootpSeen) {
        m_shown = true;
        std::cerr << "netprep-cli: " << corvane::netprepFirewallHint(bootpSeen) << '\n';
    }
    bool m_firmware;
    bool m_shown = false;
    std::optional<std::chrono::steady_clock::time_point> m_bootpSince;
    std::optional<std::chrono::steady_clock::time_point> m_unitSince;
};

}  // namespace

int main(int argc, char **argv) {
    // With the package's capability the process is a secure execution: what Qt would load code
    // through goes before anything of Qt starts (Qt's own options never reach it: the
    // application below gets the program name only). The notice about it waits until the
    // command line is accepted: a usage error comes first and alone.
    std::string clearedNotice;
    if (netprep::host::RunsWithRaisedPrivileges()) {
        clearedNotice =
            netprep::host::ClearedEnvironmentNotice(netprep::host::ClearCodeLoadingEnvironment());
    }
    netprep::cli::Options options;
    CLI::App app{
        "Provisions one Lanyx unit by its MAC address: BOOTP reply with the IP settings "
        "and a command, firmware over TFTP, or a reset over TCP; serve provisions the units "
        "of a plan at once."};
    app.set_version_flag("--version", std::string("netprep-cli ") + CORVANE_VERSION);
    app.require_subcommand(1, 1);
    app.footer(
        "Exit codes: 0 the operation finished (for reboot: the unit accepted the reset),\n"
        "1 it failed, 2 bad usage, 3 --timeout ran out or Ctrl-C.\n"
        "BOOTP and TFTP use the ports 67 and 69: netprep-cli needs cap_net_bind_service (or\n"
        "root) unless net.ipv4.ip_unprivileged_port_start allows them; 'ddtool doctor' shows the\n"
        "state. A firewall must let the unit's requests in: " +
        corvane::firewallAllowCommands(corvane::FirewallRule::Netprep) + ".");
    // --timeout in words: a number of seconds above 0 and at most a week.
    const CLI::Validator seconds(
        [](std::string &text) -> std::string {
            double value = 0;
            std::size_t used = 0;
            try {
                value = std::stod(text, &used);
            } catch (const std::exception &) {
                used = 0;
            }
            if (used == 0 || used != text.size() || !(value > 0) || value > 604800) {
                return "takes a number of seconds above 0 and at most 604800 (7 days), not '" +
                       text + "'";
            }
            return {};
        },
        "SECONDS");
    for (const netprep::cli::Command &command : netprep::cli::kCommands) {
        auto *sub = app.add_subcommand(command.name, command.help);
        sub->add_option("--mac", options.mac, "the unit's MAC address, 02:5C:3A:XX:YY:ZZ")
            ->required();
        sub->add_option("--ip", options.ip,
                        "the unit's IP address (reboot, erase: its current one)");
        sub->add_option("--mask", options.mask,
                        "subnet mask (default 255.255.0.0, which erase and reboot always use)");
        sub->add_option("--gateway", options.gateway, "default gateway (default: none, 0.0.0.0)");
        sub->add_option("--file", options.file, "firmware file (firmware)");
        sub->add_option("--host-address", options.hostAddress,
                        "this computer's address as the unit is to see it (default: the first "
                        "address of an interface that is up)");
        sub->add_option("--timeout", options.timeoutSeconds,
                        "give up after SECONDS (exit 3); default: wait until done or Ctrl-C")
            ->check(seconds);
        // For tests: shorter TFTP retransmission ticks and reset waits.
        sub->add_option("--tftp-tick-ms", options.tftpTickMs)
            ->group("")
            ->check(CLI::Range(10, 1000));
        sub->add_option("--reset-wait-ms", options.resetWaitMs)
            ->group("")
            ->check(CLI::Range(10, 5000));
        sub->footer("Exit codes: 0 finished, 1 failed, 2 bad usage, 3 --timeout or Ctrl-C.");
    }
    // serve: the units of a plan.
    struct {
        std::string plan;
        std::optional<std::string> firmware, hostAddress;
        unsigned parallel = 32;
        bool reset = false, json = false;
        std::optional<double> timeoutSeconds;
        std::optional<unsigned> tftpTickMs, resetWaitMs, tftpWorkers;
    } serveOptions;
    auto *serve = app.add_subcommand(
        "serve", "provision the units of a plan at once (BOOTP replies, firmware, resets)");
    serve
        ->add_option("--plan", serveOptions.plan,
                     "the units: CSV with the header mac,ip,mask,gateway[,firmware] (mask and "
                     "gateway may be left out) or a JSON list of objects with those keys; - for "
                     "standard input")
        ->required();
    serve->add_option("--firmware", serveOptions.firmware,
                      "firmware file of every unit whose row names none (without: store)");
    serve
        ->add_option("--parallel", serveOptions.parallel,
                     "units served at once, 1-1024 (default 32); the others wait")
        ->check(CLI::Range(1, 1024));
    serve->add_option("--host-address", serveOptions.hostAddress,
                      "this computer's address as the units are to see it (default: the first "
                      "address of an interface that is up)");
    serve->add_flag("--reset", serveOptions.reset,
                    "first reset each unit at its planned address over TCP, so that it asks "
                    "without a power cycle");
    serve
        ->add_option("--timeout", serveOptions.timeoutSeconds,
                     "give up after SECONDS (exit 3); default: wait until every unit ended or "
                     "Ctrl-C")
        ->check(seconds);
    serve->add_flag("--json", serveOptions.json,
                    "the outcomes as one JSON document on stdout (the progress lines on stderr)");
    serve
        ->add_option("--tftp-workers", serveOptions.tftpWorkers,
                     "threads the TFTP transfers run on, 0-64 (0: the main thread; default one "
                     "per transfer: --parallel, at most 64)")
        ->check(CLI::Range(0, 64));
    serve->add_option("--tftp-tick-ms", serveOptions.tftpTickMs)
        ->group("")
        ->check(CLI::Range(10, 1000));
    serve->add_option("--reset-wait-ms", serveOptions.resetWaitMs)
        ->group("")
        ->check(CLI::Range(10, 5000));
    serve->footer(
        "Exit codes: 0 every unit done, 1 a unit failed, 2 bad usage or a refused plan, 3 a unit "
        "was not seen, or --timeout or Ctrl-C.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // CLI11's errors in the program's own words: "netprep-cli: ...", the command named.
        std::vector<std::string_view> commands;
        for (const netprep::cli::Command &command : netprep::cli::kCommands) {
            commands.push_back(command.name);
        }
        commands.push_back("serve");
        corvane::cli::writeUsageError(std::cerr, "netprep-cli", commands, e.what(), argc, argv);
        return kUsage;
    }
    options.command = app.get_subcommands().front()->get_name();
    if (options.command == "serve") {
        // The whole plan is checked before anything is sent.
        std::string error;
        const auto text = netprep::cli::readPlanText(serveOptions.plan, error);
        if (!text) {
            std::cerr << "netprep-cli: " << error << '\n';
            return kUsage;
        }
        netprep::cli::Plan plan = netprep::cli::checkPlan(*text, serveOptions.firmware);
        if (!plan.error.empty()) {
            std::cerr << "netprep-cli: " << plan.error << '\n';
            return kUsage;
        }
        if (!plan.problems.empty()) {
            for (const netprep::cli::PlanProblem &p : plan.problems) {
                std::cerr << "netprep-cli: plan line " << p.line << ": " << p.text << '\n';
            }
            std::cerr << "netprep-cli: the plan is refused (" << plan.problems.size()
                      << (plan.problems.size() == 1 ? " problem" : " problems")
                      << "); nothing was sent\n";
            return kUsage;
        }
        const auto host = netprep::cli::resolveHostAddress(serveOptions.hostAddress,
                                                           pcore::localIPv4Addresses(), error);
        if (!host) {
            std::cerr << "netprep-cli: " << error << '\n';
            return kUsage;
        }
        if (!clearedNotice.empty()) {
            std::cerr << "netprep-cli: " << clearedNotice << '\n';
        }
        if (!netprep::CanBindBootPorts()) {
            std::cerr << "netprep-cli: " << netprep::BootPortsNotice() << '\n';
        }
        if (serveOptions.resetWaitMs) {
            netprep::UnitResetSetWait(std::chrono::milliseconds(*serveOptions.resetWaitMs));
        }
        netprep::cli::ServeSettings settings;
        settings.units = std::move(plan.units);
        settings.hostAddress = *host;
        settings.parallel = serveOptions.parallel;
        settings.reset = serveOptions.reset;
        settings.timeoutSeconds = serveOptions.timeoutSeconds;
        settings.json = serveOptions.json;
        settings.tftpTickMs = serveOptions.tftpTickMs.value_or(1000);
        settings.tftpWorkers = serveOptions.tftpWorkers;
        int qtArgc = 1;
        char *qtArgv[] = {argv[0], nullptr};
        QCoreApplication qapp(qtArgc, qtArgv);
        return netprep::cli::runServe(settings);
    }

    std::string error;
    auto settings = netprep::cli::resolve(options, pcore::localIPv4Addresses(), error);
    if (!settings) {
        std::cerr << "netprep-cli: " << error << '\n';
        return kUsage;
    }

    // The command line is accepted: what the process's privileges mean for the run.
    if (!clearedNotice.empty()) {
        std::cerr << "netprep-cli: " << clearedNotice << '\n';
    }
    // Every operation but reboot serves BOOTP (and firmware TFTP) on privileged ports.
    if (options.command != "reboot" && !netprep::CanBindBootPorts()) {
        std::cerr << "netprep-cli: " << netprep::BootPortsNotice() << '\n';
    }
    if (options.tftpTickMs) {
        netprep::TftpSetTimerPeriod(*options.tftpTickMs);
    }
    if (options.resetWaitMs) {
        netprep::UnitResetSetWait(std::chrono::milliseconds(*options.resetWaitMs));
    }

    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QCoreApplication qapp(qtArgc, qtArgv);
    // The unit's protocol objects (through the run functions) on one loop, with the signals,
    // the time-out and the firewall watch.
    netprep::Loop loop;
    CliSheet sheet(loop.messageWindow(), *settings);
    loop.onSignal([&sheet](int) {
        std::cerr << "netprep-cli: stopped before the operation finished\n";
        sheet.end(kTimeout);
    });
    if (options.timeoutSeconds) {
        loop.after(
            std::chrono::milliseconds(static_cast<long long>(*options.timeoutSeconds * 1000.0)),
            [&sheet, &options] {
                std::cerr << "netprep-cli: the operation did not finish within "
                          << *options.timeoutSeconds << " seconds\n";
                sheet.end(kTimeout);
            });
    }
    FirewallWatch firewall(options.command == "firmware");
    loop.after(std::chrono::milliseconds(0), [&sheet, &firewall, &loop] {
        netprep::RunOperation(sheet);
        firewall.check(false);  // the BOOTP server's start is the watch's start
        loop.every(std::chrono::milliseconds(250), [&firewall] { firewall.check(false); });
    });
    loop.run();

    sheet.flushStatus();
    const int result = sheet.result().value_or(kFailed);
    // Given up while the unit's requests never came: a firewall that drops them is the likeliest
    // cause once the unit was reset (said here unless it was said while waiting).
    if (result == kTimeout) {
        firewall.check(true);
    }
    if (result == kDone) {
        netprep::FinishOperation();
    }
    netprep::AbandonOperation();
    return result;
}
