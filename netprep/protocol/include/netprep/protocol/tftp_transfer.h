// One TFTP read transfer as a state machine without sockets: the server feeds it the request,
// the datagrams of its transfer socket, the socket's "can send" notices and the retransmission
// timer's ticks, and it answers through its Io (packets to send, log and status lines, its
// end). Tests and fuzzers drive it directly.
//
// A read request that asks for no option gets the plain lock-step transfer: 512-byte blocks,
// one in flight. One that asks for options (RFC 2347) gets an option acknowledgement with those
// it accepts, and after the client's acknowledgement of block 0 the data: blksize (8..65464
// bytes), tsize (the file's size), timeout (1..255 ticks of the timer, a tick being a second
// on the real timer) and windowsize (up to 64 blocks in flight, RFC 7440).
#pragma once

#include <netinet/in.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "netprep/protocol/unique_fd.h"

namespace netprep::tftp {

// The firmware file one server serves, whatever name a read request carries. Every transfer
// opens it anew at its read request and serves it as it was then.
class FirmwareFile {
public:
    explicit FirmwareFile(std::string path);

    const std::string &path() const { return m_path; }
    // The file as the status lines name it.
    const std::string &text() const { return m_text; }

    // Opens the file for a transfer: a regular file only, without waiting on a FIFO in its
    // place. An invalid descriptor when it cannot be served.
    FileFd open(struct stat &identity) const;

private:
    std::string m_path;
    std::string m_text;
};

class Transfer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kBlockSize = 512;  // without the blksize option
    static constexpr std::size_t kPacketSize = 4 + kBlockSize;
    // The bounds of what the options may set.
    static constexpr std::size_t kMinBlockSize = 8;
    static constexpr std::size_t kMaxBlockSize = 65464;
    static constexpr std::uint16_t kMaxWindow = 64;

    enum class SendResult { Sent, WouldBlock, Failed };

    // What the transfer needs of its server. Calls come from within the transfer's own
    // functions; none of them may destroy the transfer (the server reaps it when ended()).
    class Io {
    public:
        virtual ~Io() = default;
        // Sends one datagram to the peer without waiting.
        virtual SendResult send(std::span<const std::uint8_t> packet) = 0;
        virtual void log(std::string_view line) = 0;
        virtual void status(std::string_view client, std::string_view file,
                            std::string_view block) = 0;
        // The transfer ended in a way the user has to act on (after its line was logged).
        virtual void failed() = 0;
    };

    // A transfer for the request (a read or write request) that came from peer to port 69.
    Transfer(Io &io, const FirmwareFile &file, const sockaddr_in &peer,
             std::span<const std::uint8_t> request);

    // The transfer socket can send: the request is handled now (once), or a send that would
    // have blocked goes out.
    void writable();
    // A datagram that came to the transfer socket from the given address (family AF_UNSPEC
    // when the sender's address was not an IPv4 one). Only the peer's count.
    void datagram(const sockaddr_in &from, std::span<const std::uint8_t> bytes);
    // A tick of the retransmission timer.
    void tick();

    // The transfer is over (completed, failed, refused or ended by the peer).
    bool ended() const { return m_ended; }
    // The last block was acknowledged.
    bool completed() const { return m_completed; }
    const sockaddr_in &peer() const { return m_peer; }
    const std::string &clientText() const { return m_clientText; }

    // Everything the transfer may send went out (the option acknowledgement, or every block
    // of the window) and it waits for an acknowledgement; the smoothed round trip of the
    // blocks acknowledged at their first send, and how many were measured.
    bool awaitingAck() const;
    std::chrono::nanoseconds roundTrip() const { return m_roundTrip; }
    int roundTripSamples() const { return m_roundTripSamples; }
    // The number of the block that went out last.
    std::uint16_t currentBlock() const { return m_currentBlock; }

    // The bytes of the file the client has acknowledged.
    std::uint64_t bytesSent() const;
    // The size of the file as it was at the read request (0 before, or when it was refused).
    std::uint64_t fileSize() const { return m_size; }
    // What the transfer uses: as negotiated, or 512 bytes and one block without options.
    std::size_t blockSize() const { return m_blockSize; }
    std::uint16_t windowSize() const { return m_window; }

private:
    enum class Phase {
        Request,  // the request has not been acted on yet
        Options,  // the option acknowledgement went out (or waits to), block 0 is awaited
        Data,
    };

    void end();
    void fail(std::string_view line);
    bool sendError(std::uint16_t code, const char *message, const char *failureLine);
    void abortChangedFile(const std::string &line);
    bool unchanged() const;
    std::uint64_t blockOffset(std::uint64_t block) const;
    std::size_t blockLength(std::uint64_t block) const;
    bool inAhead(std::uint64_t block) const;
    bool fillAhead(std::uint64_t block);
    bool takeBlock(std::uint64_t block);
    void showStatus(Clock::time_point now);
    std::uint16_t firstWait() const;
    void sendOptions();
    void sendWindow();
    void negotiate(std::span<const std::uint8_t> request);
    void handleRequest();
    void gotRead();
    void gotWrite();
    void gotAck(std::uint16_t block);
    void gotError(std::uint16_t code, const std::string &message);
    void handlePacket(std::span<const std::uint8_t> bytes);
    void dropStranger(const sockaddr_in &from);

    Io &m_io;
    const FirmwareFile &m_file;
    sockaddr_in m_peer{};
    std::vector<std::uint8_t> m_request;
    std::string m_clientText;
    std::string m_fileText;
    bool m_ended = false;
    bool m_completed = false;
    bool m_strangerLogged = false;  // the first datagram from elsewhere was logged
    // The request has been acted on; until then "can send" handles it, afterwards the
    // transfer only moves on acknowledgements and ticks.
    bool m_requestHandled = false;
    Phase m_phase = Phase::Request;
    // What was negotiated; the defaults are those of a request without options.
    std::size_t m_blockSize = kBlockSize;
    std::uint16_t m_window = 1;
    std::uint16_t m_timeoutTicks = 0;       // 0: waits that double, 2 to 16 ticks
    std::vector<std::uint8_t> m_optionAck;  // empty when no option was accepted
    bool m_optionAckSent = false;
    bool m_sendPending = false;  // a send would have blocked; the next "can send" sends again
    // Blocks are counted from 1 without wrapping; a packet carries the count's low 16 bits, so
    // the number goes from 65535 to 0 as the clients count. The blocks up to m_acked are
    // acknowledged, m_next is the next one to send (the window is m_acked+1 .. m_acked+window),
    // and none after m_highestSent ever went out, so none after it can be acknowledged.
    std::uint64_t m_lastBlock = 0;  // the one shorter than a block (maybe empty)
    std::uint64_t m_acked = 0;
    std::uint64_t m_next = 1;
    std::uint64_t m_highestSent = 0;
    // The send packet holds block m_sendBlock (0: none) with m_sendLength bytes of data.
    std::vector<std::uint8_t> m_send;
    std::uint64_t m_sendBlock = 0;
    std::size_t m_sendLength = 0;
    std::uint16_t m_currentBlock = 0;
    std::uint16_t m_retries = 0;
    std::uint16_t m_countdown = 0;  // ticks until the window goes out again; 0 = no timer
    // The file as it was at the read request: it is served exactly, and a file that changes
    // meanwhile ends the transfer instead of sending a mixture.
    FileFd m_fd;
    struct stat m_identity {};
    std::uint64_t m_size = 0;
    // Read-ahead: the file is read in pieces of whole blocks (about 64 KiB, at least one
    // block), each checked against the identity after it was read, before any of its blocks
    // goes out.
    std::vector<std::uint8_t> m_ahead;
    std::uint64_t m_aheadOffset = 0;  // file offset of m_ahead[0]
    std::size_t m_aheadLength = 0;
    // The round trip is measured on the last block of a window at its first send.
    std::uint64_t m_timedBlock = 0;
    Clock::time_point m_sentAt{};
    std::chrono::nanoseconds m_roundTrip{0};
    int m_roundTripSamples = 0;
    Clock::time_point m_statusShown{};
    std::uint16_t m_statusBlock = 0;  // the block the status lines show
};

}  // namespace netprep::tftp
