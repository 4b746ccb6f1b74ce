// The engine's socket layer: whole-datagram reads with truncation detection, zero-filled
// buffers, batch reads, receive buffer size and readiness polls. Unicast datagrams between
// sockets of one lab namespace; nothing leaves it.
#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine.h"
#include "lab/gtest.h"
#include "sockets.h"

namespace {

using namespace std::chrono_literals;
using dd::net::kDatagramMax;

std::uint32_t ip(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

class EngineSockets : public lab::LabTest {
protected:
    void SetUp() override {
        lab::LabTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_lab = std::make_unique<lab::Lab>(lab::Topology::OneAddress);
        m_inside = std::make_unique<lab::InNamespace>(m_lab->client());
        lab::requireLabNamespace();
        m_socket = dd::net::Socket::open(ip("10.200.1.1"), 64);
        ASSERT_TRUE(m_socket.valid());
        m_sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(m_sender, 0);
    }
    void TearDown() override {
        if (m_sender >= 0) {
            ::close(m_sender);
        }
        m_socket = dd::net::Socket();
        m_inside.reset();
        m_lab.reset();
    }

    // Sends `size` bytes of `fill` to the socket under test and waits until it is readable.
    void sendToSocket(std::size_t size, std::uint8_t fill) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        std::uint32_t bound = 0;
        ASSERT_TRUE(m_socket.boundAddress(bound));
        to.sin_addr.s_addr = bound;
        sockaddr_in self{};
        socklen_t len = sizeof self;
        ASSERT_EQ(::getsockname(m_socket.fd(), reinterpret_cast<sockaddr *>(&self), &len), 0);
        to.sin_port = self.sin_port;
        const std::vector<std::uint8_t> bytes(size, fill);
        ASSERT_EQ(::sendto(m_sender, bytes.data(), bytes.size(), 0,
                           reinterpret_cast<const sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(size));
    }
    void waitReadable() {
        dd::net::Poller poller(m_socket);
        ASSERT_EQ(poller.wait(2000), 1);
    }

    std::unique_ptr<lab::Lab> m_lab;
    std::unique_ptr<lab::InNamespace> m_inside;
    dd::net::Socket m_socket;
    int m_sender = -1;
};

// Two addresses on one link in the client namespace (no simulator; nothing leaves it).
class EngineSocketPair : public lab::LabTest {
protected:
    void SetUp() override {
        lab::LabTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_lab = std::make_unique<lab::Lab>(lab::Topology::TwoAddressesOneLink);
        m_inside = std::make_unique<lab::InNamespace>(m_lab->client());
        lab::requireLabNamespace();
    }
    void TearDown() override {
        m_inside.reset();
        m_lab.reset();
    }
    std::unique_ptr<lab::Lab> m_lab;
    std::unique_ptr<lab::InNamespace> m_inside;
};

TEST_F(EngineSockets, SocketIsBoundToItsAddressWithALargeReceiveBuffer) {
    std::uint32_t bound = 0;
    ASSERT_TRUE(m_socket.boundAddress(bound));
    EXPECT_EQ(bound, ip("10.200.1.1"));
    int bytes = 0;
    socklen_t len = sizeof bytes;
    ASSERT_EQ(getsockopt(m_socket.fd(), SOL_SOCKET, SO_RCVBUF, &bytes, &len), 0);
    EXPECT_EQ(m_socket.receiveBufferBytes(), bytes);
    if (lab::machineRoot()) {
        // As root of the machine the buffer is forced past the system limit: room for a burst
        // of thousands of replies.
        EXPECT_GE(bytes, dd::net::kReceiveBufferBytes);
        EXPECT_FALSE(m_socket.receiveBufferShort());
    } else {
        // Root of a user namespace may not pass net.core.rmem_max: Linux keeps twice the size
        // asked for, capped at the limit, and the socket says whether that is short.
        long rmemMax = 0;
        std::ifstream("/proc/sys/net/core/rmem_max") >> rmemMax;
        EXPECT_EQ(bytes, 2 * std::min<long>(rmemMax, dd::net::kReceiveBufferBytes));
        EXPECT_EQ(m_socket.receiveBufferShort(), bytes < dd::net::kReceiveBufferBytes);
    }
}

// Without CAP_NET_ADMIN the buffer is capped by net.core.rmem_max; the socket reports what it
// got. Capabilities are per thread, so a helper thread drops CAP_NET_ADMIN from its effective
// set and opens a socket on loopback (nothing is sent).
TEST(EngineSocketBuffer, ReportsTheGrantedSizeWhenTheSystemLimitApplies) {
    long rmemMax = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> rmemMax;
    ASSERT_GT(rmemMax, 0);
    int granted = -1;
    int reported = -2;
    bool isShort = false;
    std::thread unprivileged([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0) {
            return;
        }
        data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
        if (syscall(SYS_capset, &header, data) != 0) {
            return;
        }
        const dd::net::Socket s = dd::net::Socket::open(ip("127.0.0.1"), 1);
        if (!s.valid()) {
            return;
        }
        socklen_t len = sizeof granted;
        (void)getsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &granted, &len);
        reported = s.receiveBufferBytes();
        isShort = s.receiveBufferShort();
    });
    unprivileged.join();
    ASSERT_GT(granted, 0);
    EXPECT_EQ(reported, granted);
    // Linux keeps twice the size asked for, capped at the limit.
    const long expected = 2 * std::min<long>(rmemMax, dd::net::kReceiveBufferBytes);
    EXPECT_EQ(granted, expected);
    EXPECT_EQ(isShort, expected < dd::net::kReceiveBufferBytes);
}

TEST_F(EngineSockets, ReadOneKeepsDatagramsUpToTheLimitAndDropsLongerOnes) {
    struct Case {
        std::size_t size;
        dd::net::Socket::Read expected;
    };
    const Case cases[] = {
        {kDatagramMax, dd::net::Socket::Read::Datagram},
        {kDatagramMax + 1, dd::net::Socket::Read::Dropped},
        {9000, dd::net::Socket::Read::Dropped},
        {14, dd::net::Socket::Read::Datagram},
        {0, dd::net::Socket::Read::Datagram},
    };
    std::array<std::uint8_t, kDatagramMax> buffer{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        sendToSocket(c.size, 0xAB);
        waitReadable();
        buffer.fill(0x55);  // stale bytes of an earlier read must not survive
        std::size_t length = 99;
        EXPECT_EQ(m_socket.readOne(buffer, length), c.expected);
        const std::size_t kept = c.expected == dd::net::Socket::Read::Datagram ? c.size : 0;
        EXPECT_EQ(length, kept);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + kept,
                                [](std::uint8_t b) { return b == 0xAB; }));
        EXPECT_TRUE(std::all_of(buffer.begin() + kept, buffer.end(), [](std::uint8_t b) {
            return b == 0;
        })) << "the buffer must be zero past the datagram";
    }
    std::size_t length = 0;
    EXPECT_EQ(m_socket.readOne(buffer, length), dd::net::Socket::Read::Empty);
}

TEST_F(EngineSockets, BatchReaderFlagsTruncationAndZeroFillsEachSlot) {
    dd::net::BatchReader reader(8);
    // A first round leaves long datagrams in every slot.
    for (int i = 0; i < 3; ++i) {
        sendToSocket(kDatagramMax, 0xEE);
    }
    waitReadable();
    ASSERT_EQ(reader.read(m_socket), 3u);

    const std::size_t sizes[] = {100, kDatagramMax + 1, kDatagramMax, 3, 3000};
    for (std::size_t s : sizes) {
        sendToSocket(s, static_cast<std::uint8_t>(s & 0x7F));
    }
    waitReadable();
    ASSERT_EQ(reader.read(m_socket), std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const bool tooLong = sizes[i] > kDatagramMax;
        EXPECT_EQ(reader.truncated(i), tooLong);
        if (tooLong) {
            continue;
        }
        EXPECT_EQ(reader.length(i), sizes[i]);
        auto buf = reader.buffer(i);
        const auto fill = static_cast<std::uint8_t>(sizes[i] & 0x7F);
        EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + static_cast<long>(sizes[i]),
                                [&](std::uint8_t b) { return b == fill; }));
        EXPECT_TRUE(std::all_of(buf.begin() + static_cast<long>(sizes[i]), buf.end(),
                                [](std::uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(reader.read(m_socket), 0u);
}

TEST_F(EngineSockets, BatchReaderTakesAQueueLongerThanOneBatchInTurns) {
    dd::net::BatchReader reader(64);
    for (int i = 0; i < 70; ++i) {
        sendToSocket(20, 1);
    }
    waitReadable();
    EXPECT_EQ(reader.read(m_socket), 64u);
    EXPECT_EQ(reader.read(m_socket), 6u);
    EXPECT_EQ(reader.read(m_socket), 0u);
}

TEST_F(EngineSockets, PollWaitsItsIntervalOrReturnsAsSoonAsDataArrives) {
    dd::net::Poller poller(m_socket);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(poller.wait(100), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
    EXPECT_FALSE(poller.ready(0));

    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        sendToSocket(14, 2);
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(poller.wait(5000), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_TRUE(poller.ready(0));
    later.join();
}

TEST_F(EngineSockets, SetIsEmptyWhenAnyAddressCannotBeBound) {
    const std::vector<std::uint32_t> good{ip("10.200.1.1")};
    EXPECT_EQ(dd::net::SocketSet::open(good, 64).size(), 1u);
    const std::vector<std::uint32_t> oneForeign{ip("10.200.1.1"), ip("10.200.9.9")};
    EXPECT_TRUE(dd::net::SocketSet::open(oneForeign, 64).empty());
    EXPECT_TRUE(dd::net::SocketSet::open({}, 64).empty());
}

// A device information reply as a device sends it: header, MAC field, name field.
std::vector<std::uint8_t> infoReply(const std::uint8_t (&mac)[6], const std::string &name) {
    // Appending into reserved space: GCC 12 at -O3 warns falsely (array-bounds) when a vector
    // made from an initializer list grows by insert.
    std::vector<std::uint8_t> body;
    body.reserve(10 + name.size());
    body.push_back(1);
    body.push_back(6);
    body.insert(body.end(), mac, mac + 6);
    body.push_back(4);
    body.push_back(static_cast<std::uint8_t>(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    const std::uint8_t head[] = {'C', 'R', 'V', 'N',
                                 0,   2,   0,   static_cast<std::uint8_t>(body.size())};
    std::vector<std::uint8_t> d;
    d.reserve(sizeof head + body.size());
    d.insert(d.end(), std::begin(head), std::end(head));
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// Sends bytes to a socket's bound address and port from a plain socket of the lab namespace.
void sendTo(const dd::net::Socket &socket, const std::vector<std::uint8_t> &bytes) {
    sockaddr_in to{};
    socklen_t len = sizeof to;
    ASSERT_EQ(::getsockname(socket.fd(), reinterpret_cast<sockaddr *>(&to), &len), 0);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                       sizeof to),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// A device that answers on two sockets: with both answers queued before the wait starts, the
// wait takes the first socket's (its record and its local address); a datagram on the first
// socket that is no answer does not hide the second socket's answer.
TEST_F(EngineSocketPair, FirstSocketsAnswerWinsWhenBothHoldOne) {
    const std::uint8_t mac[6] = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x01};
    const std::uint8_t other[6] = {0x00, 0x20, 0x4A, 0x00, 0x00, 0x02};
    struct Case {
        const char *name;
        std::vector<std::uint8_t> first, second;
        const char *expectedName;
        std::size_t expectedSocket;
    };
    const Case cases[] = {
        {"both answer", infoReply(mac, "on-first"), infoReply(mac, "on-second"), "on-first", 0},
        {"both answer, names swapped", infoReply(mac, "on-second"), infoReply(mac, "on-first"),
         "on-second", 0},
        {"another device on the first", infoReply(other, "other"), infoReply(mac, "on-second"),
         "on-second", 1},
        {"junk on the first", {0x43, 0x52, 0x56}, infoReply(mac, "on-second"), "on-second", 1},
    };
    DdClient client(DD_SIGNATURE_CRVN);
    const dd::CommandCall call(client);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> bound;
        const dd::net::SocketSet set = dd::engine::openSocketSet(client, bound);
        ASSERT_EQ(set.size(), 2u);
        sendTo(set[0], c.first);
        sendTo(set[1], c.second);
        for (std::size_t i = 0; i < 2; ++i) {
            dd::net::Poller one(set[i]);
            ASSERT_EQ(one.wait(2000), 1) << "socket " << i;
        }
        pcore::WaitableTimer timer;
        timer.arm(std::chrono::milliseconds(1000));
        DdResponse response(DD_SIGNATURE_CRVN);
        ASSERT_EQ(
            dd::engine::awaitReply(client, call, set.sockets(), bound, timer, dd::wire::kDeviceInfo,
                                   dd::wire::MacView(mac, 6), response),
            dd::engine::Wait::Reply);
        EXPECT_STREQ(response.record.name, c.expectedName);
        EXPECT_EQ(response.record.localAddress, bound[c.expectedSocket]);
    }
}

}  // namespace
