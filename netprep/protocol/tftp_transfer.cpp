#include "netprep/protocol/tftp_transfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

#include "format.h"
#include "netprep/protocol/wire.h"

namespace netprep::tftp {
namespace {

enum Opcode : std::uint16_t { RRQ = 1, WRQ = 2, DATA = 3, ACK = 4, ERROR = 5, OACK = 6 };
constexpr std::size_t kFileTextMax = 138;
constexpr std::size_t kPeerMessageMax = 128;  // an error message from a client, as shown
constexpr auto kStatusInterval = std::chrono::milliseconds(100);
constexpr std::size_t kAheadSize = 64 * 1024;  // rounded down to whole blocks, at least one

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

std::uint64_t Transfer::blockOffset(std::uint64_t block) const {
    return (block - 1) * m_blockSize;
}

std::size_t Transfer::blockLength(std::uint64_t block) const {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(m_blockSize, m_size - blockOffset(block)));
}

bool Transfer::inAhead(std::uint64_t block) const {
    const std::uint64_t offset = blockOffset(block);
    return offset >= m_aheadOffset && offset + blockLength(block) <= m_aheadOffset + m_aheadLength;
}

// Fills the read-ahead buffer from the given block on: exactly the bytes the file had at the
// read request, checked against its size and identity after the read (a write that changes
// what was read also changes the modification time, which it sets first). False (transfer
// ended) otherwise.
bool Transfer::fillAhead(std::uint64_t block) {
    const std::uint64_t offset = blockOffset(block);
    const std::size_t capacity = std::max<std::size_t>(1, kAheadSize / m_blockSize) * m_blockSize;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(capacity, m_size - offset));
    if (m_ahead.size() < capacity) {
        m_ahead.resize(capacity);
    }
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n =
            pread(m_fd.get(), m_ahead.data() + got, want - got, static_cast<off_t>(offset + got));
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
    m_aheadOffset = offset;
    m_aheadLength = want;
    return true;
}

// Takes the block into the send packet from the read-ahead buffer. False (transfer ended)
// when the file cannot be read or has changed.
bool Transfer::takeBlock(std::uint64_t block) {
    if (!inAhead(block) && !fillAhead(block)) {
        return false;
    }
    // The last block (the one whose acknowledgement completes the transfer) is sent only
    // while the file still is what it was at the read request.
    if (block == m_lastBlock && !unchanged()) {
        abortChangedFile(kChangedLine);
        return false;
    }
    const std::size_t length = blockLength(block);
    if (m_send.size() < 4 + m_blockSize) {
        m_send.resize(4 + m_blockSize);
    }
    if (length > 0) {
        std::memcpy(m_send.data() + 4, m_ahead.data() + (blockOffset(block) - m_aheadOffset),
                    length);
    }
    wire::putU16(m_send, 0, DATA);
    wire::putU16(m_send, 2, static_cast<std::uint16_t>(block));  // 65536 goes out as 0
    m_sendBlock = block;
    m_sendLength = length;
    return true;
}

void Transfer::showStatus(Clock::time_point now) {
    m_statusShown = now;
    m_statusBlock = m_currentBlock;
    m_io.status("Client: " + m_clientText, "File: " + m_fileText,
                Format("Status: Sending %-6d", m_currentBlock));
}

// Ticks from a send outside a tick to the first repeat: 1-2 ticks (the next tick may come at
// once), or with the timeout option more than the ticks asked for.
std::uint16_t Transfer::firstWait() const {
    return m_timeoutTicks > 0 ? static_cast<std::uint16_t>(m_timeoutTicks + 1) : 2;
}

bool Transfer::awaitingAck() const {
    if (m_ended || m_sendPending) {
        return false;
    }
    switch (m_phase) {
        case Phase::Request:
            return false;
        case Phase::Options:
            return m_optionAckSent;
        case Phase::Data:
            return m_highestSent > m_acked &&
                   m_next > std::min<std::uint64_t>(m_acked + m_window, m_lastBlock);
    }
    return false;
}

std::uint64_t Transfer::bytesSent() const {
    return std::min<std::uint64_t>(m_acked * m_blockSize, m_size);
}

// Sends the option acknowledgement (first send or repeat).
void Transfer::sendOptions() {
    const SendResult r = m_io.send(m_optionAck);
    if (r == SendResult::WouldBlock) {
        m_sendPending = true;
        return;
    }
    if (r == SendResult::Failed) {
        fail("Socket Error, tftp_send_oack()");
        return;
    }
    m_sendPending = false;
    m_optionAckSent = true;
}

// Sends the window's blocks from m_next on: new ones, or again after a time-out or an
// acknowledgement inside the window. Then reads ahead for the next one, so that no read lies
// between its acknowledgement and its send.
void Transfer::sendWindow() {
    const std::uint64_t last = std::min<std::uint64_t>(m_acked + m_window, m_lastBlock);
    while (!m_ended && m_next <= last) {
        if (m_sendBlock != m_next && !takeBlock(m_next)) {
            return;
        }
        const SendResult r = m_io.send({m_send.data(), 4 + m_sendLength});
        if (r == SendResult::WouldBlock) {
            m_sendPending = true;
            return;
        }
        if (r == SendResult::Failed) {
            fail("Socket Error, tftp_send_data()");
            return;
        }
        m_sendPending = false;
        const auto now = Clock::now();
        if (m_next > m_highestSent) {
            m_highestSent = m_next;
            if (m_next == last) {
                m_timedBlock = m_next;
                m_sentAt = now;
            }
        }
        m_currentBlock = static_cast<std::uint16_t>(m_next);
        const bool first = m_currentBlock == 1;  // also after the number wrapped
        const bool final = m_next == m_lastBlock;
        ++m_next;
        // The status lines show the block sent: the first, the last, and in between at most
        // ten times a second (thousands of updates a second would only cost time; nobody reads
        // them).
        if (first || final || now - m_statusShown >= kStatusInterval) {
            showStatus(now);
        }
    }
    if (!m_ended && m_next <= m_lastBlock && !inAhead(m_next)) {
        fillAhead(m_next);
    }
}

namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == y;
           });
}

// A decimal number of digits only (no sign, no blanks), saturated far above every bound.
std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(c - '0'), 1u << 30);
    }
    return v;
}

}  // namespace

// The options of a read request: pairs of zero-terminated name and value after the file name
// and the mode. Names are compared without regard to case; of a name given twice only the
// first counts; unknown options, values out of bounds or not numbers, and a pair cut short are
// left out, as if not asked. The acknowledgement answers each accepted option under the name
// the client gave it, in the client's order.
void Transfer::negotiate(std::span<const std::uint8_t> request) {
    std::vector<std::string_view> texts;
    const auto *begin = reinterpret_cast<const char *>(request.data());
    std::size_t from = 2;
    for (std::size_t i = from; i < request.size(); ++i) {
        if (request[i] == 0) {
            texts.emplace_back(begin + from, i - from);
            from = i + 1;
        }
    }
    std::vector<std::uint8_t> ack{0, OACK};
    auto answer = [&ack](std::string_view name, std::uint64_t value) {
        ack.insert(ack.end(), name.begin(), name.end());
        ack.push_back(0);
        for (char c : std::to_string(value)) ack.push_back(static_cast<std::uint8_t>(c));
        ack.push_back(0);
    };
    bool seen[4] = {};
    static constexpr std::string_view kNames[4] = {"blksize", "tsize", "timeout", "windowsize"};
    // texts[0] is the file name, texts[1] the mode.
    for (std::size_t i = 2; i + 1 < texts.size(); i += 2) {
        const std::string_view name = texts[i];
        const std::optional<std::uint64_t> value = number(texts[i + 1]);
        std::size_t which = 0;
        while (which < 4 && !sameName(name, kNames[which])) ++which;
        if (which == 4 || seen[which]) {
            continue;
        }
        seen[which] = true;
        if (!value) {
            continue;
        }
        switch (which) {
            case 0:  // blksize
                if (*value >= kMinBlockSize) {
                    m_blockSize =
                        static_cast<std::size_t>(std::min<std::uint64_t>(*value, kMaxBlockSize));
                    answer(name, m_blockSize);
                }
                break;
            case 1:  // tsize: the size of the file served
                answer(name, m_size);
                break;
            case 2:  // timeout
                if (*value >= 1 && *value <= 255) {
                    m_timeoutTicks = static_cast<std::uint16_t>(*value);
                    answer(name, *value);
                }
                break;
            default:  // windowsize
                if (*value >= 1 && *value <= 65535) {
                    m_window =
                        static_cast<std::uint16_t>(std::min<std::uint64_t>(*value, kMaxWindow));
                    answer(name, m_window);
                }
                break;
        }
    }
    if (ack.size() > 2) {
        m_optionAck = std::move(ack);
    }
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
    m_size = static_cast<std::uint64_t>(m_identity.st_size);
    negotiate(m_request);
    m_lastBlock = m_size / m_blockSize + 1;
    m_roundTripSamples = 0;
    m_roundTrip = std::chrono::nanoseconds{0};
    m_retries = 0;
    m_countdown = firstWait();
    if (!m_optionAck.empty()) {
        m_phase = Phase::Options;
        sendOptions();
        return;
    }
    m_phase = Phase::Data;
    sendWindow();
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

// After the option acknowledgement only block 0's acknowledgement starts the data. Then an
// acknowledgement counts for a block that went out and is not yet acknowledged: it
// acknowledges every block up to it, and the next window starts after it (so a client that
// missed a block of the window gets the rest again at once). Any other one, in particular a
// duplicate of an earlier one, is dropped: answering duplicates would double every later block
// (the "Sorcerer's Apprentice" fault); the retransmission timer alone repeats a window.
void Transfer::gotAck(std::uint16_t block) {
    if (m_phase == Phase::Options) {
        if (block == 0 && m_optionAckSent) {
            m_phase = Phase::Data;
            m_retries = 0;
            m_countdown = firstWait();
            sendWindow();
        }
        return;
    }
    if (m_phase != Phase::Data) {
        return;
    }
    // The blocks that can be acknowledged lie within a window (at most 64) after m_acked, so
    // the 16-bit number names one of them without doubt.
    const auto ahead = static_cast<std::uint16_t>(block - static_cast<std::uint16_t>(m_acked + 1));
    const std::uint64_t acked = m_acked + 1 + ahead;
    if (acked > m_highestSent) {
        return;
    }
    if (acked == m_timedBlock && m_retries == 0) {
        const auto sample = Clock::now() - m_sentAt;
        m_roundTrip = m_roundTripSamples == 0 ? sample : (m_roundTrip * 7 + sample) / 8;
        ++m_roundTripSamples;
    }
    m_acked = acked;
    if (acked == m_lastBlock) {
        end();
        m_completed = true;
        return;
    }
    m_next = acked + 1;
    m_retries = 0;
    m_countdown = firstWait();
    sendWindow();
}

void Transfer::gotError(std::uint16_t code, const std::string &message) {
    // A client that does not take the options offered says so with error 8 instead of
    // acknowledging block 0; no data went out, and it may ask again without options. Not a
    // failure the user has to act on.
    if (code == 8 && m_phase == Phase::Options) {
        end();
        m_io.log(
            Format("The client declined the options offered (Error 8 : %s); no data was "
                   "sent.",
                   message.c_str()));
        return;
    }
    fail(Format("Error %-2d: %-60s", code, message.c_str()));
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
            gotError(code, wire::sanitise(r.text(kPeerMessageMax), kPeerMessageMax));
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
        if (m_phase == Phase::Options) {
            sendOptions();
        } else {
            sendWindow();
        }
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
    if (m_highestSent > 0 && m_statusBlock != m_currentBlock) {
        showStatus(Clock::now());
    }
    if (--m_countdown > 0) {
        return;
    }
    // The window goes out again from its first block on (block 1 like every other one: the
    // request is not handled again), or the option acknowledgement; the retry count keeps
    // growing and the transfer ends after three repeats.
    ++m_retries;
    if (m_retries <= 3) {
        if (m_phase == Phase::Options) {
            sendOptions();
        } else if (m_phase == Phase::Data) {
            m_next = m_acked + 1;
            sendWindow();
        }
        if (!m_ended) {
            m_countdown =
                m_timeoutTicks > 0 ? m_timeoutTicks : static_cast<std::uint16_t>(2u << m_retries);
        }
        return;
    }
    fail("Timed-out");
}

}  // namespace netprep::tftp
