// ddtool: the dd discovery library from a terminal. Uses only the public dd interface (through
// the device layer, corvane/devices).
//
// Exit codes: 0 done, 1 the device refused (its code and message shown), 2 usage,
// 3 no reply / no device found, 130 (143) Ctrl-C (SIGTERM) during discover or apply.
//
// This file holds the command line: the global options and one table of the subcommands, each
// with its options and the function that runs it (search.cpp, commands.cpp, apply.cpp).
#include <CLI/CLI.hpp>

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "apply.h"
#include "arguments.h"
#include "commands.h"
#include "corvane/cli/usage.h"
#include "corvane/firewall_hint.h"
#include "ddtool/text.h"
#include "doctor.h"
#include "search.h"

#ifndef CORVANE_VERSION
// The fallback for a build that sets no version; main shows it behind "ddtool ", so --version then
// prints "ddtool 0".
#define CORVANE_VERSION "0"
#endif

namespace {

using ddtool::Exit;
using ddtool::Globals;

// Every subcommand's options, as typed; each subcommand reads its own.
struct Arguments {
    std::uint32_t quietMs = 5000;
    std::uint32_t maxMs = 60000;
    std::uint32_t firstMs = 10000;
    long long forMs = 0;
    long long everyMs = 10000;
    bool changes = false;
    ddtool::DoctorOptions doctorOptions;
    long long probeWaitMs = 3000;
    std::string mac;
    std::uint32_t maxValues = 1024;
    std::string ip, maskText, gatewayText;
    bool forceStatic = false;
    std::string onOff;
    ddtool::ExtArguments ext;
    ddtool::ApplyOptions apply;
};

// A number of milliseconds from low to high, refused in words (not as CLI11's range of the
// type). Runs on the text, before it is converted.
CLI::Validator msRange(long long low, long long high) {
    return CLI::Validator(
        [low, high](std::string &text) -> std::string {
            long long value = -1;
            // At most 18 digits keeps the number below 10^18, well inside a long long, so stoll
            // cannot throw. A sign, a space or a unit fails the digit check, so "-5" and "10s" are
            // refused with the same sentence as a number out of range.
            const bool digits = !text.empty() && text.size() <= 18 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            if (digits) {
                value = std::stoll(text);
            }
            if (!digits || value < low || value > high) {
                return ddtool::rangeText("", low, high, "milliseconds", "'" + text + "'");
            }
            // For CLI11 an empty string means the value is accepted; any other text is the error
            // message.
            return {};
        },
        "MS");
}

// The global options; subcommands made after this take them as well.
void addGlobals(CLI::App &app, Globals &g) {
    app.add_flag("--json", g.json, "print JSON instead of tables");
    app.add_option("--signature", g.signature, "protocol signature (default CRVN)");
    app.add_option("--password-file", g.password.file,
                   "read the device password from the first line of FILE");
    app.add_flag("--ask-password", g.password.ask, "ask for the device password (no echo)");
    app.add_flag("--empty-password", g.password.empty,
                 "send an empty password (an empty password file or answer is refused)");
}

// The global options that take the next word as their value.
constexpr std::string_view kOptionsWithValue[] = {"--signature", "--password-file"};

// ---- the subcommands' options ----------------------------------------------------------------

void discoverOptions(CLI::App &discover, Arguments &a) {
    discover.add_option("--quiet", a.quietMs, "stop this many ms after the last new device")
        ->check(msRange(1, 0xFFFFFFFELL))
        ->capture_default_str();
    discover
        .add_option("--first", a.firstMs,
                    "give up when no device has answered within this many ms (as devscout "
                    "does after 10 s); give more on a slow network")
        ->check(msRange(1, 0xFFFFFFFELL))
        ->capture_default_str();
    discover.add_option("--max", a.maxMs, "stop after this many ms at the latest")
        ->check(msRange(1, 0xFFFFFFFELL))
        ->capture_default_str();
    discover.footer("Ctrl-C prints the devices found so far and exits with 130.");
}

void watchOptions(CLI::App &watch, Arguments &a) {
    watch.add_option("--for", a.forMs, "stop after this many ms (default: at Ctrl-C)")
        ->check(msRange(1, 7LL * 24 * 3600 * 1000));
    watch.add_option("--every", a.everyMs, "send a query every this many ms")
        ->check(msRange(100, 24LL * 3600 * 1000))
        ->capture_default_str();
    watch.add_flag("--changes", a.changes,
                   "also print a device whose record changed (\"changed\"), one that missed two "
                   "rounds (\"gone\") and one that answers again (\"back\"); each line starts with "
                   "the event, JSON lines carry it as \"event\"");
}

void doctorOptions(CLI::App &doctor, Arguments &a) {
    doctor.add_flag("--probe", a.doctorOptions.probe,
                    "send one discovery query and count the replies per local address");
    doctor.add_option("--wait", a.probeWaitMs, "with --probe: wait this many ms for replies")
        ->check(msRange(100, 60000))
        ->capture_default_str();
    doctor.footer(
        "Without --probe nothing is sent. The firewalls are read with their own read-only\n"
        "commands and files (firewall-cmd --state/--query-service, /etc/ufw, nft list ruleset);\n"
        "some of it needs root. Exit 0, or 3 when the probe got no reply.");
}

void macOption(CLI::App &command, Arguments &a) {
    command.add_option("MAC", a.mac, "the device's MAC address")->required();
}

void valuesOptions(CLI::App &values, Arguments &a) {
    macOption(values, a);
    values.footer(
        "The library returns a list's length and a refusal status in one number. ddtool takes\n"
        "the result for a refusal (exit 1) when the device gave an error number or the number\n"
        "is above --max. A device that refuses without an error number cannot be told from a\n"
        "list: it shows as that many values 0. A text the device sends with a list is shown.");
    values.add_option("--max", a.maxValues, "copy at most this many values (1024)")
        ->check(CLI::Range(1u, 65535u));
}

void setStaticOptions(CLI::App &setStatic, Arguments &a) {
    macOption(setStatic, a);
    setStatic.add_option("IP", a.ip, "new IP address")->required();
    setStatic.add_option("MASK", a.maskText, "new subnet mask")->required();
    setStatic.add_option("GATEWAY", a.gatewayText, "new default gateway")->required();
    setStatic.add_flag("--force", a.forceStatic,
                       "send even when the address fails devscout's address rules");
    setStatic.footer(
        "The address, mask and gateway must pass the rules of devscout's settings dialog (no\n"
        "class D or E address, no network or broadcast address, a mask other than 0.0.0.0 and\n"
        "255.255.255.255, a gateway 0.0.0.0 or on the address's network); otherwise ddtool\n"
        "names the rule that failed, sends nothing and exits 2. --force sends it anyway.");
}

void setDhcpOptions(CLI::App &setDhcp, Arguments &a) {
    macOption(setDhcp, a);
    setDhcp.add_option("STATE", a.onOff, "on or off")->required();
}

void sendConfigOptions(CLI::App &sendConfig, Arguments &a) {
    macOption(sendConfig, a);
    ddtool::ExtArguments &x = a.ext;
    x.o1 = sendConfig.add_option("--ext1", x.ext1, "ext1 as hex bytes (at most 32)");
    x.o2 = sendConfig.add_option("--ext2", x.ext2, "ext2 (0-65535)");
    x.o3 = sendConfig.add_option("--ext3", x.ext3, "ext3 (0-65535)");
    x.o4 = sendConfig.add_option("--ext4", x.ext4, "ext4 (0-65535)");
    x.o5 = sendConfig.add_option("--ext5", x.ext5, "ext5 as hex bytes (at most 13)");
    x.o6 = sendConfig.add_option("--ext6", x.ext6, "ext6 (0-65535)");
}

void applyOptions(CLI::App &apply, Arguments &a) {
    ddtool::ApplyOptions &o = a.apply;
    apply.add_option("PLAN", o.plan, "the plan: a CSV or JSON file, - for standard input")
        ->required();
    apply.add_flag("--dry-run", o.dryRun,
                   "show each row's current and planned settings; send nothing but the "
                   "discovery query");
    apply.add_option("--parallel", o.parallel, "send to at most N devices at once")
        ->check(CLI::Range(1u, 256u))
        ->capture_default_str();
    apply.add_flag("--reboot", o.reboot,
                   "reboot each changed device and wait up to 60 s for it to answer again");
    apply
        .add_option("--quiet", o.quietMs,
                    "end the discovery this many ms after the last new device")
        ->check(msRange(1, 0xFFFFFFFELL))
        ->capture_default_str();
    apply
        .add_option("--first", o.firstMs,
                    "end the discovery when nothing answered within this many ms")
        ->check(msRange(1, 0xFFFFFFFELL))
        ->capture_default_str();
    apply.add_option("--max", o.maxMs, "end the discovery after this many ms at the latest")
        ->check(msRange(1, 0xFFFFFFFELL))
        ->capture_default_str();
    apply.footer(
        "A plan is CSV with the header mac,mode,ip,mask,gateway[,password] (mode dhcp or\n"
        "static; a dhcp row leaves ip, mask and gateway empty) or a JSON list of objects with\n"
        "the same fields. Every row is checked first (the settings dialog's address rules, well\n"
        "formed MACs and addresses, no MAC or address twice, no planned address held by another\n"
        "discovered device); one bad row refuses the plan, every bad row is named, exit 2.\n"
        "Each command goes with the default password first, then with the row's password (or\n"
        "the --password-file one) after a refusal. Outcomes: unchanged, changed, changed and\n"
        "back, refused, no reply, not found, not done (Ctrl-C). Exit 0 when every row is done,\n"
        "1 when a device refused, otherwise 3 when one did not answer or was not found, 130 at\n"
        "Ctrl-C (after the outcomes so far).");
}

// ---- the table -------------------------------------------------------------------------------

// Each subcommand once: its name, its line in the help, its options and what runs it. The help,
// the usage errors and the dispatch all read this table, in this order.
struct Subcommand {
    std::string_view name;
    const char *description;
    void (*options)(CLI::App &command, Arguments &a);
    Exit (*run)(const Globals &g, const Arguments &a);
};

const Subcommand kSubcommands[] = {
    {"discover", "find every device (waits until replies stop)", discoverOptions,
     [](const Globals &g, const Arguments &a) {
         return ddtool::runDiscover(g, a.quietMs, a.maxMs, a.firstMs);
     }},
    {"watch", "query again at a steady pace and print each device when it first answers",
     watchOptions,
     [](const Globals &g, const Arguments &a) {
         return ddtool::runWatch(g, a.forMs, a.everyMs, a.changes);
     }},
    {"doctor", "show what a search meets here: interfaces, route, firewalls, netprep-cli",
     doctorOptions,
     [](const Globals &g, const Arguments &a) {
         return ddtool::runDoctorCommand(g, a.doctorOptions, a.probeWaitMs);
     }},
    {"query", "show one device's record", macOption,
     [](const Globals &g, const Arguments &a) { return ddtool::runQuery(g, a.mac); }},
    {"values", "show one device's value list", valuesOptions,
     [](const Globals &g, const Arguments &a) { return ddtool::runValues(g, a.mac, a.maxValues); }},
    {"reboot", "reboot a device", macOption,
     [](const Globals &g, const Arguments &a) { return ddtool::runReboot(g, a.mac); }},
    {"set-static", "give a device a static address", setStaticOptions,
     [](const Globals &g, const Arguments &a) {
         return ddtool::runSetStatic(g, a.mac, a.ip, a.maskText, a.gatewayText, a.forceStatic);
     }},
    {"set-dhcp", "switch a device's DHCP on or off", setDhcpOptions,
     [](const Globals &g, const Arguments &a) { return ddtool::runSetDhcp(g, a.mac, a.onOff); }},
    {"send-config", "send extended settings to a device", sendConfigOptions,
     [](const Globals &g, const Arguments &a) { return ddtool::runSendConfig(g, a.mac, a.ext); }},
    {"apply", "configure many devices from a plan (CSV or JSON)", applyOptions,
     [](const Globals &g, const Arguments &a) { return ddtool::runApply(g, a.apply); }},
};

std::vector<std::string_view> commandNames() {
    std::vector<std::string_view> names;
    for (const Subcommand &s : kSubcommands) {
        names.push_back(s.name);
    }
    return names;
}

std::string helpFooter() {
    // The firewall commands as they work here: the shipped definitions' names where the tools
    // find them, the rules by port otherwise.
    const corvane::InstalledDefinitions definitions =
        corvane::installedDefinitions(corvane::kFirewalldDiscoveryService);
    std::string footer =
        "When a search gets no reply at all, a firewall may be dropping the replies (they come\n"
        "from UDP port 2362). Allow them with\n"
        "  " +
        std::string(corvane::kNftAddDiscoveryRule) + "   (nftables)\n  " +
        corvane::firewalldAllowCommand(corvane::FirewallRule::Discovery, definitions) +
        "   (firewalld; add --permanent to keep it)\n  " +
        corvane::ufwAllowCommand(corvane::FirewallRule::Discovery, definitions) + "   (ufw)\n";
    if (!definitions.firewalld || !definitions.ufw) {
        footer += "The firewalld service and ufw profile corvane-discovery come " +
                  std::string(corvane::kDefinitionsSource) + ".\n";
    }
    footer += "'ddtool doctor' shows the interfaces, the route and the firewalls a search meets.";
    return footer;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{
        "ddtool: finds Corvane serial-server devices and sends them commands.\n"
        "Exit codes: 0 done, 1 the device refused, 2 usage, 3 no reply / no device,\n"
        "130 Ctrl-C during discover or apply (after what was found or done so far)."};
    app.footer(helpFooter());
    app.set_version_flag("--version", std::string("ddtool ") + CORVANE_VERSION);
    app.require_subcommand(1);
    // Global options may also follow the subcommand ("ddtool discover --json"); subcommands
    // made after this inherit it.
    app.fallthrough();
    Globals g;
    addGlobals(app, g);

    Arguments arguments;
    std::vector<CLI::App *> commands;
    for (const Subcommand &s : kSubcommands) {
        CLI::App *command = app.add_subcommand(std::string(s.name), s.description);
        s.options(*command, arguments);
        commands.push_back(command);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // CLI11's parse errors, said the way ddtool's own are ("ddtool: ..."), with the command
        // named when the first word is not one.
        corvane::cli::writeUsageError(std::cerr, "ddtool", commandNames(), e.what(), argc, argv,
                                      kOptionsWithValue);
        return ddtool::kUsage;
    }

    try {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            if (*commands[i]) {
                return kSubcommands[i].run(g, arguments);
            }
        }
    } catch (const ddtool::UsageError &e) {
        std::cerr << "ddtool: " << e.message << "\n";
        return ddtool::kUsage;
    } catch (const std::exception &e) {
        std::cerr << "ddtool: " << e.what() << "\n";
        return ddtool::kNoReply;
    }
    return ddtool::kUsage;
}
