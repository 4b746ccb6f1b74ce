#include "corvane-agent/http_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

namespace agent {

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kTimeoutReply =
    "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
// What a plain HTTP request on the TLS port gets (as Go's servers answer it).
constexpr std::string_view kPlainOnTlsReply =
    "HTTP/1.0 400 Bad Request\r\nConnection: close\r\n\r\nClient sent an HTTP request to an "
    "HTTPS server.\n";
constexpr std::string_view kTooLargeReply =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\nContent-Length: "
    "0\r\n\r\n";

// The blank line that ends a header; one of bare line feeds is handed on too, for cpp-httplib
// to answer (400) rather than to wait for the request time-out.
bool headerComplete(const std::string &in) {
    return in.find("\r\n\r\n") != std::string::npos || in.find("\n\n") != std::string::npos;
}

// The value of the request's first Authorization header, or empty.
std::string authorizationOf(const std::string &in) {
    std::size_t end = in.find("\r\n\r\n");
    end = end == std::string::npos ? in.size() : end;
    constexpr std::string_view name = "authorization:";
    for (std::size_t line = in.find('\n'); line != std::string::npos && line < end;
         line = in.find('\n', line + 1)) {
        const std::size_t at = line + 1;
        if (at + name.size() > end) {
            break;
        }
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(in[at + i])) == name[i];
        }
        if (same) {
            std::size_t stop = in.find('\n', at);
            stop = stop == std::string::npos ? end : stop;
            std::string value = in.substr(at + name.size(), stop - at - name.size());
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
                value.pop_back();
            }
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.erase(0, 1);
            }
            return value;
        }
    }
    return {};
}

// The request's method: the bytes before the first space.
std::string_view methodOf(const std::string &in) {
    const auto space = in.find(' ');
    return std::string_view(in).substr(0, space == std::string::npos ? 0 : space);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Digits only; a number too large for size_t becomes size_t's maximum (past any body).
bool parseCount(std::string_view s, std::size_t &value) {
    if (s.empty()) {
        return false;
    }
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
        const std::size_t digit = static_cast<std::size_t>(c - '0');
        if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) {
            value = std::numeric_limits<std::size_t>::max();
        } else {
            value = value * 10 + digit;
        }
    }
    return true;
}

void peerText(int fd, bool local, std::string &ip, int &port) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int r = local ? getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len)
                        : getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len);
    if (r != 0 || a.sin_family != AF_INET) {
        ip.clear();
        port = -1;
        return;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(a.sin_port);
}

}  // namespace

RangeChoice chooseRange(std::string_view header, std::size_t size) {
    header = trim(header);
    constexpr std::string_view unit = "bytes=";
    if (header.size() < unit.size() ||
        !std::equal(unit.begin(), unit.end(), header.begin(),
                    [](char a, char b) { return a == (b | 0x20) || a == b; })) {
        return {};
    }
    const std::string_view spec = trim(header.substr(unit.size()));
    if (spec.find(',') != std::string_view::npos) {
        return {};
    }
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) {
        return {};
    }
    const std::string_view firstText = trim(spec.substr(0, dash));
    const std::string_view lastText = trim(spec.substr(dash + 1));
    std::size_t first = 0;
    std::size_t last = 0;
    if (firstText.empty()) {
        // The last `last` bytes.
        if (!parseCount(lastText, last)) {
            return {};
        }
        if (last == 0 || size == 0) {
            return {RangeChoice::Unsatisfiable};
        }
        const std::size_t n = std::min(last, size);
        return {RangeChoice::Part, size - n, n};
    }
    if (!parseCount(firstText, first)) {
        return {};
    }
    if (lastText.empty()) {
        last = std::numeric_limits<std::size_t>::max();
    } else if (!parseCount(lastText, last) || last < first) {
        return {};
    }
    if (first >= size) {
        return {RangeChoice::Unsatisfiable};
    }
    last = std::min(last, size - 1);
    return {RangeChoice::Part, first, last - first + 1};
}

struct HttpFront::Connection {
    std::uint64_t id = 0;
    int fd = -1;
    bool reading = false;        // a request's first bytes have come
    Steady::time_point since{};  // idle since, or the request's first byte
    std::string in;              // received, not yet taken by a request
    std::size_t served = 0;
    SSL *ssl = nullptr;        // a TLS connection
    bool handshaking = false;  // its handshake is not done yet
    bool watchingOut = false;  // the handshake waits for room to write
};

namespace {

// Reads what the TLS session has decrypted, or can decrypt from the socket now, into `in`
// (at most up to `limit` bytes). False when the connection ended or failed.
bool readTls(SSL *ssl, std::string &in, std::size_t limit) {
    char buf[8192];
    while (in.size() <= limit) {
        ERR_clear_error();
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n > 0) {
            in.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        const int e = SSL_get_error(ssl, n);
        return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
    }
    return true;
}

}  // namespace

// What cpp-httplib reads a request from and writes its response to: the header bytes the
// reactor has collected, then the socket, with whole-request and whole-response deadlines.
class HttpFront::ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(HttpFront &front, Connection &c)
        : m_front(front),
          m_c(c),
          m_start(Steady::now()),
          m_readUntil(c.since + front.m_limits.request),
          m_lastProgress(m_start) {}

    std::size_t taken() const { return m_taken; }
    bool failed() const { return m_failed; }

    bool is_readable() const override {
        return m_taken < m_c.in.size() || (m_c.ssl != nullptr && SSL_pending(m_c.ssl) > 0) ||
               waitFor(POLLIN, m_readUntil);
    }
    bool is_writable() const override { return waitFor(POLLOUT, writeUntil()); }

    ssize_t read(char *ptr, size_t size) override {
        if (m_taken < m_c.in.size()) {
            const std::size_t n = std::min(size, m_c.in.size() - m_taken);
            std::memcpy(ptr, m_c.in.data() + m_taken, n);
            m_taken += n;
            return static_cast<ssize_t>(n);
        }
        if (m_c.ssl != nullptr) {
            return readTls(ptr, size);
        }
        for (;;) {
            const ssize_t n = recv(m_c.fd, ptr, size, MSG_DONTWAIT);
            if (n >= 0) {
                return n;
            }
            if (errno == EINTR) {
                continue;
            }
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(POLLIN, m_readUntil)) {
                m_failed = true;
                return -1;
            }
        }
    }

    ssize_t write(const char *ptr, size_t size) override {
        if (m_c.ssl != nullptr) {
            return writeTls(ptr, size);
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = send(m_c.fd, ptr + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                m_lastProgress = Steady::now();
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if ((n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
                !waitFor(POLLOUT, writeUntil())) {
                m_failed = true;
                return -1;
            }
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        peerText(m_c.fd, false, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        peerText(m_c.fd, true, ip, port);
    }
    socket_t socket() const override { return m_c.fd; }

private:
    ssize_t readTls(char *ptr, size_t size) {
        for (;;) {
            ERR_clear_error();
            const int n = SSL_read(m_c.ssl, ptr, static_cast<int>(std::min<size_t>(size, 1 << 30)));
            if (n > 0) {
                return n;
            }
            const int e = SSL_get_error(m_c.ssl, n);
            if (e == SSL_ERROR_ZERO_RETURN) {
                return 0;
            }
            const short wait = e == SSL_ERROR_WANT_READ    ? POLLIN
                               : e == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                           : 0;
            if (wait == 0 || !waitFor(wait, m_readUntil)) {
                m_failed = true;
                return -1;
            }
        }
    }

    ssize_t writeTls(const char *ptr, size_t size) {
        std::size_t done = 0;
        while (done < size) {
            ERR_clear_error();
            const int n = SSL_write(m_c.ssl, ptr + done,
                                    static_cast<int>(std::min<size_t>(size - done, 1 << 30)));
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                m_lastProgress = Steady::now();
                continue;
            }
            const int e = SSL_get_error(m_c.ssl, n);
            const short wait = e == SSL_ERROR_WANT_WRITE  ? POLLOUT
                               : e == SSL_ERROR_WANT_READ ? POLLIN
                                                          : 0;
            if (wait == 0 || !waitFor(wait, writeUntil())) {
                m_failed = true;
                return -1;
            }
        }
        return static_cast<ssize_t>(size);
    }

    Steady::time_point writeUntil() const {
        return std::min(m_lastProgress + m_front.m_limits.stall,
                        m_start + m_front.m_limits.response);
    }

    // Waits for the socket until `until`, or the end of the grace once the server finishes.
    bool waitFor(short events, Steady::time_point until) const {
        for (;;) {
            const auto now = Steady::now();
            const auto end = std::min(until, m_front.stopDeadline());
            if (now >= end) {
                return false;
            }
            // Slices of at most 100 ms, to see a stop that comes meanwhile.
            const auto slice = std::min<Steady::duration>(end - now, 100ms);
            pollfd p{m_c.fd, events, 0};
            const int r =
                poll(&p, 1,
                     static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
            if (r > 0) {
                return (p.revents & (POLLERR | POLLNVAL)) == 0 &&
                       ((p.revents & events) != 0 || (p.revents & POLLHUP) != 0);
            }
            if (r < 0 && errno != EINTR) {
                return false;
            }
        }
    }

    HttpFront &m_front;
    Connection &m_c;
    const Steady::time_point m_start;
    const Steady::time_point m_readUntil;
    Steady::time_point m_lastProgress;
    std::size_t m_taken = 0;
    bool m_failed = false;
};

HttpFront::HttpFront(HttpLimits limits, Log log) : m_limits(limits), m_log(std::move(log)) {
    // Connections are handed over on the accept loop's thread; process_and_close_socket only
    // queues them for the reactor.
    struct Inline : httplib::TaskQueue {
        void enqueue(std::function<void()> fn) override { fn(); }
        void shutdown() override {}
    };
    new_task_queue = [] { return new Inline; };
    set_keep_alive_timeout(static_cast<time_t>(m_limits.idle.count()));
    // cpp-httplib's default adds SO_REUSEPORT, with which a second agent (or any program)
    // could bind the same port and the kernel would share the connections between them. Only
    // SO_REUSEADDR: a restart still binds at once, and a busy port is an error.
    set_socket_options([this](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        m_listenSocket = sock;
    });
}

HttpFront::~HttpFront() {
    finish(0ms);
}

bool HttpFront::bind(const std::string &address, int port) {
    if (!bind_to_port(address, port)) {
        return false;
    }
    // cpp-httplib listens with a backlog of 5: a burst of parallel scrapers would have their
    // SYNs dropped and retried a second later. A second listen() sets the backlog anew.
    if (m_listenSocket >= 0) {
        ::listen(m_listenSocket, m_limits.backlog);
    }
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epoll < 0 || m_wake < 0) {
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    m_reactor = std::thread([this] { reactorLoop(); });
    for (std::size_t i = 0; i < m_limits.workers; ++i) {
        m_workers.emplace_back([this] { workerLoop(); });
    }
    return true;
}

void HttpFront::finish(std::chrono::milliseconds grace) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_finishing) {
            m_finishing = true;
            m_stopAt = (Steady::now() + grace).time_since_epoch().count();
        }
    }
    m_work.notify_all();
    wake();
    if (m_reactor.joinable()) {
        m_reactor.join();
    }
    for (auto &t : m_workers) {
        t.join();
    }
    m_workers.clear();
    if (m_epoll >= 0) {
        close(m_epoll);
        m_epoll = -1;
    }
    if (m_wake >= 0) {
        close(m_wake);
        m_wake = -1;
    }
}

HttpFront::Steady::time_point HttpFront::stopDeadline() const {
    const auto at = m_stopAt.load();
    return at == 0 ? Steady::time_point::max() : Steady::time_point(Steady::duration(at));
}

void HttpFront::wake() {
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto r = ::write(m_wake, &one, sizeof one);
    }
}

bool HttpFront::process_and_close_socket(socket_t sock) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_finishing) {
            m_accepted.push_back(sock);
            sock = -1;
        }
    }
    if (sock >= 0) {
        close(sock);
        return false;
    }
    wake();
    return true;
}

void HttpFront::closeConnection(Connection &c, std::string_view reply) {
    if (c.ssl != nullptr) {
        // Best effort, without waiting: the reply and a close_notify.
        if (!c.handshaking) {
            if (!reply.empty()) {
                SSL_write(c.ssl, reply.data(), static_cast<int>(reply.size()));
            }
            SSL_shutdown(c.ssl);
        }
        SSL_free(c.ssl);
        c.ssl = nullptr;
        ERR_clear_error();
    } else if (!reply.empty()) {
        // Best effort: a client that reads nothing gets nothing.
        [[maybe_unused]] const auto r =
            send(c.fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    close(c.fd);
    c.fd = -1;
    --m_open;
}

void HttpFront::watch(std::unique_ptr<Connection> c) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = c->id;
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, c->fd, &ev) != 0) {
        closeConnection(*c);
        return;
    }
    m_watched.emplace(c->id, std::move(c));
}

void HttpFront::dispatch(std::unique_ptr<Connection> c) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ready.push_back(std::move(c));
    }
    m_work.notify_one();
}

// At the cap, the connection that has waited longest without a request goes; if every one
// has a request coming in, the one whose header has been longest on its way.
void HttpFront::makeRoom() {
    while (m_open > m_limits.maxConnections && !m_watched.empty()) {
        auto victim = m_watched.end();
        for (auto it = m_watched.begin(); it != m_watched.end(); ++it) {
            if (victim == m_watched.end() || (!it->second->reading && victim->second->reading) ||
                (it->second->reading == victim->second->reading &&
                 it->second->since < victim->second->since)) {
                victim = it;
            }
        }
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, victim->second->fd, nullptr);
        closeConnection(*victim->second);
        m_watched.erase(victim);
        const auto now = Steady::now();
        if (now - m_lastFullLog > 60s) {
            m_lastFullLog = now;
            m_log("HTTP: " + std::to_string(m_limits.maxConnections) +
                  " connections open, the limit: the oldest idle ones are closed");
        }
    }
}

void HttpFront::wantWrite(Connection &c, bool out) {
    if (c.watchingOut == out) {
        return;
    }
    c.watchingOut = out;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | (out ? EPOLLOUT : 0u);
    ev.data.u64 = c.id;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
}

// One step of a TLS handshake; false when it failed (the connection is closed).
bool HttpFront::handshake(Connection &c) {
    ERR_clear_error();
    const int r = SSL_do_handshake(c.ssl);
    if (r == 1) {
        c.handshaking = false;
        wantWrite(c, false);
        return true;
    }
    const int e = SSL_get_error(c.ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        wantWrite(c, e == SSL_ERROR_WANT_WRITE);
        return true;
    }
    const unsigned long why = ERR_peek_error();
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    if (ERR_GET_LIB(why) == ERR_LIB_SSL && ERR_GET_REASON(why) == SSL_R_HTTP_REQUEST) {
        [[maybe_unused]] const auto n = send(c.fd, kPlainOnTlsReply.data(), kPlainOnTlsReply.size(),
                                             MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    closeConnection(c);
    return false;
}

void HttpFront::readFrom(std::unique_ptr<Connection> &c) {
    if (c->ssl != nullptr) {
        if (c->handshaking && (!handshake(*c) || c->handshaking)) {
            return;
        }
        if (!readTls(c->ssl, c->in, m_limits.maxHeaderBytes)) {
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, c->fd, nullptr);
            closeConnection(*c);
            return;
        }
        if (!c->reading && !c->in.empty()) {
            c->reading = true;
            c->since = Steady::now();
        }
    }
    char buf[8192];
    for (; c->ssl == nullptr;) {
        const ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            if (!c->reading) {
                c->reading = true;
                c->since = Steady::now();
            }
            c->in.append(buf, static_cast<std::size_t>(n));
            if (c->in.size() > m_limits.maxHeaderBytes) {
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        closeConnection(*c);  // the client closed, or the connection failed
        return;
    }
    if (headerComplete(c->in)) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, c->fd, nullptr);
        dispatch(std::move(c));
    } else if (c->in.size() > m_limits.maxHeaderBytes) {
        closeConnection(*c, kTooLargeReply);
    }
}

void HttpFront::reactorLoop() {
    std::vector<epoll_event> events(256);
    auto lastScan = Steady::now();
    for (;;) {
        const int n = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 100);
        for (int i = 0; i < n; ++i) {
            const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
            if (id == 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto r = ::read(m_wake, &count, sizeof count);
                continue;
            }
            auto it = m_watched.find(id);
            if (it == m_watched.end()) {
                continue;
            }
            readFrom(it->second);
            if (!it->second || it->second->fd < 0) {
                m_watched.erase(it);
            }
        }

        std::vector<int> accepted;
        std::vector<std::unique_ptr<Connection>> returned;
        bool finishing = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            accepted.swap(m_accepted);
            returned.swap(m_returned);
            finishing = m_finishing;
        }
        const auto now = Steady::now();
        if (finishing) {
            for (int fd : accepted) {
                close(fd);
            }
            for (auto &c : returned) {
                closeConnection(*c);
            }
            for (auto &[id, c] : m_watched) {
                closeConnection(*c);
            }
            m_watched.clear();
            return;  // the workers close what they hold
        }
        for (int fd : accepted) {
            ++m_open;
            makeRoom();
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            auto c = std::make_unique<Connection>();
            c->id = m_nextId++;
            c->fd = fd;
            c->since = now;
            if (m_security != nullptr) {
                // A changed web config applies from this connection on.
                m_security->refresh();
                c->ssl = m_security->newSession();
                if (c->ssl != nullptr) {
                    // Each TLS record is a send of its own; with Nagle's algorithm every small
                    // one would wait for the peer's delayed ACK (tens of ms on a kept-alive
                    // connection).
                    const int yes = 1;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                    SSL_set_fd(c->ssl, fd);
                    SSL_set_accept_state(c->ssl);
                    // The handshake counts as the start of the first request.
                    c->handshaking = true;
                    c->reading = true;
                }
            }
            watch(std::move(c));
        }
        for (auto &c : returned) {
            // What the TLS session decrypted already is not seen by epoll.
            if (c->ssl != nullptr && SSL_pending(c->ssl) > 0 &&
                !readTls(c->ssl, c->in, m_limits.maxHeaderBytes)) {
                closeConnection(*c);
                continue;
            }
            c->reading = !c->in.empty();
            c->since = now;
            if (headerComplete(c->in)) {
                dispatch(std::move(c));  // the client sent its next request already
            } else {
                watch(std::move(c));
            }
        }
        if (now - lastScan >= 100ms) {
            lastScan = now;
            for (auto it = m_watched.begin(); it != m_watched.end();) {
                Connection &c = *it->second;
                const bool late =
                    c.reading ? now - c.since > m_limits.request : now - c.since > m_limits.idle;
                if (!late) {
                    ++it;
                    continue;
                }
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
                closeConnection(c, c.reading ? kTimeoutReply : std::string_view{});
                it = m_watched.erase(it);
            }
        }
    }
}

void HttpFront::workerLoop() {
    for (;;) {
        std::unique_ptr<Connection> c;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_work.wait(lock, [this] { return !m_ready.empty() || m_finishing; });
            if (m_finishing) {
                for (auto &waiting : m_ready) {
                    closeConnection(*waiting);
                }
                m_ready.clear();
                return;
            }
            c = std::move(m_ready.front());
            m_ready.pop_front();
        }
        answer(std::move(c));
    }
}

void HttpFront::answer(std::unique_ptr<Connection> c) {
    // Only GET and HEAD are served; any other request is answered (405) without reading its
    // body, so the connection ends with it.
    const std::string_view method = methodOf(c->in);
    const bool readOnly = method == "GET" || method == "HEAD";
    ++c->served;
    const bool last = !readOnly || c->served >= keep_alive_max_count_;
    bool closed = false;
    bool ok = false;
    ConnectionStream stream(*this, *c);
    if (m_security != nullptr && !m_security->authorized(authorizationOf(c->in))) {
        // Refused before the request is parsed further (its body, if any, is not read): the
        // connection ends with the answer.
        std::string reply =
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"corvane-agent\"\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 13\r\n"
            "Connection: close\r\n\r\n";
        if (method != "HEAD") {
            reply += "Unauthorized\n";
        }
        stream.write(reply.data(), reply.size());
        closeConnection(*c);
        return;
    }
    try {
        // Ranges are served by the handlers (chooseRange), cut to the body they send.
        ok = process_request(stream, last, closed,
                             [](httplib::Request &req) { req.ranges.clear(); });
    } catch (...) {
        ok = false;
    }
    c->in.erase(0, stream.taken());
    if (!ok || closed || last || stream.failed() || stopDeadline() != Steady::time_point::max()) {
        closeConnection(*c);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_finishing) {
            m_returned.push_back(std::move(c));
        }
    }
    if (c) {
        closeConnection(*c);
        return;
    }
    wake();
}

}  // namespace agent
