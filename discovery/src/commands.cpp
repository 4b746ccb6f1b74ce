// Device commands: interface choice, the query exchange and the command exchange.
//
// A command names one device by MAC address, sends its request exactly once and waits up to
// the command reply wait for that device's reply, polling at most the command poll interval at
// a time; a reply that arrives returns at once. Commands use their own sockets and response,
// never the receive thread or the result list.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "engine.h"

namespace {

using namespace dd;

}  // namespace

namespace {

using engine::Wait;

// Sends a device query for `target` on a socket per local address and waits for its reply.
Wait queryExchange(const DdClient &client, const CommandCall &call, wire::MacView target,
                   DdResponse &response) {
    if (wire::isBroadcast(target)) {
        return Wait::NoReply;
    }
    std::vector<std::uint32_t> bound;
    net::SocketSet set = engine::openSocketSet(client, bound);
    if (set.empty()) {
        return Wait::NoReply;
    }
    const auto request = wire::buildDeviceQuery(client.signature, target);
    if (!request) {
        return Wait::NoReply;
    }
    if (call.cancelled()) {
        return Wait::Cancelled;  // nothing is sent once the call was cancelled
    }
    pcore::WaitableTimer timer;
    (void)set.sendAll(*request, engine::destinationOf(client));
    timer.arm(std::chrono::milliseconds(client.timings.commandReplyWaitMs));
    return engine::awaitReply(client, call, set.sockets(), bound, timer, wire::kDeviceInfo, target,
                              response);
}

// Sends a device query for `target` at once and again every paceMs, on one socket per local
// address that stays open until a reply or the end, so that a reply to any of the queries
// counts however late it comes. While no socket can be made (no local address yet), each pace
// tries again. Ends with the first reply, at the limit (DD_INFINITE: none), or on a cancel.
Wait waitExchange(const DdClient &client, const CommandCall &call, wire::MacView target,
                  std::uint32_t paceMs, std::uint32_t limitMs, DdResponse &response) {
    using Clock = std::chrono::steady_clock;
    if (wire::isBroadcast(target)) {
        return Wait::NoReply;
    }
    const auto request = wire::buildDeviceQuery(client.signature, target);
    if (!request) {
        return Wait::NoReply;
    }
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = limitMs == DD_INFINITE
                                      ? Clock::time_point::max()
                                      : start + std::chrono::milliseconds(limitMs);
    std::vector<std::uint32_t> bound;
    net::SocketSet set;
    Clock::time_point nextSend = start;
    for (;;) {
        if (call.cancelled()) {
            return Wait::Cancelled;  // nothing more is sent once the call was cancelled
        }
        if (set.empty()) {
            set = engine::openSocketSet(client, bound);
        }
        if (!set.empty()) {
            (void)set.sendAll(*request, engine::destinationOf(client));
        }
        // The next send keeps to the pace from the previous one, not from the end of a wait.
        nextSend = paceMs == DD_INFINITE ? Clock::time_point::max()
                                         : nextSend + std::chrono::milliseconds(paceMs);
        const Clock::time_point now = Clock::now();
        if (nextSend < now) {
            nextSend = now;  // fell behind (a slow send): no burst to catch up
        }
        const Clock::time_point until = std::min(nextSend, end);
        const Wait wait = engine::awaitReplyUntil(client, call, set.sockets(), bound, until,
                                                  wire::kDeviceInfo, target, response);
        if (wait != Wait::NoReply) {
            return wait == Wait::Failed ? Wait::NoReply : wait;
        }
        if (Clock::now() >= end) {
            return Wait::NoReply;
        }
    }
}

// Sends the request once through the socket of `localAddress` and waits for its reply.
Wait commandExchange(const DdClient &client, const CommandCall &call, std::uint32_t localAddress,
                     std::uint16_t expectedType, wire::MacView target,
                     const wire::Datagram &request, DdResponse &response) {
    net::Socket socket = net::Socket::open(localAddress, client.ttl);
    if (!socket.valid()) {
        return Wait::NoReply;
    }
    std::vector<std::uint32_t> bound(1, 0);
    (void)socket.boundAddress(bound[0]);
    if (call.cancelled()) {
        return Wait::Cancelled;  // the request is not sent once the call was cancelled
    }
    pcore::WaitableTimer timer;
    (void)socket.sendTo(request, engine::destinationOf(client));
    timer.arm(std::chrono::milliseconds(client.timings.commandReplyWaitMs));
    return engine::awaitReply(client, call, std::span<const net::Socket>(&socket, 1), bound, timer,
                              expectedType, target, response);
}

// The local address through which the device answers: the only one without asking, or the
// one that received its answer to a device query when there are several. `local` is set on
// Reply.
Wait chooseInterface(const DdClient &client, const CommandCall &call, wire::MacView target,
                     std::uint32_t &local) {
    if (wire::isBroadcast(target)) {
        return Wait::NoReply;
    }
    const std::vector<std::uint32_t> addresses = engine::localAddresses(client);
    if (addresses.empty()) {
        return Wait::NoReply;
    }
    if (addresses.size() == 1) {
        local = addresses.front();
        return Wait::Reply;
    }
    DdResponse response(client.signature);
    const Wait wait = queryExchange(client, call, target, response);
    if (wait == Wait::Reply) {
        local = response.record.localAddress;
    }
    return wait;
}

// The common road of the five commands that await a result: interface choice, the request
// sent once, the device's code and text taken into the status. Returns how the wait ended; on
// Reply `response` holds the reply.
Wait runCommand(DdClient &client, const CommandCall &call, wire::MacView target,
                const std::optional<wire::Datagram> &request, std::uint16_t expectedType,
                DdResponse &response) {
    if (!request || wire::isBroadcast(target)) {
        return Wait::NoReply;  // nothing is sent for a request that does not fit, or for every
                               // device
    }
    std::uint32_t local = 0;
    Wait wait = chooseInterface(client, call, target, local);
    if (wait != Wait::Reply) {
        return wait;
    }
    wait = commandExchange(client, call, local, expectedType, target, *request, response);
    if (wait == Wait::Reply) {
        setStatus(client, response.replyCode, std::string_view(response.replyText));
    }
    return wait;
}

// The result of a call whose wait did not bring a reply: -1, and a cancel says so in the status.
int withoutReply(DdClient &client, Wait wait) {
    if (wait == Wait::Cancelled) {
        setStatus(client, DD_STATUS_CANCELLED, kStatusCancelledText);
    }
    return -1;
}

std::optional<std::string_view> passwordOf(const char *password) {
    // At most 255 bytes travel; a longer text does not fit the request.
    const std::size_t n = ::strnlen(password, wire::kMaxPasswordLength + 1);
    if (n > wire::kMaxPasswordLength) {
        return std::nullopt;
    }
    return std::string_view(password, n);
}

template <class Build>
int simpleCommand(DdClient *handle, const uint8_t *mac, const char *password,
                  std::uint16_t expectedType, Build build) {
    DdClient *client = lookupClient(handle);
    if (client == nullptr || mac == nullptr || password == nullptr) {
        return -1;
    }
    return guard(-1, [&] {
        const CommandCall call(*client);
        resetStatus(*client);
        const wire::MacView target(mac, 6);
        const auto pw = passwordOf(password);
        // Holds the password; its memory is wiped when it is freed (wire::Datagram).
        std::optional<wire::Datagram> request;
        if (pw) {
            request = build(*client, target, *pw);
        }
        DdResponse response(client->signature);
        const Wait wait = runCommand(*client, call, target, request, expectedType, response);
        if (wait != Wait::Reply) {
            return withoutReply(*client, wait);
        }
        return static_cast<int>(response.replyStatus);
    });
}

}  // namespace

extern "C" {

DD_API int ddQueryDevice(DdClient *handle, const uint8_t *mac, DdDeviceRecord *record) {
    DdClient *client = lookupClient(handle);
    if (client == nullptr || mac == nullptr || record == nullptr) {
        return -1;
    }
    return guard(-1, [&] {
        const CommandCall call(*client);
        resetStatus(*client);
        DdResponse response(client->signature);
        const Wait wait = queryExchange(*client, call, wire::MacView(mac, 6), response);
        if (wait != Wait::Reply) {
            return withoutReply(*client, wait);
        }
        std::memcpy(record, &response.record, DD_RECORD_SIZE);
        return 0;
    });
}

DD_API int ddWaitForDevice(DdClient *handle, const uint8_t *mac, uint32_t paceMs, uint32_t limitMs,
                           DdDeviceRecord *record) {
    DdClient *client = lookupClient(handle);
    if (client == nullptr || mac == nullptr || record == nullptr || paceMs == 0 || limitMs == 0) {
        return -1;
    }
    return guard(-1, [&] {
        const CommandCall call(*client);
        resetStatus(*client);
        DdResponse response(client->signature);
        const Wait wait =
            waitExchange(*client, call, wire::MacView(mac, 6), paceMs, limitMs, response);
        if (wait != Wait::Reply) {
            return withoutReply(*client, wait);
        }
        std::memcpy(record, &response.record, DD_RECORD_SIZE);
        return 0;
    });
}

DD_API int ddQueryList(DdClient *handle, const uint8_t *mac, uint16_t *values, uint32_t maxCount) {
    DdClient *client = lookupClient(handle);
    // A count of 0 is refused like ddGetDevices refuses it: nothing is sent, the status stays.
    if (client == nullptr || mac == nullptr || values == nullptr || maxCount == 0) {
        return -1;
    }
    return guard(-1, [&] {
        const CommandCall call(*client);
        resetStatus(*client);
        const wire::MacView target(mac, 6);
        DdResponse response(client->signature);
        const Wait wait =
            runCommand(*client, call, target, wire::buildValueListQuery(client->signature, target),
                       wire::kValueList, response);
        if (wait != Wait::Reply) {
            return withoutReply(*client, wait);
        }
        if (response.replyStatus != 0) {
            return static_cast<int>(response.replyStatus);
        }
        if ((response.replyMask & kReplyHasList) == 0) {
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(maxCount, response.valueList.count());
        for (std::size_t i = 0; i < n; ++i) {
            values[i] = static_cast<std::uint16_t>(response.valueList.at(i));
        }
        return static_cast<int>(n);
    });
}

DD_API int ddRebootDevice(DdClient *handle, const uint8_t *mac, const char *password) {
    return simpleCommand(handle, mac, password, wire::kRebootResult,
                         [](const DdClient &c, wire::MacView target, std::string_view pw) {
                             return wire::buildReboot(c.signature, target, pw);
                         });
}

DD_API int ddSetStaticAddress(DdClient *handle, const uint8_t *mac, uint32_t ipAddress,
                              uint32_t subnetMask, uint32_t gateway, const char *password) {
    return simpleCommand(handle, mac, password, wire::kSetStaticAddressResult,
                         [&](const DdClient &c, wire::MacView target, std::string_view pw) {
                             return wire::buildSetStaticAddress(c.signature, target, ipAddress,
                                                                subnetMask, gateway, pw);
                         });
}

DD_API int ddSetDhcp(DdClient *handle, const uint8_t *mac, int enable, const char *password) {
    return simpleCommand(handle, mac, password, wire::kSetDhcpResult,
                         [&](const DdClient &c, wire::MacView target, std::string_view pw) {
                             return wire::buildSetDhcp(
                                 c.signature, target,
                                 static_cast<std::uint8_t>(static_cast<unsigned>(enable) & 0xFFu),
                                 pw);
                         });
}

DD_API int ddSendConfig(DdClient *handle, const uint8_t *mac, const DdExtSettings *settings,
                        const char *password) {
    if (settings == nullptr) {
        return -1;
    }
    return simpleCommand(handle, mac, password, wire::kSetExtendedSettingsResult,
                         [&](const DdClient &c, wire::MacView target, std::string_view pw) {
                             return wire::buildSetExtendedSettings(c.signature, target, *settings,
                                                                   pw);
                         });
}

}  // extern "C"
