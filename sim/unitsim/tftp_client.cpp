// The TFTP client of the simulated unit: fetches the firmware file the BOOTP reply names.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <vector>

#include "parts.h"

namespace unitsim {

using nlohmann::json;

// Fetches file from server:69 in 512-byte blocks and digests it as it arrives (nothing is kept).
int fetchFirmware(const Config &c, std::uint32_t server, const std::string &file) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(69);
    to.sin_addr.s_addr = server;
    std::vector<std::uint8_t> rrq{0, 1};
    rrq.insert(rrq.end(), file.begin(), file.end());
    rrq.push_back(0);
    for (char ch : std::string("octet")) rrq.push_back(static_cast<std::uint8_t>(ch));
    rrq.push_back(0);

    EVP_MD_CTX *md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    std::uint16_t expected = 1;
    std::uint64_t bytes = 0, blocks = 0, duplicates = 0, afterStop = 0;
    std::uint8_t last[4] = {};
    std::size_t lastLength = 0;  // 0: the request is what to repeat
    sockaddr_in peer{};
    bool havePeer = false, complete = false, stopped = false;
    std::string failure;
    std::vector<long long> repeatsMs;
    const auto start = Clock::now();
    const auto startWall = std::chrono::system_clock::now();
    auto stopTime = Clock::now();
    int silentRounds = 0;
    sendto(fd, rrq.data(), rrq.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    while (!complete && msLeft() > 0) {
        if (stopped && Clock::now() - stopTime > std::chrono::milliseconds(c.observeMs)) {
            break;
        }
        if (!readable(fd, 1000)) {
            if (stopped)
                continue;
            if (++silentRounds > 10) {
                failure = "no data from the server";
                break;
            }
            if (lastLength == 0) {
                sendto(fd, rrq.data(), rrq.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            } else {
                sendto(fd, last, lastLength, 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
            }
            continue;
        }
        silentRounds = 0;
        std::uint8_t p[600];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(fd, p, sizeof p, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 4)
            continue;
        if (havePeer &&
            (from.sin_port != peer.sin_port || from.sin_addr.s_addr != peer.sin_addr.s_addr)) {
            continue;  // another transfer identifier
        }
        const int opcode = (p[0] << 8) | p[1];
        if (opcode == 5) {
            failure = "error " + std::to_string((p[2] << 8) | p[3]) + " from the server";
            break;
        }
        if (opcode != 3)
            continue;
        if (!havePeer) {
            peer = from;
            havePeer = true;
        }
        const auto block = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
        if (stopped) {
            ++afterStop;
            repeatsMs.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopTime)
                    .count());
            continue;
        }
        if (block == expected) {
            const auto payload = static_cast<std::size_t>(n - 4);
            EVP_DigestUpdate(md, p + 4, payload);
            bytes += payload;
            ++blocks;
            ++expected;
            if (payload < 512)
                complete = true;
        } else {
            ++duplicates;
        }
        if (c.stopAckingAfter >= 0 && blocks > static_cast<std::uint64_t>(c.stopAckingAfter)) {
            stopped = true;
            stopTime = Clock::now();
            complete = false;
            continue;
        }
        last[0] = 0;
        last[1] = 4;
        last[2] = p[2];
        last[3] = p[3];
        lastLength = 4;
        sendto(fd, last, 4, 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
    }
    unsigned char digest[32];
    unsigned digestLength = 0;
    EVP_DigestFinal_ex(md, digest, &digestLength);
    EVP_MD_CTX_free(md);
    close(fd);
    json j;
    j["event"] = "firmware";
    j["file"] = file;
    j["bytes"] = bytes;
    j["blocks"] = blocks;
    j["duplicates"] = duplicates;
    j["complete"] = complete;
    j["sha256"] = hex(digest, digestLength);
    j["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // The request sent and the fetch ended, in microseconds since the Unix epoch: comparable
    // between the units of one machine (a benchmark spans many of them).
    const auto epochUs = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    };
    j["startUs"] = epochUs(startWall);
    j["endUs"] = epochUs(std::chrono::system_clock::now());
    if (c.stopAckingAfter >= 0) {
        j["repeatsAfterStop"] = afterStop;
        j["repeatMs"] = repeatsMs;
    }
    if (!failure.empty())
        j["error"] = failure;
    const bool digestOk = c.expectSha256.empty() || c.expectSha256 == hex(digest, digestLength);
    j["digestOk"] = digestOk;
    emit(j);
    if (c.stopAckingAfter >= 0)
        return 0;
    return complete && digestOk ? 0 : 1;
}

}  // namespace unitsim
