#include "netprep/protocol/tftp_transfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format.h"
#include "netprep/protocol/wire.h"

namespace netprep::tftp {
namespace {

enum Opcode : std::uint16_t { RRQ = 1, WRQ = 2, DATA = 3, ACK = 4, ERROR = 5 };
constexpr std::size_t kFileTextMax = 138;
constexpr std::size_t kPeerMessageMax = 128;  // an error message from a client, as shown
constexpr auto kStatusInterval = std::chrono::milliseconds(100);
constexpr std::size_t kAheadSize = 64 * 1024;  // a multiple of the block size

constexpr const char *kChangedLine =
    "The firmware file changed during the transfer; the unit did not get it. Start the update "
    "again.";

bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::string dotted(std::uint32_t networkOrder) {
    const std::uint32_t a = ntohl(networkOrder);
    return Format("%d.%d.%d.%d", static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 0xFF),
                  static_cast<int>((a >> 8) & 0xFF), static_cast<int>(a & 0xFF));
}

}  // namespace

FirmwareFile::FirmwareFile(std::string path)
    : m_path(std::move(path)), m_text(m_path.substr(0, kFileTextMax)) {}

FileFd FirmwareFile::open(struct stat &identity) const {
    // O_NONBLOCK: a FIFO in the file's place must not hang the UI thread in open(); only a
    // regular file is served.
    FileFd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd && (fstat(fd.get(), &identity) != 0 || !S_ISREG(identity.st_mode))) {
        fd.reset();
    }
    return fd;
}

Transfer::Transfer(Io &io, const FirmwareFile &file, const sockaddr_in &peer,
                   std::span<const std::uint8_t> request)
    : m_io(io),
      m_file(file),
      m_peer(peer),
      m_request(request.begin(), request.end()),
      m_clientText(dotted(peer.sin_addr.s_addr)) {}

void Transfer::end() {
    m_ended = true;
    m_countdown = 0;
    m_fd.reset();
}

// Ends the transfer with a line the user has to act on; the wizard keeps listening for the
// unit's next request, a headless runner ends with this line.
void Transfer::fail(std::string_view line) {
    end();
    m_io.log(line);
    m_io.failed();
}

// Sends an error packet and ends the transfer; false when the send would block (the request
// is handled again on the next "can send" and the transfer stays up).
bool Transfer::sendError(std::uint16_t code, const char *message, const char *failureLine) {
    std::uint8_t packet[4 + 64] = {};
    wire::putU16(packet, 0, ERROR);
    wire::putU16(packet, 2, code);
    const std::size_t length = std::strlen(message);
    std::memcpy(packet + 4, message, length);
    const SendResult r = m_io.send({packet, 4 + length + 1});
    if (r == SendResult::WouldBlock) {
        return false;
    }
    if (r == SendResult::Failed) {
        m_io.log(failureLine);
    }
    end();
    return true;
}

// The file no longer is what it was at the read request (or cannot be read): the client gets
// an error packet, so it never takes a short or mixed block for the end of the file.
void Transfer::abortChangedFile(const std::string &line) {
    sendError(0, "Firmware file changed or unreadable.", "Socket Error, tftp_send_data()");
    fail(line);
}

bool Transfer::unchanged() const {
    struct stat now {};
    return fstat(m_fd.get(), &now) == 0 && sameFile(now, m_identity);
}

// Fills the read-ahead buffer from the offset of the next block: exactly the bytes the file had
// at the read request, checked against its size and identity after the read (a write that
// changes what was read also changes the modification time, which it sets first). False
// (transfer ended) otherwise.
bool Transfer::fillAhead() {
    const std::uint64_t size = static_cast<std::uint64_t>(m_identity.st_size);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kAheadSize, size - m_offset));
    if (m_ahead.size() < kAheadSize) {
        m_ahead.resize(kAheadSize);
    }
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n =
            pread(m_fd.get(), m_ahead.data() + got, want - got, static_cast<off_t>(m_offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            abortChangedFile("The firmware file cannot be read: " +
                             std::string(std::strerror(errno)) + ". Start the update again.");
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got < want || !unchanged()) {
        abortChangedFile(kChangedLine);
        return false;
    }
    m_aheadOffset = m_offset;
    m_aheadLength = want;
    return true;
}

bool Transfer::nextBlockAhead() const {
    const std::uint64_t size = static_cast<std::uint64_t>(m_identity.st_size);
    const std::uint64_t end = std::min<std::uint64_t>(m_offset + kBlockSize, size);
    return m_offset >= m_aheadOffset && end <= m_aheadOffset + m_aheadLength;
}

// After a block went out for the first time: the read for the next one is done while the
// client handles this one, not between its acknowledgement and the next send.
void Transfer::readAhead() {
    if (!m_ended && m_fd && m_lastReadLength == kBlockSize && !nextBlockAhead()) {
        fillAhead();
    }
}

// Takes the next block into the send packet from the read-ahead buffer. False (transfer
// ended) when the file cannot be read or has changed.
bool Transfer::readNextBlock() {
    const std::uint64_t size = static_cast<std::uint64_t>(m_identity.st_size);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size - m_offset));
    if (!nextBlockAhead() && !fillAhead()) {
        return false;
    }
    // The last block (the one whose acknowledgement completes the transfer) is sent only
    // while the file still is what it was at the read request.
    const bool last = want < kBlockSize;
    if (last && !unchanged()) {
        abortChangedFile(kChangedLine);
        return false;
    }
    if (want > 0) {
        std::memcpy(m_send + 4, m_ahead.data() + (m_offset - m_aheadOffset), want);
    }
    m_offset += want;
    m_lastReadLength = static_cast<std::uint16_t>(want);
    ++m_currentBlock;  // wraps from 65535 to 0 like the client's count
    wire::putU16(m_send, 0, DATA);
    wire::putU16(m_send, 2, m_currentBlock);
    m_countdown = 2;
    m_retries = 0;
    m_blockSent = false;
    return true;
}

void Transfer::showStatus(Clock::time_point now) {
    m_statusShown = now;
    m_statusBlock = m_currentBlock;
    m_io.status("Client: " + m_clientText, "File: " + m_fileText,
                Format("Status: Sending %-6d", m_currentBlock));
}

// Sends the block in the send packet (a first send or a retransmission).
void Transfer::sendBlock() {
    const SendResult r = m_io.send({m_send, 4u + m_lastReadLength});
    if (r == SendResult::WouldBlock) {
        m_sendPending = true;
        return;
    }
    if (r == SendResult::Failed) {
        fail("Socket Error, tftp_send_data()");
        return;
    }
    const auto now = Clock::now();
    if (!m_blockSent) {
        m_sentAt = now;
    }
    m_sendPending = false;
    m_blockSent = true;
    // The status lines show the block sent: the first, the last, and in between at most ten
    // times a second (thousands of updates a second would only cost time; nobody reads them).
    if (m_currentBlock != 1 && m_lastReadLength == kBlockSize &&
        now - m_statusShown < kStatusInterval) {
        return;
    }
    showStatus(now);
}

void Transfer::gotRead() {
    m_fileText = m_file.text();
    m_fd = m_file.open(m_identity);
    if (!m_fd) {
        if (sendError(1, "File not found.", "Socket Error, tftp_got_read()")) {
            fail("File not found.");
        }
        return;
    }
    m_requestHandled = true;
    m_offset = 0;
    m_aheadOffset = 0;
    m_aheadLength = 0;
    m_currentBlock = 0;
    m_roundTripSamples = 0;
    m_roundTrip = std::chrono::nanoseconds{0};
    if (readNextBlock()) {
        sendBlock();
        readAhead();
    }
}

void Transfer::gotWrite() {
    wire::Reader r(m_request);
    r.skip(2);
    m_fileText = wire::sanitise(r.text(kFileTextMax), kFileTextMax);
    if (sendError(2, "Access violation.", "Socket Error, tftp_got_write()")) {
        m_io.log("Access violation.");
        m_io.log(m_fileText);
    }
}

void Transfer::handleRequest() {
    if (wire::getU16(m_request, 0) == RRQ) {
        gotRead();
    } else {
        gotWrite();
    }
}

// An acknowledgement counts only for the block that was sent and is awaited. Any other one,
// in particular a duplicate of the previous block, is dropped: answering duplicates with the
// block again would double every later block (the "Sorcerer's Apprentice" fault); the
// retransmission timer alone repeats a block.
void Transfer::gotAck(std::uint16_t block) {
    if (!m_requestHandled || !m_blockSent || block != m_currentBlock) {
        return;
    }
    if (m_retries == 0) {
        const auto sample = Clock::now() - m_sentAt;
        m_roundTrip = m_roundTripSamples == 0 ? sample : (m_roundTrip * 7 + sample) / 8;
        ++m_roundTripSamples;
    }
    if (m_lastReadLength < kBlockSize) {
        end();
        m_completed = true;
        return;
    }
    if (readNextBlock()) {
        sendBlock();
        readAhead();
    }
}

void Transfer::handlePacket(std::span<const std::uint8_t> bytes) {
    wire::Reader r(bytes);
    std::uint16_t opcode = 0;
    r.u16(opcode);
    switch (opcode) {
        case RRQ:
        case WRQ:
            return;  // a request starts a transfer only on port 69
        case ACK: {
            std::uint16_t block = 0;
            r.u16(block);
            gotAck(block);
            return;
        }
        case ERROR: {
            std::uint16_t code = 0;
            r.u16(code);
            const std::string message = wire::sanitise(r.text(kPeerMessageMax), kPeerMessageMax);
            fail(Format("Error %-2d: %-60s", code, message.c_str()));
            return;
        }
        default:
            end();
            return;
    }
}

// A datagram from another address or port is dropped; the first one of a transfer is logged,
// so that a transfer disturbed from elsewhere shows it.
void Transfer::dropStranger(const sockaddr_in &from) {
    if (m_strangerLogged) {
        return;
    }
    m_strangerLogged = true;
    m_io.log("Ignored a datagram from " + dotted(from.sin_addr.s_addr) +
             Format(":%d on the transfer port: it is not from the client.",
                    static_cast<int>(ntohs(from.sin_port))));
}

void Transfer::writable() {
    if (m_ended) {
        return;
    }
    if (!m_requestHandled) {
        handleRequest();
    } else if (m_sendPending) {
        sendBlock();
    }
}

void Transfer::datagram(const sockaddr_in &from, std::span<const std::uint8_t> bytes) {
    if (m_ended) {
        return;
    }
    const bool fromPeer = from.sin_family == AF_INET &&
                          from.sin_addr.s_addr == m_peer.sin_addr.s_addr &&
                          from.sin_port == m_peer.sin_port;
    if (!fromPeer) {
        dropStranger(from);
    } else if (bytes.size() >= 4) {
        handlePacket(bytes);
    }
}

void Transfer::tick() {
    if (m_ended || m_countdown == 0) {
        return;
    }
    // A block that went out between two status updates is shown by the next tick at the
    // latest, so a transfer that waits shows the block it waits on.
    if (m_blockSent && m_statusBlock != m_currentBlock) {
        showStatus(Clock::now());
    }
    if (--m_countdown > 0) {
        return;
    }
    // The block goes out again, block 1 like every other one: the request is not handled
    // again, so the retry count keeps growing and the transfer ends after three repeats.
    ++m_retries;
    if (m_retries <= 3) {
        if (m_requestHandled) {
            sendBlock();
        }
        if (!m_ended) {
            m_countdown = static_cast<std::uint16_t>(2u << m_retries);
        }
        return;
    }
    fail("Timed-out");
}

}  // namespace netprep::tftp
