// corvane-agent: runs a discovery round through libdd on a steady pace, keeps the inventory of
// the devices that answered in memory and serves it read-only over HTTP: /metrics for
// Prometheus, /devices as JSON, /healthz. It never sends a device command and holds no password.
// Uses only the public dd interface (libdd.so).
//
// Exit codes: 0 stopped (SIGTERM, SIGINT or --rounds done), 1 failed (cannot listen, no
// discovery client), 2 usage.
#include <httplib.h>
#include <CLI/CLI.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane-agent/http_front.h"
#include "corvane-agent/inventory.h"
#include "corvane-agent/listen.h"
#include "dd/dd.h"
#include "ddtool/text.h"

#ifndef CORVANE_VERSION
#define CORVANE_VERSION "0"
#endif

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Settings {
    double everySeconds = 30;
    std::uint32_t quietMs = 1000;
    std::uint32_t waitMs = 10000;
    std::string listen = "127.0.0.1:9362";
    std::string signature = "CRVN";
    std::uint64_t forgetAfterSeconds = 0;
    std::size_t maxDevices = 100000;
    std::uint64_t rounds = 0;  // 0: until stopped
};

void say(const std::string &line) {
    // One write per line, so lines of the HTTP threads and the round loop never interleave.
    const std::string text = "corvane-agent: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Shared between the round loop, the receive thread's callback, the HTTP threads and the
// signal thread.
class Agent {
public:
    explicit Agent(const Settings &s)
        : m_settings(s),
          m_inventory(
              agent::Inventory::Options{std::chrono::seconds(s.forgetAfterSeconds), s.maxDevices}),
          m_started(Steady::now()) {
        publish();
    }

    // ---- stop requests ----
    void requestStop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
    }
    bool stopping() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stop;
    }

    // ---- one round ----
    // One query on client: replies are taken as they arrive, and the round ends quietMs after
    // the last reply, or waitMs after the start at the latest. The search itself runs on from
    // round to round (ddDiscoverAgain sends each round's query on its sockets), so a reply that
    // comes after its round ended still arrives: it counts in the next round. The search starts
    // afresh when the host's addresses changed or its thread ended.
    agent::Round runRound(DdClient *client) {
        agent::RoundCollector collector(m_settings.maxDevices, m_lastCount + m_lastCount / 8);
        agent::Round &round = collector.round();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_collector = &collector;
            m_any = false;
            for (const auto &[record, at] : m_between) {
                collector.add(record, at);
            }
            m_between.clear();
        }
        const auto start = Steady::now();
        const std::vector<std::uint32_t> addresses = localAddresses();
        if (m_searching && addresses == m_searched && ddDiscoverAgain(client) == 0) {
            round.ran = true;
        } else {
            if (m_searching) {
                ddCancel(client);
                take(client);  // what waited from the search that ends
            }
            round.ran = ddDiscoverWithCallback(client, &Agent::onRecords, this) == 0;
            m_searching = round.ran;
            m_searched = addresses;
        }
        if (round.ran) {
            std::unique_lock<std::mutex> lock(m_mutex);
            const auto latest = start + std::chrono::milliseconds(m_settings.waitMs);
            for (;;) {
                if (m_stop) {
                    break;
                }
                auto until = latest;
                if (m_any) {
                    until = std::min(latest,
                                     m_lastReply + std::chrono::milliseconds(m_settings.quietMs));
                }
                if (Steady::now() >= until) {
                    break;
                }
                m_cv.wait_until(lock, until);
            }
        }
        if (m_stop) {
            ddCancel(client);
            m_searching = false;
        }
        // Records that arrived after the last report may wait in the list.
        take(client);
        // The replies libdd rejected as malformed in this round join those the agent refused.
        const std::int64_t malformed = ddGetMalformedReplyCount(client);
        if (malformed >= m_libraryMalformed) {
            round.malformed += static_cast<std::uint64_t>(malformed - m_libraryMalformed);
            m_libraryMalformed = malformed;
        }
        round.durationSeconds = std::chrono::duration<double>(Steady::now() - start).count();
        round.finishedAt = agent::WallClock::now();
        round.interfaceNames = interfaceNames();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_collector = nullptr;
        }
        if (round.ran) {
            m_lastCount = round.sightings.size();
        }
        return std::move(round);
    }

    // Takes the round into the inventory, logs what changed and publishes the new /metrics.
    void complete(const agent::Round &round) {
        agent::Changes changes;
        std::size_t devices = 0;
        {
            std::lock_guard<std::mutex> lock(m_inventoryMutex);
            changes = m_inventory.apply(round);
            devices = m_inventory.devices().size();
            m_lastRoundRan = round.ran;
            if (round.ran) {
                m_lastCompleted = Steady::now();
                ++m_completed;
            }
        }
        publish();
        if (!round.ran) {
            say("the discovery round could not start (the discovery library refused it)");
            return;
        }
        if (m_completed == 1) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "first round: %zu devices, %llu replies in %.3f s",
                          devices, static_cast<unsigned long long>(round.replies),
                          round.durationSeconds);
            say(buf);
        }
        logList("new", changes.added);
        logList("gone (missed two rounds)", changes.wentDown);
        logList("back", changes.cameBack);
        logList("forgotten", changes.forgotten);
        if (round.overCapacity > 0) {
            say(std::to_string(round.overCapacity) + " devices left out: the inventory is full (" +
                std::to_string(m_settings.maxDevices) + ", --max-devices)");
        }
    }

    // Waits until the next round is due or a stop is requested; false on a stop.
    bool waitForNextRound(Steady::time_point roundStart) {
        const auto due = roundStart + std::chrono::duration_cast<Steady::duration>(
                                          std::chrono::duration<double>(m_settings.everySeconds));
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_until(lock, due, [this] { return m_stop; });
        return !m_stop;
    }

    // ---- HTTP ----
    // The /metrics body of the last round, plain and gzip-compressed (made once per round, so
    // that a scrape only copies bytes out).
    struct Exposition {
        std::string text;
        std::string gzip;
    };
    std::shared_ptr<const Exposition> exposition() {
        std::lock_guard<std::mutex> lock(m_publishMutex);
        return m_metrics;
    }
    std::string devicesJson() {
        std::lock_guard<std::mutex> lock(m_inventoryMutex);
        return m_inventory.devicesJson();
    }
    // 200 with "ok", or 503 with the reason.
    std::pair<int, std::string> health() {
        std::lock_guard<std::mutex> lock(m_inventoryMutex);
        const auto now = Steady::now();
        // A round takes at most waitMs; one that is late by more than two paces has stalled.
        const auto limit = std::chrono::duration_cast<Steady::duration>(
            std::chrono::duration<double>(2 * m_settings.everySeconds + 5) +
            std::chrono::milliseconds(m_settings.waitMs));
        if (!m_lastRoundRan) {
            return {503, "failing: the last discovery round could not start\n"};
        }
        if (m_completed == 0) {
            if (now - m_started > limit) {
                return {503, "failing: no discovery round has completed since the start\n"};
            }
            return {200, "ok: starting, the first discovery round is under way\n"};
        }
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - m_lastCompleted);
        if (now - m_lastCompleted > limit) {
            return {503, "failing: no discovery round completed for " +
                             std::to_string(age.count()) + " s\n"};
        }
        return {200, "ok: " + std::to_string(m_inventory.devices().size()) + " devices, " +
                         std::to_string(m_completed) + " rounds\n"};
    }

private:
    static void onRecords(DdClient *client, void *self) {
        static_cast<Agent *>(self)->take(client);
    }

    // Drains the waiting records into the round.
    void take(DdClient *client) {
        DdDeviceRecord batch[64];
        for (;;) {
            const int n = ddGetDevices(client, batch, 64);
            if (n <= 0) {
                return;
            }
            const auto at = agent::WallClock::now();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_collector == nullptr) {
                    // Between rounds: a late reply to the last round's query, kept for the
                    // next round (a reply of every device at most).
                    for (int i = 0; i < n && m_between.size() < m_settings.maxDevices; ++i) {
                        m_between.emplace_back(batch[i], at);
                    }
                    continue;
                }
                for (int i = 0; i < n; ++i) {
                    m_collector->add(batch[i], at);
                }
                m_any = true;
                m_lastReply = Steady::now();
            }
            m_cv.notify_all();
        }
    }

    // The host's IPv4 addresses, sorted: a change means the search needs new sockets.
    static std::vector<std::uint32_t> localAddresses() {
        std::vector<std::uint32_t> out;
        ifaddrs *list = nullptr;
        if (getifaddrs(&list) != 0) {
            return out;
        }
        for (ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
            if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET &&
                (a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_LOOPBACK) == 0) {
                out.push_back(reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr);
            }
        }
        freeifaddrs(list);
        std::sort(out.begin(), out.end());
        return out;
    }

    static std::unordered_map<std::uint32_t, std::string> interfaceNames() {
        std::unordered_map<std::uint32_t, std::string> names;
        ifaddrs *list = nullptr;
        if (getifaddrs(&list) != 0) {
            return names;
        }
        for (ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
            if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET && a->ifa_name) {
                const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
                names.emplace(in->sin_addr.s_addr, a->ifa_name);
            }
        }
        freeifaddrs(list);
        return names;
    }

    void publish() {
        auto e = std::make_shared<Exposition>();
        {
            std::lock_guard<std::mutex> lock(m_inventoryMutex);
            e->text = m_inventory.metrics();
        }
        e->gzip = agent::gzipText(e->text);
        std::lock_guard<std::mutex> lock(m_publishMutex);
        m_metrics = std::move(e);
    }

    static void logList(const std::string &what, const std::vector<std::string> &macs) {
        if (macs.empty()) {
            return;
        }
        if (macs.size() > 10) {
            say(std::to_string(macs.size()) + " devices " + what);
            return;
        }
        std::string line = what + ":";
        for (const auto &m : macs) {
            line += " " + m;
        }
        say(line);
    }

    const Settings m_settings;

    // Round state, stop flag: m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    agent::RoundCollector *m_collector = nullptr;
    std::size_t m_lastCount = 0;          // devices of the last round (round loop only)
    std::int64_t m_libraryMalformed = 0;  // ddGetMalformedReplyCount after the last round
    bool m_any = false;
    Steady::time_point m_lastReply{};
    // Replies that came between two rounds, for the next one.
    std::vector<std::pair<DdDeviceRecord, agent::WallClock::time_point>> m_between;
    // The search that runs from round to round, and the addresses it opened sockets on (round
    // loop only).
    bool m_searching = false;
    std::vector<std::uint32_t> m_searched;

    // Inventory and round history: m_inventoryMutex.
    std::mutex m_inventoryMutex;
    agent::Inventory m_inventory;
    const Steady::time_point m_started;
    Steady::time_point m_lastCompleted{};
    std::uint64_t m_completed = 0;
    bool m_lastRoundRan = true;

    std::mutex m_publishMutex;
    std::shared_ptr<const Exposition> m_metrics;
};

std::uint32_t signatureValue(const std::string &text) {
    std::uint32_t s = 0;
    for (char c : text) {
        s = (s << 8) | static_cast<unsigned char>(c);
    }
    return s;
}

// Sends `body` with the request's Range applied (see agent::chooseRange): the whole body, the
// part of it that exists, or 416 when the range starts past its end. Every body goes out
// through a provider of known length, which cpp-httplib sends as it is; it neither applies
// the request's ranges to it nor compresses it again. With `ranged` false (a failing check)
// the body is sent whole: a range applies to a 200 answer only.
void sendBody(const httplib::Request &req, httplib::Response &res,
              std::shared_ptr<const std::string> body, const std::string &type,
              bool ranged = true) {
    const auto range = ranged ? agent::chooseRange(req.get_header_value("Range"), body->size())
                              : agent::RangeChoice{};
    std::size_t start = 0;
    std::size_t length = body->size();
    if (range.kind == agent::RangeChoice::Unsatisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
        res.headers.erase("Content-Encoding");
        body = std::make_shared<const std::string>("the range starts past the end of the " +
                                                   std::to_string(body->size()) + "-byte body\n");
        length = body->size();
    } else if (range.kind == agent::RangeChoice::Part) {
        res.status = 206;
        start = range.offset;
        length = range.length;
        res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                            std::to_string(start + length - 1) + "/" +
                                            std::to_string(body->size()));
    }
    const std::string contentType =
        range.kind == agent::RangeChoice::Unsatisfiable ? "text/plain; charset=utf-8" : type;
    if (length == 0) {
        res.set_content("", contentType);
        return;
    }
    res.set_content_provider(
        length, contentType,
        [body, start, length](std::size_t offset, std::size_t size, httplib::DataSink &sink) {
            if (offset >= length) {
                return false;
            }
            return sink.write(body->data() + start + offset, std::min(size, length - offset));
        });
}

std::shared_ptr<const std::string> shared(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

void serve(httplib::Server &server, Agent &agent) {
    server.set_payload_max_length(64 * 1024);
    // Read-only: any other method is refused before its body is read (the connection is
    // closed after the answer).
    server.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        if (req.method == "GET" || req.method == "HEAD") {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        res.set_content("corvane-agent serves GET and HEAD only\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_expect_100_continue_handler([](const httplib::Request &req, httplib::Response &res) {
        if (req.method == "GET" || req.method == "HEAD") {
            return 100;
        }
        res.status = 405;
        res.set_header("Allow", "GET, HEAD");
        return 405;
    });
    server.Get("/metrics", [&agent](const httplib::Request &req, httplib::Response &res) {
        const auto e = agent.exposition();
        const bool gzip =
            !e->gzip.empty() && agent::acceptsGzip(req.get_header_value("Accept-Encoding"));
        if (gzip) {
            res.set_header("Content-Encoding", "gzip");
        }
        res.set_header("Vary", "Accept-Encoding");
        // The body stays alive with the exposition it belongs to, however often a round
        // publishes a new one meanwhile.
        std::shared_ptr<const std::string> body(e, gzip ? &e->gzip : &e->text);
        sendBody(req, res, std::move(body), "text/plain; version=0.0.4; charset=utf-8");
    });
    server.Get("/devices", [&agent](const httplib::Request &req, httplib::Response &res) {
        std::string json = agent.devicesJson();
        res.set_header("Vary", "Accept-Encoding");
        if (agent::acceptsGzip(req.get_header_value("Accept-Encoding"))) {
            std::string gzip = agent::gzipText(json);
            if (!gzip.empty()) {
                res.set_header("Content-Encoding", "gzip");
                json = std::move(gzip);
            }
        }
        sendBody(req, res, shared(std::move(json)), "application/json");
    });
    server.Get("/healthz", [&agent](const httplib::Request &req, httplib::Response &res) {
        const auto [status, text] = agent.health();
        sendBody(req, res, shared(text), "text/plain; charset=utf-8", status == 200);
        if (res.status == -1) {
            res.status = status;
        }
    });
    server.Get("/", [](const httplib::Request &req, httplib::Response &res) {
        sendBody(req, res,
                 shared("corvane-agent: the Corvane devices on this computer's networks\n"
                        "  /metrics   Prometheus text format\n"
                        "  /devices   the inventory as JSON\n"
                        "  /healthz   ok, or why not\n"),
                 "text/plain; charset=utf-8");
    });
}

// Why no client could reach the agent on `address`, or empty. TCP binds a multicast or a
// broadcast address without an error (the kernel's check is the one for UDP), and the agent
// would then serve nobody.
std::string unreachableAddress(const std::string &address) {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
        return {};
    }
    const std::uint32_t host = ntohl(a.s_addr);
    if ((host >> 28) == 0xe) {
        return "a multicast address";
    }
    if (host == 0xffffffffu) {
        return "the broadcast address";
    }
    std::string why;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs *i = list; i != nullptr && why.empty(); i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET ||
                i->ifa_netmask == nullptr) {
                continue;
            }
            const auto v4 = [](const sockaddr *sa) {
                return ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr);
            };
            // The subnet's all-ones address is a broadcast address of the interface whether
            // or not one was configured (not on /31 and /32 links).
            const std::uint32_t mask = v4(i->ifa_netmask);
            const bool subnetBroadcast = mask < 0xfffffffeu && host == (v4(i->ifa_addr) | ~mask);
            const bool configured =
                (i->ifa_flags & IFF_BROADCAST) != 0 && i->ifa_broadaddr != nullptr &&
                i->ifa_broadaddr->sa_family == AF_INET && v4(i->ifa_broadaddr) == host;
            if (subnetBroadcast || configured) {
                why = std::string("the broadcast address of ") + i->ifa_name;
            }
        }
        freeifaddrs(list);
    }
    return why;
}

// As many connections as the descriptor limit allows, up to 1000, with room left for the
// discovery client and the listening socket. The soft limit is raised to the hard one first
// (up to 4096).
std::size_t connectionLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) {
        return 256;
    }
    const rlim_t want = std::min<rlim_t>(r.rlim_max, 4096);
    if (r.rlim_cur < want) {
        r.rlim_cur = want;
        setrlimit(RLIMIT_NOFILE, &r);
        getrlimit(RLIMIT_NOFILE, &r);
    }
    const rlim_t usable = r.rlim_cur > 128 ? r.rlim_cur - 64 : r.rlim_cur / 2;
    return static_cast<std::size_t>(std::min<rlim_t>(usable, 1000));
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{
        "corvane-agent: keeps an inventory of the Corvane serial-server devices on this "
        "computer's IPv4 networks and serves it read-only over HTTP for Prometheus.\n"
        "Every --every seconds it sends one discovery query (UDP multicast 224.0.5.128 port "
        "2362) and listens for the replies. It never sends a device command and holds no "
        "password.\n"
        "Exit codes: 0 stopped (SIGTERM, SIGINT, --rounds done), 1 failed, 2 usage."};
    app.set_version_flag("--version", std::string("corvane-agent ") + CORVANE_VERSION);
    Settings s;
    app.add_option("--every", s.everySeconds,
                   "start a discovery round every this many seconds (default 30)")
        ->check(CLI::Range(0.05, 86400.0));
    app.add_option("--quiet", s.quietMs,
                   "a round ends this many ms after the last reply (default 1000)")
        ->check(CLI::Range(1u, 600000u));
    app.add_option("--wait", s.waitMs, "a round listens at most this many ms (default 10000)")
        ->check(CLI::Range(1u, 600000u));
    app.add_option("--listen", s.listen,
                   "serve HTTP on this IPv4 address and port (default 127.0.0.1:9362)");
    app.add_option("--signature", s.signature, "protocol signature (default CRVN)");
    app.add_option("--forget-after", s.forgetAfterSeconds,
                   "remove a device not seen for this many seconds (default 0: never)")
        ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{10} * 365 * 86400));
    app.add_option("--max-devices", s.maxDevices, "keep at most this many devices (default 100000)")
        ->check(CLI::Range(std::size_t{1}, std::size_t{10000000}));
    // Digits only: CLI11 would take "-1" (and a number past 2^64) as a huge count.
    app.add_option("--rounds", s.rounds,
                   "stop after this many rounds (default 0: run until stopped)")
        ->check(CLI::Validator(
            [](std::string &value) -> std::string {
                const bool digits = !value.empty() && value.size() <= 18 &&
                                    value.find_first_not_of("0123456789") == std::string::npos;
                return digits ? std::string()
                              : "a whole number of rounds (0: no end), not '" + value + "'";
            },
            "COUNT"));
    app.footer(
        "HTTP (GET): /metrics (Prometheus text format), /devices (JSON, the field names of\n"
        "`ddtool --json discover`), /healthz (200 ok, 503 failing).\n"
        "A device is up until it has missed two rounds in a row.\n"
        "The default address serves this computer only. To serve others, give another\n"
        "address, and put a reverse proxy in front for TLS and authentication.\n"
        "A search of thousands of devices needs a receive buffer of several MB: as an\n"
        "unprivileged service the agent gets at most net.core.rmem_max (see sysctl).");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    if (!std::isfinite(s.everySeconds)) {
        std::cerr << "corvane-agent: --every takes a number of seconds from 0.05 to 86400\n";
        return 2;
    }
    const auto endpoint = agent::parseListen(s.listen);
    if (!endpoint) {
        std::cerr << "corvane-agent: bad --listen '" << s.listen
                  << "': an IPv4 address and a port, like 127.0.0.1:9362 or 0.0.0.0:9362\n";
        return 2;
    }
    if (const std::string why = unreachableAddress(endpoint->address); !why.empty()) {
        std::cerr << "corvane-agent: bad --listen '" << s.listen << "': " << endpoint->address
                  << " is " << why
                  << ", which no client can connect to; give an address of this computer, "
                     "like 127.0.0.1 or 0.0.0.0\n";
        return 2;
    }
    if (s.signature.size() != 4) {
        std::cerr << "corvane-agent: a signature is four characters, like CRVN\n";
        return 2;
    }
    if (s.quietMs > s.waitMs) {
        std::cerr << "corvane-agent: --quiet (" << s.quietMs << ") must not exceed --wait ("
                  << s.waitMs << ")\n";
        return 2;
    }

    // Each round allocates and frees a few large blocks (the round's records, the exposition
    // text). A fixed mmap threshold gives them back to the system when freed; glibc's default
    // raises the threshold after the first such free and keeps them in the heap from then on.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    // SIGINT and SIGTERM are taken by one thread; every thread started after this inherits
    // the blocked mask (the receive threads of libdd and the HTTP threads included).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    DdClient *client = ddOpen(signatureValue(s.signature));
    if (client == nullptr) {
        std::cerr << "corvane-agent: cannot open a discovery client\n";
        return 1;
    }
    Agent agentState(s);
    agent::HttpLimits limits;
    limits.maxConnections = connectionLimit();
    agent::HttpFront server(limits, say);
    serve(server, agentState);
    if (!server.bind(endpoint->address, endpoint->port)) {
        std::cerr << "corvane-agent: cannot listen on " << s.listen
                  << " (in use by another program, or an address this computer does not have)\n";
        ddClose(client);
        return 1;
    }
    std::atomic<bool> serverFailed{false};
    std::atomic<bool> httpEnded{false};
    std::thread http([&] {
        if (!server.listen_after_bind()) {
            serverFailed = true;
            agentState.requestStop();
        }
        httpEnded = true;
    });
    std::thread signals([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        if (sig != 0) {
            agentState.requestStop();
        }
    });
    say("serving http://" + s.listen + "/metrics; a discovery round every " +
        std::to_string(s.everySeconds) + " s");

    std::uint64_t done = 0;
    while (!agentState.stopping()) {
        const auto start = Steady::now();
        const agent::Round round = agentState.runRound(client);
        if (agentState.stopping()) {
            break;  // an interrupted round is not taken: devices it missed were not asked
        }
        agentState.complete(round);
        if (s.rounds > 0 && ++done >= s.rounds) {
            break;
        }
        if (!agentState.waitForNextRound(start)) {
            break;
        }
    }

    // cpp-httplib's stop() does nothing before its accept loop runs: a stop that comes right
    // at the start waits for the loop (or its failure).
    while (!server.is_running() && !httpEnded) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server.stop();
    http.join();
    // A response under way gets a moment to finish; idle connections are closed at once.
    server.finish(std::chrono::milliseconds(500));
    // Wake the signal thread if no signal came.
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    ddClose(client);
    if (serverFailed) {
        std::cerr << "corvane-agent: the HTTP server stopped unexpectedly\n";
        return 1;
    }
    say("stopped");
    return 0;
}
