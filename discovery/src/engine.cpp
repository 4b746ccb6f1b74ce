// Discovery engine: the socket set, the reply wait that the device commands share, the receive
// thread, and the synchronous and asynchronous discovery operations.
//
// One receive thread per discovering client. It opens one socket per local IPv4 address, sends
// the device query for every device once, and then runs passes: one poll over all sockets
// (at most the discovery poll interval), every ready socket drained, decoded replies queued in
// the result list, a report when records wait, and a test of the stop event. ddDiscoverAgain
// wakes the poll of an asynchronous search to send the query again on the same sockets.
#include "engine.h"

#include <pthread.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <unordered_set>

#include "corvane/common/mac.h"
#include "pcore/netif.h"

namespace dd::engine {

std::vector<std::uint32_t> localAddresses(const DdClient &client) {
    std::vector<std::uint32_t> all = pcore::localIPv4Addresses();
    std::lock_guard<std::mutex> lock(client.localMutex);
    if (client.onlyLocal) {
        const auto &allowed = *client.onlyLocal;
        std::erase_if(all, [&allowed](std::uint32_t a) {
            return std::find(allowed.begin(), allowed.end(), a) == allowed.end();
        });
    }
    return all;
}

net::SocketSet openSocketSet(const DdClient &client, std::vector<std::uint32_t> &bound) {
    net::SocketSet set = net::SocketSet::open(localAddresses(client), client.ttl);
    bound.assign(set.size(), 0);
    for (std::size_t i = 0; i < set.size(); ++i) {
        std::uint32_t address = 0;
        if (set[i].boundAddress(address)) {
            bound[i] = address;
        }
    }
    return set;
}

namespace {

// Reads the sockets that the last poll found ready, in their order; true when one held a
// datagram that decodes as `expectedType` and answers `target` (then in `response`, with that
// socket's bound address).
bool takeReadyReply(const DdClient &client, const net::Poller &poller,
                    std::span<const net::Socket> sockets, const std::vector<std::uint32_t> &bound,
                    std::uint16_t expectedType, wire::MacView target, DdResponse &response) {
    std::array<std::uint8_t, net::kDatagramMax> buffer{};
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (!poller.ready(i)) {
            continue;
        }
        response.reset(client.signature);
        std::size_t length = 0;
        if (sockets[i].readOne(buffer, length) != net::Socket::Read::Datagram) {
            continue;
        }
        if (wire::decodeReply(client.signature, buffer, expectedType, response) &&
            wire::matchesTarget(response, target) && bound[i] != 0) {
            response.record.localAddress = bound[i];
            return true;
        }
    }
    return false;
}

}  // namespace

Wait awaitReply(const DdClient &client, const CommandCall &call,
                std::span<const net::Socket> sockets, const std::vector<std::uint32_t> &bound,
                pcore::WaitableTimer &timer, std::uint16_t expectedType, wire::MacView target,
                DdResponse &response) {
    net::Poller poller(sockets, call.wakeFd());
    const int pollMs = static_cast<int>(client.timings.commandPollMs);
    while (!call.cancelled()) {
        const int ready = poller.wait(pollMs);
        if (ready < 0) {
            return Wait::NoReply;
        }
        if (ready > 0 &&
            takeReadyReply(client, poller, sockets, bound, expectedType, target, response)) {
            return Wait::Reply;
        }
        if (poller.woken()) {
            call.drainWake();  // a cancel is seen by the loop test; other wakes are left over
        }
        if (timer.fired()) {
            response.reset(client.signature);
            return call.cancelled() ? Wait::Cancelled : Wait::NoReply;
        }
    }
    response.reset(client.signature);
    return Wait::Cancelled;
}

Wait awaitReplyUntil(const DdClient &client, const CommandCall &call,
                     std::span<const net::Socket> sockets, const std::vector<std::uint32_t> &bound,
                     std::chrono::steady_clock::time_point until, std::uint16_t expectedType,
                     wire::MacView target, DdResponse &response) {
    using Clock = std::chrono::steady_clock;
    net::Poller poller(sockets, call.wakeFd());
    const auto pollMax = std::chrono::milliseconds(client.timings.commandPollMs);
    while (!call.cancelled()) {
        const Clock::time_point now = Clock::now();
        if (now >= until) {
            response.reset(client.signature);
            return Wait::NoReply;
        }
        // Rounded up, so the poll does not end just short of `until` and spin.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        const int ready = poller.wait(static_cast<int>(std::min(left, pollMax).count()));
        if (ready < 0) {
            response.reset(client.signature);
            return Wait::Failed;
        }
        if (ready > 0 &&
            takeReadyReply(client, poller, sockets, bound, expectedType, target, response)) {
            return Wait::Reply;
        }
        if (poller.woken()) {
            call.drainWake();
        }
    }
    response.reset(client.signature);
    return Wait::Cancelled;
}

void stopReceiveThread(DdClient &client) noexcept {
    if (!client.running) {
        return;
    }
    if (client.receiveThreadId.load() == std::this_thread::get_id()) {
        return;  // called from a callback on the receive thread: it cannot wait for itself
    }
    client.quietTimer.cancel();
    client.stopEvent.set();
    if (client.receiveThread.joinable()) {
        try {
            client.receiveThread.join();
        } catch (...) {
        }
    }
    // The id of a joined thread may be given to a later thread; it names nothing now.
    client.receiveThreadId.store(std::thread::id());
    client.running = false;
}

}  // namespace dd::engine

namespace {

using namespace dd;

// Datagrams taken from a socket per recvmmsg call.
constexpr std::size_t kReadBatch = 64;
// Upper bound of datagrams read from one socket in one pass, so that a flood cannot keep the
// thread from testing the stop event.
constexpr std::size_t kReadsPerSocketPerPass = 4096;
// Room reserved for the MAC addresses of a synchronous search, so a burst rarely rehashes.
constexpr std::size_t kExpectedDevices = 4096;

// The synchronous discovery's report: every pass that leaves records waiting moves the end of
// the quiet period.
// The internal callback of a synchronous discovery; its user data is the client itself (the
// first argument is the opaque handle, like every callback's).
void armQuietTimer(DdClient *, void *self) {
    auto *client = static_cast<DdClient *>(self);
    if (client->quietPeriodMs != DD_INFINITE) {
        client->quietTimer.arm(std::chrono::milliseconds(client->quietPeriodMs));
    }
}

class ReceiveThread {
public:
    explicit ReceiveThread(DdClient &client) : m_client(client), m_reader(kReadBatch) {
        if (m_client.mode == DdClient::Mode::Synchronous) {
            m_seenMacs.reserve(kExpectedDevices);
        }
    }
    ReceiveThread(const ReceiveThread &) = delete;
    ReceiveThread &operator=(const ReceiveThread &) = delete;
    ~ReceiveThread() { delete m_spare; }

    void run() {
        std::vector<std::uint32_t> bound;
        net::SocketSet set = engine::openSocketSet(m_client, bound);
        if (set.empty()) {
            return;  // nothing is sent and nothing is reported
        }
        const auto request = wire::buildDeviceQuery(m_client.signature, wire::kBroadcastMac);
        if (request) {
            (void)set.sendAll(*request, engine::destinationOf(m_client));
        }
        // The resend descriptor wakes the poll when ddDiscoverAgain asks for another query; the
        // sockets stay, so replies to every query of the search arrive, however late.
        net::Poller poller(set.sockets(), m_client.resendFd);
        const int pollMs = static_cast<int>(m_client.timings.discoveryPollMs);
        for (;;) {
            const int ready = poller.wait(pollMs);
            if (ready < 0) {
                break;  // a failed poll ends the thread; collected records stay
            }
            if (poller.woken()) {
                eventfd_t count = 0;
                (void)eventfd_read(m_client.resendFd, &count);
                if (request) {
                    (void)set.sendAll(*request, engine::destinationOf(m_client));
                }
            }
            bool data = false;
            for (std::size_t i = 0; ready > 0 && i < set.size(); ++i) {
                if (poller.ready(i)) {
                    drain(set[i], bound[i]);
                    data = true;
                }
            }
            if (data && m_client.results.count() > 0) {
                report();
            }
            if (m_client.stopEvent.tryWait()) {
                break;
            }
        }
    }

private:
    void drain(const net::Socket &socket, std::uint32_t localAddress) {
        std::size_t taken = 0;
        while (taken < kReadsPerSocketPerPass) {
            const std::size_t n = m_reader.read(socket);
            for (std::size_t k = 0; k < n; ++k) {
                if (!m_reader.truncated(k)) {
                    accept(m_reader.buffer(k), localAddress);
                } else if (wire::isReplyHeader(m_client.signature, m_reader.buffer(k),
                                               wire::kDeviceInfo)) {
                    countMalformed();  // longer than any reply can be
                }
            }
            taken += n;
            if (n < m_reader.capacity()) {
                break;  // the socket has nothing more (or the read failed)
            }
        }
    }

    void accept(std::span<const std::uint8_t> buffer, std::uint32_t localAddress) {
        if (m_spare == nullptr) {
            m_spare = newResponse(m_client.signature);
            if (m_spare == nullptr) {
                return;  // out of memory: the datagram is dropped
            }
        } else {
            m_spare->reset(m_client.signature);
        }
        DdResponse &r = *m_spare;
        // Rejected datagrams leave the spare response to be reused for the next one. A reply
        // to the discovery that breaks its form or names no device (no MAC address) is
        // malformed; one of another protocol or message type is simply not ours.
        if (!wire::decodeReply(m_client.signature, buffer, wire::kDeviceInfo, r) ||
            !wire::matchesTarget(r, wire::kBroadcastMac)) {
            if (wire::isReplyHeader(m_client.signature, buffer, wire::kDeviceInfo)) {
                countMalformed();
            }
            return;
        }
        if (localAddress == 0) {
            return;
        }
        r.record.localAddress = localAddress;
        if (m_client.mode == DdClient::Mode::Synchronous) {
            // One record per device, the first reply's. Only this thread fills the list while
            // a synchronous discovery runs, so the set mirrors the list's MAC addresses.
            if (!m_seenMacs.insert(corvane::macNumber(r.record.macAddress)).second) {
                return;
            }
        }
        if (m_client.results.append(reinterpret_cast<DdList::Value>(m_spare))) {
            m_spare = nullptr;
        }
    }

    void countMalformed() { m_client.malformedReplies.fetch_add(1, std::memory_order_relaxed); }

    void report() {
        if (m_client.callback != nullptr) {
            m_client.callback(m_client.handle, m_client.callbackUserData);
        }
        if (m_client.window != nullptr) {
            // Liveness test and post are one step under the window table's lock.
            (void)pcore::postMessage(m_client.window, m_client.message, 0,
                                     m_client.messageUserData);
        }
        if (m_client.event != nullptr) {
            // A handle the caller closed meanwhile is refused without touching anything.
            (void)pcore::setEvent(m_client.event);
        }
    }

    DdClient &m_client;
    net::BatchReader m_reader;
    DdResponse *m_spare = nullptr;
    std::unordered_set<std::uint64_t> m_seenMacs;
};

void receiveThreadMain(DdClient *client) {
    // First step: every report (and so every callback that may call ddCancel or ddClose) comes
    // after this store, and the starting thread may still be assigning client->receiveThread.
    client->receiveThreadId.store(std::this_thread::get_id());
    pthread_setname_np(pthread_self(), "dd-receive");
    try {
        ReceiveThread thread(*client);
        thread.run();
    } catch (...) {
        // Out of memory inside the thread ends it like a failed poll.
    }
    client->receiveEnded.store(true);
}

// Sets the running flag, discards waiting records and starts the thread; -1 when a thread
// exists already or cannot be started.
int startReceiveThread(DdClient &client) {
    bool expected = false;
    if (!client.running.compare_exchange_strong(expected, true)) {
        return -1;
    }
    discardResults(client);
    // A stop request left over from a thread that had ended by itself must not end this one.
    client.stopEvent.reset();
    client.quietTimer.cancel();
    client.receiveEnded.store(false);
    // Nor may a resend asked of an earlier search send an extra query at this one's start.
    eventfd_t count = 0;
    (void)eventfd_read(client.resendFd, &count);
    try {
        client.receiveThread = std::thread(receiveThreadMain, &client);
    } catch (...) {
        client.running = false;
        return -1;
    }
    return 0;
}

void clearTarget(DdClient &client) {
    client.callback = nullptr;
    client.callbackUserData = nullptr;
    client.window = nullptr;
    client.message = 0;
    client.messageUserData = 0;
    client.event = nullptr;
}

int discoverTimed(DdClient &client, std::uint32_t quietMs, std::uint32_t maxWaitMs) {
    if (client.running) {
        return -1;
    }
    resetStatus(client);
    if (quietMs == 0 || maxWaitMs == 0 || (quietMs == DD_INFINITE && maxWaitMs == DD_INFINITE)) {
        return -1;
    }
    client.mode = DdClient::Mode::Synchronous;
    client.quietPeriodMs = quietMs;
    clearTarget(client);
    client.callback = armQuietTimer;
    client.callbackUserData = &client;
    if (startReceiveThread(client) != 0) {
        return -1;
    }
    (void)client.quietTimer.wait(maxWaitMs);
    engine::stopReceiveThread(client);
    return static_cast<int>(client.results.count());
}

// The road of every asynchronous discovery: the handle, the delivery target (`targetValid`) and
// the running flag are checked; then the status is reset, the mode set, the target stored in
// place of any earlier one (`storeTarget`) and the receive thread started. 0, or -1 when refused
// or the thread cannot be started.
template <class Valid, class Store>
int discoverAsync(DdClient *handle, Valid targetValid, Store storeTarget) {
    DdClient *client = lookupClient(handle);
    if (client == nullptr || !targetValid() || client->running) {
        return -1;
    }
    return guard(-1, [&] {
        resetStatus(*client);
        client->mode = DdClient::Mode::Asynchronous;
        clearTarget(*client);
        storeTarget(*client);
        return startReceiveThread(*client);
    });
}

}  // namespace

extern "C" {

DD_API int ddDiscover(DdClient *client) {
    return ddDiscoverTimed(client, 5000, 60000);
}

DD_API int ddDiscoverTimed(DdClient *handle, uint32_t quietMs, uint32_t maxWaitMs) {
    DdClient *client = lookupClient(handle);
    if (client == nullptr) {
        return -1;
    }
    return guard(-1, [&] { return discoverTimed(*client, quietMs, maxWaitMs); });
}

DD_API int ddDiscoverWithCallback(DdClient *handle, DdDiscoverCallback callback, void *userData) {
    return discoverAsync(
        handle, [&] { return callback != nullptr; },
        [&](DdClient &client) {
            client.callback = callback;
            client.callbackUserData = userData;
        });
}

DD_API int ddDiscoverWithMessage(DdClient *handle, DdWindowHandle window, uint32_t message,
                                 intptr_t userData) {
    return discoverAsync(
        handle, [&] { return message != 0 && pcore::isWindow(window); },
        [&](DdClient &client) {
            client.window = window;
            client.message = message;
            client.messageUserData = userData;
        });
}

DD_API int ddDiscoverWithEvent(DdClient *handle, DdEventHandle event) {
    return discoverAsync(
        handle, [&] { return pcore::isEvent(event); },
        [&](DdClient &client) { client.event = event; });
}

DD_API int ddDiscoverAgain(DdClient *handle) {
    DdClient *client = lookupClient(handle);
    if (client == nullptr || !client->running || client->mode != DdClient::Mode::Asynchronous ||
        client->receiveEnded.load()) {
        return -1;
    }
    return eventfd_write(client->resendFd, 1) == 0 ? 0 : -1;
}

DD_API void ddCancel(DdClient *handle) {
    DdClient *client = lookupClient(handle);
    if (client == nullptr) {
        return;
    }
    // First the commands and queries another thread runs (they end within one pass of their
    // wait), then the search.
    cancelCalls(*client);
    if (client->running && client->mode == DdClient::Mode::Asynchronous) {
        engine::stopReceiveThread(*client);
    }
}

}  // extern "C"
