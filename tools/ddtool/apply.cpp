#include "apply.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "corvane/common/address_rules.h"
#include "corvane/common/address_text.h"
#include "corvane/common/plan_text.h"
#include "corvane/devices/session.h"
#include "dd/dd.h"
#include "ddtool/address_problem.h"
#include "netinfo.h"
#include "search.h"
#include "waiter.h"

namespace ddtool {
namespace {

namespace devices = corvane::devices;
using Clock = std::chrono::steady_clock;

// The pace and the limit of the wait after a reboot: devscout's DeviceWait waits the same way.
constexpr std::uint32_t kWaitPaceMs = 250;
constexpr std::uint32_t kWaitLimitMs = 60000;
constexpr std::size_t kMaxPassword = 255;

// What a row asks for: the device's settings as the plan gives them.
struct Settings {
    bool dhcp = false;
    std::uint32_t ip = 0, mask = 0, gateway = 0;  // network order; static only
};

struct PlanRow {
    int line = 0;
    std::string macText;
    Mac mac{};
    std::string mode, ip, mask, gateway;
    std::optional<std::string> password;  // the row's own, when the column has one
    Settings planned;
};

struct Problem {
    int line = 0;
    std::string text;
};

// ---- reading the plan --------------------------------------------------------------------

std::string readPlanText(const std::string &path) {
    std::string text;
    if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return text;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw UsageError{"cannot read the plan " + path};
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return text;
}

const std::vector<std::string> kColumns = {"mac", "mode", "ip", "mask", "gateway", "password"};

void parseCsv(const std::string &text, std::vector<PlanRow> &rows, std::vector<Problem> &problems) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    std::map<std::string, std::size_t> column;  // name -> index, from the header
    bool header = false;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3);  // a spreadsheet's byte order mark
        }
        if (corvane::trimmed(line).empty()) {
            continue;
        }
        const auto fields = corvane::csvFields(line);
        if (!fields) {
            problems.push_back({number, "a quoted field does not end"});
            continue;
        }
        if (!header) {
            header = true;
            for (std::size_t i = 0; i < fields->size(); ++i) {
                std::string name = (*fields)[i];
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                if (std::find(kColumns.begin(), kColumns.end(), name) == kColumns.end()) {
                    throw UsageError{"plan line " + std::to_string(number) + ": unknown column '" +
                                     printable(name) +
                                     "' (the header is mac,mode,ip,mask,gateway[,password])"};
                }
                if (!column.emplace(name, i).second) {
                    throw UsageError{"plan line " + std::to_string(number) + ": column '" + name +
                                     "' twice"};
                }
            }
            for (std::size_t i = 0; i < 5; ++i) {
                if (column.count(kColumns[i]) == 0) {
                    throw UsageError{"plan line " + std::to_string(number) + ": no column '" +
                                     kColumns[i] +
                                     "' (the header is mac,mode,ip,mask,gateway[,password])"};
                }
            }
            continue;
        }
        if (fields->size() != column.size()) {
            problems.push_back({number, std::to_string(fields->size()) +
                                            " fields where the header has " +
                                            std::to_string(column.size())});
            continue;
        }
        PlanRow row;
        row.line = number;
        row.macText = (*fields)[column["mac"]];
        row.mode = (*fields)[column["mode"]];
        row.ip = (*fields)[column["ip"]];
        row.mask = (*fields)[column["mask"]];
        row.gateway = (*fields)[column["gateway"]];
        if (column.count("password") != 0 && !(*fields)[column["password"]].empty()) {
            row.password = (*fields)[column["password"]];
        }
        rows.push_back(row);
    }
    if (!header) {
        throw UsageError{"the plan is empty (CSV: a header mac,mode,ip,mask,gateway, then rows)"};
    }
}

void parseJson(const std::string &text, std::vector<PlanRow> &rows,
               std::vector<Problem> &problems) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error &e) {
        throw UsageError{std::string("the plan is not valid JSON: ") + e.what()};
    }
    if (!j.is_array()) {
        throw UsageError{"a JSON plan is a list of rows: [{\"mac\": ..., \"mode\": ...}, ...]"};
    }
    const std::vector<int> lines = corvane::jsonElementLines(text);
    for (std::size_t i = 0; i < j.size(); ++i) {
        const int line = i < lines.size() ? lines[i] : 0;
        const auto &e = j[i];
        if (!e.is_object()) {
            problems.push_back({line, "a row is an object with mac, mode, ip, mask, gateway"});
            continue;
        }
        PlanRow row;
        row.line = line;
        bool ok = true;
        for (const auto &[key, value] : e.items()) {
            if (std::find(kColumns.begin(), kColumns.end(), key) == kColumns.end()) {
                problems.push_back({line, "unknown field '" + printable(key) + "'"});
                ok = false;
            } else if (!value.is_string() && !value.is_null()) {
                problems.push_back({line, "'" + key + "' is not a text"});
                ok = false;
            }
        }
        if (!ok) {
            continue;
        }
        const auto field = [&e](const char *name) {
            return e.contains(name) && e[name].is_string() ? e[name].get<std::string>()
                                                           : std::string();
        };
        row.macText = field("mac");
        row.mode = field("mode");
        row.ip = field("ip");
        row.mask = field("mask");
        row.gateway = field("gateway");
        if (!field("password").empty()) {
            row.password = field("password");
        }
        rows.push_back(row);
    }
}

// ---- checking the plan -------------------------------------------------------------------

void checkRow(PlanRow &row, std::vector<Problem> &problems) {
    const auto bad = [&](const std::string &text) { problems.push_back({row.line, text}); };
    const auto mac = corvane::parseMac(row.macText, corvane::MacSeparators::ColonOrHyphen);
    if (!mac) {
        bad("bad MAC address '" + printable(row.macText) +
            "': six hex pairs like 00:80:a3:12:34:56");
    } else if (*mac == Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) {
        bad("ff:ff:ff:ff:ff:ff names every device; a row is for one device");
    } else {
        row.mac = *mac;
        row.macText = macText(mac->data());
    }
    if (row.password &&
        (row.password->size() > kMaxPassword || row.password->find('\0') != std::string::npos)) {
        bad("the password is longer than 255 bytes or holds a NUL byte");
    }
    if (row.mode == "dhcp") {
        row.planned.dhcp = true;
        if (!row.ip.empty() || !row.mask.empty() || !row.gateway.empty()) {
            bad("a dhcp row takes no ip, mask or gateway (the device gets them from DHCP)");
        }
        return;
    }
    if (row.mode != "static") {
        bad("mode is dhcp or static, not '" + printable(row.mode) + "'");
        return;
    }
    bool parsed = true;
    const auto address = [&](const char *what, const std::string &text, std::uint32_t &out) {
        const auto v = corvane::parseIPv4(text);
        if (!v) {
            bad(std::string("bad ") + what + " '" + printable(text) +
                "': four decimal numbers 0-255 without leading zeros, like 10.0.0.5");
            parsed = false;
        } else {
            out = *v;
        }
    };
    address("IP address", row.ip, row.planned.ip);
    address("subnet mask", row.mask, row.planned.mask);
    address("gateway", row.gateway, row.planned.gateway);
    if (!parsed) {
        return;
    }
    const corvane::AddressVerdict verdict = corvane::checkStaticAddress(
        ntohl(row.planned.ip), ntohl(row.planned.mask), ntohl(row.planned.gateway));
    if (!verdict.ok()) {
        bad(ddtool::addressProblemText(verdict.problem));
    }
}

void checkTwice(const std::vector<PlanRow> &rows, std::vector<Problem> &problems) {
    std::map<std::string, int> macs, ips;
    for (const PlanRow &row : rows) {
        if (corvane::parseMac(row.macText, corvane::MacSeparators::ColonOrHyphen)) {
            const auto [it, added] = macs.emplace(row.macText, row.line);
            if (!added) {
                problems.push_back({row.line, "MAC " + row.macText + " is already on line " +
                                                  std::to_string(it->second)});
            }
        }
        if (row.mode == "static" && row.planned.ip != 0) {
            const auto [it, added] = ips.emplace(ipText(row.planned.ip), row.line);
            if (!added) {
                problems.push_back({row.line, "address " + it->first + " is already on line " +
                                                  std::to_string(it->second)});
            }
        }
    }
}

// ---- outcomes ----------------------------------------------------------------------------

enum class Outcome { Pending, Unchanged, Changed, ChangedAndBack, Refused, NoReply, NotFound };

const char *outcomeName(Outcome o) {
    switch (o) {
        case Outcome::Pending:
            return "not done";
        case Outcome::Unchanged:
            return "unchanged";
        case Outcome::Changed:
            return "changed";
        case Outcome::ChangedAndBack:
            return "changed and back";
        case Outcome::Refused:
            return "refused";
        case Outcome::NoReply:
            return "no reply";
        case Outcome::NotFound:
            return "not found";
    }
    return "";
}

struct RowResult {
    Outcome outcome = Outcome::Pending;
    std::optional<Settings> current;  // as the discovery saw it
    int code = 0;
    std::string text;
    std::string detail;  // which step refused or got no reply
};

std::optional<Settings> settingsOf(const DdDeviceRecord &r) {
    if ((r.presentMask & DD_HAS_DHCP) == 0 && (r.presentMask & DD_HAS_IP) == 0) {
        return std::nullopt;
    }
    Settings s;
    s.dhcp = (r.presentMask & DD_HAS_DHCP) != 0 && r.dhcpEnabled == 1;
    s.ip = r.ipAddress;
    s.mask = r.subnetMask;
    s.gateway = r.gateway;
    return s;
}

bool same(const std::optional<Settings> &current, const Settings &planned) {
    if (!current || current->dhcp != planned.dhcp) {
        return false;
    }
    return planned.dhcp || (current->ip == planned.ip && current->mask == planned.mask &&
                            current->gateway == planned.gateway);
}

std::string settingsText(const std::optional<Settings> &s) {
    if (!s) {
        return "-";
    }
    if (s->dhcp) {
        return "dhcp";
    }
    return "static " + ipText(s->ip) + " " + ipText(s->mask) + " " + ipText(s->gateway);
}

nlohmann::json settingsJson(const std::optional<Settings> &s) {
    if (!s) {
        return nullptr;
    }
    nlohmann::json j;
    j["mode"] = s->dhcp ? "dhcp" : "static";
    if (!s->dhcp) {
        j["ip"] = ipText(s->ip);
        j["mask"] = ipText(s->mask);
        j["gateway"] = ipText(s->gateway);
    }
    return j;
}

void printOutcomes(const Globals &g, const std::vector<PlanRow> &rows,
                   const std::vector<RowResult> &results, bool dryRun) {
    if (g.json) {
        nlohmann::json j = nlohmann::json::array();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const RowResult &r = results[i];
            nlohmann::json e;
            e["line"] = rows[i].line;
            e["mac"] = rows[i].macText;
            if (dryRun) {
                e["outcome"] = r.outcome == Outcome::NotFound     ? "not found"
                               : same(r.current, rows[i].planned) ? "unchanged"
                                                                  : "would change";
            } else {
                e["outcome"] = outcomeName(r.outcome);
            }
            e["current"] = settingsJson(r.current);
            e["planned"] = settingsJson(rows[i].planned);
            if (r.outcome == Outcome::Refused) {
                e["code"] = r.code;
                e["text"] = r.text;  // JSON escapes control characters itself
            }
            if (!r.detail.empty()) {
                e["detail"] = r.detail;
            }
            j.push_back(e);
        }
        std::cout << dumpJson(j, 2) << "\n";
        std::cout.flush();
        return;
    }
    std::vector<std::vector<std::string>> lines;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RowResult &r = results[i];
        std::string outcome = outcomeName(r.outcome);
        if (dryRun && r.outcome != Outcome::NotFound) {
            outcome = same(r.current, rows[i].planned) ? "unchanged" : "would change";
        }
        std::string detail = r.detail;
        if (r.outcome == Outcome::Refused) {
            detail += (detail.empty() ? "" : ": ") + std::string("error ") +
                      std::to_string(r.code) + ": " + printable(r.text);
        }
        lines.push_back({std::to_string(rows[i].line), rows[i].macText, outcome,
                         settingsText(r.current), settingsText(rows[i].planned), detail});
    }
    std::cout << table({"LINE", "MAC ADDRESS", "OUTCOME", "CURRENT", "PLANNED", "DETAIL"}, lines);
    std::cout.flush();
}

// ---- sending -----------------------------------------------------------------------------

// The sessions in flight, so that Ctrl-C can end every one of them.
struct Sending {
    std::mutex mutex;
    std::set<devices::Session *> live;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> running{0};
};

class LiveSession {
public:
    LiveSession(Sending &s, devices::Session &session) : m_s(s), m_session(session) {
        std::lock_guard<std::mutex> lock(m_s.mutex);
        m_s.live.insert(&m_session);
        if (m_s.stop.load()) {
            m_session.cancel();
        }
    }
    ~LiveSession() {
        std::lock_guard<std::mutex> lock(m_s.mutex);
        m_s.live.erase(&m_session);
    }
    LiveSession(const LiveSession &) = delete;
    LiveSession &operator=(const LiveSession &) = delete;

private:
    Sending &m_s;
    devices::Session &m_session;
};

// One command with the password rule: the default password first, the row's or the given one
// after a refusal. `held` is the password that the device took, for the next command.
devices::PasswordRetry sendOne(const std::function<devices::CommandResult(const char *)> &send,
                               std::string &held, const std::optional<std::string> &given) {
    return devices::sendWithPasswordRetry([&] { return send(held.c_str()); },
                                          [&] {
                                              if (!given || *given == held) {
                                                  return false;
                                              }
                                              held = *given;
                                              return true;
                                          });
}

// What became of one step; false when the row ends there.
bool stepResult(const devices::CommandResult &c, const char *step, RowResult &r) {
    switch (c.kind) {
        case devices::CommandResult::Kind::Done:
            return true;
        case devices::CommandResult::Kind::Refused:
            r.outcome = Outcome::Refused;
            r.code = c.code;
            r.text = c.text;
            r.detail = step;
            return false;
        case devices::CommandResult::Kind::NoReply:
            r.outcome = Outcome::NoReply;
            r.detail = std::string(step) + ": no reply";
            return false;
        case devices::CommandResult::Kind::Cancelled:
            r.outcome = Outcome::Pending;
            r.detail = std::string(step) + ": interrupted (the device may have acted on it)";
            return false;
    }
    return false;
}

void applyRow(const PlanRow &row, RowResult &r, const std::optional<std::string> &given,
              std::uint32_t signature, bool reboot, Sending &sending) {
    devices::Session session(row.mac, signature);
    const LiveSession live(sending, session);
    if (!session.opened()) {
        r.outcome = Outcome::NoReply;
        r.detail = "cannot open a discovery client";
        return;
    }
    std::string held = CORVANE_DEFAULT_PASSWORD;
    const Settings &p = row.planned;
    const auto set = sendOne(
        [&](const char *pw) {
            return p.dhcp ? session.setDhcp(true, pw)
                          : session.setStaticAddress(p.ip, p.mask, p.gateway, pw);
        },
        held, given);
    if (!stepResult(set.result, p.dhcp ? "set-dhcp" : "set-static", r)) {
        return;
    }
    r.outcome = Outcome::Changed;
    if (!reboot) {
        return;
    }
    const auto boot = sendOne([&](const char *pw) { return session.reboot(pw); }, held, given);
    if (!stepResult(boot.result, "reboot", r)) {
        if (r.outcome == Outcome::Pending) {
            r.outcome = Outcome::Changed;  // the settings were taken; the reboot was cut short
        }
        r.detail = "changed; " + r.detail;
        return;
    }
    if (session.cancelled()) {
        r.detail = "changed and rebooted; the wait was interrupted";
        return;
    }
    DdDeviceRecord back{};
    if (ddWaitForDevice(session.client().get(), row.mac.data(), kWaitPaceMs, kWaitLimitMs, &back) ==
        0) {
        r.outcome = Outcome::ChangedAndBack;
        return;
    }
    if (session.cancelled()) {
        r.detail = "changed and rebooted; the wait was interrupted";
        return;
    }
    r.outcome = Outcome::NoReply;
    r.detail = "changed and rebooted; no answer within 60 s";
}

Exit exitFor(const std::vector<RowResult> &results) {
    bool refused = false, missing = false;
    for (const RowResult &r : results) {
        refused = refused || r.outcome == Outcome::Refused;
        missing = missing || r.outcome == Outcome::NoReply || r.outcome == Outcome::NotFound ||
                  r.outcome == Outcome::Pending;
    }
    return refused ? kRefused : missing ? kNoReply : kDone;
}

}  // namespace

Exit runApply(const Globals &g, const ApplyOptions &options) {
    const std::uint32_t signature = signatureValue(g.signature);
    const bool passwordGiven = !g.password.file.empty() || g.password.ask || g.password.empty;
    std::optional<std::string> given;
    if (passwordGiven) {
        given = choosePassword(g.password);
    }

    std::vector<PlanRow> rows;
    std::vector<Problem> problems;
    const std::string text = readPlanText(options.plan);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '[') {
        parseJson(text, rows, problems);
    } else {
        parseCsv(text, rows, problems);
    }
    for (PlanRow &row : rows) {
        checkRow(row, problems);
    }
    checkTwice(rows, problems);
    if (rows.empty() && problems.empty()) {
        throw UsageError{"the plan has no rows"};
    }

    // The discovery (it sends only the query): what each device holds now, and which devices
    // hold a planned address.
    if (searchAddresses().empty()) {
        std::cerr << "ddtool: no network interface with an IPv4 address is up, so there is "
                     "nowhere to search ('ddtool doctor' lists the interfaces)\n";
        return kNoReply;
    }
    Waiter waiter;  // before any thread starts: Ctrl-C comes to it
    if (!waiter.valid()) {
        std::cerr << "ddtool: the discovery could not run\n";
        return kNoReply;
    }
    int signal = 0;
    const std::optional<std::vector<DdDeviceRecord>> found = searchUntilQuiet(
        signature, waiter, options.quietMs, options.maxMs, options.firstMs, signal);
    if (!found) {
        std::cerr << "ddtool: the discovery could not run\n";
        return kNoReply;
    }
    if (signal != 0) {
        std::cerr << "ddtool: interrupted during the discovery; nothing was sent\n";
        return static_cast<Exit>(128 + signal);
    }
    std::map<std::string, const DdDeviceRecord *> byMac;
    for (const DdDeviceRecord &r : *found) {
        byMac.emplace(macText(r.macAddress), &r);
    }
    for (const PlanRow &row : rows) {
        if (row.planned.dhcp || row.planned.ip == 0) {
            continue;
        }
        for (const DdDeviceRecord &r : *found) {
            if ((r.presentMask & DD_HAS_IP) != 0 && r.ipAddress == row.planned.ip &&
                macText(r.macAddress) != row.macText) {
                problems.push_back({row.line, "address " + ipText(row.planned.ip) +
                                                  " is held by device " + macText(r.macAddress)});
            }
        }
    }
    if (!problems.empty()) {
        std::stable_sort(problems.begin(), problems.end(),
                         [](const Problem &a, const Problem &b) { return a.line < b.line; });
        for (const Problem &p : problems) {
            std::cerr << "ddtool: plan line " << p.line << ": " << p.text << "\n";
        }
        std::cerr << "ddtool: the plan is refused (" << problems.size()
                  << (problems.size() == 1 ? " problem" : " problems")
                  << "); nothing was sent but the discovery query\n";
        return kUsage;
    }

    std::vector<RowResult> results(rows.size());
    std::vector<std::size_t> toSend;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto it = byMac.find(rows[i].macText);
        if (it == byMac.end()) {
            results[i].outcome = Outcome::NotFound;
            continue;
        }
        results[i].current = settingsOf(*it->second);
        if (same(results[i].current, rows[i].planned)) {
            results[i].outcome = Outcome::Unchanged;
        } else {
            toSend.push_back(i);
        }
    }
    if (options.dryRun) {
        printOutcomes(g, rows, results, true);
        return exitFor(results) == kNoReply ? kNoReply : kDone;
    }

    Sending sending;
    std::mutex resultsMutex;
    std::vector<RowResult> done = results;  // what the table shows: each row once it ended
    const auto work = [&] {
        for (;;) {
            const std::size_t k = sending.next.fetch_add(1);
            if (k >= toSend.size() || sending.stop.load()) {
                break;
            }
            const std::size_t i = toSend[k];
            RowResult r = results[i];
            applyRow(rows[i], r, rows[i].password ? rows[i].password : given, signature,
                     options.reboot, sending);
            std::lock_guard<std::mutex> lock(resultsMutex);
            done[i] = r;
        }
        if (sending.running.fetch_sub(1) == 1) {
            waiter.wake();
        }
    };
    const std::size_t threads = std::min<std::size_t>(options.parallel, toSend.size());
    std::vector<std::thread> workers;
    sending.running = threads;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back(work);
    }
    while (sending.running.load() > 0) {
        signal = waiter.waitUntil(Clock::now() + std::chrono::seconds(1));
        if (signal != 0) {
            std::lock_guard<std::mutex> lock(sending.mutex);
            sending.stop = true;
            for (devices::Session *s : sending.live) {
                s->cancel();
            }
            break;
        }
    }
    for (std::thread &t : workers) {
        t.join();
    }
    printOutcomes(g, rows, done, false);
    if (signal != 0) {
        std::cerr << "ddtool: interrupted; rows marked \"not done\" were not finished\n";
        return static_cast<Exit>(128 + signal);
    }
    return exitFor(done);
}

}  // namespace ddtool
