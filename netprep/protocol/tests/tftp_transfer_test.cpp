// One TFTP transfer's state machine without sockets: the test plays the server (request,
// datagrams, "can send", timer ticks) and the client, and reads what the transfer sends and
// reports. The firmware file is a real file in a temporary directory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "netprep/protocol/tftp_transfer.h"

namespace {

using netprep::tftp::FirmwareFile;
using netprep::tftp::Transfer;
using Bytes = std::vector<std::uint8_t>;

// Built byte by byte: GCC 12 warns (array-bounds, a false alarm) on inserting a range after an
// initializer list in an optimised build.
void append(Bytes &p, const std::string &text) {
    for (char c : text) p.push_back(static_cast<std::uint8_t>(c));
}

Bytes packet(std::uint16_t opcode, std::uint16_t value, const std::string &tail = {}) {
    Bytes p;
    p.reserve(4 + tail.size());
    p.push_back(static_cast<std::uint8_t>(opcode >> 8));
    p.push_back(static_cast<std::uint8_t>(opcode));
    p.push_back(static_cast<std::uint8_t>(value >> 8));
    p.push_back(static_cast<std::uint8_t>(value));
    append(p, tail);
    return p;
}

Bytes request(std::uint16_t opcode, const std::string &name) {
    Bytes p;
    p.push_back(0);
    p.push_back(static_cast<std::uint8_t>(opcode));
    append(p, name);
    p.push_back(0);
    for (char c : std::string("octet")) p.push_back(static_cast<std::uint8_t>(c));
    p.push_back(0);
    return p;
}

sockaddr_in address(std::uint32_t host, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host);
    a.sin_port = htons(port);
    return a;
}

const sockaddr_in kPeer = address(0x0AC80164u, 2001);  // 10.200.1.100:2001

class FakeIo : public Transfer::Io {
public:
    Transfer::SendResult send(std::span<const std::uint8_t> p) override {
        if (!results.empty()) {
            const auto r = results.front();
            results.erase(results.begin());
            if (r != Transfer::SendResult::Sent)
                return r;
        }
        sent.emplace_back(p.begin(), p.end());
        return Transfer::SendResult::Sent;
    }
    void log(std::string_view line) override { lines.emplace_back(line); }
    void status(std::string_view a, std::string_view b, std::string_view c) override {
        statusLines = {std::string(a), std::string(b), std::string(c)};
    }
    void failed() override { ++failures; }

    std::uint16_t opcode(std::size_t i) const {
        return static_cast<std::uint16_t>(sent.at(i)[0] << 8 | sent.at(i)[1]);
    }
    std::uint16_t value(std::size_t i) const {
        return static_cast<std::uint16_t>(sent.at(i)[2] << 8 | sent.at(i)[3]);
    }

    std::vector<Transfer::SendResult> results;  // of the next sends (then Sent)
    std::vector<Bytes> sent;
    std::vector<std::string> lines;
    std::vector<std::string> statusLines;
    int failures = 0;
};

class TftpTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/tftp_transfer_test_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        m_dir = dir;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::string writeFirmware(std::size_t size, std::uint8_t salt = 0) {
        const std::string path = m_dir + "/fw.bin";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + salt) & 0xFF));
        return path;
    }
    static std::string read(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string m_dir;
};

// Acknowledges every block until the transfer ends; the bytes received.
std::string fetchAll(Transfer &t, FakeIo &io) {
    std::string got;
    std::size_t seen = 0;
    while (!t.ended() && seen < io.sent.size()) {
        const Bytes &p = io.sent[seen++];
        EXPECT_EQ(3, p[0] << 8 | p[1]);
        EXPECT_FALSE(t.completed());
        got.append(p.begin() + 4, p.end());
        t.datagram(kPeer, packet(4, static_cast<std::uint16_t>(p[2] << 8 | p[3])));
    }
    return got;
}

TEST_F(TftpTransferTest, ServesTheFileByteExactAndCompletesOnTheLastAcknowledgement) {
    // Empty, a short last block, a multiple of 512 (ends with an empty block), several pieces
    // of the read-ahead.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{700}, std::size_t{1024}, std::size_t{200000}}) {
        SCOPED_TRACE(size);
        const FirmwareFile file(writeFirmware(size));
        FakeIo io;
        Transfer t(io, file, kPeer, request(1, "any/other-name.prm"));
        EXPECT_TRUE(io.sent.empty());  // nothing before the socket can send
        t.writable();
        ASSERT_EQ(1u, io.sent.size());
        EXPECT_EQ(1, io.value(0));
        const std::string got = fetchAll(t, io);
        EXPECT_TRUE(t.ended());
        EXPECT_TRUE(t.completed());
        EXPECT_EQ(0, io.failures);
        EXPECT_EQ(size / 512 + 1, io.sent.size());
        EXPECT_TRUE(got == read(file.path()));
        char block[40];
        std::snprintf(block, sizeof block, "Status: Sending %-6d",
                      static_cast<int>(size / 512 + 1));
        EXPECT_EQ((std::vector<std::string>{"Client: 10.200.1.100", "File: " + file.path(), block}),
                  io.statusLines);
    }
}

TEST_F(TftpTransferTest, OnlyTheAwaitedAcknowledgementFromThePeerMovesOn) {
    const FirmwareFile file(writeFirmware(2000));
    FakeIo io;
    Transfer t(io, file, kPeer, request(1, "fw.bin"));
    t.writable();
    t.datagram(kPeer, packet(4, 1));
    ASSERT_EQ(2u, io.sent.size());
    // A duplicate of the previous acknowledgement, one for a later block, a request, a short
    // datagram, and the awaited one from another port and from another address: no block.
    t.datagram(kPeer, packet(4, 1));
    t.datagram(kPeer, packet(4, 3));
    t.datagram(kPeer, request(1, "fw.bin"));
    t.datagram(kPeer, Bytes{0, 4, 0});
    t.datagram(address(0x0AC80164u, 2002), packet(4, 2));
    t.datagram(address(0x0AC80165u, 2001), packet(5, 0, "stop"));
    sockaddr_in unknown{};
    unknown.sin_family = AF_UNSPEC;
    t.datagram(unknown, packet(4, 2));
    EXPECT_EQ(2u, io.sent.size());
    EXPECT_FALSE(t.ended());
    // The first stranger is logged, the others are not.
    EXPECT_EQ((std::vector<std::string>{"Ignored a datagram from 10.200.1.100:2002 on the "
                                        "transfer port: it is not from the client."}),
              io.lines);
    t.datagram(kPeer, packet(4, 2));
    ASSERT_EQ(3u, io.sent.size());
    EXPECT_EQ(3, io.value(2));
}

TEST_F(TftpTransferTest, RetransmitsThreeTimesWithGrowingWaitsThenTimesOut) {
    const FirmwareFile file(writeFirmware(700));
    FakeIo io;
    Transfer t(io, file, kPeer, request(1, "fw.bin"));
    t.writable();
    std::vector<int> sentAtTick;
    for (int tick = 1; tick <= 40 && !t.ended(); ++tick) {
        const std::size_t before = io.sent.size();
        t.tick();
        if (io.sent.size() > before) {
            EXPECT_EQ(1, io.value(io.sent.size() - 1));  // block 1 again
            sentAtTick.push_back(tick);
        }
        if (t.ended()) {
            sentAtTick.push_back(-tick);
        }
    }
    // 2, 4, 8 and 16 ticks apart; the fourth wait ends the transfer.
    EXPECT_EQ((std::vector<int>{2, 6, 14, -30}), sentAtTick);
    EXPECT_EQ("Timed-out", io.lines.back());
    EXPECT_EQ(1, io.failures);
    EXPECT_FALSE(t.completed());
    t.datagram(kPeer, packet(4, 1));  // too late
    EXPECT_FALSE(t.completed());
}

TEST_F(TftpTransferTest, AnAcknowledgedBlockResetsTheRetries) {
    const FirmwareFile file(writeFirmware(1500));
    FakeIo io;
    Transfer t(io, file, kPeer, request(1, "fw.bin"));
    t.writable();
    for (int i = 0; i < 14; ++i) t.tick();  // three retransmissions of block 1
    ASSERT_EQ(4u, io.sent.size());
    t.datagram(kPeer, packet(4, 1));
    for (int i = 0; i < 14; ++i) t.tick();  // block 2 gets its three again
    EXPECT_FALSE(t.ended());
    EXPECT_EQ(8u, io.sent.size());
}

TEST_F(TftpTransferTest, RefusalsAndErrors) {
    struct Case {
        const char *name;
        Bytes request;
        bool fileExists;
        std::uint16_t errorCode;  // of the packet sent
        std::vector<std::string> lines;
        int failures;
    } cases[] = {
        {"write request",
         request(2, "pushed.bin"),
         true,
         2,
         {"Access violation.", "pushed.bin"},
         0},
        {"missing file", request(1, "fw.bin"), false, 1, {"File not found."}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const FirmwareFile file(c.fileExists ? writeFirmware(100) : m_dir + "/missing.bin");
        FakeIo io;
        Transfer t(io, file, kPeer, c.request);
        t.writable();
        ASSERT_EQ(1u, io.sent.size());
        EXPECT_EQ(5, io.opcode(0));
        EXPECT_EQ(c.errorCode, io.value(0));
        EXPECT_EQ(c.lines, io.lines);
        EXPECT_EQ(c.failures, io.failures);
        EXPECT_TRUE(t.ended());
        EXPECT_FALSE(t.completed());
    }
}

TEST_F(TftpTransferTest, AnErrorFromThePeerEndsTheTransfer) {
    const FirmwareFile file(writeFirmware(700));
    FakeIo io;
    Transfer t(io, file, kPeer, request(1, "fw.bin"));
    t.writable();
    t.datagram(kPeer, packet(5, 3, std::string("Disk full\0", 10)));
    EXPECT_TRUE(t.ended());
    EXPECT_FALSE(t.completed());
    EXPECT_EQ(1, io.failures);
    ASSERT_EQ(1u, io.lines.size());
    EXPECT_EQ(0u, io.lines[0].rfind("Error 3 : Disk full", 0)) << io.lines[0];
}

TEST_F(TftpTransferTest, AChangedFileEndsTheTransferWithAnError) {
    // Changed before the last block of a short file, and before the second read-ahead piece of
    // a long one.
    for (std::size_t size : {std::size_t{700}, std::size_t{100000}}) {
        SCOPED_TRACE(size);
        const FirmwareFile file(writeFirmware(size));
        FakeIo io;
        Transfer t(io, file, kPeer, request(1, "fw.bin"));
        t.writable();
        usleep(20000);  // a modification time the file system tells apart
        writeFirmware(size, 1);
        fetchAll(t, io);
        EXPECT_TRUE(t.ended());
        EXPECT_FALSE(t.completed());
        EXPECT_EQ(5, io.opcode(io.sent.size() - 1));
        EXPECT_EQ(0, io.value(io.sent.size() - 1));
        EXPECT_EQ(1, io.failures);
        EXPECT_EQ(
            "The firmware file changed during the transfer; the unit did not get it. "
            "Start the update again.",
            io.lines.back());
    }
}

TEST_F(TftpTransferTest, SendsThatWouldBlockGoOutOnTheNextCanSend) {
    const FirmwareFile file(writeFirmware(700));
    FakeIo io;
    io.results = {Transfer::SendResult::WouldBlock, Transfer::SendResult::WouldBlock};
    Transfer t(io, file, kPeer, request(1, "fw.bin"));
    t.writable();  // the request is handled, its block would block
    EXPECT_TRUE(io.sent.empty());
    t.datagram(kPeer, packet(4, 1));  // not sent yet: cannot be acknowledged
    t.writable();                     // blocks again
    EXPECT_TRUE(io.sent.empty());
    t.writable();
    ASSERT_EQ(1u, io.sent.size());
    t.datagram(kPeer, packet(4, 1));
    ASSERT_EQ(2u, io.sent.size());
    t.datagram(kPeer, packet(4, 2));
    EXPECT_TRUE(t.completed());
}

TEST_F(TftpTransferTest, AFailedSendEndsTheTransfer) {
    const FirmwareFile file(writeFirmware(700));
    FakeIo io;
    io.results = {Transfer::SendResult::Failed};
    Transfer t(io, file, kPeer, request(1, "fw.bin"));
    t.writable();
    EXPECT_TRUE(t.ended());
    EXPECT_EQ(1, io.failures);
    EXPECT_EQ("Socket Error, tftp_send_data()", io.lines.back());
}

}  // namespace
