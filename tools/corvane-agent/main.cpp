// corvane-agent: runs a discovery round through libdd on a steady pace, keeps the inventory of
// the devices that answered (in memory, and with --state in a file that survives restarts:
// state.h) and serves it read-only over HTTP: /metrics for Prometheus, /devices as JSON,
// /healthz. It never sends a device command and holds no password.
// Uses only the public dd interface (libdd.so).
//
// The parts: config.h (the settings from the command line), rounds.h (the discovery rounds on
// the device layer), snapshot.h (the inventory, its round history and the /metrics body that
// are served), metrics.h (the table of the /metrics families), http_front.h (connections) and
// http_routes.h (what each path answers). main() wires them and handles the stop signals.
//
// Exit codes: 0 stopped (SIGTERM, SIGINT or --rounds done), 1 failed (cannot listen, no
// discovery client), 2 usage.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane-agent/config.h"
#include "corvane-agent/http_front.h"
#include "corvane-agent/http_routes.h"
#include "corvane-agent/log.h"
#include "corvane-agent/rounds.h"
#include "corvane-agent/snapshot.h"
#include "corvane-agent/state.h"
#include "corvane-agent/web_config.h"
#include "corvane/devices/client.h"
#include "dd/dd.h"

namespace {

using agent::say;

void logList(const std::string &what, const std::vector<std::string> &macs) {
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

// What a round changed, in the log.
void logRound(const agent::Settings &s, const agent::Round &round,
              const agent::Snapshot::Taken &taken) {
    if (!round.ran) {
        say("the discovery round could not start (the discovery library refused it)");
        return;
    }
    if (taken.completed == 1) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "first round: %zu devices, %llu replies in %.3f s",
                      taken.devices, static_cast<unsigned long long>(round.replies),
                      round.durationSeconds);
        say(buf);
    }
    logList("new", taken.changes.added);
    logList("gone (missed two rounds)", taken.changes.wentDown);
    logList("back", taken.changes.cameBack);
    logList("forgotten", taken.changes.forgotten);
    if (round.overCapacity > 0) {
        say(std::to_string(round.overCapacity) + " devices left out: the inventory is full (" +
            std::to_string(s.maxDevices) + ", --max-devices)");
    }
}

// Writes the --state file; a failure is said once, and so is the first write after it.
class StateWriter {
public:
    explicit StateWriter(std::string path) : m_path(std::move(path)) {}
    void write(const agent::Snapshot &snapshot) {
        if (m_path.empty()) {
            return;
        }
        std::string why;
        const bool ok = agent::writeState(m_path, snapshot.stateText(), why);
        if (!ok && !m_failing) {
            say("cannot save the inventory: " + why +
                " (the agent goes on; tried again after "
                "each round)");
        } else if (ok && m_failing) {
            say("the inventory is saved again in " + m_path);
        }
        m_failing = !ok;
    }

private:
    const std::string m_path;
    bool m_failing = false;
};

}  // namespace

int main(int argc, char **argv) {
    const agent::CommandLine line = agent::parseCommandLine(argc, argv);
    if (!line.settings) {
        return line.exitCode;
    }
    const agent::Settings &s = *line.settings;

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
    if (!s.webConfigFile.empty()) {
        sigaddset(&stopSignals, SIGHUP);  // reads the web config file again
    }
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<agent::WebSecurity> security;
    if (!s.webConfigFile.empty()) {
        security = std::make_unique<agent::WebSecurity>(s.webConfigFile, say);
        std::string error;
        if (!security->load(error)) {
            std::cerr << "corvane-agent: --web.config.file: " << error << "\n";
            return 1;
        }
    }

    const corvane::devices::Client client(s.signatureValue());
    if (!client) {
        std::cerr << "corvane-agent: cannot open a discovery client\n";
        return 1;
    }
    agent::Rounds rounds(s, client.get());
    agent::Snapshot snapshot(s);
    std::string stateFile = s.stateFile;
    if (!stateFile.empty()) {
        agent::LoadedState loaded = agent::loadState(stateFile, say);
        snapshot.restore(std::move(loaded.devices));
        if (!loaded.writable) {
            stateFile.clear();
        }
    }
    StateWriter state(stateFile);
    agent::HttpLimits limits;
    limits.maxConnections = agent::connectionLimit();
    agent::HttpFront server(limits, say);
    agent::addRoutes(server, snapshot);
    server.setSecurity(security.get());
    if (!server.bind(s.endpoint.address, s.endpoint.port)) {
        std::cerr << "corvane-agent: cannot listen on " << s.listen
                  << " (in use by another program, or an address this computer does not have)\n";
        return 1;
    }
    std::atomic<bool> serverFailed{false};
    std::atomic<bool> httpEnded{false};
    std::thread http([&] {
        if (!server.listen_after_bind()) {
            serverFailed = true;
            rounds.requestStop();
        }
        httpEnded = true;
    });
    std::thread signals([&] {
        for (;;) {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            if (sig == SIGHUP && !rounds.stopping()) {
                if (security) {
                    security->refresh(true);
                }
                continue;
            }
            if (sig != 0) {
                rounds.requestStop();
            }
            return;
        }
    });
    const bool tls = security && security->tlsEnabled();
    say(std::string(tls ? "serving https://" : "serving http://") + s.listen + "/metrics" +
        (security && security->authRequired() ? " (basic auth)" : "") +
        "; a discovery round every " + std::to_string(s.everySeconds) + " s");

    std::uint64_t done = 0;
    while (!rounds.stopping()) {
        const auto start = std::chrono::steady_clock::now();
        const agent::Round round = rounds.run();
        if (rounds.stopping()) {
            break;  // an interrupted round is not taken: devices it missed were not asked
        }
        const agent::Snapshot::Taken taken = snapshot.take(round);
        logRound(s, round, taken);
        if (taken.changes.saved) {
            state.write(snapshot);
        }
        if (s.rounds > 0 && ++done >= s.rounds) {
            break;
        }
        if (!rounds.waitForNext(start)) {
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
    state.write(snapshot);
    if (serverFailed) {
        std::cerr << "corvane-agent: the HTTP server stopped unexpectedly\n";
        return 1;
    }
    say("stopped");
    return 0;
}
