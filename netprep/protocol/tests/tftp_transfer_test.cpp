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
#include <utility>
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

using Options = std::vector<std::pair<std::string, std::string>>;

// A request with the given options (names and values, each zero-terminated).
Bytes request(std::uint16_t opcode, const std::string &name, const Options &options = {}) {
    Bytes p;
    p.push_back(0);
    p.push_back(static_cast<std::uint8_t>(opcode));
    append(p, name);
    p.push_back(0);
    for (char c : std::string("octet")) p.push_back(static_cast<std::uint8_t>(c));
    p.push_back(0);
    for (const auto &[option, value] : options) {
        append(p, option);
        p.push_back(0);
        append(p, value);
        p.push_back(0);
    }
    return p;
}

// An option acknowledgement as the server sends it.
Bytes optionAck(const Options &options) {
    Bytes p{0, 6};
    for (const auto &[option, value] : options) {
        append(p, option);
        p.push_back(0);
        append(p, value);
        p.push_back(0);
    }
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

// A packet as a short text: opcode, number, length and a hash of what follows the number.
std::string render(std::span<const std::uint8_t> p) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 4; i < p.size(); ++i) hash = (hash ^ p[i]) * 16777619u;
    return "send " + std::to_string(p[0] << 8 | p[1]) + " " + std::to_string(p[2] << 8 | p[3]) +
           " " + std::to_string(p.size()) + " " + std::to_string(hash);
}

// What a transfer did over a fixed run of events: every packet, log line and status line, in
// order, and how it ended.
struct Trace {
    std::vector<std::string> events;
    bool ended = false, completed = false;
    int failures = 0;
    bool operator==(const Trace &) const = default;
};

class TracingIo : public FakeIo {
public:
    Transfer::SendResult send(std::span<const std::uint8_t> p) override {
        const auto r = FakeIo::send(p);
        trace.events.push_back(render(p));
        return r;
    }
    void log(std::string_view line) override { trace.events.push_back("log " + std::string(line)); }
    void status(std::string_view a, std::string_view b, std::string_view c) override {
        trace.events.push_back("status " + std::string(a) + "|" + std::string(b) + "|" +
                               std::string(c));
    }
    Trace trace;
};

// The run: the first block, a duplicate and a wrong acknowledgement, each block acknowledged
// after a tick or two, block 3 only after it went out three more times, the last block never.
Trace lockStepRun(const FirmwareFile &file, const Bytes &req) {
    TracingIo io;
    Transfer t(io, file, kPeer, req);
    t.writable();
    t.datagram(kPeer, packet(4, 0));
    t.tick();
    t.datagram(kPeer, packet(4, 1));
    t.datagram(kPeer, packet(4, 1));
    t.datagram(kPeer, packet(4, 3));
    t.tick();
    t.datagram(kPeer, packet(4, 2));
    for (int i = 0; i < 14; ++i) t.tick();
    t.datagram(kPeer, packet(4, 3));
    for (int i = 0; i < 40 && !t.ended(); ++i) t.tick();
    io.trace.ended = t.ended();
    io.trace.completed = t.completed();
    io.trace.failures = io.failures;
    EXPECT_EQ(512u, t.blockSize());
    EXPECT_EQ(1, t.windowSize());
    return io.trace;
}

// A request that asks for no option, or only for options that are not taken (unknown ones,
// values out of bounds or not numbers), gets the plain transfer exactly: 512-byte blocks, one
// in flight, no option acknowledgement, repeats after 2, 4, 8 and 16 ticks, the same lines.
TEST_F(TftpTransferTest, ARequestWithoutTakenOptionsGetsThePlainLockStepTransfer) {
    const FirmwareFile file(writeFirmware(1800));
    const std::string content = read(file.path());
    auto data = [&](int block) {
        const std::size_t from = static_cast<std::size_t>(block - 1) * 512;
        Bytes p = packet(3, static_cast<std::uint16_t>(block));
        append(p, content.substr(from, std::min<std::size_t>(512, content.size() - from)));
        return render(p);
    };
    auto status = [&](int block) {
        char text[40];
        std::snprintf(text, sizeof text, "Status: Sending %-6d", block);
        return "status Client: 10.200.1.100|File: " + file.path() + "|" + text;
    };
    Trace expected;
    // Block 2 and 3 show their status at the tick after their send (less than 100 ms after
    // the one before), the last block at each send.
    expected.events = {data(1),   status(1), data(2),   status(2), data(3),   status(3),
                       data(3),   data(3),   data(3),   data(4),   status(4), data(4),
                       status(4), data(4),   status(4), data(4),   status(4), "log Timed-out"};
    expected.ended = true;
    expected.failures = 1;
    const Trace plain = lockStepRun(file, request(1, "fw.bin"));
    EXPECT_EQ(expected.events, plain.events);
    EXPECT_TRUE(plain == expected);
    const std::vector<Options> notTaken{
        {{"multicast", ""}, {"rollover", "0"}},
        {{"blksize", "7"}, {"windowsize", "0"}, {"timeout", "0"}, {"tsize", "none"}},
        {{"blksize", "1428x"}, {"windowsize", "65536"}, {"timeout", "256"}},
        {{"blksize", ""}, {"windowsize", "-8"}, {"timeout", " 5"}},
    };
    for (const auto &options : notTaken) {
        SCOPED_TRACE(options.front().first + " " + options.front().second);
        EXPECT_TRUE(lockStepRun(file, request(1, "fw.bin", options)) == plain);
    }
}

// How each option is taken: bounds, case, garbage, duplicates. The acknowledgement carries
// the accepted options only, with the accepted values, under the client's names and in its
// order; the transfer uses them.
TEST_F(TftpTransferTest, OptionsAreTakenWithinTheirBounds) {
    const std::size_t size = 100000;
    const FirmwareFile file(writeFirmware(size));
    struct Case {
        const char *what;
        Options asked;
        Options acknowledged;  // empty: no acknowledgement, DATA 1 at once
        std::size_t blockSize;
        std::uint16_t window;
    } cases[] = {
        {"blksize", {{"blksize", "1428"}}, {{"blksize", "1428"}}, 1428, 1},
        {"blksize lowest", {{"blksize", "8"}}, {{"blksize", "8"}}, 8, 1},
        {"blksize below", {{"blksize", "7"}}, {}, 512, 1},
        {"blksize highest", {{"blksize", "65464"}}, {{"blksize", "65464"}}, 65464, 1},
        {"blksize above", {{"blksize", "65465"}}, {{"blksize", "65464"}}, 65464, 1},
        {"blksize huge",
         {{"blksize", "99999999999999999999999"}},
         {{"blksize", "65464"}},
         65464,
         1},
        {"blksize leading zeros", {{"blksize", "01024"}}, {{"blksize", "1024"}}, 1024, 1},
        {"blksize not a number", {{"blksize", "abc"}}, {}, 512, 1},
        {"blksize signed", {{"blksize", "+1024"}}, {}, 512, 1},
        {"blksize blank", {{"blksize", "1024 "}}, {}, 512, 1},
        {"blksize empty", {{"blksize", ""}}, {}, 512, 1},
        {"names in any case",
         {{"BLKSIZE", "1024"}, {"WindowSize", "4"}},
         {{"BLKSIZE", "1024"}, {"WindowSize", "4"}},
         1024,
         4},
        {"tsize", {{"tsize", "0"}}, {{"tsize", "100000"}}, 512, 1},
        {"tsize garbage", {{"tsize", "x"}}, {}, 512, 1},
        {"timeout", {{"timeout", "1"}, {"Timeout", "9"}}, {{"timeout", "1"}}, 512, 1},
        {"timeout highest", {{"timeout", "255"}}, {{"timeout", "255"}}, 512, 1},
        {"timeout out of bounds", {{"timeout", "0"}}, {}, 512, 1},
        {"timeout above", {{"timeout", "256"}}, {}, 512, 1},
        {"windowsize", {{"windowsize", "8"}}, {{"windowsize", "8"}}, 512, 8},
        {"windowsize capped", {{"windowsize", "65535"}}, {{"windowsize", "64"}}, 512, 64},
        {"windowsize 65", {{"windowsize", "65"}}, {{"windowsize", "64"}}, 512, 64},
        {"windowsize one", {{"windowsize", "1"}}, {{"windowsize", "1"}}, 512, 1},
        {"windowsize zero", {{"windowsize", "0"}}, {}, 512, 1},
        {"windowsize above", {{"windowsize", "65536"}}, {}, 512, 1},
        {"a duplicate name: the first counts",
         {{"blksize", "1024"}, {"blksize", "2048"}},
         {{"blksize", "1024"}},
         1024,
         1},
        {"a duplicate after an invalid first", {{"blksize", "4"}, {"BlkSize", "2048"}}, {}, 512, 1},
        {"unknown options are left out, the order is kept",
         {{"windowsize", "16"},
          {"multicast", ""},
          {"tsize", "0"},
          {"blksize", "1428"},
          {"timeout", "3"},
          {"utimeout", "1000"}},
         {{"windowsize", "16"}, {"tsize", "100000"}, {"blksize", "1428"}, {"timeout", "3"}},
         1428,
         16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeIo io;
        Transfer t(io, file, kPeer, request(1, "fw.bin", c.asked));
        t.writable();
        ASSERT_EQ(1u, io.sent.size());
        if (c.acknowledged.empty()) {
            EXPECT_EQ(3, io.opcode(0));
            EXPECT_EQ(1, io.value(0));
        } else {
            EXPECT_TRUE(optionAck(c.acknowledged) == io.sent[0]);
            t.datagram(kPeer, packet(4, 1));  // not block 0: no data yet
            EXPECT_EQ(1u, io.sent.size());
            t.datagram(kPeer, packet(4, 0));
        }
        EXPECT_EQ(c.blockSize, t.blockSize());
        EXPECT_EQ(c.window, t.windowSize());
        EXPECT_EQ(size, t.fileSize());
        // The first window: as many blocks as it holds, each of the block size.
        const std::size_t first = c.acknowledged.empty() ? 0 : 1;
        ASSERT_EQ(first + c.window, io.sent.size());
        for (std::size_t i = first; i < io.sent.size(); ++i) {
            EXPECT_EQ(3, io.opcode(i));
            EXPECT_EQ(i - first + 1, io.value(i));
            EXPECT_EQ(4 + c.blockSize, io.sent[i].size());
        }
    }
}

TEST_F(TftpTransferTest, OptionsOnAWriteRequestOrAPairCutShortAreNotTaken) {
    const FirmwareFile file(writeFirmware(1000));
    {  // A write request is refused as without options.
        FakeIo io;
        Transfer t(io, file, kPeer, request(2, "up.bin", {{"blksize", "1428"}, {"tsize", "9"}}));
        t.writable();
        ASSERT_EQ(1u, io.sent.size());
        EXPECT_EQ(5, io.opcode(0));
        EXPECT_EQ(2, io.value(0));
        EXPECT_EQ((std::vector<std::string>{"Access violation.", "up.bin"}), io.lines);
    }
    // A name without its value, and a value without its terminator.
    for (const std::string &tail : {std::string("blksize"), std::string("blksize\0", 8),
                                    std::string("blksize\0"
                                                "1024",
                                                12)}) {
        SCOPED_TRACE(tail);
        Bytes req = request(1, "fw.bin", {{"tsize", "0"}});
        append(req, tail);
        FakeIo io;
        Transfer t(io, file, kPeer, req);
        t.writable();
        ASSERT_EQ(1u, io.sent.size());
        EXPECT_TRUE(optionAck({{"tsize", "1000"}}) == io.sent[0]);
        EXPECT_EQ(512u, t.blockSize());
    }
}

// Acknowledges block 0, then in each window the last block received, until the end; the
// bytes received in order.
std::string fetchWindowed(Transfer &t, FakeIo &io) {
    std::string got;
    std::uint16_t expect = 1;
    std::size_t seen = 1;  // the option acknowledgement
    t.datagram(kPeer, packet(4, 0));
    while (!t.ended() && seen < io.sent.size()) {
        std::uint16_t last = 0;
        for (; seen < io.sent.size(); ++seen) {
            const Bytes &p = io.sent[seen];
            EXPECT_EQ(3, p[0] << 8 | p[1]);
            const auto block = static_cast<std::uint16_t>(p[2] << 8 | p[3]);
            if (block == expect) {
                got.append(p.begin() + 4, p.end());
                last = expect++;
            }
        }
        t.datagram(kPeer, packet(4, last));
    }
    return got;
}

// Whole windows served byte exact: small and large blocks (up to the largest, which fills the
// read-ahead alone), blocks that straddle two read-ahead pieces, and a file of more than 65535
// blocks, whose numbers go from 65535 to 0.
TEST_F(TftpTransferTest, WindowsServeTheFileByteExact) {
    struct Case {
        std::size_t size;
        const char *blksize;
        const char *window;
        std::size_t packets;  // data packets
    } cases[] = {
        {200000, "1428", "8", 141},        {65464 * 3 + 100, "65464", "64", 4},
        {40000 * 2, "40000", "3", 3},      {0, "1428", "8", 1},
        {8 * 65540 + 3, "8", "64", 65541},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.blksize) + " " + c.window + " " + std::to_string(c.size));
        const FirmwareFile file(writeFirmware(c.size));
        FakeIo io;
        Transfer t(io, file, kPeer,
                   request(1, "fw.bin", {{"blksize", c.blksize}, {"windowsize", c.window}}));
        t.writable();
        const std::string got = fetchWindowed(t, io);
        EXPECT_TRUE(t.completed());
        EXPECT_EQ(0, io.failures);
        EXPECT_EQ(c.packets + 1, io.sent.size());
        EXPECT_EQ(c.size, got.size());
        EXPECT_TRUE(got == read(file.path()));
        EXPECT_EQ(c.size, t.bytesSent());
        if (c.packets > 65536) {
            EXPECT_EQ(65535, io.value(65535));
            EXPECT_EQ(0, io.value(65536));
            EXPECT_EQ(1, io.value(65537));
        }
    }
}

// The rules of acknowledgements within a window: one acknowledges every block up to it and
// the next window starts after it; duplicates and old ones send nothing; after a time-out the
// window goes out again from its first unacknowledged block.
TEST_F(TftpTransferTest, AcknowledgementsMoveTheWindow) {
    const FirmwareFile file(writeFirmware(512 * 9 + 100));  // blocks 1..10
    FakeIo io;
    Transfer t(io, file, kPeer, request(1, "fw.bin", {{"windowsize", "4"}}));
    t.writable();
    auto blocksSince = [&io](std::size_t from) {
        std::vector<int> b;
        for (std::size_t i = from; i < io.sent.size(); ++i) b.push_back(io.value(i));
        return b;
    };
    ASSERT_EQ(1u, io.sent.size());
    t.datagram(kPeer, packet(4, 0));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), blocksSince(1));
    EXPECT_TRUE(t.awaitingAck());
    t.datagram(kPeer, packet(4, 0));  // duplicate of block 0's
    t.datagram(kPeer, packet(4, 5));  // not sent yet
    EXPECT_EQ(5u, io.sent.size());
    t.datagram(kPeer, packet(4, 4));
    EXPECT_EQ((std::vector<int>{5, 6, 7, 8}), blocksSince(5));
    EXPECT_EQ(512u * 4, t.bytesSent());
    // Block 7 was lost: the client acknowledges 6, the window goes on from 7.
    t.datagram(kPeer, packet(4, 6));
    EXPECT_EQ((std::vector<int>{7, 8, 9, 10}), blocksSince(9));
    for (int old : {6, 6, 5, 2, 0}) t.datagram(kPeer, packet(4, static_cast<std::uint16_t>(old)));
    EXPECT_EQ(13u, io.sent.size());
    // Nothing comes: after two ticks the window again from block 7.
    t.tick();
    EXPECT_EQ(13u, io.sent.size());
    t.tick();
    EXPECT_EQ((std::vector<int>{7, 8, 9, 10}), blocksSince(13));
    t.datagram(kPeer, packet(4, 9));
    EXPECT_EQ((std::vector<int>{10}), blocksSince(17));
    EXPECT_FALSE(t.completed());
    t.datagram(kPeer, packet(4, 10));
    EXPECT_TRUE(t.completed());
    EXPECT_EQ(512u * 9 + 100, t.bytesSent());
    EXPECT_EQ(0, io.failures);
}

// The option acknowledgement is repeated like a block and the timeout option sets the wait:
// more than the ticks asked for after the first send (the next tick may come at once), then
// exactly that many; three repeats, then "Timed-out". The same for a window of blocks.
TEST_F(TftpTransferTest, TheTimeoutOptionSetsTheRetransmissionInterval) {
    for (bool data : {false, true}) {
        SCOPED_TRACE(data ? "window" : "option acknowledgement");
        const FirmwareFile file(writeFirmware(5000));
        FakeIo io;
        Transfer t(io, file, kPeer, request(1, "fw.bin", {{"timeout", "3"}, {"windowsize", "2"}}));
        t.writable();
        if (data) {
            t.datagram(kPeer, packet(4, 0));
        }
        const std::size_t perSend = data ? 2 : 1;
        const Bytes first = io.sent.back();
        std::size_t before = io.sent.size();
        std::vector<int> sentAtTick;
        for (int tick = 1; tick <= 40 && !t.ended(); ++tick) {
            t.tick();
            if (io.sent.size() > before) {
                EXPECT_EQ(perSend, io.sent.size() - before);
                EXPECT_TRUE(first == io.sent.back());
                sentAtTick.push_back(tick);
                before = io.sent.size();
            }
            if (t.ended()) {
                sentAtTick.push_back(-tick);
            }
        }
        EXPECT_EQ((std::vector<int>{4, 7, 10, -13}), sentAtTick);
        EXPECT_EQ("Timed-out", io.lines.back());
        EXPECT_EQ(1, io.failures);
    }
}

// A client that declines the options answers the acknowledgement with error 8: the transfer
// ends with a line, not as a failure (the client may ask again without options). Error 8
// once data flows, or another error after the acknowledgement, is a failure as always.
TEST_F(TftpTransferTest, ErrorEightAfterTheOptionAcknowledgementEndsQuietly) {
    const FirmwareFile file(writeFirmware(3000));
    struct Case {
        const char *what;
        bool afterBlockZero;
        std::uint16_t code;
        int failures;
        std::string line;
    } cases[] = {
        {"error 8", false, 8, 0,
         "The client declined the options offered (Error 8 : no thanks); no data was sent."},
        {"error 8 during the data", true, 8, 1, "Error 8 : no thanks" + std::string(51, ' ')},
        {"error 3", false, 3, 1, "Error 3 : no thanks" + std::string(51, ' ')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeIo io;
        Transfer t(io, file, kPeer, request(1, "fw.bin", {{"blksize", "1024"}}));
        t.writable();
        if (c.afterBlockZero) {
            t.datagram(kPeer, packet(4, 0));
        }
        const std::size_t sent = io.sent.size();
        t.datagram(kPeer, packet(5, c.code, std::string("no thanks\0", 10)));
        EXPECT_TRUE(t.ended());
        EXPECT_FALSE(t.completed());
        EXPECT_EQ(sent, io.sent.size());  // nothing in answer
        EXPECT_EQ(c.failures, io.failures);
        EXPECT_EQ(std::vector<std::string>{c.line}, io.lines);
        for (int i = 0; i < 40; ++i) t.tick();
        EXPECT_EQ(sent, io.sent.size());
    }
}

// Sends of a window that would block go out on the next "can send", from the first one that
// did not go out; and the file changed during a windowed transfer still ends it with an error.
TEST_F(TftpTransferTest, WindowsResumeAfterABlockedSendAndStopAtAChangedFile) {
    {
        const FirmwareFile file(writeFirmware(512 * 5));
        FakeIo io;
        Transfer t(io, file, kPeer, request(1, "fw.bin", {{"windowsize", "4"}}));
        t.writable();
        io.results = {Transfer::SendResult::Sent, Transfer::SendResult::Sent,
                      Transfer::SendResult::WouldBlock};
        t.datagram(kPeer, packet(4, 0));
        ASSERT_EQ(3u, io.sent.size());
        EXPECT_FALSE(t.awaitingAck());
        t.datagram(kPeer, packet(4, 3));  // not sent yet
        t.writable();
        ASSERT_EQ(5u, io.sent.size());
        EXPECT_EQ(3, io.value(3));
        EXPECT_EQ(4, io.value(4));
        EXPECT_TRUE(t.awaitingAck());
    }
    {
        const FirmwareFile file(writeFirmware(300000));
        FakeIo io;
        Transfer t(io, file, kPeer,
                   request(1, "fw.bin", {{"blksize", "1428"}, {"windowsize", "16"}}));
        t.writable();
        usleep(20000);  // a modification time the file system tells apart
        writeFirmware(300000, 1);
        fetchWindowed(t, io);
        EXPECT_TRUE(t.ended());
        EXPECT_FALSE(t.completed());
        EXPECT_EQ(5, io.opcode(io.sent.size() - 1));
        EXPECT_EQ(1, io.failures);
        EXPECT_LT(t.bytesSent(), 300000u);
    }
}

}  // namespace
