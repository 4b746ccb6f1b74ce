// The TFTP server: a listening socket on port 69 and one transfer (with a socket of its own)
// per client address and port, all serving one firmware file. Socket notices and the
// retransmission timer arrive as messages on a pui::MessageWindow: WM_TFTP_LISTEN,
// WM_TFTP_TRANSFER and the timer (id kTimerId), which the window's owner routes to
// listenNotice(), transferNotice() and tick(). UI thread only.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "netprep/protocol/tftp_transfer.h"
#include "netprep/protocol/unique_fd.h"
#include "pcore/window.h"

namespace netprep::tftp {

class Server {
public:
    static constexpr std::uintptr_t kTimerId = 1;

    struct Options {
        // Transfers at the same time (from different client addresses or ports); while that
        // many run, further requests wait on port 69.
        std::size_t maxTransfers = 1;
        // The server closes its sockets after the first transfer that completed.
        bool stopAfterCompletion = true;
        unsigned timerPeriodMs = 1000;
    };

    // What the server reports: log lines, the status lines of the transfer that last sent,
    // a transfer that failed (its line was logged) and one that completed.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void log(std::string_view line) = 0;
        virtual void status(std::string_view client, std::string_view file,
                            std::string_view block) = 0;
        virtual void failed() {}
        // The last block was acknowledged; "Transfer complete!" was logged before.
        virtual void completed(const Transfer &transfer) = 0;
    };

    Server(Listener &listener, pcore::WindowHandle window, std::string firmwarePath,
           Options options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Opens the listening socket on port 69 (or the given port); true when it listens.
    bool start(std::uint16_t port = 69);
    // Closes the listening socket and every transfer (sockets, files, timer).
    void stop();
    bool running() const { return m_listen.valid(); }

    void listenNotice(int socket, std::uint32_t event, int error);
    void transferNotice(int socket, std::uint32_t event, int error);
    void tick();

    std::size_t transferCount() const { return m_transfers.size(); }
    // Datagrams read on the listening socket since start().
    std::uint32_t datagramsReceived() const { return m_listenDatagrams; }

private:
    struct Slot;
    void arm();
    void reap(int socket);
    void reapAll();
    void readTransferSocket(Slot &slot);

    Listener &m_listener;
    pcore::WindowHandle m_window;
    FirmwareFile m_file;
    Options m_options;
    SocketFd m_listen;
    std::uint32_t m_listenDatagrams = 0;
    bool m_timer = false;
    int m_depth = 0;  // handlers running (a listener may stop the server from within one)
    // By transfer socket.
    std::map<int, std::unique_ptr<Slot>> m_transfers;
    std::vector<std::unique_ptr<Slot>> m_retired;
};

}  // namespace netprep::tftp
