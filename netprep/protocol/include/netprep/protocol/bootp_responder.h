// The BOOTP responder as an object: one server socket on port 67 and the units it answers,
// keyed by MAC address, each with its own reply values, the state of its exchange (waiting for
// its first request, replied, finished) and its own progress report. One reply goes out at a
// time, from a reply socket of its own; while it waits to send, the server socket is not read.
// Socket notices arrive as messages on a pui::MessageWindow (WM_BOOTP_REQUEST for the server
// socket, WM_BOOTP_REPLY for the reply socket). UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>

#include "netprep/protocol/bootp.h"
#include "netprep/protocol/sheet.h"
#include "netprep/protocol/unique_fd.h"

namespace netprep::bootp {

using Mac = std::array<std::uint8_t, 6>;

class Responder {
public:
    Responder() = default;
    ~Responder();
    Responder(const Responder &) = delete;
    Responder &operator=(const Responder &) = delete;

    // Opens the server socket as params say (window, message, local and remote address,
    // events) and answers the unit params name for its operation (OP_*); its lines and
    // buttons go to report. True when it listens.
    bool start(const BootpParams &params, int operation, Progress &report);
    // Adds (or replaces) a unit of a running responder.
    void addUnit(const BootpParams &params, int operation, Progress &report);
    // Closes every socket; the units are forgotten.
    void stop();

    // Asked for every well-formed request before the responder acts on it: known is false for
    // a MAC address it has no unit for (such a request is never answered), true for a unit
    // whose exchange has not finished; false then leaves the request unanswered (the unit asks
    // again), and the request does not count as accepted. Without a gate every request of a
    // unit is answered. The gate stays across stop() and start().
    using Gate = std::function<bool(const Mac &mac, bool known)>;
    void setGate(Gate gate) { m_gate = std::move(gate); }
    bool running() const { return m_server.valid(); }

    void requestNotice(int socket, std::uint32_t event, int error);
    void replyNotice(int socket, std::uint32_t event, int error);
    // Builds the reply to the request in the packet buffer for the unit whose first request is
    // being handled, and opens the reply socket (params.buildReply calls it through
    // BootpBuildReply()).
    void buildReply();

    // Every datagram read on the server socket and the requests accepted from any unit since
    // start().
    BootpCounts received() const { return m_received; }

    // The responder whose request handler runs (BootpBuildReply() builds for it).
    static Responder *handling();

private:
    enum class State { Waiting, Replied, Finished };
    struct Unit {
        BootpParams params;
        int operation = -1;
        Progress *report = nullptr;
        State state = State::Waiting;
        char bootFile[128] = {};
    };

    void log(Unit *unit, std::string_view line);
    void listenAgain();
    void writeBootFile(const Unit &unit);
    void putNetworkOrder(std::size_t offset, std::uint32_t networkOrder);
    void setServerAndGateway(const Unit &unit);
    SocketFd openReplySocket(const Unit &unit);

    SocketFd m_server;
    SocketFd m_reply;
    BootpParams m_serverParams;  // window and message of the server socket
    std::map<Mac, Unit> m_units;
    Unit *m_current = nullptr;  // the unit whose request is handled or whose reply waits
    BootpCounts m_received;
    Gate m_gate;
    std::uint8_t m_packet[512] = {};
};

}  // namespace netprep::bootp
