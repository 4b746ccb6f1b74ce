// Client lifecycle, the live-handle registry, the status scheme and the result list access.
#include "client.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <unordered_map>

#include "engine.h"
#include "pcore/netif.h"

namespace {

// The registry of open clients: the live handles, in opening order, and the client each names.
// Created on first use and deliberately never destroyed, so a lookup from a thread that runs
// during process exit still finds a valid lock.
struct Registry {
    DdList handles;
    std::unordered_map<DdList::Value, DdClient *> clients;  // guarded by handles.lock()
    // Handles look like pointers into a range no allocation uses, aligned like a DdClient; the
    // counter never repeats within a process.
    std::uint64_t next = 0;
};

Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

constexpr DdList::Value kHandleBase = 0x0dd0000000000000u;

}  // namespace

DdClient::~DdClient() {
    if (wakeFd >= 0) {
        ::close(wakeFd);
    }
    if (resendFd >= 0) {
        ::close(resendFd);
    }
}

namespace dd {

DdClient *lookupClient(const DdClient *handle) noexcept {
    if (handle == nullptr) {
        return nullptr;
    }
    try {
        Registry &r = registry();
        std::lock_guard lock(r.handles.lock());
        auto it = r.clients.find(reinterpret_cast<DdList::Value>(handle));
        return it == r.clients.end() ? nullptr : it->second;
    } catch (...) {
        return nullptr;
    }
}

bool registerClient(DdClient *client) noexcept {
    try {
        Registry &r = registry();
        std::lock_guard lock(r.handles.lock());
        const DdList::Value key = kHandleBase + (++r.next) * alignof(DdClient);
        r.clients.emplace(key, client);
        if (!r.handles.append(key)) {
            r.clients.erase(key);
            return false;
        }
        client->handle = reinterpret_cast<DdClient *>(key);
        return true;
    } catch (...) {
        return false;
    }
}

void unregisterClient(DdClient *client) noexcept {
    try {
        Registry &r = registry();
        std::lock_guard lock(r.handles.lock());
        const auto key = reinterpret_cast<DdList::Value>(client->handle);
        r.handles.remove(key);
        r.clients.erase(key);
    } catch (...) {
    }
}

void resetStatus(DdClient &client) noexcept {
    setStatus(client, 0, kStatusSuccessText);
}

void setStatus(DdClient &client, int code, std::string_view text) noexcept {
    client.statusCode = code;
    const std::size_t n = std::min(text.size(), sizeof client.statusText - 1);
    std::memcpy(client.statusText, text.data(), n);
    client.statusText[n] = '\0';
}

CommandCall::CommandCall(DdClient &client) : m_client(client) {
    std::lock_guard lock(client.callsMutex);
    if (client.callsRunning.empty()) {
        // ddCancel writes the wake descriptor only while a call runs; a count still there is
        // left from a call that had already returned and must not end this one.
        drainWake();
    }
    m_start = client.cancelGeneration.load(std::memory_order_relaxed);
    client.callsRunning.push_back(m_start);
}

CommandCall::~CommandCall() {
    // Notified under the lock: a ddCancel that waits for this call may return, and its caller
    // close the client, as soon as the lock is free, so nothing here touches the client after.
    std::lock_guard lock(m_client.callsMutex);
    auto &running = m_client.callsRunning;
    running.erase(std::find(running.begin(), running.end(), m_start));
    m_client.callsEnded.notify_all();
}

void CommandCall::drainWake() const noexcept {
    eventfd_t count = 0;
    (void)eventfd_read(m_client.wakeFd, &count);
}

void cancelCalls(DdClient &client) noexcept {
    try {
        std::unique_lock lock(client.callsMutex);
        const std::uint64_t generation =
            client.cancelGeneration.load(std::memory_order_relaxed) + 1;
        client.cancelGeneration.store(generation, std::memory_order_release);
        if (client.callsRunning.empty()) {
            return;  // nothing to end; a call that starts later runs normally
        }
        (void)eventfd_write(client.wakeFd, 1);
        // The calls end within one pass of their wait; each returns after writing its status.
        client.callsEnded.wait(lock, [&] {
            return std::none_of(client.callsRunning.begin(), client.callsRunning.end(),
                                [&](std::uint64_t start) { return start < generation; });
        });
    } catch (...) {
    }
}

void discardResults(DdClient &client) noexcept {
    try {
        while (client.results.count() > 0) {
            delete reinterpret_cast<DdResponse *>(client.results.takeHead());
        }
    } catch (...) {
    }
}

void setClientTimings(DdClient *client, const ClientTimings &timings) noexcept {
    if (DdClient *c = lookupClient(client)) {
        c->timings = timings;
    }
}

}  // namespace dd

using namespace dd;

extern "C" {

DD_API DdClient *ddOpen(uint32_t signature) {
    if (signature == 0) {
        return nullptr;
    }
    DdClient *client = nullptr;
    try {
        client = new DdClient(signature);
    } catch (...) {
        return nullptr;
    }
    // Wakes the polls of a command or query that ddCancel ends.
    client->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Asks the receive thread of an asynchronous discovery to send its query again.
    client->resendFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (client->wakeFd < 0 || client->resendFd < 0) {
        delete client;
        return nullptr;
    }
    // The client's own reference on the socket layer, released by ddClose.
    pcore::socketStartup();
    if (!registerClient(client)) {
        pcore::socketCleanup();
        delete client;
        return nullptr;
    }
    return client->handle;
}

DD_API void ddClose(DdClient *handle) {
    DdClient *client = lookupClient(handle);
    if (client == nullptr) {
        return;
    }
    if (client->receiveThreadId.load() == std::this_thread::get_id()) {
        return;  // from a callback: the thread cannot end itself and free its own client
    }
    // Ends the receive thread: what ddCancel does for an asynchronous discovery, and also a
    // thread of a synchronous one (which cannot be running here, since the caller must not close
    // during another call), because a joinable std::thread must never be destroyed.
    engine::stopReceiveThread(*client);
    unregisterClient(client);
    discardResults(*client);
    delete client;
    pcore::socketCleanup();
}

DD_API int ddGetLastError(DdClient *handle) {
    DdClient *client = lookupClient(handle);
    return client ? client->statusCode : -1;
}

DD_API int ddGetLastErrorText(DdClient *handle, char *buffer, uint32_t size) {
    DdClient *client = lookupClient(handle);
    if (client == nullptr || buffer == nullptr || size == 0) {
        return -1;
    }
    const std::size_t len = ::strnlen(client->statusText, sizeof client->statusText - 1);
    const std::size_t n = std::min<std::size_t>(len, size - 1);
    std::memcpy(buffer, client->statusText, n);
    buffer[n] = '\0';
    return 0;
}

DD_API int ddGetDeviceCount(DdClient *handle) {
    DdClient *client = lookupClient(handle);
    if (client == nullptr) {
        return -1;
    }
    return guard(-1, [&] { return static_cast<int>(client->results.count()); });
}

DD_API int ddSetLocalAddresses(DdClient *handle, const uint32_t *addresses, uint32_t count) {
    DdClient *client = lookupClient(handle);
    if (client == nullptr || (addresses == nullptr && count > 0)) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(client->localMutex);
    if (addresses == nullptr) {
        client->onlyLocal.reset();
    } else {
        client->onlyLocal.emplace(addresses, addresses + count);
    }
    return 0;
}

DD_API int64_t ddGetMalformedReplyCount(DdClient *handle) {
    DdClient *client = lookupClient(handle);
    if (client == nullptr) {
        return -1;
    }
    return static_cast<int64_t>(client->malformedReplies.load(std::memory_order_relaxed));
}

DD_API int ddGetDevices(DdClient *handle, DdDeviceRecord *records, uint32_t maxCount) {
    DdClient *client = lookupClient(handle);
    if (client == nullptr || records == nullptr || maxCount == 0) {
        return -1;
    }
    return guard(-1, [&] {
        int copied = 0;
        for (uint32_t i = 0; i < maxCount; ++i) {
            auto *response = reinterpret_cast<DdResponse *>(client->results.takeHead());
            if (response == nullptr) {
                break;  // the list ran empty
            }
            std::memcpy(&records[i], &response->record, DD_RECORD_SIZE);
            delete response;
            ++copied;
        }
        return copied;
    });
}

}  // extern "C"
