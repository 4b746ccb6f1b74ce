// Socket readiness notices: one notice per edge, never a busy loop. Traffic stays on loopback
// and in socket pairs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pui/message_window.h"
#include "pui/socket_notices.h"
#include "pui/testing.h"

namespace {

using pui::testing::spin;
using pui::testing::waitFor;

// Checks how socket readiness turns into window messages. Tests register sockets with asyncSelect
// for a MessageWindow, whose procedure unpacks each kMsg message into a Notice and appends it to a
// list; they then run the event loop with waitFor or spin and count what arrived. A delivered
// notice is not repeated until something such as socketRecv or socketAccept arms it again, so the
// registered side reads, sends and connects through the pui calls while peers mostly use plain
// system calls. Descriptors are tracked so that teardown can close them and check that no
// registration remains.
constexpr std::uint32_t kMsg = 0x8001;

// One message in unpacked form: the descriptor comes from the first message parameter, the event
// and the error from the second. An error of 0 means success.
struct Notice {
    int fd;
    std::uint32_t event;
    int error;
};

// Holds the window, the notices in order of arrival and the descriptors to close. Message handling
// runs inside the event loop on the test's own thread, so the list needs no lock, but it grows
// only while a test lets the loop run.
class SocketNoticesTest : public pui::testing::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        m_window.setProcedure([this](std::uint32_t m, pui::WParam w, pui::LParam l) {
            if (m == kMsg) {
                m_notices.push_back(
                    {static_cast<int>(w), pui::selectEvent(l), pui::selectError(l)});
                if (m_onNotice) {
                    m_onNotice(m_notices.back());
                }
            }
            return pui::LResult{0};
        });
    }
    void TearDown() override {
        // Closing goes through the module so that it drops the registration along with the
        // descriptor. With a plain close the count below could still include the socket.
        for (int fd : m_fds) {
            pui::socketClose(fd);
        }
        EXPECT_EQ(pui::registeredSocketCount(), 0);
        WidgetTest::TearDown();
    }

    // Hands the descriptor back so that it can be created and tracked in one expression. A test
    // that closes a tracked descriptor itself must first take it out of m_fds, or teardown would
    // close that number a second time.
    int track(int fd) {
        m_fds.push_back(fd);
        return fd;
    }
    // A UDP socket bound to 127.0.0.1 on an ephemeral port.
    int udpSocket(sockaddr_in *address) {
        int fd = track(socket(AF_INET, SOCK_DGRAM, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t length = sizeof a;
        // The port was left at 0, which lets the kernel choose a free one. The real number has to
        // be read back before anyone can send to this address.
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        *address = a;
        return fd;
    }
    // A TCP socket bound to 127.0.0.1 on an ephemeral port, listening when asked.
    int tcpSocket(sockaddr_in *address, bool listening) {
        int fd = track(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t length = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        // Without listen() the socket still holds its port. Tests use that for a connect that must
        // be refused and for a listener that starts late.
        if (listening) {
            EXPECT_EQ(listen(fd, 4), 0);
        }
        *address = a;
        return fd;
    }
    // Starts a connect of fd to address; false (with a test failure) unless it completed at once
    // or is in progress.
    static bool startConnect(int fd, const sockaddr_in &address) {
        // Registration makes a socket non-blocking, so a TCP connect usually returns -1 with
        // EINPROGRESS and finishes later. That counts as started.
        int r =
            pui::socketConnect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        EXPECT_TRUE(r == 0 || errno == EINPROGRESS) << "connect: " << strerror(errno);
        return r == 0 || errno == EINPROGRESS;
    }
    // Each datagram carries one byte, so a receive that takes one datagram returns 1 and the
    // number of reads equals the number of datagrams.
    void sendDatagrams(const sockaddr_in &to, int count) {
        int out = track(socket(AF_INET, SOCK_DGRAM, 0));
        for (int i = 0; i < count; ++i) {
            char byte = static_cast<char>(i);
            ASSERT_EQ(sendto(out, &byte, 1, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to),
                      1);
        }
    }
    // Counts by descriptor and event together, since one window receives the notices of all
    // sockets in a test.
    int countOf(int fd, std::uint32_t event) const {
        int n = 0;
        for (const Notice &notice : m_notices) {
            n += notice.fd == fd && notice.event == event;
        }
        return n;
    }

    pui::MessageWindow m_window;
    std::vector<Notice> m_notices;
    std::function<void(const Notice &)> m_onNotice;
    std::vector<int> m_fds;
};

TEST_F(SocketNoticesTest, ReadNoticeComesOnceAndAgainOnlyAfterARead) {
    sockaddr_in address{};
    int fd = udpSocket(&address);
    ASSERT_EQ(pui::asyncSelect(fd, m_window.handle(), kMsg, pui::kFdRead), 0);
    sendDatagrams(address, 3);
    ASSERT_TRUE(waitFor([&] { return countOf(fd, pui::kFdRead) == 1; }));
    // Three datagrams wait, the handler has not read: still one notice, no loop.
    spin(100);
    EXPECT_EQ(countOf(fd, pui::kFdRead), 1);

    char buffer[16];
    // Each read takes one datagram and arms the notice again. After read 1 two datagrams are left
    // and the count goes to 2; after read 2 one is left and it goes to 3; after read 3 the queue
    // is empty and the count stays.
    for (int read = 1; read <= 3; ++read) {
        ASSERT_EQ(pui::socketRecv(fd, buffer, sizeof buffer), 1);
        if (read < 3) {
            ASSERT_TRUE(waitFor([&] { return countOf(fd, pui::kFdRead) == read + 1; }))
                << "data still waiting after read " << read;
        }
    }
    spin(50);
    EXPECT_EQ(countOf(fd, pui::kFdRead), 3) << "no notice once the queue is empty";
    // A fourth read finds nothing and must fail at once; on a blocking socket it would hang the
    // test.
    EXPECT_LT(pui::socketRecv(fd, buffer, sizeof buffer), 0);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << "registration makes it non-blocking";
}

TEST_F(SocketNoticesTest, WriteNoticeComesOnceAfterRegistrationEvenWhileWritable) {
    sockaddr_in address{};
    int fd = udpSocket(&address);
    ASSERT_EQ(pui::asyncSelect(fd, m_window.handle(), kMsg, pui::kFdRead | pui::kFdWrite), 0);
    ASSERT_TRUE(waitFor([&] { return countOf(fd, pui::kFdWrite) == 1; }));
    char byte = 1;
    // The socket sends to its own address, so this datagram also causes the single read notice
    // checked below.
    ASSERT_EQ(
        pui::socketSendTo(fd, &byte, 1, 0, reinterpret_cast<sockaddr *>(&address), sizeof address),
        1);
    spin(100);
    EXPECT_EQ(countOf(fd, pui::kFdWrite), 1) << "a send that did not block re-arms nothing";
    EXPECT_EQ(countOf(fd, pui::kFdRead), 1);
}

TEST_F(SocketNoticesTest, WriteNoticeReturnsAfterASendWouldHaveBlocked) {
    int pair[2];
    // The two ends of a socket pair are connected from the start, so the first write notice needs
    // no connect.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int fd = track(pair[0]);
    int peer = track(pair[1]);
    ASSERT_EQ(pui::asyncSelect(fd, m_window.handle(), kMsg, pui::kFdWrite), 0);
    ASSERT_TRUE(waitFor([&] { return countOf(fd, pui::kFdWrite) == 1; }));
    std::vector<char> chunk(4096, 'x');
    ssize_t sent = 0;
    // Nobody reads from the peer, so the sends fill the buffer until one fails. That failed send
    // is what arms the write notice again.
    while ((sent = pui::socketSend(fd, chunk.data(), chunk.size())) > 0) {
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    spin(50);
    EXPECT_EQ(countOf(fd, pui::kFdWrite), 1) << "a full socket cannot report writable";
    std::vector<char> sink(1 << 16);
    // The peer was never registered and still blocks on an empty buffer. A read that returns less
    // than the full 65536 bytes is taken as the sign that the data has been drained.
    while (read(peer, sink.data(), sink.size()) == static_cast<ssize_t>(sink.size())) {
    }
    ASSERT_TRUE(waitFor([&] { return countOf(fd, pui::kFdWrite) == 2; }));
    spin(50);
    EXPECT_EQ(countOf(fd, pui::kFdWrite), 2);
}

TEST_F(SocketNoticesTest, CloseNoticeComesOnceAfterThePeerCloses) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int fd = track(pair[0]);
    ASSERT_EQ(pui::asyncSelect(fd, m_window.handle(), kMsg, pui::kFdRead | pui::kFdClose), 0);
    ASSERT_EQ(write(pair[1], "ab", 2), 2);
    // This end is closed here and was therefore never tracked. Its two bytes are still unread on
    // the other side.
    close(pair[1]);
    ASSERT_TRUE(waitFor([&] { return countOf(fd, pui::kFdRead) == 1; }));
    // Data and end of stream are both there already, but a handler that closes its socket on the
    // close notice would lose the bytes. The close is held back until they have been read.
    EXPECT_EQ(countOf(fd, pui::kFdClose), 0) << "data first";
    char buffer[8];
    ASSERT_EQ(pui::socketRecv(fd, buffer, sizeof buffer), 2);
    ASSERT_TRUE(waitFor([&] { return countOf(fd, pui::kFdClose) == 1; }));
    spin(50);
    EXPECT_EQ(countOf(fd, pui::kFdClose), 1);
    EXPECT_EQ(countOf(fd, pui::kFdRead), 1);
}

TEST_F(SocketNoticesTest, NoticesOfAReplacedOrClosedRegistrationAreDropped) {
    sockaddr_in address{};
    int fd = udpSocket(&address);
    sendDatagrams(address, 1);
    // Gives the datagram time to be waiting before the socket is registered, so the first
    // registration finds it readable right away.
    spin(10);
    // The notice of the first registration is queued and then overtaken by a cancel; the next
    // registration reports the waiting datagram afresh, once.
    ASSERT_EQ(pui::asyncSelect(fd, m_window.handle(), kMsg, pui::kFdRead), 0);
    QCoreApplication::processEvents();  // lets the notifier fire and queue its notice
    // A registration with no events cancels the earlier one. The notice already in the queue must
    // be dropped as well, which the zero count below shows.
    ASSERT_EQ(pui::asyncSelect(fd, m_window.handle(), 0, 0), 0);
    spin(30);
    EXPECT_EQ(countOf(fd, pui::kFdRead), 0);
    ASSERT_EQ(pui::asyncSelect(fd, m_window.handle(), kMsg, pui::kFdRead), 0);
    ASSERT_TRUE(waitFor([&] { return countOf(fd, pui::kFdRead) == 1; }));

    // Registered again while the handler has not read: the waiting data is reported again.
    ASSERT_EQ(pui::asyncSelect(fd, m_window.handle(), kMsg, pui::kFdRead), 0);
    ASSERT_TRUE(waitFor([&] { return countOf(fd, pui::kFdRead) == 2; }));

    // Closed with a notice in the queue: the handler never sees the closed socket.
    ASSERT_EQ(pui::asyncSelect(fd, m_window.handle(), kMsg, pui::kFdRead), 0);
    QCoreApplication::processEvents();
    // Taken off the list before the close, so teardown does not close a number that may by then
    // belong to another descriptor.
    m_fds.erase(std::find(m_fds.begin(), m_fds.end(), fd));
    ASSERT_EQ(pui::socketClose(fd), 0);
    spin(30);
    // The count stays at the two notices from before; the one queued just ahead of the close is
    // not delivered.
    EXPECT_EQ(countOf(fd, pui::kFdRead), 2);
}

TEST_F(SocketNoticesTest, AcceptAndConnectOnLoopback) {
    int listener = track(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length);
    ASSERT_EQ(pui::asyncSelect(listener, m_window.handle(), kMsg, pui::kFdAccept), 0);

    int client = track(socket(AF_INET, SOCK_STREAM, 0));
    // The client is registered before it connects, so the connect itself is non-blocking and its
    // result has to come as a notice.
    ASSERT_EQ(pui::asyncSelect(client, m_window.handle(), kMsg, pui::kFdConnect | pui::kFdWrite),
              0);
    spin(30);
    EXPECT_EQ(countOf(client, pui::kFdWrite), 0) << "an unconnected stream cannot send";
    int r = pui::socketConnect(client, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ASSERT_TRUE(r == 0 || errno == EINPROGRESS);
    // Both ends live on this thread. The kernel completes the connection from the listen queue, so
    // the client is connected before anyone calls accept.
    ASSERT_TRUE(waitFor([&] {
        return countOf(client, pui::kFdConnect) == 1 && countOf(client, pui::kFdWrite) == 1 &&
               countOf(listener, pui::kFdAccept) == 1;
    }));
    for (const Notice &n : m_notices) {
        EXPECT_EQ(n.error, 0);
    }
    spin(50);
    EXPECT_EQ(countOf(listener, pui::kFdAccept), 1) << "pending, but not accepted yet";
    // Accepting through the module takes the pending connection and arms the accept notice again.
    // With nothing else waiting, the next notice needs the second client below.
    track(pui::socketAccept(listener, nullptr, nullptr));

    int second = track(socket(AF_INET, SOCK_STREAM, 0));
    // This client is not registered, so a plain blocking connect does; it returns once the
    // connection is in the listen queue.
    ASSERT_EQ(connect(second, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_TRUE(waitFor([&] { return countOf(listener, pui::kFdAccept) == 2; }));
}

// The client is registered before it connects, for the read side and the connect only. A fresh
// stream polls as hung up; that must not pass for a close of the peer.
TEST_F(SocketNoticesTest, AStreamRegisteredBeforeItsConnectReportsConnectThenDataThenClose) {
    sockaddr_in a{};
    int listener = tcpSocket(&a, true);
    int client = track(socket(AF_INET, SOCK_STREAM, 0));
    const std::uint32_t events = pui::kFdRead | pui::kFdClose | pui::kFdConnect;
    ASSERT_EQ(pui::asyncSelect(client, m_window.handle(), kMsg, events), 0);
    spin(50);
    EXPECT_TRUE(m_notices.empty()) << "nothing happens to a stream that has not connected";

    ASSERT_TRUE(startConnect(client, a));
    ASSERT_TRUE(waitFor([&] { return countOf(client, pui::kFdConnect) == 1; }));
    // This is the first notice of all, so it is the connect, and error 0 says that it succeeded.
    EXPECT_EQ(m_notices.front().error, 0);
    int server = track(accept(listener, nullptr, nullptr));
    ASSERT_GE(server, 0);
    spin(30);
    EXPECT_EQ(m_notices.size(), 1u) << "no read and no close before data comes";

    ASSERT_EQ(write(server, "hi", 2), 2);
    ASSERT_TRUE(waitFor([&] { return countOf(client, pui::kFdRead) == 1; }));
    char buffer[8];
    ASSERT_EQ(pui::socketRecv(client, buffer, sizeof buffer), 2);
    spin(30);
    EXPECT_EQ(countOf(client, pui::kFdRead), 1);
    EXPECT_EQ(countOf(client, pui::kFdClose), 0);

    m_fds.erase(std::find(m_fds.begin(), m_fds.end(), server));
    // The server side has no unread data, so the close ends the stream in the normal way and the
    // client sees an end of file, not a reset.
    close(server);
    ASSERT_TRUE(waitFor([&] { return countOf(client, pui::kFdClose) == 1; }));
    EXPECT_EQ(m_notices.back().error, 0) << "a graceful close carries no error";
    spin(30);
    // The three are connect, read and close, one of each.
    EXPECT_EQ(m_notices.size(), 3u);
}

// A refused connect makes the socket readable with an error and writable at the same time. The
// error belongs to the connect notice, and a socket that never connected cannot send.
TEST_F(SocketNoticesTest, ARefusedConnectCarriesItsErrorAndNothingFollows) {
    sockaddr_in a{};
    tcpSocket(&a, false);  // holds the port; nobody listens on it
    int client = track(socket(AF_INET, SOCK_STREAM, 0));
    // All events are asked for, so a notice of the wrong kind cannot go unseen just because nobody
    // registered for it.
    const std::uint32_t all =
        pui::kFdRead | pui::kFdWrite | pui::kFdConnect | pui::kFdClose | pui::kFdAccept;
    ASSERT_EQ(pui::asyncSelect(client, m_window.handle(), kMsg, all), 0);
    spin(30);
    int r = pui::socketConnect(client, reinterpret_cast<sockaddr *>(&a), sizeof a);
    // The kernel may refuse a loopback connect within the call or only afterwards. Both are valid,
    // but the error must be reported once: by the return value here or by the notice below.
    if (r != 0 && errno == ECONNREFUSED) {
        spin(50);  // refused at once: the caller has the error, no notice follows
        EXPECT_TRUE(m_notices.empty());
        return;
    }
    ASSERT_EQ(errno, EINPROGRESS);
    ASSERT_TRUE(waitFor([&] { return countOf(client, pui::kFdConnect) == 1; }));
    spin(50);
    for (const Notice &n : m_notices) {
        if (n.event == pui::kFdConnect) {
            EXPECT_EQ(n.error, ECONNREFUSED);
        }
    }
    EXPECT_EQ(countOf(client, pui::kFdWrite), 0);
    EXPECT_EQ(countOf(client, pui::kFdRead), 0);
    EXPECT_EQ(countOf(client, pui::kFdClose), 0) << "a connection that never was cannot close";
    // The connect notice is the only one, which also rules out an accept notice.
    EXPECT_EQ(m_notices.size(), 1u);
}

// A local stream connects at once (connect() returns 0); the notices are the same as for a
// connect that was in progress.
TEST_F(SocketNoticesTest, AConnectThatCompletesAtOnceIsReportedToo) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "corvane-notices-" + std::to_string(getpid());
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: no file
    // The first byte of sun_path stays zero, which on Linux marks a name that is not in the file
    // system. Such a name is not terminated, so the length must be exact: the offset of sun_path,
    // one zero byte and the characters of the name. The process id keeps parallel runs apart.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    int listener = track(socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    int client = track(socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_EQ(pui::asyncSelect(client, m_window.handle(), kMsg,
                               pui::kFdConnect | pui::kFdWrite | pui::kFdRead),
              0);
    ASSERT_EQ(pui::socketConnect(client, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_TRUE(waitFor([&] { return countOf(client, pui::kFdWrite) == 1; }));
    // The wait above was for the write notice, which must come second, so the connect notice is in
    // the list by now.
    ASSERT_EQ(m_notices.size(), 2u);
    EXPECT_EQ(m_notices[0].event, pui::kFdConnect);
    EXPECT_EQ(m_notices[0].error, 0);
    int server = track(accept(listener, nullptr, nullptr));
    ASSERT_EQ(write(server, "x", 1), 1);
    ASSERT_TRUE(waitFor([&] { return countOf(client, pui::kFdRead) == 1; }));
}

// A listener registered before listen(): its fresh socket polls as hung up, which is no
// pending connection; once listening, connections are reported.
TEST_F(SocketNoticesTest, AListenerRegisteredBeforeListeningReportsConnections) {
    sockaddr_in a{};
    int listener = tcpSocket(&a, false);
    ASSERT_EQ(pui::asyncSelect(listener, m_window.handle(), kMsg, pui::kFdAccept | pui::kFdClose),
              0);
    spin(30);
    // The listen goes through the module, so that it learns the socket has become a listener and
    // can start to report connections.
    ASSERT_EQ(pui::socketListen(listener, 4), 0);
    int client = track(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_TRUE(waitFor([&] { return countOf(listener, pui::kFdAccept) == 1; }));
    spin(30);
    // A close was asked for as well, so the single notice shows that the idle socket was not taken
    // for a closed one.
    EXPECT_EQ(m_notices.size(), 1u);
}

// A connected stream reports the end of its peer once: no error for a graceful close, the
// reset error when the peer aborted the connection.
TEST_F(SocketNoticesTest, CloseNoticesOfATcpPeerCarryTheWayItEnded) {
    struct Case {
        const char *name;
        bool reset;
        int error;
    } cases[] = {{"graceful", false, 0}, {"reset", true, ECONNRESET}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run in one fixture, and the checks below use positions and totals, so each
        // case starts with an empty list.
        m_notices.clear();
        sockaddr_in a{};
        int listener = tcpSocket(&a, true);
        int client = track(socket(AF_INET, SOCK_STREAM, 0));
        const std::uint32_t events = pui::kFdRead | pui::kFdWrite | pui::kFdConnect | pui::kFdClose;
        ASSERT_EQ(pui::asyncSelect(client, m_window.handle(), kMsg, events), 0);
        ASSERT_TRUE(startConnect(client, a));
        ASSERT_TRUE(waitFor([&] { return countOf(client, pui::kFdWrite) == 1; }));
        ASSERT_EQ(m_notices.size(), 2u);
        EXPECT_EQ(m_notices[0].event, pui::kFdConnect) << "connect before write";
        int server = accept(listener, nullptr, nullptr);
        ASSERT_GE(server, 0);
        if (c.reset) {
            // Lingering switched on with a time of zero makes close() abort the connection with a
            // reset, where it would normally end it in order. The client then sees ECONNRESET.
            linger abort{1, 0};
            ASSERT_EQ(setsockopt(server, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
        }
        close(server);
        ASSERT_TRUE(waitFor([&] { return countOf(client, pui::kFdClose) == 1; }));
        EXPECT_EQ(m_notices.back().error, c.error);
        spin(30);
        // The three are connect, write and close. An ended stream also polls as readable, which
        // must not produce a read notice when there is no data.
        EXPECT_EQ(m_notices.size(), 3u) << "one close, no read, no second write";
    }
}

TEST_F(SocketNoticesTest, RegistrationChecksItsArguments) {
    EXPECT_EQ(pui::asyncSelect(-1, m_window.handle(), kMsg, pui::kFdRead), -1);
    EXPECT_EQ(errno, EBADF);
    sockaddr_in address{};
    int fd = udpSocket(&address);
    // The descriptor is valid here and the handle belongs to no window, so the error must come
    // from the window check.
    EXPECT_EQ(pui::asyncSelect(fd, reinterpret_cast<pcore::WindowHandle>(0x1), kMsg, pui::kFdRead),
              -1);
    EXPECT_EQ(errno, EINVAL);
    // A rejected registration must leave no entry behind, or the count would stay above zero.
    EXPECT_EQ(pui::registeredSocketCount(), 0);
}

}  // namespace
