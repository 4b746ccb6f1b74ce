// The TFTP server through netprep-cli: Debian's tftp-hpa client and curl fetch the firmware,
// the unit simulator fetches and stops acknowledging, and a raw peer in the test walks through
// the packet-level edge cases. Everything runs in the lab.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "lab_support.h"

namespace {

using namespace netprep_test;
using lab::LabTest;

class TftpLab : public LabTest {};

std::vector<std::string> firmwareArgs(const std::string &file, const std::string &timeout = "60") {
    return {"firmware", "--mac",  kMac, "--ip",      "10.200.1.50", "--host-address",
            kHost,      "--file", file, "--timeout", timeout};
}

lab::Process startServer(lab::Lab &lab, std::vector<std::string> args) {
    auto cli = startCli(lab, std::move(args), 120s);
    EXPECT_TRUE(waitForLine(cli, "Tftp Server started.")) << cli.stdoutText() << cli.stderrText();
    return cli;
}

// A fetch by a third-party client, into the lab directory.
lab::RunResult fetch(lab::Lab &lab, const std::string &client, const std::string &name,
                     const std::string &out, std::chrono::milliseconds timeout = 60s) {
    if (client == "tftp") {
        return lab.run(lab.sim(), {tool("tftp"), "-m", "binary", kHost, "-c", "get", name, out},
                       timeout);
    }
    return lab.run(lab.sim(),
                   {tool("curl"), "-sS", "--tftp-no-options", "--max-time", "60", "-o", out,
                    "tftp://" + kHost + "/" + name},
                   timeout);
}

TEST_F(TftpLab, ClientsFetchTheChosenFileByteExact) {
    for (const char *client : {"tftp", "curl"}) {
        if (tool(client).empty())
            GTEST_SKIP() << client << " is not installed (scripts/deps)";
    }
    // 0 bytes, a short last block, a multiple of 512 (ends with an empty block), and 40 MiB
    // (81,921 blocks: the 16-bit block number wraps).
    for (std::size_t size :
         {std::size_t{0}, std::size_t{700}, std::size_t{1024}, std::size_t{40} << 20}) {
        for (const char *client : {"tftp", "curl"}) {
            SCOPED_TRACE(std::string(client) + " " + std::to_string(size));
            lab::Lab lab(lab::Topology::OneAddress);
            const std::string fw = patternFile(lab, "fw.bin", size);
            auto cli = startServer(lab, firmwareArgs(fw));
            const std::string out = lab.directory() + "/fetched";
            // Any requested name gets the chosen file.
            auto r = fetch(lab, client, "any/other-name.prm", out, 90s);
            EXPECT_EQ(0, r.exitCode) << r.out << r.err;
            ASSERT_EQ(0, cli.wait(20s).value_or(-1)) << cli.stdoutText() << cli.stderrText();
            const std::string got = readFile(out);
            EXPECT_EQ(size, got.size());
            EXPECT_TRUE(got == readFile(fw));
            const auto log = logLines(cli.stdoutText());
            EXPECT_EQ("Transfer complete!", log.back());
            // The last status names the client, the file and the last block.
            const auto all = lines(cli.stdoutText());
            const std::uint16_t lastBlock = static_cast<std::uint16_t>(size / 512 + 1);
            char status[40];
            std::snprintf(status, sizeof status, "Status: Sending %-6d", lastBlock);
            EXPECT_TRUE(contains(all, status)) << status;
            EXPECT_TRUE(contains(all, "Client: 10.200.1.100"));
            EXPECT_TRUE(contains(all, "File: " + fw));
        }
    }
}

TEST_F(TftpLab, ClientsGetAccessViolationForAWrite) {
    for (const char *client : {"tftp", "curl"}) {
        if (tool(client).empty())
            GTEST_SKIP() << client << " is not installed (scripts/deps)";
    }
    lab::Lab lab(lab::Topology::OneAddress);
    const std::string fw = patternFile(lab, "fw.bin", 700);
    const std::string upload = patternFile(lab, "upload.bin", 100);
    auto cli = startServer(lab, firmwareArgs(fw));
    auto put = lab.run(lab.sim(),
                       {tool("tftp"), "-m", "binary", kHost, "-c", "put", upload, "pushed.bin"});
    EXPECT_NE(std::string::npos, (put.out + put.err).find("Access violation"))
        << put.out << put.err;
    auto curl = lab.run(lab.sim(), {tool("curl"), "-sS", "--tftp-no-options", "--max-time", "20",
                                    "-T", upload, "tftp://" + kHost + "/curl-pushed.bin"});
    EXPECT_EQ(69, curl.exitCode) << curl.err;  // CURLE_TFTP_PERM: the server's error 2
    // The server keeps serving the firmware afterwards.
    const std::string out = lab.directory() + "/fetched";
    EXPECT_EQ(0, fetch(lab, "tftp", "fw.bin", out).exitCode);
    ASSERT_EQ(0, cli.wait(20s).value_or(-1)) << cli.stdoutText();
    EXPECT_TRUE(readFile(out) == readFile(fw));
    const auto log = logLines(cli.stdoutText());
    EXPECT_TRUE(contains(log, "pushed.bin")) << cli.stdoutText();
    EXPECT_TRUE(contains(log, "curl-pushed.bin")) << cli.stdoutText();
    EXPECT_EQ(2, std::count(log.begin(), log.end(), "Access violation."));
}

TEST_F(TftpLab, FirmwareUpdateWithTheUnit) {
    lab::Lab lab(lab::Topology::OneAddress);
    const std::string fw = patternFile(lab, "LX-7.2.prm", 100000);
    const std::string name = fw.substr(fw.rfind('/') + 1);  // the lab numbers its files
    auto cli = startServer(lab, firmwareArgs(fw));
    auto sha = lab.run(lab.client(), {tool("sha256sum"), fw});
    const std::string digest = sha.out.substr(0, 64);
    auto unit =
        startUnit(lab, {"--mac", kMac, "-i", "s0", "--expect-sha256", digest, "--for", "30000"});
    ASSERT_EQ(0, unit.wait(35s).value_or(-1)) << unit.stdoutText() << unit.stderrText();
    ASSERT_EQ(0, cli.wait(10s).value_or(-1)) << cli.stdoutText();
    const auto replies = events(unit.stdoutText(), "reply");
    ASSERT_EQ(2u, replies.size()) << unit.stdoutText();
    EXPECT_EQ(1, replies[0]["command"]);
    EXPECT_EQ(name, replies[0]["file"]);
    EXPECT_EQ("10.200.1.50", replies[0]["yiaddr"]);
    EXPECT_EQ(kHost, replies[0]["siaddr"]);
    // The later reply names the file and keeps the vendor area the unit sent (end option only).
    EXPECT_EQ(name, replies[1]["file"]);
    EXPECT_EQ("ff0000000000000000000000000000000000", replies[1]["vendor"]);
    EXPECT_EQ(300, replies[1]["size"]);
    EXPECT_TRUE(events(unit.stdoutText(), "firmware").at(0)["digestOk"]);
    const std::vector<std::string> head{"Starting Bootp Server...", "Bootp Server started.",
                                        "Starting Tftp Server...", "Tftp Server started.",
                                        "Please cycle the power on your Lanyx device."};
    const auto log = logLines(cli.stdoutText());
    ASSERT_GE(log.size(), head.size());
    EXPECT_EQ(head, std::vector<std::string>(log.begin(), log.begin() + 5));
    EXPECT_TRUE(contains(log, "Starting firmware update..."));
    EXPECT_EQ("Transfer complete!", log.back());
    for (auto &l : log) EXPECT_NE("Finished!", l);
}

TEST_F(TftpLab, CompletesDespiteTwoPercentLoss) {
    if (tool("tftp").empty())
        GTEST_SKIP() << "tftp is not installed (scripts/deps)";
    const bool atftp = !tool("atftp").empty();
    // tftp-hpa's client in lock-step, and atftp in windows of 8 (a lost block or
    // acknowledgement sends the window again from its first unacknowledged block).
    for (const bool windows : {false, true}) {
        if (windows && !atftp)
            continue;
        SCOPED_TRACE(windows ? "atftp windowsize 8" : "tftp-hpa");
        lab::Lab lab(lab::Topology::OneAddress);
        // 2 % of every UDP datagram arriving in either namespace, data and acknowledgements
        // alike.
        for (auto *ns : {&lab.client(), &lab.sim()}) {
            const std::string rules =
                lab.writeFile("loss.nft",
                              "table inet tftploss {\n  chain in {\n    type filter hook input "
                              "priority 0; policy accept;\n"
                              "    meta l4proto udp numgen random mod 100 < 2 drop\n  }\n}\n");
            lab::runTool("ip", {"netns", "exec", ns->name(), tool("nft"), "-f", rules});
        }
        const std::string fw = patternFile(lab, "fw.bin", 256 * 1024);
        // Short retransmission ticks: at 2 % of 1,026 datagrams a dozen losses are due, each a
        // wait of one to two ticks.
        const std::string out = lab.directory() + "/fetched";
        // The request itself may be lost (the client then repeats it), and so may the client's
        // last acknowledgement: the client is done, while the server repeats its last block
        // (window) until it gives up with exit 1, as it cannot know that the unit got
        // everything. A new run then follows, as a user would start one.
        bool complete = false;
        for (int attempt = 0; attempt < 4 && !complete; ++attempt) {
            auto args = firmwareArgs(fw, "100");
            args.push_back("--tftp-tick-ms");
            args.push_back("50");
            auto cli = startServer(lab, args);
            std::remove(out.c_str());
            auto r = windows ? lab.run(lab.sim(),
                                       {tool("atftp"), "--option", "windowsize 8", "-g", "-r",
                                        "fw.bin", "-l", out, kHost},
                                       90s)
                             : fetch(lab, "tftp", "fw.bin", out, 90s);
            const int code = cli.wait(20s).value_or(-1);
            const auto log = logLines(cli.stdoutText());
            if (code == 0) {
                complete = true;
                EXPECT_EQ(0, r.exitCode) << r.out << r.err;
                EXPECT_TRUE(readFile(out) == readFile(fw)) << "attempt " << attempt;
                EXPECT_EQ("Transfer complete!", log.back());
            } else {
                // The repeats go unanswered, or, once the client has gone, its port answers
                // one of them as closed and the next send fails.
                EXPECT_EQ(1, code) << cli.stdoutText();
                EXPECT_TRUE(log.back() == "Timed-out" ||
                            log.back() == "Socket Error, tftp_send_data()")
                    << cli.stdoutText();
            }
        }
        EXPECT_TRUE(complete);
    }
}

// The unit acknowledges block 1 and then nothing: block 2 goes out again three times, each
// wait doubling, and the transfer is given up; a new request afterwards starts from block 1.
void timesOut(lab::Lab &lab, unsigned tickMs) {
    const std::string fw = patternFile(lab, "fw.bin", 4096);
    // No --timeout: the failed transfer itself ends netprep-cli.
    std::vector<std::string> args{
        "firmware", "--mac",  kMac, "--ip",           "10.200.1.50",         "--host-address",
        kHost,      "--file", fw,   "--tftp-tick-ms", std::to_string(tickMs)};
    auto cli = startServer(lab, args);
    const int observe = static_cast<int>(tickMs * 34);
    auto unit = startUnit(lab, {"--mac", kMac, "-i", "s0", "--stop-acking-after", "1",
                                "--observe-ms", std::to_string(observe), "--for", "90000"});
    ASSERT_EQ(0, unit.wait(100s).value_or(-1)) << unit.stdoutText() << unit.stderrText();
    ASSERT_EQ(1, cli.wait(10s).value_or(-1)) << cli.stdoutText();
    EXPECT_EQ("Timed-out", logLines(cli.stdoutText()).back());
    const auto f = events(unit.stdoutText(), "firmware").at(0);
    const auto repeats = f["repeatMs"].get<std::vector<long long>>();
    ASSERT_EQ(3u, repeats.size()) << f.dump();
    // Ticks of the countdown: 2 (the first repeat after 1-2 ticks), then 4, then 8.
    const double t = tickMs;
    EXPECT_GE(repeats[0], 0.5 * t);
    EXPECT_LE(repeats[0], 2 * t + 500);
    EXPECT_GE(repeats[1] - repeats[0], 3 * t);  // timer ticks may come late under load
    EXPECT_LE(repeats[1] - repeats[0], 4 * t + 500);
    EXPECT_GE(repeats[2] - repeats[1], 6.5 * t);
    EXPECT_LE(repeats[2] - repeats[1], 8 * t + 500);
}

TEST_F(TftpLab, TimesOutAfterThreeRetransmissions) {
    lab::Lab lab(lab::Topology::OneAddress);
    timesOut(lab, 40);
}

// The same on the real one-second timer: repeats after 1-2, 4 and 8 seconds, given up 16 s later.
TEST_F(TftpLab, TimesOutOnTheRealTimer) {
    lab::Lab lab(lab::Topology::OneAddress);
    timesOut(lab, 1000);
}

// Clients that ask for options: curl with a block size (one that IP fragments over the veth
// link too), Debian's atftp with a window, a block size and the transfer size, curl with the
// options it sends by default; each fetched file byte for byte. The last status names the last
// block counted in the negotiated size (its number wraps past 65535, as in the 40 MiB fetch in
// windows of 8 512-byte blocks).
TEST_F(TftpLab, OptionClientsFetchByteExact) {
    if (tool("curl").empty())
        GTEST_SKIP() << "curl is not installed (scripts/deps)";
    const bool atftp = !tool("atftp").empty();
    struct Case {
        const char *what;
        std::vector<std::string> options;  // atftp's --option values, or curl's arguments
        bool curl;
        std::size_t size;
        std::size_t blockSize;
        std::size_t window;
    };
    const std::vector<Case> cases{
        {"curl blksize 1428", {"--tftp-blksize", "1428"}, true, 300000, 1428, 1},
        {"curl blksize 8192, fragmented", {"--tftp-blksize", "8192"}, true, 1 << 20, 8192, 1},
        {"curl default options", {}, true, 100000, 512, 1},
        {"atftp blksize 1428", {"blksize 1428"}, false, 300000, 1428, 1},
        {"atftp windowsize 8", {"windowsize 8"}, false, 300000, 512, 8},
        {"atftp windowsize 8 blksize 1428",
         {"windowsize 8", "blksize 1428"},
         false,
         1 << 20,
         1428,
         8},
        {"atftp tsize", {"tsize 0"}, false, 5000, 512, 1},
        {"atftp windowsize 8, 40 MiB", {"windowsize 8"}, false, std::size_t{40} << 20, 512, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.curl && !atftp)
            continue;
        lab::Lab lab(lab::Topology::OneAddress);
        const std::string fw = patternFile(lab, "fw.bin", c.size);
        auto cli = startServer(lab, firmwareArgs(fw));
        const std::string out = lab.directory() + "/fetched";
        std::vector<std::string> command;
        if (c.curl) {
            command = {tool("curl"), "-sS", "--max-time", "90", "-o", out};
            command.insert(command.end(), c.options.begin(), c.options.end());
            command.push_back("tftp://" + kHost + "/fw.bin");
        } else {
            // The trace shows every packet; not for the 40 MiB one.
            command = {tool("atftp"), "--verbose"};
            if (c.size < (4 << 20))
                command.push_back("--trace");
            for (const auto &o : c.options) {
                command.push_back("--option");
                command.push_back(o);
            }
            command.insert(command.end(), {"-g", "-r", "fw.bin", "-l", out, kHost});
        }
        auto r = lab.run(lab.sim(), command, 100s);
        EXPECT_EQ(0, r.exitCode) << r.out << r.err;
        ASSERT_EQ(0, cli.wait(20s).value_or(-1)) << cli.stdoutText() << cli.stderrText();
        const std::string got = readFile(out);
        EXPECT_EQ(c.size, got.size());
        EXPECT_TRUE(got == readFile(fw));
        EXPECT_EQ("Transfer complete!", logLines(cli.stdoutText()).back());
        char status[40];
        std::snprintf(status, sizeof status, "Status: Sending %-6d",
                      static_cast<int>((c.size / c.blockSize + 1) & 0xFFFF));
        EXPECT_TRUE(contains(lines(cli.stdoutText()), status)) << status;
        if (!c.curl && c.size < (4 << 20)) {
            // atftp shows the acknowledged options, and acknowledges each window once.
            const std::string said = r.out + r.err;
            const std::size_t oackAt = said.find("received OACK <");
            ASSERT_NE(std::string::npos, oackAt) << said.substr(0, 2000);
            const std::string oack = said.substr(oackAt, said.find('\n', oackAt) - oackAt);
            for (const auto &o : c.options) {
                const std::string name = o.substr(0, o.find(' '));
                const std::string value =
                    name == "tsize" ? std::to_string(c.size) : o.substr(o.find(' ') + 1);
                EXPECT_NE(std::string::npos, oack.find(name + ": " + value + ",")) << oack;
            }
            std::size_t acks = 0;
            for (std::size_t at = said.find("sent ACK"); at != std::string::npos;
                 at = said.find("sent ACK", at + 1))
                ++acks;
            const std::size_t blocks = c.size / c.blockSize + 1;
            EXPECT_EQ(1 + (blocks + c.window - 1) / c.window, acks);
        }
    }
    if (!atftp)
        GTEST_SKIP() << "atftp is not installed (sudo scripts/install-test-tools): its cases "
                        "did not run";
}

// A peer in the test itself, inside the sim namespace.
class Peer {
public:
    // Bound to the given local address (default: any, the kernel picks).
    explicit Peer(const std::string &local = {})
        : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (!local.empty()) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            inet_pton(AF_INET, local.c_str(), &a.sin_addr);
            EXPECT_EQ(0, bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a)) << local;
        }
    }
    ~Peer() { close(m_fd); }
    void sendTo(std::uint16_t port, const std::string &bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, kHost.c_str(), &to.sin_addr);
        sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    void reply(const std::string &bytes) { sendTo(m_serverPort, bytes); }
    std::uint16_t serverPort() const { return m_serverPort; }
    // The next datagram within ms, or empty.
    std::string receive(int ms = 3000) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return {};
        std::string buf(65536, '\0');
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(m_fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
        m_serverPort = ntohs(from.sin_port);
        buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return buf;
    }

private:
    int m_fd;
    std::uint16_t m_serverPort = 0;
};

std::string packet(std::uint16_t opcode, std::uint16_t number, const std::string &rest = {}) {
    std::string p{static_cast<char>(opcode >> 8), static_cast<char>(opcode),
                  static_cast<char>(number >> 8), static_cast<char>(number)};
    return p + rest;
}
const std::string kRrq = std::string("\0\1fw\0octet\0", 11);

std::uint16_t blockOf(const std::string &p) {
    return p.size() >= 4 ? static_cast<std::uint16_t>((static_cast<unsigned char>(p[2]) << 8) |
                                                      static_cast<unsigned char>(p[3]))
                         : 0xFFFF;
}

std::vector<std::string> noTimeoutArgs(const std::string &file, unsigned tickMs = 20) {
    return {"firmware", "--mac",  kMac, "--ip",           "10.200.1.50",         "--host-address",
            kHost,      "--file", file, "--tftp-tick-ms", std::to_string(tickMs)};
}

TEST_F(TftpLab, PacketLevelEdgeCases) {
    lab::Lab lab(lab::Topology::OneAddress);
    const std::string fw = patternFile(lab, "fw.bin", 2000);
    const std::string content = readFile(fw);
    // Ticks long enough that no retransmission comes while the test looks for silence.
    auto cli = startServer(lab, noTimeoutArgs(fw, 1000));
    lab::InNamespace in(lab.sim());

    {  // A 4-byte datagram to port 69 is ignored, and so is an acknowledgement of block 0
       // (00 04 00 00 00) before any request: nothing completes, the server keeps listening.
        Peer p;
        p.sendTo(69, std::string("\0\1x\0", 4));
        EXPECT_EQ("", p.receive(300));
        p.sendTo(69, std::string("\0\4\0\0\0", 5));
        EXPECT_EQ("", p.receive(300));
        EXPECT_FALSE(cli.wait(0ms).has_value()) << cli.stdoutText();
        p.sendTo(69, kRrq);
        const std::string b1 = p.receive();
        ASSERT_EQ(516u, b1.size());
        EXPECT_EQ(packet(3, 1, content.substr(0, 512)), b1);
        // On the transfer socket 3 bytes are ignored; an acknowledgement of a block that was
        // not sent (0, 7) or a duplicate one sends nothing; a 4-byte acknowledgement of the
        // block sent moves on.
        p.reply(std::string("\0\4\0", 3));
        EXPECT_EQ("", p.receive(200));
        p.reply(packet(4, 0));
        p.reply(packet(4, 7));
        EXPECT_EQ("", p.receive(300));
        p.reply(packet(4, 1));
        const std::string b2 = p.receive();
        EXPECT_EQ(packet(3, 2, content.substr(512, 512)), b2);
        p.reply(packet(4, 1));  // duplicate: no block goes out for it
        EXPECT_EQ("", p.receive(300));
        // A data packet from the client ends the transfer without a line.
        p.reply(packet(3, 1, "x"));
        EXPECT_EQ("", p.receive(300));
    }
    {  // A write request: error 2, and the name shown cleaned of control characters.
        Peer p;
        p.sendTo(69, std::string("\0\2evil\x1b[2J\nname\0octet\0", 22));
        EXPECT_EQ(packet(5, 2, std::string("Access violation.\0", 18)), p.receive());
    }
    {  // An error from the client: code left-aligned in two places, message in 60; the
       // transfer has failed, so netprep-cli ends with that line and exit 1.
        Peer p;
        p.sendTo(69, kRrq);
        EXPECT_EQ(1, blockOf(p.receive()));
        p.reply(packet(5, 0, std::string("x\0", 2)));
        EXPECT_EQ("", p.receive(300));
    }
    ASSERT_EQ(1, cli.wait(5s).value_or(-1)) << cli.stdoutText();
    const auto log = logLines(cli.stdoutText());
    const std::vector<std::string> tail{"Access violation.", "evil?[2J?name",
                                        "Error 0 : x" + std::string(59, ' ')};
    ASSERT_GE(log.size(), tail.size()) << cli.stdoutText();
    EXPECT_EQ(tail, std::vector<std::string>(log.end() - 3, log.end())) << cli.stdoutText();
    for (auto &l : log) EXPECT_NE("Transfer complete!", l);
}

// A client that declines the options answers the option acknowledgement with error 8: the
// transfer ends with a line and no data, not as a failure, and netprep-cli keeps serving; the
// client's next request with options gets its window of the negotiated blocks after block 0.
TEST_F(TftpLab, AClientThatDeclinesTheOptionsEndsItsTransferQuietly) {
    lab::Lab lab(lab::Topology::OneAddress);
    const std::string fw = patternFile(lab, "fw.bin", 2500);
    const std::string content = readFile(fw);
    auto cli = startServer(lab, noTimeoutArgs(fw, 1000));
    lab::InNamespace in(lab.sim());
    const std::string options = std::string("blksize\0001024\0tsize\0000\0", 21);
    {
        Peer p;
        p.sendTo(69, kRrq + options);
        EXPECT_EQ(std::string("\0\6blksize\0001024\0tsize\0002500\0", 26), p.receive());
        p.reply(packet(5, 8, std::string("declined\0", 9)));
        EXPECT_EQ("", p.receive(500));
        EXPECT_FALSE(cli.wait(0ms).has_value()) << cli.stdoutText();
    }
    {
        Peer p;
        p.sendTo(69, kRrq + std::string("BLKSIZE\0001024\0windowsize\0002\0", 28));
        EXPECT_EQ(std::string("\0\6BLKSIZE\0001024\0windowsize\0002\0", 28), p.receive());
        p.reply(packet(4, 0));
        EXPECT_TRUE(packet(3, 1, content.substr(0, 1024)) == p.receive());
        EXPECT_TRUE(packet(3, 2, content.substr(1024, 1024)) == p.receive());
        EXPECT_EQ("", p.receive(200));  // the window is full
        p.reply(packet(4, 2));
        EXPECT_TRUE(packet(3, 3, content.substr(2048)) == p.receive());
        p.reply(packet(4, 3));
    }
    ASSERT_EQ(0, cli.wait(5s).value_or(-1)) << cli.stdoutText();
    const auto log = logLines(cli.stdoutText());
    EXPECT_TRUE(contains(log,
                         "The client declined the options offered (Error 8 : declined); no "
                         "data was sent."))
        << cli.stdoutText();
    EXPECT_EQ("Transfer complete!", log.back());
    EXPECT_EQ(1, std::count(log.begin(), log.end(), "Transfer complete!"));
}

// A lone acknowledgement of block 0 (00 04 00 00 00) sent to port 69 before any request
// completes nothing; tftp-hpa's client then fetches the firmware as usual.
TEST_F(TftpLab, LoneAcknowledgementToPort69CompletesNothing) {
    if (tool("tftp").empty())
        GTEST_SKIP() << "tftp is not installed (scripts/deps)";
    lab::Lab lab(lab::Topology::OneAddress);
    const std::string fw = patternFile(lab, "fw.bin", 3000);
    auto cli = startServer(lab, noTimeoutArgs(fw, 1000));
    {
        lab::InNamespace in(lab.sim());
        Peer p;
        p.sendTo(69, std::string("\0\4\0\0\0", 5));
        EXPECT_EQ("", p.receive(500));
    }
    EXPECT_FALSE(cli.wait(0ms).has_value()) << cli.stdoutText();
    for (auto &l : logLines(cli.stdoutText())) EXPECT_NE("Transfer complete!", l);
    const std::string out = lab.directory() + "/fetched";
    auto r = fetch(lab, "tftp", "fw.bin", out);
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(readFile(out) == readFile(fw));
    ASSERT_EQ(0, cli.wait(10s).value_or(-1)) << cli.stdoutText();
    EXPECT_EQ("Transfer complete!", logLines(cli.stdoutText()).back());
}

// An acknowledgement from the transfer's address but another port is not the transfer's: it
// neither moves the transfer on nor completes it.
TEST_F(TftpLab, AcknowledgementsCountOnlyFromTheTransfersPeer) {
    lab::Lab lab(lab::Topology::OneAddress);
    const std::string fw = patternFile(lab, "fw.bin", 100);
    auto cli = startServer(lab, noTimeoutArgs(fw, 1000));
    lab::InNamespace in(lab.sim());
    Peer p;
    p.sendTo(69, kRrq);
    const std::string b1 = p.receive();
    ASSERT_EQ(1, blockOf(b1));
    Peer stranger;
    stranger.sendTo(p.serverPort(), packet(4, 1));
    EXPECT_FALSE(cli.wait(500ms).has_value()) << cli.stdoutText();
    p.reply(packet(4, 1));
    EXPECT_EQ(0, cli.wait(5s).value_or(-1)) << cli.stdoutText();
    EXPECT_EQ("Transfer complete!", logLines(cli.stdoutText()).back());
}

// Sets environment variables for the processes started meanwhile, and restores them.
class ScopedEnvironment {
public:
    void set(const std::string &name, const std::string &value) {
        const char *old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// A third party's datagram that reaches the transfer socket after its bind() and before its
// connect() (netprep-cli runs with a preloaded connect() that holds that gap open until the
// test has sent, so the datagram lands there every time): an error, or an acknowledgement
// that would stand in for the client's read request, from another address or from the
// client's address but another port. It is dropped with one line, and the real client's
// fetch completes with the file's bytes.
TEST_F(TftpLab, StrangersDatagramsBeforeConnectAreDropped) {
    for (const char *client : {"tftp", "curl"}) {
        if (tool(client).empty())
            GTEST_SKIP() << client << " is not installed (scripts/deps)";
    }
    struct Case {
        const char *what;
        const char *client;
        std::string datagram;
        std::string from;  // the stranger's address; the client's own when kUnit
    };
    const std::string kStranger = "10.200.1.101";
    const std::vector<Case> cases{
        {"error, another address", "tftp", packet(5, 0, std::string("stop\0", 5)), kStranger},
        {"acknowledgement, another address", "curl", packet(4, 0), kStranger},
        {"error, the client's address and another port", "curl",
         packet(5, 0, std::string("stop\0", 5)), kUnit},
        {"acknowledgement, the client's address and another port", "tftp", packet(4, 1), kUnit},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        lab::Lab lab(lab::Topology::OneAddress);
        lab::runTool("ip", {"-n", lab.sim().name(), "addr", "add", kStranger + "/24", "dev", "s0"});
        const std::string fw = patternFile(lab, "fw.bin", 3000);
        const std::string portFile = lab.directory() + "/transfer-port";
        std::optional<lab::Process> cli;
        {
            ScopedEnvironment env;
            env.set("LD_PRELOAD", SLOW_CONNECT_PRELOAD);
            env.set("SLOW_CONNECT_PORT_FILE", portFile);
            const char *asan = std::getenv("ASAN_OPTIONS");
            env.set("ASAN_OPTIONS",
                    std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
            cli.emplace(startServer(lab, noTimeoutArgs(fw, 1000)));
        }
        const std::string out = lab.directory() + "/fetched";
        auto fetcher = std::thread([&] {
            auto r = fetch(lab, c.client, "fw.bin", out);
            EXPECT_EQ(0, r.exitCode) << r.out << r.err;
        });
        // The transfer socket is bound and held before its connect(): the stranger sends now.
        std::string port;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (port.empty() && std::chrono::steady_clock::now() < until) {
            const std::string text = readFile(portFile);
            if (text != "<missing>")
                port = text;
            else
                std::this_thread::sleep_for(5ms);
        }
        EXPECT_FALSE(port.empty()) << "no transfer socket was held";
        if (!port.empty()) {
            lab::InNamespace in(lab.sim());
            Peer stranger(c.from);
            stranger.sendTo(static_cast<std::uint16_t>(std::stoi(port)), c.datagram);
            std::this_thread::sleep_for(100ms);  // it is queued on the transfer socket
        }
        std::fclose(std::fopen((portFile + ".go").c_str(), "w"));  // connect() goes on
        fetcher.join();
        EXPECT_EQ(0, cli->wait(20s).value_or(-1)) << cli->stdoutText();
        EXPECT_TRUE(readFile(out) == readFile(fw));
        const auto log = logLines(cli->stdoutText());
        EXPECT_EQ("Transfer complete!", log.back());
        const std::string ignored = "Ignored a datagram from " + c.from + ":";
        EXPECT_EQ(1, std::count_if(log.begin(), log.end(),
                                   [&](const std::string &l) { return l.rfind(ignored, 0) == 0; }))
            << cli->stdoutText();
    }
}

// The firmware file deleted after it was chosen: error 1 to the client, and netprep-cli ends
// with "File not found." and exit 1 (no --timeout given).
TEST_F(TftpLab, MissingFileEndsTheRun) {
    lab::Lab lab(lab::Topology::OneAddress);
    const std::string fw = patternFile(lab, "fw.bin", 2000);
    auto cli = startServer(lab, noTimeoutArgs(fw));
    ASSERT_EQ(0, unlink(fw.c_str()));
    {
        lab::InNamespace in(lab.sim());
        Peer p;
        p.sendTo(69, kRrq);
        EXPECT_EQ(packet(5, 1, std::string("File not found.\0", 16)), p.receive());
    }
    ASSERT_EQ(1, cli.wait(5s).value_or(-1)) << cli.stdoutText();
    EXPECT_EQ("File not found.", logLines(cli.stdoutText()).back());
}

// A client that sends the read request and then stays silent: block 1 goes out again three
// times like any other block (2, 4 and 8 ticks apart), then "Timed-out" and exit 1.
TEST_F(TftpLab, UnacknowledgedFirstBlockTimesOut) {
    lab::Lab lab(lab::Topology::OneAddress);
    const std::string fw = patternFile(lab, "fw.bin", 2000);
    auto cli = startServer(lab, noTimeoutArgs(fw, 20));
    std::vector<std::string> got;
    {
        lab::InNamespace in(lab.sim());
        Peer p;
        p.sendTo(69, kRrq);
        // At most ten: a server that repeats block 1 for ever fails here, not after minutes.
        for (std::string d = p.receive(); !d.empty() && got.size() < 10; d = p.receive(1500))
            got.push_back(d);
    }
    ASSERT_EQ(4u, got.size());
    for (auto &d : got) EXPECT_EQ(got[0], d);
    EXPECT_EQ(1, blockOf(got[0]));
    ASSERT_EQ(1, cli.wait(5s).value_or(-1)) << cli.stdoutText();
    EXPECT_EQ("Timed-out", logLines(cli.stdoutText()).back());
}

// A unit slow on block 1 acknowledges it only after the retransmission, so both copies are
// acknowledged, and it acknowledges every data packet it gets. Duplicate acknowledgements
// send nothing: the packets are the blocks plus that one retransmission, not twice the blocks.
TEST_F(TftpLab, DuplicateAcknowledgementsDoNotDoubleTheBlocks) {
    lab::Lab lab(lab::Topology::OneAddress);
    const std::size_t blocks = 200;  // 199 full blocks and one of 100 bytes
    const std::string fw = patternFile(lab, "fw.bin", (blocks - 1) * 512 + 100);
    const std::string content = readFile(fw);
    auto cli = startServer(lab, noTimeoutArgs(fw, 20));
    std::size_t packets = 0;
    std::string assembled;
    std::uint16_t last = 0;
    {
        lab::InNamespace in(lab.sim());
        Peer p;
        p.sendTo(69, kRrq);
        const std::string b1 = p.receive();
        ASSERT_EQ(1, blockOf(b1));
        ++packets;
        const std::string again = p.receive(2000);  // the timer's retransmission
        ASSERT_EQ(b1, again);
        ++packets;
        assembled = b1.substr(4);
        last = 1;
        p.reply(packet(4, 1));
        p.reply(packet(4, 1));
        for (std::string d = p.receive(2000); !d.empty(); d = p.receive(300)) {
            ++packets;
            const std::uint16_t b = blockOf(d);
            if (b == static_cast<std::uint16_t>(last + 1)) {
                assembled += d.substr(4);
                last = b;
            }
            p.reply(packet(4, b));
        }
    }
    EXPECT_EQ(blocks, last);
    EXPECT_TRUE(assembled == content);
    EXPECT_EQ(blocks + 1, packets);
    ASSERT_EQ(0, cli.wait(5s).value_or(-1)) << cli.stdoutText();
}

// A firmware file that another process shrinks or rewrites while tftp-hpa fetches it: the
// transfer ends with an error packet to the client and a failure line, never with "Transfer
// complete!" and exit 0.
TEST_F(TftpLab, FileChangedDuringTheTransferFails) {
    if (tool("tftp").empty())
        GTEST_SKIP() << "tftp is not installed (scripts/deps)";
    struct Case {
        const char *what;
        std::vector<std::string> command;  // run on the file by another process
    };
    const std::vector<Case> cases{
        {"truncated to 1 MiB", {tool("truncate"), "-s", "1M"}},
        {"rewritten in place, same size",
         {tool("dd"), "if=/dev/zero", "bs=4096", "count=16", "seek=0", "conv=notrunc"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        lab::Lab lab(lab::Topology::OneAddress);
        const std::string fw = patternFile(lab, "fw.bin", std::size_t{64} << 20);
        auto cli = startServer(lab, noTimeoutArgs(fw, 50));
        const std::string out = lab.directory() + "/fetched";
        auto client =
            lab.spawn(lab.sim(), {tool("tftp"), "-m", "binary", kHost, "-c", "get", "fw.bin", out},
                      lab::SpawnOptions{120s, {}, false});
        // Wait until the client holds 2 MiB, then change the file.
        struct stat st {};
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until &&
               (stat(out.c_str(), &st) != 0 || st.st_size < (2 << 20))) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_GE(st.st_size, 2 << 20);
        auto args = c.command;
        if (args[0].find("dd") != std::string::npos) {
            args.push_back("of=" + fw);
        } else {
            args.push_back(fw);
        }
        auto r = lab.run(lab.client(), args);
        ASSERT_EQ(0, r.exitCode) << r.err;
        ASSERT_EQ(1, cli.wait(30s).value_or(-1)) << cli.stdoutText();
        const auto log = logLines(cli.stdoutText());
        EXPECT_EQ(
            "The firmware file changed during the transfer; the unit did not get it. Start the "
            "update again.",
            log.back());
        for (auto &l : log) EXPECT_NE("Transfer complete!", l);
        // The client got an error packet, not an end of file.
        const auto code = client.wait(30s);
        EXPECT_TRUE(code.has_value());
        struct stat got {};
        stat(out.c_str(), &got);
        EXPECT_LT(got.st_size, off_t{64} << 20);
        const std::string said = client.stdoutText() + client.stderrText();
        EXPECT_NE(std::string::npos, said.find("Firmware file changed")) << said;
    }
}

}  // namespace
