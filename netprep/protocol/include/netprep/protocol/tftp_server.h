// The TFTP server: a listening socket on port 69 and one transfer (with a socket of its own)
// per client address and port, serving one firmware file to every peer, or for each read
// request the file a chooser picks by the peer's address. Socket notices and the
// retransmission timer arrive as messages on a pui::MessageWindow: WM_TFTP_LISTEN,
// WM_TFTP_TRANSFER and the timer (id kTimerId), which the window's owner routes to
// listenNotice(), transferNotice() and tick().
//
// With Options::workers > 0 the transfers run on that many worker threads instead, each with
// its own event loop (epoll) and retransmission timer, so that many transfers use several
// cores. The listening socket, the transfer limit and every Listener call stay on the window's
// thread: the workers queue their reports and post WM_TFTP_REPORTS, which the window's owner
// routes to reportsNotice(). The server object itself is used on the window's thread only.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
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
        // 0: the transfers run on the window's thread. Otherwise each one runs on one of that
        // many worker threads (the least loaded).
        unsigned workers = 0;
    };

    // The file for one read request: the peer (its address and port) and the file name it
    // asked for. nullptr refuses the request: the peer gets error 2 "Access violation." and one
    // line naming it is logged. The file must stay valid while the server lives.
    using Chooser =
        std::function<const FirmwareFile *(const sockaddr_in &peer, std::string_view name)>;

    // How one transfer ended: the peer, its address as the status lines show it, the file
    // served (its path), the data bytes sent (distinct blocks, not repeats), and the line that
    // named the failure.
    struct TransferReport {
        sockaddr_in peer{};
        std::string clientText;
        std::string file;
        std::uint64_t bytes = 0;
        bool completed = false;
        std::string failure;
    };

    // What the server reports: log lines, the status lines of the transfer that last sent,
    // a transfer that failed (its line was logged) and one that completed. The transfer*
    // functions say which transfer a report belongs to; by default they pass it on to the
    // plain ones. Lines of the server itself (start, stop, socket errors) go to log(). Every
    // call comes on the window's thread, those of one transfer in the order it made them; with
    // workers, status lines that queued up meanwhile come only as the newest of each transfer.
    // A transfer that ends without completing or failing (a refused write request, a peer that
    // sent nonsense) gets neither transferFailed() nor transferCompleted().
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void log(std::string_view line) = 0;
        virtual void status(std::string_view client, std::string_view file,
                            std::string_view block) = 0;
        virtual void failed() {}
        // The last block was acknowledged; "Transfer complete!" was logged before.
        virtual void completed(const Transfer &) {}

        virtual void transferLog(const sockaddr_in &peer, std::string_view line) {
            static_cast<void>(peer);
            log(line);
        }
        virtual void transferStatus(const sockaddr_in &peer, std::string_view client,
                                    std::string_view file, std::string_view block) {
            static_cast<void>(peer);
            status(client, file, block);
        }
        // After the transfer's failure line (report.failure).
        virtual void transferFailed(const TransferReport &report) {
            static_cast<void>(report);
            failed();
        }
        // After completed(transfer).
        virtual void transferCompleted(const TransferReport &report) { static_cast<void>(report); }
    };

    // One file for every peer.
    Server(Listener &listener, pcore::WindowHandle window, std::string firmwarePath,
           Options options);
    // The file the chooser picks for each read request.
    Server(Listener &listener, pcore::WindowHandle window, Chooser chooser, Options options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Opens the listening socket on port 69 (or the given port); true when it listens.
    bool start(std::uint16_t port = 69);
    // Closes the listening socket and every transfer (sockets, files, timer), and ends and
    // joins the workers; their reports not yet delivered are dropped. May be called from
    // within a Listener call.
    void stop();
    bool running() const { return m_listen.valid(); }

    void listenNotice(int socket, std::uint32_t event, int error);
    void transferNotice(int socket, std::uint32_t event, int error);
    void tick();
    // Handler of WM_TFTP_REPORTS: passes the workers' queued reports to the listener.
    void reportsNotice();

    // Transfers running (on every worker); one that ended counts until its end is reported.
    std::size_t transferCount() const { return m_transfers.size() + m_running.size(); }
    // Datagrams read on the listening socket since start().
    std::uint32_t datagramsReceived() const { return m_listenDatagrams; }

private:
    struct Slot;
    struct Report;
    class Worker;
    struct Running {
        sockaddr_in peer;
        std::size_t worker;
    };
    void arm();
    void reap(int socket);
    void reapAll();
    void readTransferSocket(Slot &slot);

    void refuse(const sockaddr_in &peer, std::string_view name);
    bool startWorkers();
    void deliver(Report &report);
    void ended(std::unique_ptr<Slot> slot);

    Listener &m_listener;
    pcore::WindowHandle m_window;
    FirmwareFile m_file;  // the one file; with a chooser only the owner of write requests
    Chooser m_chooser;
    Options m_options;
    SocketFd m_listen;
    std::uint32_t m_listenDatagrams = 0;
    bool m_timer = false;
    int m_depth = 0;  // handlers running (a listener may stop the server from within one)
    // By transfer socket.
    std::map<int, std::unique_ptr<Slot>> m_transfers;
    std::vector<std::unique_ptr<Slot>> m_retired;
    // With workers: the threads, and the transfers they run by transfer id.
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::map<std::uint64_t, Running> m_running;
    std::uint64_t m_nextId = 1;
    std::size_t m_nextWorker = 0;
    std::uint64_t m_generation = 0;  // counts stop(): reports of stopped transfers are dropped
};

}  // namespace netprep::tftp
