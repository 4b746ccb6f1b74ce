// ddtool: the dd discovery library from a terminal. Uses only the public dd interface.
//
// Exit codes: 0 done, 1 the device refused (its code and message shown), 2 usage,
// 3 no reply / no device found.
#include <CLI/CLI.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "address_rules.h"
#include "dd/dd.h"
#include "string_table.h"
#include "text.h"

#ifndef CORVANE_DEFAULT_PASSWORD
#error "CORVANE_DEFAULT_PASSWORD comes from the build settings"
#endif
#ifndef CORVANE_VERSION
#define CORVANE_VERSION "0"
#endif

namespace {

using ddtool::Exit;

constexpr std::size_t kMaxPassword = 255;

// Raised for bad arguments found after parsing; main prints it and exits with 2.
struct UsageError {
    std::string message;
};

std::string dumpJson(const nlohmann::json &j, int indent) {
    return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

ddtool::Mac macArgument(const std::string &text, bool forCommand) {
    const auto mac = ddtool::parseMac(text);
    if (!mac) {
        throw UsageError{"bad MAC address '" + text + "': six hex pairs like 00:80:a3:12:34:56"};
    }
    if (forCommand && *mac == ddtool::Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) {
        throw UsageError{"ff:ff:ff:ff:ff:ff names every device; a command goes to one device"};
    }
    return *mac;
}

std::uint32_t ipArgument(const std::string &what, const std::string &text) {
    const auto ip = ddtool::parseIPv4(text);
    if (!ip) {
        throw UsageError{"bad " + what + " '" + text +
                         "': four decimal numbers 0-255 without leading zeros, like 10.0.0.5"};
    }
    return *ip;
}

// ---- password -------------------------------------------------------------------------------

termios g_savedTerminal{};
int g_terminalFd = -1;

void restoreTerminal(int sig) {
    if (g_terminalFd >= 0) {
        tcsetattr(g_terminalFd, TCSAFLUSH, &g_savedTerminal);
        const char nl = '\n';
        (void)!write(g_terminalFd, &nl, 1);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// Reads a password from the terminal without echo.
std::string promptPassword() {
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        throw UsageError{"no terminal to ask for the password; use --password-file FILE"};
    }
    termios t{};
    const bool isTerminal = tcgetattr(fd, &t) == 0;
    if (isTerminal) {
        g_savedTerminal = t;
        g_terminalFd = fd;
        signal(SIGINT, restoreTerminal);
        signal(SIGTERM, restoreTerminal);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        t.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &t);
    }
    // The prompt comes after echo is off, so nothing typed in answer to it is echoed.
    const char prompt[] = "Device password: ";
    (void)!write(fd, prompt, sizeof prompt - 1);
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    if (isTerminal) {
        tcsetattr(fd, TCSAFLUSH, &g_savedTerminal);
        g_terminalFd = -1;
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
    }
    close(fd);
    return ddtool::firstLine(line);
}

struct PasswordChoice {
    std::string file;
    bool ask = false;
};

std::string choosePassword(const PasswordChoice &choice) {
    std::string password = CORVANE_DEFAULT_PASSWORD;
    if (!choice.file.empty() && choice.ask) {
        throw UsageError{"--password-file and --ask-password exclude each other"};
    }
    if (!choice.file.empty()) {
        std::ifstream in(choice.file, std::ios::binary);
        if (!in) {
            throw UsageError{"cannot read the password file " + choice.file};
        }
        std::stringstream text;
        text << in.rdbuf();
        password = ddtool::firstLine(text.str());
    } else if (choice.ask) {
        password = promptPassword();
    }
    if (password.size() > kMaxPassword) {
        throw UsageError{"the password is longer than 255 bytes"};
    }
    if (password.find('\0') != std::string::npos) {
        throw UsageError{"the password contains a NUL byte"};
    }
    return password;
}

// ---- client ---------------------------------------------------------------------------------

class Client {
public:
    explicit Client(std::uint32_t signature) : m_client(ddOpen(signature)) {}
    ~Client() { ddClose(m_client); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    DdClient *get() const { return m_client; }
    explicit operator bool() const { return m_client != nullptr; }
    int code() const { return ddGetLastError(m_client); }
    std::string message() const {
        char buf[256] = {};
        ddGetLastErrorText(m_client, buf, sizeof buf);
        return buf;
    }

private:
    DdClient *m_client;
};

struct Globals {
    bool json = false;
    std::string signature = "CRVN";
    PasswordChoice password;
};

std::uint32_t signatureValue(const std::string &text) {
    if (text.size() != 4) {
        throw UsageError{"a signature is four characters, like CRVN"};
    }
    std::uint32_t s = 0;
    for (char c : text) {
        s = (s << 8) | static_cast<unsigned char>(c);
    }
    return s;
}

Exit failOpen() {
    std::cerr << "ddtool: cannot open a discovery client\n";
    return ddtool::kNoReply;
}

Exit runDiscover(const Globals &g, std::uint32_t quietMs, std::uint32_t maxMs) {
    Client c(signatureValue(g.signature));
    if (!c) {
        return failOpen();
    }
    const int found = ddDiscoverTimed(c.get(), quietMs, maxMs);
    if (found < 0) {
        std::cerr << "ddtool: the discovery could not run\n";
        return ddtool::kNoReply;
    }
    std::vector<DdDeviceRecord> records(static_cast<std::size_t>(std::max(found, 1)));
    const int got = found > 0 ? ddGetDevices(c.get(), records.data(),
                                             static_cast<std::uint32_t>(records.size()))
                              : 0;
    records.resize(static_cast<std::size_t>(std::max(got, 0)));
    if (g.json) {
        nlohmann::json j;
        j["count"] = records.size();
        j["devices"] = nlohmann::json::array();
        for (const auto &r : records) {
            j["devices"].push_back(ddtool::recordJson(r));
        }
        std::cout << dumpJson(j, 2) << "\n";
    } else if (!records.empty()) {
        std::cout << ddtool::deviceTable(records);
    }
    if (records.empty()) {
        std::cerr << "ddtool: no device found\n";
        return ddtool::kNoReply;
    }
    return ddtool::kDone;
}

struct WatchState {
    DdClient *client = nullptr;
    bool json = false;
    std::mutex mutex;
    std::set<std::string> seen;
};

void onRecords(DdClient *client, void *userData) {
    auto *state = static_cast<WatchState *>(userData);
    DdDeviceRecord batch[64];
    for (;;) {
        const int n = ddGetDevices(client, batch, 64);
        if (n <= 0) {
            return;
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        for (int i = 0; i < n; ++i) {
            const DdDeviceRecord &r = batch[i];
            if (!state->seen.insert(ddtool::macText(r.macAddress)).second) {
                continue;  // a device answering again, or on a second interface
            }
            if (state->json) {
                std::cout << dumpJson(ddtool::recordJson(r), -1) << "\n";
            } else {
                std::cout << ddtool::watchLine(r);
            }
        }
        std::cout.flush();
    }
}

Exit runWatch(const Globals &g, long long forMs) {
    // Ctrl-C and SIGTERM end the watch: the signals are blocked before the receive thread
    // starts (it inherits the mask) and taken here by sigtimedwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Client c(signatureValue(g.signature));
    if (!c) {
        return failOpen();
    }
    WatchState state;
    state.client = c.get();
    state.json = g.json;
    if (!g.json) {
        std::cout << "watching for devices" << (forMs > 0 ? "" : "; Ctrl-C stops") << "\n";
        std::cout.flush();
    }
    if (ddDiscoverWithCallback(c.get(), onRecords, &state) != 0) {
        std::cerr << "ddtool: the discovery could not start\n";
        return ddtool::kNoReply;
    }
    // A signal that stops and continues the process (SIGSTOP, SIGCONT) or a debugger ends
    // sigtimedwait early with EINTR; the watch then goes on for the time left until its deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(forMs);
    for (;;) {
        long long slice = 3600LL * 1000;
        if (forMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                break;
            }
            slice = left;
        }
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(slice / 1000);
        wait.tv_nsec = static_cast<long>((slice % 1000) * 1000000);
        if (sigtimedwait(&stopSignals, nullptr, &wait) > 0) {
            break;  // Ctrl-C or SIGTERM
        }
    }
    ddCancel(c.get());
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.seen.empty()) {
        std::cerr << "ddtool: no device found\n";
        return ddtool::kNoReply;
    }
    return ddtool::kDone;
}

Exit runQuery(const Globals &g, const std::string &macText) {
    const ddtool::Mac mac = macArgument(macText, true);
    Client c(signatureValue(g.signature));
    if (!c) {
        return failOpen();
    }
    DdDeviceRecord r{};
    if (ddQueryDevice(c.get(), mac.data(), &r) != 0) {
        std::cerr << "ddtool: no reply from " << ddtool::macText(mac.data()) << "\n";
        return ddtool::kNoReply;
    }
    std::cout << (g.json ? dumpJson(ddtool::recordJson(r), 2) + "\n" : ddtool::deviceDetails(r));
    return ddtool::kDone;
}

Exit runValues(const Globals &g, const std::string &macText, std::uint32_t maxCount) {
    const ddtool::Mac mac = macArgument(macText, true);
    Client c(signatureValue(g.signature));
    if (!c) {
        return failOpen();
    }
    std::vector<std::uint16_t> values(maxCount);
    const int n = ddQueryList(c.get(), mac.data(), values.data(), maxCount);
    if (n < 0) {
        std::cerr << "ddtool: no reply from " << ddtool::macText(mac.data()) << "\n";
        return ddtool::kNoReply;
    }
    // The result is a count or the device's refusal status (see valuesRefused): a refusal is
    // told by the device's error number, or by a "count" above maxCount.
    const int code = c.code();
    const std::string message = c.message();
    if (ddtool::valuesRefused(n, maxCount, code)) {
        ddtool::CommandResult res{"values", ddtool::macText(mac.data()), n, code, message};
        if (g.json) {
            std::cout << dumpJson(ddtool::commandJson(res), 2) << "\n";
        } else {
            std::cerr << ddtool::commandText(res);
        }
        return ddtool::kRefused;
    }
    if (!message.empty() && !g.json) {
        // A text with the list, without an error number: shown, not taken for a refusal.
        std::cerr << "ddtool: the device's text: " << ddtool::printable(message) << "\n";
    }
    values.resize(static_cast<std::size_t>(n));
    if (g.json) {
        nlohmann::json j;
        j["mac"] = ddtool::macText(mac.data());
        j["values"] = values;
        j["message"] = message;  // the device's text, if it sent one with the list
        std::cout << dumpJson(j, 2) << "\n";
    } else {
        std::vector<std::vector<std::string>> rows;
        for (std::size_t i = 0; i < values.size(); ++i) {
            rows.push_back({std::to_string(i), std::to_string(values[i])});
        }
        std::cout << ddtool::table({"INDEX", "VALUE"}, rows);
    }
    return ddtool::kDone;
}

// Runs one device command and reports it; call does the dd call with the client.
template <typename Call>
Exit runCommand(const Globals &g, const std::string &name, const ddtool::Mac &mac, Call call) {
    const std::string password = choosePassword(g.password);
    Client c(signatureValue(g.signature));
    if (!c) {
        return failOpen();
    }
    ddtool::CommandResult res;
    res.command = name;
    res.mac = ddtool::macText(mac.data());
    res.result = call(c.get(), password.c_str());
    res.code = c.code();
    res.message = c.message();
    const Exit e = ddtool::commandExit(res);
    if (g.json) {
        std::cout << dumpJson(ddtool::commandJson(res), 2) << "\n";
    } else {
        (e == ddtool::kDone ? std::cout : std::cerr) << ddtool::commandText(res);
    }
    return e;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{
        "ddtool: finds Corvane serial-server devices and sends them commands.\n"
        "Exit codes: 0 done, 1 the device refused, 2 usage, 3 no reply / no device."};
    app.set_version_flag("--version", std::string("ddtool ") + CORVANE_VERSION);
    app.require_subcommand(1);
    // Global options may also follow the subcommand ("ddtool discover --json"); subcommands
    // made after this inherit it.
    app.fallthrough();
    Globals g;
    app.add_flag("--json", g.json, "print JSON instead of tables");
    app.add_option("--signature", g.signature, "protocol signature (default CRVN)");
    app.add_option("--password-file", g.password.file,
                   "read the device password from the first line of FILE");
    app.add_flag("--ask-password", g.password.ask, "ask for the device password (no echo)");

    std::uint32_t quietMs = 5000;
    std::uint32_t maxMs = 60000;
    auto *discover = app.add_subcommand("discover", "find every device (waits until replies stop)");
    discover->add_option("--quiet", quietMs, "stop this many ms after the last reply (5000)")
        ->check(CLI::Range(1u, 0xFFFFFFFEu));
    discover->add_option("--max", maxMs, "stop after this many ms at the latest (60000)")
        ->check(CLI::Range(1u, 0xFFFFFFFEu));

    long long forMs = 0;
    auto *watch = app.add_subcommand("watch", "print each new device as it answers");
    watch->add_option("--for", forMs, "stop after this many ms (default: at Ctrl-C)")
        ->check(CLI::Range(1LL, 7LL * 24 * 3600 * 1000));

    std::string mac;
    auto *query = app.add_subcommand("query", "show one device's record");
    query->add_option("MAC", mac, "the device's MAC address")->required();

    std::uint32_t maxValues = 1024;
    auto *values = app.add_subcommand("values", "show one device's value list");
    values->add_option("MAC", mac, "the device's MAC address")->required();
    values->footer(
        "The library returns a list's length and a refusal status in one number. ddtool takes\n"
        "the result for a refusal (exit 1) when the device gave an error number or the number\n"
        "is above --max. A device that refuses without an error number cannot be told from a\n"
        "list: it shows as that many values 0. A text the device sends with a list is shown.");
    values->add_option("--max", maxValues, "copy at most this many values (1024)")
        ->check(CLI::Range(1u, 65535u));

    auto *reboot = app.add_subcommand("reboot", "reboot a device");
    reboot->add_option("MAC", mac, "the device's MAC address")->required();

    std::string ip, maskText, gatewayText;
    auto *setStatic = app.add_subcommand("set-static", "give a device a static address");
    setStatic->add_option("MAC", mac, "the device's MAC address")->required();
    setStatic->add_option("IP", ip, "new IP address")->required();
    setStatic->add_option("MASK", maskText, "new subnet mask")->required();
    setStatic->add_option("GATEWAY", gatewayText, "new default gateway")->required();
    bool forceStatic = false;
    setStatic->add_flag("--force", forceStatic,
                        "send even when the address fails devscout's address rules");
    setStatic->footer(
        "The address, mask and gateway must pass the rules of devscout's settings dialog (no\n"
        "class D or E address, no network or broadcast address, a mask other than 0.0.0.0 and\n"
        "255.255.255.255, a gateway 0.0.0.0 or on the address's network); otherwise ddtool\n"
        "names the rule that failed, sends nothing and exits 2. --force sends it anyway.");

    std::string onOff;
    auto *setDhcp = app.add_subcommand("set-dhcp", "switch a device's DHCP on or off");
    setDhcp->add_option("MAC", mac, "the device's MAC address")->required();
    setDhcp->add_option("STATE", onOff, "on or off")->required();

    std::string ext1, ext5;
    std::uint16_t ext2 = 0, ext3 = 0, ext4 = 0, ext6 = 0;
    auto *sendConfig = app.add_subcommand("send-config", "send extended settings to a device");
    sendConfig->add_option("MAC", mac, "the device's MAC address")->required();
    auto *o1 = sendConfig->add_option("--ext1", ext1, "ext1 as hex bytes (at most 32)");
    auto *o2 = sendConfig->add_option("--ext2", ext2, "ext2 (0-65535)");
    auto *o3 = sendConfig->add_option("--ext3", ext3, "ext3 (0-65535)");
    auto *o4 = sendConfig->add_option("--ext4", ext4, "ext4 (0-65535)");
    auto *o5 = sendConfig->add_option("--ext5", ext5, "ext5 as hex bytes (at most 13)");
    auto *o6 = sendConfig->add_option("--ext6", ext6, "ext6 (0-65535)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return ddtool::kUsage;
    }

    try {
        if (*discover) {
            return runDiscover(g, quietMs, maxMs);
        }
        if (*watch) {
            return runWatch(g, forMs);
        }
        if (*query) {
            return runQuery(g, mac);
        }
        if (*values) {
            return runValues(g, mac, maxValues);
        }
        if (*reboot) {
            const auto m = macArgument(mac, true);
            return runCommand(g, "reboot", m, [&m](DdClient *c, const char *pw) {
                return ddRebootDevice(c, m.data(), pw);
            });
        }
        if (*setStatic) {
            const auto m = macArgument(mac, true);
            const std::uint32_t a = ipArgument("IP address", ip);
            const std::uint32_t k = ipArgument("subnet mask", maskText);
            const std::uint32_t gw = ipArgument("gateway", gatewayText);
            // The settings dialog's rules (one implementation, devscout's core), on host order.
            const devscout::AddressVerdict verdict =
                devscout::checkStaticAddress(ntohl(a), ntohl(k), ntohl(gw));
            if (!verdict.ok() && !forceStatic) {
                throw UsageError{std::string(devscout::stringText(verdict.stringId)) +
                                 " (nothing sent; --force sends it anyway)"};
            }
            return runCommand(g, "set-static", m, [&](DdClient *c, const char *pw) {
                return ddSetStaticAddress(c, m.data(), a, k, gw, pw);
            });
        }
        if (*setDhcp) {
            const auto m = macArgument(mac, true);
            const auto on = ddtool::parseOnOff(onOff);
            if (!on) {
                throw UsageError{"set-dhcp takes on or off, not '" + onOff + "'"};
            }
            return runCommand(g, "set-dhcp", m, [&](DdClient *c, const char *pw) {
                return ddSetDhcp(c, m.data(), *on ? 1 : 0, pw);
            });
        }
        if (*sendConfig) {
            const auto m = macArgument(mac, true);
            DdExtSettings s{};
            s.size = DD_EXT_SETTINGS_SIZE;
            if (o1->count() > 0) {
                const auto bytes = ddtool::parseHex(ext1, 32);
                if (!bytes) {
                    throw UsageError{"--ext1 takes up to 32 bytes as hex digits"};
                }
                s.mask |= DD_EXT1;
                s.ext1Length = static_cast<std::uint8_t>(bytes->size());
                std::copy(bytes->begin(), bytes->end(), s.ext1Data);
            }
            if (o5->count() > 0) {
                const auto bytes = ddtool::parseHex(ext5, 13);
                if (!bytes) {
                    throw UsageError{"--ext5 takes up to 13 bytes as hex digits"};
                }
                s.mask |= DD_EXT5;
                s.ext5Length = static_cast<std::uint8_t>(bytes->size());
                std::copy(bytes->begin(), bytes->end(), s.ext5Data);
            }
            if (o2->count() > 0) {
                s.mask |= DD_EXT2;
                s.ext2Value = ext2;
            }
            if (o3->count() > 0) {
                s.mask |= DD_EXT3;
                s.ext3Value = ext3;
            }
            if (o4->count() > 0) {
                s.mask |= DD_EXT4;
                s.ext4Value = ext4;
            }
            if (o6->count() > 0) {
                s.mask |= DD_EXT6;
                s.ext6Value = ext6;
            }
            if (s.mask == 0) {
                throw UsageError{"send-config needs at least one of --ext1 .. --ext6"};
            }
            return runCommand(g, "send-config", m, [&](DdClient *c, const char *pw) {
                return ddSendConfig(c, m.data(), &s, pw);
            });
        }
    } catch (const UsageError &e) {
        std::cerr << "ddtool: " << e.message << "\n";
        return ddtool::kUsage;
    } catch (const std::exception &e) {
        std::cerr << "ddtool: " << e.what() << "\n";
        return ddtool::kNoReply;
    }
    return ddtool::kUsage;
}
