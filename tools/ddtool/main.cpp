// ddtool: the dd discovery library from a terminal. Uses only the public dd interface.
//
// Exit codes: 0 done, 1 the device refused (its code and message shown), 2 usage,
// 3 no reply / no device found, 130 (143) Ctrl-C (SIGTERM) during discover.
#include <CLI/CLI.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/address_text.h"
#include "corvane/firewall_hint.h"
#include "dd/dd.h"
#include "ddtool/text.h"
#include "ddtool/watch.h"
#include "devscout/core/address_rules.h"
#include "devscout/core/string_table.h"
#include "doctor.h"
#include "netinfo.h"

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
    const auto mac = corvane::parseMac(text, corvane::MacSeparators::ColonOrHyphen);
    if (!mac) {
        throw UsageError{"bad MAC address '" + text + "': six hex pairs like 00:80:a3:12:34:56"};
    }
    if (forCommand && *mac == ddtool::Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) {
        throw UsageError{"ff:ff:ff:ff:ff:ff names every device; a command goes to one device"};
    }
    return *mac;
}

std::uint32_t ipArgument(const std::string &what, const std::string &text) {
    const auto ip = corvane::parseIPv4(text);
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
    bool empty = false;  // --empty-password: the one way to send an empty password
};

// The first line of a password file. A directory, a device node other than a pipe or a
// terminal, an empty file or an empty first line is refused: an empty password goes out only
// with --empty-password. Pipes are read (--password-file <(pass show device)); the file is
// opened without blocking, and a FIFO that no program writes within a few seconds reads as
// empty instead of hanging.
constexpr int kFifoWriterWaitMs = 5000;

std::string readPasswordFile(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        throw UsageError{"cannot read the password file " + path + ": " + std::strerror(errno)};
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        close(fd);
        throw UsageError{"the password file " + path +
                         (S_ISDIR(st.st_mode) ? " is a directory" : " is not a regular file") +
                         "; give a file whose first line is the password"};
    }
    // A FIFO's writer may connect after we opened it (a program started beside ddtool): wait a
    // bounded time for its first bytes or its close, since a read with no writer yet would end
    // at once and take the FIFO for empty.
    if (S_ISFIFO(st.st_mode)) {
        pollfd p{fd, POLLIN, 0};
        int ready = 0;
        do {
            ready = poll(&p, 1, kFifoWriterWaitMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            close(fd);
            throw UsageError{"the password file " + path +
                             " is empty: nothing was written to it in " +
                             std::to_string(kFifoWriterWaitMs / 1000) +
                             " s; to send an empty password, use --empty-password"};
        }
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    // The first line is at most 255 bytes (and its line end); more than that is refused below.
    std::string text;
    char buf[512];
    while (text.size() < 4096 && text.find('\n') == std::string::npos) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    const std::string password = ddtool::firstLine(text);
    if (password.empty()) {
        throw UsageError{"the password file " + path +
                         (text.empty() ? " is empty" : " starts with an empty line") +
                         "; to send an empty password, use --empty-password"};
    }
    return password;
}

std::string choosePassword(const PasswordChoice &choice) {
    std::string password = CORVANE_DEFAULT_PASSWORD;
    if ((!choice.file.empty()) + choice.ask + choice.empty > 1) {
        throw UsageError{"--password-file, --ask-password and --empty-password exclude each other"};
    }
    if (!choice.file.empty()) {
        password = readPasswordFile(choice.file);
    } else if (choice.ask) {
        password = promptPassword();
        if (password.empty()) {
            throw UsageError{"no password typed; to send an empty password, use --empty-password"};
        }
    } else if (choice.empty) {
        password.clear();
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

// Ctrl-C and SIGTERM, taken as events: blocked in every thread (the receive thread inherits
// the mask, so construct this before a search starts) and read from a signalfd, beside an
// eventfd that the receive thread uses to wake the waiting thread.
class Waiter {
public:
    Waiter() {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGINT);
        sigaddset(&m_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
        m_signalFd = signalfd(-1, &m_signals, SFD_CLOEXEC | SFD_NONBLOCK);
        m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~Waiter() {
        close(m_signalFd);
        close(m_wakeFd);
    }
    Waiter(const Waiter &) = delete;
    Waiter &operator=(const Waiter &) = delete;

    bool valid() const { return m_signalFd >= 0 && m_wakeFd >= 0; }
    // From any thread.
    void wake() {
        const std::uint64_t one = 1;
        (void)!write(m_wakeFd, &one, sizeof one);
    }
    // Waits until the time point, a wake() or a signal; the signal number, or 0.
    int waitUntil(std::chrono::steady_clock::time_point until) {
        for (;;) {
            // Rounded up: the wait ends once `until` has come, never a fraction of a ms before
            // (a caller compares the clock with `until` afterwards).
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                return 0;
            }
            pollfd p[2] = {{m_signalFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
            const int n = poll(p, 2, static_cast<int>(std::min<long long>(left, 3600000)));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;  // a stop and continue (SIGSTOP, SIGCONT): the deadline stays
                }
                return 0;
            }
            if (p[0].revents & POLLIN) {
                signalfd_siginfo info{};
                if (read(m_signalFd, &info, sizeof info) == sizeof info) {
                    return static_cast<int>(info.ssi_signo);
                }
            }
            if (p[1].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)!read(m_wakeFd, &count, sizeof count);
                return 0;
            }
        }
    }

private:
    sigset_t m_signals{};
    int m_signalFd = -1;
    int m_wakeFd = -1;
};

void printNoReply() {
    std::cerr << "ddtool: no device found\n"
              << "ddtool: " << corvane::noReplyFirewallHint() << "\n";
}

Exit noInterface() {
    std::cerr << "ddtool: no network interface with an IPv4 address is up, so there is nowhere "
                 "to search ('ddtool doctor' lists the interfaces)\n";
    return ddtool::kNoReply;
}

// One record per device, the first reply's, as a synchronous search keeps them.
struct DiscoverState {
    Waiter *waiter = nullptr;
    std::mutex mutex;
    std::vector<DdDeviceRecord> records;
    std::set<std::string> macs;
    std::chrono::steady_clock::time_point lastNew{};
};

void onDiscoverRecords(DdClient *client, void *userData) {
    auto *state = static_cast<DiscoverState *>(userData);
    DdDeviceRecord batch[64];
    bool first = false;
    for (;;) {
        const int n = ddGetDevices(client, batch, 64);
        if (n <= 0) {
            break;
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        for (int i = 0; i < n; ++i) {
            if (state->macs.insert(ddtool::macText(batch[i].macAddress)).second) {
                first = first || state->records.empty();
                state->records.push_back(batch[i]);
                state->lastNew = std::chrono::steady_clock::now();
            }
        }
    }
    if (first) {
        state->waiter->wake();  // the end of the search moves from --max to --quiet after this
    }
}

void printDevices(const Globals &g, const std::vector<DdDeviceRecord> &records) {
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
    std::cout.flush();
}

// The search ends quietMs after the last new device, or maxMs after the start at the latest,
// like ddDiscoverTimed; with no reply at all it gives up firstMs after the start, as devscout's
// list says "No devices found" after 10 s, so that the firewall hint comes in seconds. It runs
// on the asynchronous interface so that Ctrl-C can end it and still print what was found.
Exit runDiscover(const Globals &g, std::uint32_t quietMs, std::uint32_t maxMs,
                 std::uint32_t firstMs) {
    if (ddtool::searchAddresses().empty()) {
        return noInterface();
    }
    Waiter waiter;
    if (!waiter.valid()) {
        std::cerr << "ddtool: the discovery could not run\n";
        return ddtool::kNoReply;
    }
    Client c(signatureValue(g.signature));
    if (!c) {
        return failOpen();
    }
    DiscoverState state;
    state.waiter = &waiter;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(maxMs);
    const auto firstDeadline = std::min(deadline, start + std::chrono::milliseconds(firstMs));
    if (ddDiscoverWithCallback(c.get(), onDiscoverRecords, &state) != 0) {
        std::cerr << "ddtool: the discovery could not run\n";
        return ddtool::kNoReply;
    }
    int signal = 0;
    for (;;) {
        auto end = firstDeadline;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (!state.records.empty()) {
                end = std::min(deadline, state.lastNew + std::chrono::milliseconds(quietMs));
            }
        }
        if (std::chrono::steady_clock::now() >= end) {
            break;
        }
        signal = waiter.waitUntil(end);
        if (signal != 0) {
            break;
        }
    }
    ddCancel(c.get());
    const std::vector<DdDeviceRecord> records = state.records;  // the thread has ended
    printDevices(g, records);
    if (signal != 0) {
        std::cerr << "ddtool: interrupted; " << records.size()
                  << (records.size() == 1 ? " device" : " devices") << " found so far\n";
        return static_cast<Exit>(128 + signal);
    }
    if (records.empty()) {
        printNoReply();
        return ddtool::kNoReply;
    }
    return ddtool::kDone;
}

struct WatchState {
    bool json = false;
    bool changes = false;
    std::mutex mutex;
    ddtool::WatchTracker tracker;
};

void printWatchEvent(const WatchState &state, ddtool::WatchEvent event, const DdDeviceRecord &r) {
    if (!state.changes && event != ddtool::WatchEvent::New) {
        return;  // without --changes each device shows once, when it first answers
    }
    if (state.json) {
        nlohmann::json j = ddtool::recordJson(r);
        if (state.changes) {
            j["event"] = ddtool::watchEventName(event);
        }
        std::cout << dumpJson(j, -1) << "\n";
    } else {
        if (state.changes) {
            char word[12];
            std::snprintf(word, sizeof word, "%-8s ", ddtool::watchEventName(event));
            std::cout << word;
        }
        std::cout << ddtool::watchLine(r);
    }
}

void onWatchRecords(DdClient *client, void *userData) {
    auto *state = static_cast<WatchState *>(userData);
    DdDeviceRecord batch[64];
    for (;;) {
        const int n = ddGetDevices(client, batch, 64);
        if (n <= 0) {
            return;
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        for (int i = 0; i < n; ++i) {
            if (const auto event = state->tracker.reply(batch[i])) {
                printWatchEvent(*state, *event, batch[i]);
            }
        }
        std::cout.flush();
    }
}

// Rounds of everyMs: one search runs for the whole watch and sends its query again at the start
// of each round (ddDiscoverAgain) on the sockets it opened, so a reply counts in the round it
// arrives in however late it comes, also after the next query went out. The search starts
// afresh only when the local addresses changed (or its thread ended). A device that comes up
// later is seen in the next round.
Exit runWatch(const Globals &g, long long forMs, long long everyMs, bool changes) {
    Waiter waiter;
    Client c(signatureValue(g.signature));
    if (!c || !waiter.valid()) {
        return failOpen();
    }
    WatchState state;
    state.json = g.json;
    state.changes = changes;
    if (!g.json) {
        std::cout << "watching for devices (a query every " << ddtool::durationText(everyMs) << ")"
                  << (forMs > 0 ? "" : "; Ctrl-C stops") << "\n";
        std::cout.flush();
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = forMs > 0 ? start + std::chrono::milliseconds(forMs)
                                    : std::chrono::steady_clock::time_point::max();
    bool warnedNoInterface = false;
    bool searching = false;
    std::vector<std::uint32_t> searched;  // the local addresses of the running search
    for (;;) {
        // Each round lasts --every from its own start, so a late start never makes a short
        // round (which would count as a missed one).
        const auto roundEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(everyMs);
        const std::vector<std::uint32_t> addresses = ddtool::searchAddresses();
        if (addresses.empty()) {
            if (searching) {
                ddCancel(c.get());
                searching = false;
            }
            if (!warnedNoInterface) {
                std::cerr << "ddtool: no network interface with an IPv4 address is up; "
                             "watching on until one is\n";
                warnedNoInterface = true;
            }
        } else if (!searching || addresses != searched || ddDiscoverAgain(c.get()) != 0) {
            if (searching) {
                ddCancel(c.get());
            }
            searching = ddDiscoverWithCallback(c.get(), onWatchRecords, &state) == 0;
            if (!searching) {
                std::cerr << "ddtool: the discovery could not start\n";
                return ddtool::kNoReply;
            }
            searched = addresses;
        }
        const int signal = waiter.waitUntil(std::min(roundEnd, deadline));
        if (signal != 0 || std::chrono::steady_clock::now() < roundEnd) {
            break;  // Ctrl-C, SIGTERM or the end of --for: the round is not whole
        }
        std::lock_guard<std::mutex> lock(state.mutex);
        for (const auto &r : state.tracker.endRound()) {
            printWatchEvent(state, ddtool::WatchEvent::Gone, r);
        }
        std::cout.flush();
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
    }
    ddCancel(c.get());
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.tracker.anySeen()) {
        printNoReply();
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

Exit runDoctorCommand(const Globals &g, ddtool::DoctorOptions doctorOptions,
                      long long probeWaitMs) {
    doctorOptions.signature = signatureValue(g.signature);
    doctorOptions.probeWaitMs = static_cast<std::uint32_t>(probeWaitMs);
    return static_cast<Exit>(ddtool::runDoctor(doctorOptions, std::cout));
}

Exit runReboot(const Globals &g, const std::string &mac) {
    const auto m = macArgument(mac, true);
    return runCommand(g, "reboot", m, [&m](DdClient *c, const char *pw) {
        return ddRebootDevice(c, m.data(), pw);
    });
}

Exit runSetStatic(const Globals &g, const std::string &mac, const std::string &ip,
                  const std::string &maskText, const std::string &gatewayText, bool forceStatic) {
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

Exit runSetDhcp(const Globals &g, const std::string &mac, const std::string &onOff) {
    const auto m = macArgument(mac, true);
    const auto on = ddtool::parseOnOff(onOff);
    if (!on) {
        throw UsageError{"set-dhcp takes on or off, not '" + onOff + "'"};
    }
    return runCommand(g, "set-dhcp", m, [&](DdClient *c, const char *pw) {
        return ddSetDhcp(c, m.data(), *on ? 1 : 0, pw);
    });
}

// The options of send-config, and which of them were given.
struct ExtArguments {
    std::string ext1, ext5;
    std::uint16_t ext2 = 0, ext3 = 0, ext4 = 0, ext6 = 0;
    CLI::Option *o1 = nullptr, *o2 = nullptr, *o3 = nullptr, *o4 = nullptr, *o5 = nullptr,
                *o6 = nullptr;
};

Exit runSendConfig(const Globals &g, const std::string &mac, const ExtArguments &x) {
    const auto m = macArgument(mac, true);
    DdExtSettings s{};
    s.size = DD_EXT_SETTINGS_SIZE;
    if (x.o1->count() > 0) {
        const auto bytes = ddtool::parseHex(x.ext1, 32);
        if (!bytes) {
            throw UsageError{"--ext1 takes up to 32 bytes as hex digits"};
        }
        s.mask |= DD_EXT1;
        s.ext1Length = static_cast<std::uint8_t>(bytes->size());
        std::copy(bytes->begin(), bytes->end(), s.ext1Data);
    }
    if (x.o5->count() > 0) {
        const auto bytes = ddtool::parseHex(x.ext5, 13);
        if (!bytes) {
            throw UsageError{"--ext5 takes up to 13 bytes as hex digits"};
        }
        s.mask |= DD_EXT5;
        s.ext5Length = static_cast<std::uint8_t>(bytes->size());
        std::copy(bytes->begin(), bytes->end(), s.ext5Data);
    }
    if (x.o2->count() > 0) {
        s.mask |= DD_EXT2;
        s.ext2Value = x.ext2;
    }
    if (x.o3->count() > 0) {
        s.mask |= DD_EXT3;
        s.ext3Value = x.ext3;
    }
    if (x.o4->count() > 0) {
        s.mask |= DD_EXT4;
        s.ext4Value = x.ext4;
    }
    if (x.o6->count() > 0) {
        s.mask |= DD_EXT6;
        s.ext6Value = x.ext6;
    }
    if (s.mask == 0) {
        throw UsageError{"send-config needs at least one of --ext1 .. --ext6"};
    }
    return runCommand(g, "send-config", m, [&](DdClient *c, const char *pw) {
        return ddSendConfig(c, m.data(), &s, pw);
    });
}

// ---- command line ---------------------------------------------------------------------------

// A number of milliseconds from low to high, refused in words (not as CLI11's range of the
// type). Runs on the text, before it is converted.
CLI::Validator msRange(long long low, long long high) {
    return CLI::Validator(
        [low, high](std::string &text) -> std::string {
            long long value = -1;
            const bool digits = !text.empty() && text.size() <= 18 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            if (digits) {
                value = std::stoll(text);
            }
            if (!digits || value < low || value > high) {
                return ddtool::rangeText("", low, high, "milliseconds", "'" + text + "'");
            }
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

// Each subcommand with its options, in the order the help lists them.

CLI::App *addDiscover(CLI::App &app, std::uint32_t &quietMs, std::uint32_t &maxMs,
                      std::uint32_t &firstMs) {
    auto *discover = app.add_subcommand("discover", "find every device (waits until replies stop)");
    discover->add_option("--quiet", quietMs, "stop this many ms after the last new device")
        ->check(msRange(1, 0xFFFFFFFELL))
        ->capture_default_str();
    discover
        ->add_option("--first", firstMs,
                     "give up when no device has answered within this many ms (as devscout "
                     "does after 10 s); give more on a slow network")
        ->check(msRange(1, 0xFFFFFFFELL))
        ->capture_default_str();
    discover->add_option("--max", maxMs, "stop after this many ms at the latest")
        ->check(msRange(1, 0xFFFFFFFELL))
        ->capture_default_str();
    discover->footer("Ctrl-C prints the devices found so far and exits with 130.");
    return discover;
}

CLI::App *addWatch(CLI::App &app, long long &forMs, long long &everyMs, bool &changes) {
    auto *watch = app.add_subcommand(
        "watch", "query again at a steady pace and print each device when it first answers");
    watch->add_option("--for", forMs, "stop after this many ms (default: at Ctrl-C)")
        ->check(msRange(1, 7LL * 24 * 3600 * 1000));
    watch->add_option("--every", everyMs, "send a query every this many ms")
        ->check(msRange(100, 24LL * 3600 * 1000))
        ->capture_default_str();
    watch->add_flag(
        "--changes", changes,
        "also print a device whose record changed (\"changed\"), one that missed two "
        "rounds (\"gone\") and one that answers again (\"back\"); each line starts with "
        "the event, JSON lines carry it as \"event\"");
    return watch;
}

CLI::App *addDoctor(CLI::App &app, ddtool::DoctorOptions &doctorOptions, long long &probeWaitMs) {
    auto *doctor = app.add_subcommand(
        "doctor", "show what a search meets here: interfaces, route, firewalls, netprep-cli");
    doctor->add_flag("--probe", doctorOptions.probe,
                     "send one discovery query and count the replies per local address");
    doctor->add_option("--wait", probeWaitMs, "with --probe: wait this many ms for replies")
        ->check(msRange(100, 60000))
        ->capture_default_str();
    doctor->footer(
        "Without --probe nothing is sent. The firewalls are read with their own read-only\n"
        "commands and files (firewall-cmd --state/--query-service, /etc/ufw, nft list ruleset);\n"
        "some of it needs root. Exit 0, or 3 when the probe got no reply.");
    return doctor;
}

CLI::App *addQuery(CLI::App &app, std::string &mac) {
    auto *query = app.add_subcommand("query", "show one device's record");
    query->add_option("MAC", mac, "the device's MAC address")->required();
    return query;
}

CLI::App *addValues(CLI::App &app, std::string &mac, std::uint32_t &maxValues) {
    auto *values = app.add_subcommand("values", "show one device's value list");
    values->add_option("MAC", mac, "the device's MAC address")->required();
    values->footer(
        "The library returns a list's length and a refusal status in one number. ddtool takes\n"
        "the result for a refusal (exit 1) when the device gave an error number or the number\n"
        "is above --max. A device that refuses without an error number cannot be told from a\n"
        "list: it shows as that many values 0. A text the device sends with a list is shown.");
    values->add_option("--max", maxValues, "copy at most this many values (1024)")
        ->check(CLI::Range(1u, 65535u));
    return values;
}

CLI::App *addReboot(CLI::App &app, std::string &mac) {
    auto *reboot = app.add_subcommand("reboot", "reboot a device");
    reboot->add_option("MAC", mac, "the device's MAC address")->required();
    return reboot;
}

CLI::App *addSetStatic(CLI::App &app, std::string &mac, std::string &ip, std::string &maskText,
                       std::string &gatewayText, bool &forceStatic) {
    auto *setStatic = app.add_subcommand("set-static", "give a device a static address");
    setStatic->add_option("MAC", mac, "the device's MAC address")->required();
    setStatic->add_option("IP", ip, "new IP address")->required();
    setStatic->add_option("MASK", maskText, "new subnet mask")->required();
    setStatic->add_option("GATEWAY", gatewayText, "new default gateway")->required();
    setStatic->add_flag("--force", forceStatic,
                        "send even when the address fails devscout's address rules");
    setStatic->footer(
        "The address, mask and gateway must pass the rules of devscout's settings dialog (no\n"
        "class D or E address, no network or broadcast address, a mask other than 0.0.0.0 and\n"
        "255.255.255.255, a gateway 0.0.0.0 or on the address's network); otherwise ddtool\n"
        "names the rule that failed, sends nothing and exits 2. --force sends it anyway.");
    return setStatic;
}

CLI::App *addSetDhcp(CLI::App &app, std::string &mac, std::string &onOff) {
    auto *setDhcp = app.add_subcommand("set-dhcp", "switch a device's DHCP on or off");
    setDhcp->add_option("MAC", mac, "the device's MAC address")->required();
    setDhcp->add_option("STATE", onOff, "on or off")->required();
    return setDhcp;
}

CLI::App *addSendConfig(CLI::App &app, std::string &mac, ExtArguments &x) {
    auto *sendConfig = app.add_subcommand("send-config", "send extended settings to a device");
    sendConfig->add_option("MAC", mac, "the device's MAC address")->required();
    x.o1 = sendConfig->add_option("--ext1", x.ext1, "ext1 as hex bytes (at most 32)");
    x.o2 = sendConfig->add_option("--ext2", x.ext2, "ext2 (0-65535)");
    x.o3 = sendConfig->add_option("--ext3", x.ext3, "ext3 (0-65535)");
    x.o4 = sendConfig->add_option("--ext4", x.ext4, "ext4 (0-65535)");
    x.o5 = sendConfig->add_option("--ext5", x.ext5, "ext5 as hex bytes (at most 13)");
    x.o6 = sendConfig->add_option("--ext6", x.ext6, "ext6 (0-65535)");
    return sendConfig;
}

const char *const kCommandNames[] = {"discover",   "watch",    "query",       "values", "reboot",
                                     "set-static", "set-dhcp", "send-config", "doctor"};

std::string commandList() {
    std::string list;
    for (const char *c : kCommandNames) {
        list += (list.empty() ? "" : ", ") + std::string(c);
    }
    return list;
}

// The first word of the command line that is not an option or an option's value.
std::string firstWord(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string t = argv[i];
        if (t == "--") {
            return i + 1 < argc ? argv[i + 1] : "";
        }
        if (t.rfind("-", 0) == 0) {
            if (t == "--signature" || t == "--password-file") {
                ++i;  // its value
            }
            continue;
        }
        return t;
    }
    return {};
}

// CLI11's parse errors, said the way ddtool's own are ("ddtool: ..."), with the command named
// when the first word is not one.
int usageFailure(const CLI::ParseError &e, int argc, char **argv) {
    const std::string word = firstWord(argc, argv);
    const bool known = std::find(std::begin(kCommandNames), std::end(kCommandNames), word) !=
                       std::end(kCommandNames);
    if (!word.empty() && !known) {
        std::cerr << "ddtool: unknown command '" << ddtool::printable(word)
                  << "'; the commands are " << commandList() << "\n";
    } else if (word.empty() &&
               std::string(e.what()).find("subcommand is required") != std::string::npos) {
        std::cerr << "ddtool: a command is needed: " << commandList() << "\n";
    } else {
        std::cerr << "ddtool: " << ddtool::printable(e.what()) << "\n";
    }
    std::cerr << "Run 'ddtool --help'" << (known ? " or 'ddtool " + word + " --help'" : "")
              << " for more.\n";
    return ddtool::kUsage;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{
        "ddtool: finds Corvane serial-server devices and sends them commands.\n"
        "Exit codes: 0 done, 1 the device refused, 2 usage, 3 no reply / no device,\n"
        "130 Ctrl-C during discover (after the devices found so far)."};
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
    app.footer(footer);
    app.set_version_flag("--version", std::string("ddtool ") + CORVANE_VERSION);
    app.require_subcommand(1);
    // Global options may also follow the subcommand ("ddtool discover --json"); subcommands
    // made after this inherit it.
    app.fallthrough();
    Globals g;
    addGlobals(app, g);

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
    std::string onOff;
    ExtArguments ext;
    auto *discover = addDiscover(app, quietMs, maxMs, firstMs);
    auto *watch = addWatch(app, forMs, everyMs, changes);
    auto *doctor = addDoctor(app, doctorOptions, probeWaitMs);
    auto *query = addQuery(app, mac);
    auto *values = addValues(app, mac, maxValues);
    auto *reboot = addReboot(app, mac);
    bool forceStatic = false;
    auto *setStatic = addSetStatic(app, mac, ip, maskText, gatewayText, forceStatic);
    auto *setDhcp = addSetDhcp(app, mac, onOff);
    auto *sendConfig = addSendConfig(app, mac, ext);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        return usageFailure(e, argc, argv);
    }

    try {
        if (*discover) {
            return runDiscover(g, quietMs, maxMs, firstMs);
        }
        if (*watch) {
            return runWatch(g, forMs, everyMs, changes);
        }
        if (*doctor) {
            return runDoctorCommand(g, doctorOptions, probeWaitMs);
        }
        if (*query) {
            return runQuery(g, mac);
        }
        if (*values) {
            return runValues(g, mac, maxValues);
        }
        if (*reboot) {
            return runReboot(g, mac);
        }
        if (*setStatic) {
            return runSetStatic(g, mac, ip, maskText, gatewayText, forceStatic);
        }
        if (*setDhcp) {
            return runSetDhcp(g, mac, onOff);
        }
        if (*sendConfig) {
            return runSendConfig(g, mac, ext);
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
