// libFuzzer target for one TFTP transfer's state machine, driven directly as its server would:
// the first datagram of the input is the request that came to port 69, the others come from
// the client to the transfer; an empty datagram stands for a tick of the retransmission timer,
// a one-byte one for a "can send" notice (value 0 mod 3), a send that would block (1) or one
// that fails (2) next. The file served is a 1300-byte firmware image. Checks the sanitizers'
// rules and that a completed transfer sent exactly the image (in blocks of the size it
// negotiated, when the request asked for options).
#include <stdlib.h>
#include <unistd.h>

#include <map>

#include "netns_harness.h"
#include "netprep/protocol/tftp_transfer.h"

namespace {

using netprep::tftp::Transfer;

class Io : public Transfer::Io {
public:
    Transfer::SendResult send(std::span<const std::uint8_t> p) override {
        const Transfer::SendResult r = next;
        next = Transfer::SendResult::Sent;
        if (r == Transfer::SendResult::Sent && p.size() >= 4 && p[0] == 0 && p[1] == 3) {
            blocks[static_cast<std::uint16_t>(p[2] << 8 | p[3])].assign(p.begin() + 4, p.end());
        }
        return r;
    }
    void log(std::string_view) override {}
    void status(std::string_view, std::string_view, std::string_view) override {}
    void failed() override {}

    Transfer::SendResult next = Transfer::SendResult::Sent;
    std::map<std::uint16_t, std::vector<std::uint8_t>> blocks;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static std::vector<std::uint8_t> image(1300);
    static const netprep::tftp::FirmwareFile file = [] {
        static char path[] = "/tmp/fuzz_tftp_firmware_XXXXXX";
        const int fd = mkstemp(path);
        std::atexit([] { unlink(path); });  // libFuzzer ends through exit()
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
        if (fd < 0 || write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) {
            std::abort();
        }
        close(fd);
        return netprep::tftp::FirmwareFile(path);
    }();

    const auto input = fuzzharness::datagrams(data, size, 12);
    // The server starts a transfer for a read or write request of at least five bytes only.
    if (input.empty() || input[0].size() < 5 || input[0][0] != 0 ||
        (input[0][1] != 1 && input[0][1] != 2)) {
        return 0;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(40000);
    Io io;
    Transfer transfer(io, file, peer, input[0]);
    transfer.writable();  // a new transfer socket can send at once
    for (std::size_t i = 1; i < input.size(); ++i) {
        const auto &d = input[i];
        if (d.empty()) {
            transfer.tick();
        } else if (d.size() == 1) {
            switch (d[0] % 3) {
                case 0:
                    transfer.writable();
                    break;
                case 1:
                    io.next = Transfer::SendResult::WouldBlock;
                    break;
                default:
                    io.next = Transfer::SendResult::Failed;
                    break;
            }
        } else {
            transfer.datagram(peer, d);
        }
    }
    if (transfer.completed()) {
        std::vector<std::uint8_t> sent;
        const std::size_t blocks = image.size() / transfer.blockSize() + 1;
        for (std::uint16_t b = 1; b <= blocks; ++b) {
            const auto it = io.blocks.find(b);
            if (it == io.blocks.end())
                std::abort();
            sent.insert(sent.end(), it->second.begin(), it->second.end());
        }
        if (sent != image)
            std::abort();
    }
    return 0;
}
