// The agent's HTTP server: cpp-httplib parses requests and writes responses, but a connection
// holds a worker thread only while one of its requests is being answered. One thread waits on
// every open connection (epoll) and hands a connection to a worker once a whole request header
// has arrived; a client that keeps a connection open without a request, or sends its header a
// byte at a time, costs a file descriptor and nothing else. Each wait is bounded as a whole:
// a header must be complete within `request` of its first byte, an idle connection is closed
// after `idle`, and the number of open connections is capped (a new one closes the oldest
// idle one). With a WebSecurity, a connection is TLS (the handshake is driven by the same
// thread and bounded by `request`) and requests need the basic-auth users it holds.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "corvane-agent/web_config.h"

namespace agent {

struct HttpLimits {
    // Threads that answer requests whose header is complete; a client that reads its answer
    // slowly holds one for at most `response`.
    std::size_t workers = 8;
    std::size_t maxConnections = 1000;
    // A connection with no request under way is closed after this (the Keep-Alive header
    // cpp-httplib writes says the same).
    std::chrono::seconds idle{5};
    // From the first byte of a request to the end of its header.
    std::chrono::milliseconds request{5000};
    // A response that the client takes no byte of for this long is dropped; so is one that
    // has not been taken in full after `response`.
    std::chrono::milliseconds stall{10000};
    std::chrono::milliseconds response{60000};
    std::size_t maxHeaderBytes = 32 * 1024;
    int backlog = 1024;
};

// A Range header against a body of `size` bytes. One range is served as 206 (cut to the
// body's end), a range that starts at or after the end as 416. A header this server does not
// serve as a part (another unit than bytes, several ranges, bad syntax) is ignored: the whole
// body, 200.
struct RangeChoice {
    enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
    std::size_t offset = 0;
    std::size_t length = 0;
};
RangeChoice chooseRange(std::string_view header, std::size_t size);

class HttpFront : public httplib::Server {
public:
    using Log = std::function<void(const std::string &)>;
    HttpFront(HttpLimits limits, Log log);
    ~HttpFront() override;
    HttpFront(const HttpFront &) = delete;
    HttpFront &operator=(const HttpFront &) = delete;

    // bind_to_port, with the listen backlog of the limits; starts the connection threads.
    bool bind(const std::string &address, int port);
    // Before bind(): TLS and basic auth as `security` says, looked at for each new connection.
    // security must outlive the server.
    void setSecurity(WebSecurity *security) { m_security = security; }
    // After stop() and the end of listen_after_bind(): closes every connection without a
    // request under way at once and gives a response under way at most `grace`.
    void finish(std::chrono::milliseconds grace);

private:
    struct Connection;
    class ConnectionStream;
    using Steady = std::chrono::steady_clock;

    bool process_and_close_socket(socket_t sock) override;
    void reactorLoop();
    void workerLoop();
    void readFrom(std::unique_ptr<Connection> &c);
    bool handshake(Connection &c);
    void wantWrite(Connection &c, bool out);
    void watch(std::unique_ptr<Connection> c);
    void dispatch(std::unique_ptr<Connection> c);
    void closeConnection(Connection &c, std::string_view reply = {});
    void makeRoom();
    void answer(std::unique_ptr<Connection> c);
    void wake();
    Steady::time_point stopDeadline() const;

    const HttpLimits m_limits;
    const Log m_log;
    WebSecurity *m_security = nullptr;
    int m_listenSocket = -1;
    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<std::size_t> m_open{0};
    std::atomic<Steady::rep> m_stopAt{0};  // 0: serving; else the end of the grace
    std::uint64_t m_nextId = 1;            // reactor thread only
    Steady::time_point m_lastFullLog{};    // reactor thread only

    // Idle connections and those whose header is still coming in: reactor thread only.
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> m_watched;

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::vector<int> m_accepted;                          // from the accept loop
    std::vector<std::unique_ptr<Connection>> m_returned;  // back from a worker, kept alive
    std::deque<std::unique_ptr<Connection>> m_ready;      // a whole header, for a worker
    bool m_finishing = false;

    std::thread m_reactor;
    std::vector<std::thread> m_workers;
};

}  // namespace agent
