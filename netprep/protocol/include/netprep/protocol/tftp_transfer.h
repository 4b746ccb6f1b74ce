// One TFTP read transfer (RFC 1350, 512-byte blocks, one block in flight) as a state machine
// without sockets: the server feeds it the request, the datagrams of its transfer socket, the
// socket's "can send" notices and the retransmission timer's ticks, and it answers through
// its Io (packets to send, log and status lines, its end). Tests and fuzzers drive it directly.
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
    static constexpr std::size_t kBlockSize = 512;
    static constexpr std::size_t kPacketSize = 4 + kBlockSize;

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

    // A block went out and waits for its acknowledgement; the smoothed round trip of the
    // blocks acknowledged at their first send, and how many were measured.
    bool awaitingAck() const { return !m_ended && m_blockSent; }
    std::chrono::nanoseconds roundTrip() const { return m_roundTrip; }
    int roundTripSamples() const { return m_roundTripSamples; }
    std::uint16_t currentBlock() const { return m_currentBlock; }

private:
    void end();
    void fail(std::string_view line);
    bool sendError(std::uint16_t code, const char *message, const char *failureLine);
    void abortChangedFile(const std::string &line);
    bool unchanged() const;
    bool fillAhead();
    bool nextBlockAhead() const;
    void readAhead();
    bool readNextBlock();
    void showStatus(Clock::time_point now);
    void sendBlock();
    void handleRequest();
    void gotRead();
    void gotWrite();
    void gotAck(std::uint16_t block);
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
    // The block in the send packet went out at least once: only then can it be acknowledged.
    bool m_blockSent = false;
    bool m_sendPending = false;  // its send would have blocked; the next "can send" sends it
    std::uint8_t m_send[kPacketSize] = {};
    std::uint16_t m_lastReadLength = 0;
    std::uint16_t m_currentBlock = 0;
    std::uint16_t m_retries = 0;
    std::uint16_t m_countdown = 0;  // ticks until the block goes out again; 0 = no timer
    // The file as it was at the read request: it is served exactly, and a file that changes
    // meanwhile ends the transfer instead of sending a mixture.
    FileFd m_fd;
    struct stat m_identity {};
    std::uint64_t m_offset = 0;  // of the next block's first byte
    // Read-ahead: the file is read in pieces of the buffer's size, each checked against the
    // identity after it was read, before any of its blocks goes out.
    std::vector<std::uint8_t> m_ahead;
    std::uint64_t m_aheadOffset = 0;  // file offset of m_ahead[0]
    std::size_t m_aheadLength = 0;
    Clock::time_point m_sentAt{};
    std::chrono::nanoseconds m_roundTrip{0};
    int m_roundTripSamples = 0;
    Clock::time_point m_statusShown{};
    std::uint16_t m_statusBlock = 0;  // the block the status lines show
};

}  // namespace netprep::tftp
