#include "serve.h"

#include <arpa/inet.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/common/address_text.h"
#include "corvane/firewall_hint.h"
#include "netprep/protocol/bootp.h"
#include "netprep/protocol/bootp_responder.h"
#include "netprep/protocol/loop.h"
#include "netprep/protocol/reset_exchange.h"
#include "netprep/protocol/sheet.h"
#include "netprep/protocol/tftp_server.h"

namespace netprep::cli {
namespace {

using Clock = std::chrono::steady_clock;
using Mac = bootp::Mac;

enum Exit { kDone = 0, kFailed = 1, kStopped = 3 };

// A unit's status lines (the TFTP block it sends) at most this often: with many units at once
// they would flood the terminal.
constexpr auto kStatusEvery = std::chrono::seconds(2);
constexpr const char *kPowerCycleLine = "Please cycle the power on your Lanyx devices.";

enum class Outcome { NotSeen, InProgress, Stored, FirmwareSent, Failed };
enum class ResetState { None, Queued, Running, Accepted, Refused };

std::string macText(const Mac &mac) {
    return corvane::macText(mac, corvane::HexCase::Upper);
}

class Serve;

// One planned unit: its progress report (lines with its MAC address in front) and where it
// stands.
class UnitRun final : public Progress {
public:
    UnitRun(Serve &serve, const PlanUnit &planned) : m_serve(serve), plan(planned) {}

    pcore::WindowHandle window() const override;
    void AppendLog(std::string_view line) override;
    void SetStatusLines(std::string_view first, std::string_view second,
                        std::string_view third) override;
    void setWizardButtons(unsigned flags) override;
    void operationFailed() override;

    void flushStatus();
    bool firmware() const { return !plan.firmwarePath.empty(); }
    bool ended() const {
        return outcome == Outcome::Stored || outcome == Outcome::FirmwareSent ||
               outcome == Outcome::Failed;
    }

private:
    Serve &m_serve;
    std::vector<std::string> m_status;
    Clock::time_point m_lastStatus{};

public:
    const PlanUnit &plan;
    Outcome outcome = Outcome::NotSeen;
    std::string detail;
    std::string lastLine;
    bool admitted = false;  // its first request was answered: it counts against --parallel
    bool heldBack = false;  // a request of it waited for a free place (said once)
    ResetState reset = ResetState::None;
    std::unique_ptr<ResetExchange> exchange;
    std::set<std::uint16_t> transfers;  // the client ports of its transfers that have not ended
};

// The responder's own lines (its start), without a unit in front.
class ServerReport final : public Progress {
public:
    explicit ServerReport(Serve &serve) : m_serve(serve) {}
    pcore::WindowHandle window() const override;
    void AppendLog(std::string_view line) override;
    void SetStatusLines(std::string_view, std::string_view, std::string_view) override {}
    void setWizardButtons(unsigned) override {}

private:
    Serve &m_serve;
};

class Serve final : public tftp::Server::Listener {
public:
    Serve(const ServeSettings &settings, Loop &loop)
        : m_settings(settings), m_loop(loop), m_serverReport(*this) {
        m_units.reserve(settings.units.size());
        for (const PlanUnit &p : settings.units) {
            m_units.push_back(std::make_unique<UnitRun>(*this, p));
            m_byMac[p.mac] = m_units.back().get();
            m_byAddress[p.address] = m_units.back().get();
            if (!p.firmwarePath.empty() && m_files.count(p.firmwarePath) == 0) {
                m_files.emplace(p.firmwarePath,
                                std::make_unique<tftp::FirmwareFile>(p.firmwarePath));
            }
        }
    }
    ~Serve() override {
        m_loop.remove(&m_responder);
        if (m_tftp) {
            m_loop.remove(m_tftp.get());
            m_tftp->stop();
        }
        for (auto &u : m_units) {
            if (u->exchange) {
                m_loop.remove(u->exchange.get());
                u->exchange->cancel();
            }
        }
        m_responder.stop();
    }
    Serve(const Serve &) = delete;
    Serve &operator=(const Serve &) = delete;

    pcore::WindowHandle window() const { return m_loop.window(); }

    void print(const std::string &line) {
        std::ostream &out = m_settings.json ? std::cerr : std::cout;
        out << line << '\n' << std::flush;
    }

    // Starts the servers and the resets; on the loop's thread, once.
    void start();
    // The firewall line, once, as the one-unit commands show it: 10 s after the servers started
    // while no datagram came to port 67, or 10 s after the first firmware unit was answered
    // while none came to port 69; or at the end of a run stopped before that (atEnd).
    void checkFirewall(bool atEnd);
    // The run ends (every unit ended, --timeout, a signal).
    void end(int code) {
        if (!m_result) {
            m_result = code;
            m_loop.quit();
        }
    }
    bool ended() const { return m_result.has_value(); }

    void unitEnded(UnitRun &unit, Outcome outcome, std::string detail) {
        if (unit.ended()) {
            return;
        }
        unit.flushStatus();
        if (unit.admitted) {
            --m_active;
        }
        unit.outcome = outcome;
        unit.detail = std::move(detail);
        for (const auto &u : m_units) {
            if (!u->ended()) {
                return;
            }
        }
        end(kDone);
    }

    // After the run: the servers closed, every status line out, the outcomes and the exit
    // code.
    int finish();

    // tftp::Server::Listener
    void log(std::string_view line) override { print(std::string(line)); }
    void status(std::string_view, std::string_view, std::string_view) override {}
    void transferLog(const sockaddr_in &peer, std::string_view line) override {
        if (UnitRun *u = byAddress(peer.sin_addr.s_addr)) {
            u->AppendLog(line);
        } else {
            print(std::string(line));
        }
    }
    void transferStatus(const sockaddr_in &peer, std::string_view client, std::string_view file,
                        std::string_view block) override {
        if (UnitRun *u = byAddress(peer.sin_addr.s_addr)) {
            u->SetStatusLines(client, file, block);
        }
    }
    void transferFailed(const tftp::Server::TransferReport &report) override {
        UnitRun *u = byAddress(report.peer.sin_addr.s_addr);
        if (u == nullptr || u->ended()) {
            return;
        }
        u->transfers.erase(report.peer.sin_port);
        const std::string why =
            "the transfer failed: " + (report.failure.empty() ? u->lastLine : report.failure);
        // A unit that asked again from another port while this transfer waited goes on with
        // that transfer.
        if (!u->transfers.empty()) {
            u->detail = why;
            return;
        }
        unitEnded(*u, Outcome::Failed, why);
    }
    void transferCompleted(const tftp::Server::TransferReport &report) override {
        UnitRun *u = byAddress(report.peer.sin_addr.s_addr);
        if (u == nullptr || u->ended() || !report.completed) {
            return;
        }
        u->transfers.erase(report.peer.sin_port);
        unitEnded(*u, Outcome::FirmwareSent,
                  u->plan.firmwareFile + ", " + std::to_string(report.bytes) + " bytes");
    }

private:
    UnitRun *byAddress(std::uint32_t address) {
        const auto it = m_byAddress.find(address);
        return it == m_byAddress.end() ? nullptr : it->second;
    }

    bool gate(const Mac &mac, bool known);
    const tftp::FirmwareFile *choose(const sockaddr_in &peer);
    void startResets();
    void resetDone(UnitRun &unit, int result);
    void failAll(const std::string &detail) {
        for (auto &u : m_units) {
            unitEnded(*u, Outcome::Failed, detail);
        }
        end(kFailed);
    }

    const ServeSettings &m_settings;
    Loop &m_loop;
    ServerReport m_serverReport;
    std::vector<std::unique_ptr<UnitRun>> m_units;
    std::map<Mac, UnitRun *> m_byMac;
    std::map<std::uint32_t, UnitRun *> m_byAddress;
    std::map<std::string, std::unique_ptr<tftp::FirmwareFile>> m_files;
    bootp::Responder m_responder;
    std::unique_ptr<tftp::Server> m_tftp;
    unsigned m_active = 0;  // units answered and not ended
    std::size_t m_nextReset = 0;
    unsigned m_resetsRunning = 0;
    // The MAC addresses not in the plan whose requests came, in the order they were first
    // seen, and how many requests each sent.
    std::vector<std::pair<Mac, unsigned>> m_unplanned;
    std::optional<int> m_result;
    std::optional<Clock::time_point> m_started;           // the servers listen
    std::optional<Clock::time_point> m_firmwareAnswered;  // a firmware unit's first reply
    bool m_firewallShown = false;
};

pcore::WindowHandle UnitRun::window() const {
    return m_serve.window();
}

void UnitRun::AppendLog(std::string_view line) {
    flushStatus();
    lastLine = std::string(line);
    m_serve.print(plan.macText + " " + lastLine);
}

void UnitRun::SetStatusLines(std::string_view first, std::string_view second,
                             std::string_view third) {
    m_status = {std::string(first), std::string(second), std::string(third)};
    const auto now = Clock::now();
    if (now - m_lastStatus >= kStatusEvery) {
        m_lastStatus = now;
        flushStatus();
    }
}

void UnitRun::flushStatus() {
    for (const std::string &line : m_status) {
        m_serve.print(plan.macText + " " + line);
    }
    m_status.clear();
}

void UnitRun::setWizardButtons(unsigned flags) {
    // The responder's "Finished!": the store unit's second request came after the reply.
    if ((flags & kWizFinish) != 0 && !firmware()) {
        m_serve.unitEnded(*this, Outcome::Stored, {});
    }
}

void UnitRun::operationFailed() {
    m_serve.unitEnded(*this, Outcome::Failed, lastLine);
}

pcore::WindowHandle ServerReport::window() const {
    return m_serve.window();
}

void ServerReport::AppendLog(std::string_view line) {
    m_serve.print(std::string(line));
}

bool Serve::gate(const Mac &mac, bool known) {
    if (!known) {
        const auto it = std::find_if(m_unplanned.begin(), m_unplanned.end(),
                                     [&mac](const auto &e) { return e.first == mac; });
        if (it != m_unplanned.end()) {
            ++it->second;
        } else {
            m_unplanned.emplace_back(mac, 1);
            print(macText(mac) + " unplanned: not in the plan, not answered");
        }
        return false;
    }
    const auto it = m_byMac.find(mac);
    if (it == m_byMac.end() || ended()) {
        return false;
    }
    UnitRun &unit = *it->second;
    if (unit.ended()) {
        return false;  // a failed unit, or one whose firmware went out, gets nothing more
    }
    if (unit.admitted) {
        return true;
    }
    if (m_active >= m_settings.parallel) {
        if (!unit.heldBack) {
            unit.heldBack = true;
            unit.AppendLog("not answered yet: " + std::to_string(m_active) +
                           (m_active == 1 ? " unit is" : " units are") +
                           " in progress (--parallel " + std::to_string(m_settings.parallel) +
                           "); it will ask again");
        }
        return false;
    }
    unit.admitted = true;
    unit.outcome = Outcome::InProgress;
    ++m_active;
    if (unit.firmware() && !m_firmwareAnswered) {
        m_firmwareAnswered = Clock::now();
    }
    return true;
}

// The file of a planned firmware unit that was answered and has not ended; every other peer
// is refused.
const tftp::FirmwareFile *Serve::choose(const sockaddr_in &peer) {
    UnitRun *u = byAddress(peer.sin_addr.s_addr);
    if (u == nullptr || !u->firmware() || !u->admitted || u->ended() || ended()) {
        return nullptr;
    }
    u->transfers.insert(peer.sin_port);
    return m_files.at(u->plan.firmwarePath).get();
}

void Serve::start() {
    if (m_settings.hostAddress == 0) {
        print("Failed to get host IP address!");
        failAll("this computer has no IPv4 address");
        return;
    }
    m_responder.setGate([this](const Mac &mac, bool known) { return gate(mac, known); });
    m_loop.add(m_responder);
    bool started = true;
    for (std::size_t i = 0; i < m_units.size() && started; ++i) {
        UnitRun &u = *m_units[i];
        UnitValues values;
        values.operation = u.firmware() ? OP_FIRMWARE : OP_STORE;
        values.mac = u.plan.mac;
        values.unitAddress = u.plan.address;
        values.subnetMask = u.plan.mask;
        values.gateway = u.plan.gateway;
        values.hostAddress = m_settings.hostAddress;
        values.firmwarePath = u.plan.firmwarePath;
        values.firmwareFile = u.plan.firmwareFile;
        // The responder copies the boot file name into its unit.
        const BootpParams params = bootpParamsFor(values, window(), u.plan.firmwareFile.c_str());
        if (i == 0) {
            started = m_responder.start(params, values.operation, m_serverReport);
        }
        if (started) {
            m_responder.addUnit(params, values.operation, u);
        }
    }
    const bool anyFirmware =
        std::any_of(m_units.begin(), m_units.end(), [](const auto &u) { return u->firmware(); });
    bool tftpStarted = true;
    if (anyFirmware) {
        tftp::Server::Options options;
        options.maxTransfers = m_settings.parallel;
        options.stopAfterCompletion = false;
        options.timerPeriodMs = m_settings.tftpTickMs;
        // One worker per transfer by default: a worker that serves several lock-step transfers
        // lets each wait for the others' acknowledgements, and 32 units would then take far
        // longer than one. A worker mostly sleeps in epoll, so threads beyond the processors
        // cost little.
        options.workers = m_settings.tftpWorkers.value_or(std::min(m_settings.parallel, 64u));
        m_tftp = std::make_unique<tftp::Server>(
            *this, window(),
            [this](const sockaddr_in &peer, std::string_view) { return choose(peer); }, options);
        m_loop.add(*m_tftp);
        tftpStarted = m_tftp->start();
    }
    if (!started || !tftpStarted) {
        failAll(!started ? "the BOOTP server did not start" : "the TFTP server did not start");
        return;
    }
    m_started = Clock::now();
    if (m_settings.reset) {
        for (auto &u : m_units) {
            u->reset = ResetState::Queued;
        }
        startResets();
    } else {
        print(kPowerCycleLine);
    }
}

void Serve::checkFirewall(bool atEnd) {
    constexpr auto kWait = std::chrono::seconds(10);
    if (m_firewallShown || !m_started || !m_responder.running()) {
        return;
    }
    const auto now = Clock::now();
    std::optional<bool> bootpSeen;
    if (m_responder.received().datagrams == 0) {
        if (atEnd || now - *m_started >= kWait) {
            bootpSeen = false;
        }
    } else if (m_firmwareAnswered && m_tftp && m_tftp->running() &&
               m_tftp->datagramsReceived() == 0 && (atEnd || now - *m_firmwareAnswered >= kWait)) {
        bootpSeen = true;
    }
    if (bootpSeen) {
        m_firewallShown = true;
        std::cerr << "netprep-cli: " << corvane::netprepFirewallHint(*bootpSeen) << '\n';
    }
}

// At most --parallel exchanges at once; each ended one starts the next.
void Serve::startResets() {
    while (m_resetsRunning < m_settings.parallel && m_nextReset < m_units.size() && !ended()) {
        UnitRun &u = *m_units[m_nextReset++];
        if (u.ended()) {
            u.reset = ResetState::None;
            continue;
        }
        u.exchange = std::make_unique<ResetExchange>(u);
        m_loop.add(*u.exchange, [this, &u](int result) { resetDone(u, result); });
        u.reset = ResetState::Running;
        ++m_resetsRunning;
        u.AppendLog("Starting reset...");
        if (!u.exchange->start(u.plan.address)) {
            resetDone(u, -1);
        }
    }
}

void Serve::resetDone(UnitRun &unit, int result) {
    if (unit.reset != ResetState::Running) {
        return;
    }
    --m_resetsRunning;
    unit.reset = result == 0 ? ResetState::Accepted : ResetState::Refused;
    unit.AppendLog(result == 0 ? "The unit accepted the reset."
                               : "The unit did not accept the reset.");
    // A unit that did not take the reset will not ask (unless its power is cycled): it ends
    // here, so that the run does not wait for it.
    if (result != 0 && !unit.admitted) {
        unitEnded(unit, Outcome::Failed,
                  "the reset was not accepted; check the unit, or cycle its power and run the "
                  "plan again");
    }
    startResets();
}

// ---- the outcomes ------------------------------------------------------------------------

const char *outcomeName(Outcome o) {
    switch (o) {
        case Outcome::NotSeen:
            return "not seen";
        case Outcome::InProgress:
            return "not done";
        case Outcome::Stored:
            return "stored";
        case Outcome::FirmwareSent:
            return "firmware sent";
        case Outcome::Failed:
            return "failed";
    }
    return "";
}

const char *resetName(ResetState r) {
    switch (r) {
        case ResetState::None:
            return nullptr;
        case ResetState::Queued:
        case ResetState::Running:
            return "not done";
        case ResetState::Accepted:
            return "accepted";
        case ResetState::Refused:
            return "refused";
    }
    return nullptr;
}

std::string table(const std::vector<std::string> &headers,
                  const std::vector<std::vector<std::string>> &rows) {
    std::vector<std::size_t> width(headers.size());
    for (std::size_t i = 0; i < headers.size(); ++i) {
        width[i] = headers[i].size();
        for (const auto &row : rows) {
            width[i] = std::max(width[i], row[i].size());
        }
    }
    std::string out;
    const auto line = [&](const std::vector<std::string> &cells) {
        std::string l;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            l += cells[i];
            if (i + 1 < cells.size()) {
                l += std::string(width[i] - cells[i].size() + 2, ' ');
            }
        }
        while (!l.empty() && l.back() == ' ') {
            l.pop_back();
        }
        out += l + '\n';
    };
    line(headers);
    for (const auto &row : rows) {
        line(row);
    }
    return out;
}

int Serve::finish() {
    // Given up while no request came: a firewall that drops them is the likeliest cause.
    if (m_result == kStopped) {
        checkFirewall(true);
    }
    for (auto &u : m_units) {
        u->flushStatus();
        if (u->exchange) {
            u->exchange->cancel();
        }
        if (u->outcome == Outcome::NotSeen) {
            u->detail = u->heldBack ? "its requests waited for a free place (--parallel " +
                                          std::to_string(m_settings.parallel) + ")"
                                    : "no BOOTP request came";
        } else if (u->outcome == Outcome::InProgress) {
            u->detail = "answered, not finished" +
                        (u->lastLine.empty() ? std::string() : ": " + u->lastLine);
        }
    }
    m_responder.stop();
    if (m_tftp) {
        m_tftp->stop();
    }

    bool failed = false, missing = false;
    for (const auto &u : m_units) {
        failed = failed || u->outcome == Outcome::Failed;
        missing = missing || !u->ended();
    }
    if (m_settings.json) {
        nlohmann::json units = nlohmann::json::array();
        for (const auto &u : m_units) {
            nlohmann::json e;
            e["line"] = u->plan.line;
            e["mac"] = u->plan.macText;
            e["ip"] = corvane::ipv4Text(u->plan.address);
            e["mask"] = corvane::ipv4Text(u->plan.mask);
            e["gateway"] = corvane::ipv4Text(u->plan.gateway);
            e["firmware"] = u->firmware() ? nlohmann::json(u->plan.firmwarePath) : nullptr;
            e["outcome"] = outcomeName(u->outcome);
            const char *reset = resetName(u->reset);
            e["reset"] = reset != nullptr ? nlohmann::json(reset) : nullptr;
            e["detail"] = u->detail;
            units.push_back(e);
        }
        nlohmann::json unplanned = nlohmann::json::array();
        for (const auto &[mac, requests] : m_unplanned) {
            unplanned.push_back({{"mac", macText(mac)}, {"requests", requests}});
        }
        nlohmann::json doc{{"units", units}, {"unplanned", unplanned}};
        std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
                  << std::flush;
    } else {
        std::vector<std::vector<std::string>> rows;
        for (const auto &u : m_units) {
            const char *reset = resetName(u->reset);
            rows.push_back({std::to_string(u->plan.line), u->plan.macText,
                            corvane::ipv4Text(u->plan.address), outcomeName(u->outcome),
                            reset != nullptr ? reset : "-", u->detail});
        }
        for (const auto &[mac, requests] : m_unplanned) {
            rows.push_back({"-", macText(mac), "-", "unplanned", "-",
                            "not in the plan, not answered (" + std::to_string(requests) +
                                (requests == 1 ? " request)" : " requests)")});
        }
        std::cout << table({"LINE", "MAC ADDRESS", "IP ADDRESS", "OUTCOME", "RESET", "DETAIL"},
                           rows)
                  << std::flush;
    }
    return failed ? kFailed : missing ? kStopped : kDone;
}

}  // namespace

int runServe(const ServeSettings &settings) {
    Loop loop;
    Serve serve(settings, loop);
    loop.onSignal([&serve](int) {
        std::cerr << "netprep-cli: stopped before every unit finished\n";
        serve.end(kStopped);
    });
    if (settings.timeoutSeconds) {
        loop.after(
            std::chrono::milliseconds(static_cast<long long>(*settings.timeoutSeconds * 1000.0)),
            [&serve, &settings] {
                std::cerr << "netprep-cli: not every unit finished within "
                          << *settings.timeoutSeconds << " seconds\n";
                serve.end(kStopped);
            });
    }
    loop.after(std::chrono::milliseconds(0), [&serve, &loop] {
        serve.start();
        loop.every(std::chrono::milliseconds(250), [&serve] { serve.checkFirewall(false); });
    });
    loop.run();
    return serve.finish();
}

}  // namespace netprep::cli
