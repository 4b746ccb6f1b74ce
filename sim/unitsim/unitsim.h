// The simulated unit's configuration and its parts (see main.cpp).
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace unitsim {

struct Config {
    std::string macText;
    std::array<std::uint8_t, 6> mac{};
    std::string interface;
    int maxRequests = 30;
    int intervalMs = 500;
    std::string vendorHex;
    std::vector<std::uint8_t> vendor;
    int requestSize = 300;
    std::string foreignKind;
    int foreignCount = 0;
    int afterRequests = 0;
    std::string expectSha256;
    // A fetch without BOOTP: the server (dotted quad; network order once checked) and the file.
    std::string tftpFromText;
    std::uint32_t tftpFrom = 0;
    std::string tftpFile;
    long stopAckingAfter = -1;
    int observeMs = 5000;
    bool resetServer = false;
    bool refuse10001 = false;
    bool no771 = false;
    int unlockCode = 0x16;
    int inquiryCode = 0x17;
    int inquiryBytes = 0;
    int announceOnly = -1;
    int trickleMs = 0;
    std::string resetReplyHex;
    std::string fallbackReplyHex;
    std::vector<std::uint8_t> resetReply;
    std::vector<std::uint8_t> fallbackReply;
    std::string closeIn;
    std::string silentIn;
    int forMs = 60000;
    bool allowMachineNamespace = false;
};

bool finishConfig(Config &c, std::string &error);
// Runs the configured parts until they end, --for runs out or SIGTERM/SIGINT comes; after a
// signal the exit status is 128 plus its number.
int run(const Config &c);

// One event as a JSON line on stdout (thread-safe); a line written after a stop signal carries
// "stopping": true.
void emit(nlohmann::json event);

}  // namespace unitsim
