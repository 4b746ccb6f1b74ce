// DdClient: the state behind one opaque client handle, the live-handle registry and the
// status helpers. Library-internal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "dd/dd.h"
#include "dd_list.h"
#include "pcore/event.h"
#include "pcore/window.h"
#include "response.h"
#include "wire.h"

namespace dd {

inline constexpr char kStatusSuccessText[] = "Operation Successful";
// Status of a command or query that ddCancel ended (code DD_STATUS_CANCELLED).
inline constexpr char kStatusCancelledText[] = "Operation Cancelled";

// Timing values of a client. The defaults are the protocol's fixed values; tests shorten
// them through setClientTimings().
struct ClientTimings {
    std::uint32_t commandPollMs = 200;        // one readiness poll while a command waits
    std::uint32_t commandReplyWaitMs = 7500;  // how long a command or query waits for its reply
    std::uint32_t discoveryPollMs = 200;      // one readiness poll of the receive thread
};

}  // namespace dd

// The state behind one handle of the public interface (dd.h declares the type opaque).

struct DdClient {
    enum class Mode { Synchronous, Asynchronous };

    explicit DdClient(std::uint32_t sig) : signature(sig) {}
    DdClient(const DdClient &) = delete;
    DdClient &operator=(const DdClient &) = delete;
    ~DdClient();

    // Protocol signature: first four bytes of every request, required in every reply.
    const std::uint32_t signature;

    // The opaque value callers hold for this client (see registerClient); the callback gets
    // it too. Never the client's address, so a stale handle cannot name a later client.
    DdClient *handle = nullptr;

    // Status: last code and message (at most 255 characters, NUL-terminated).
    int statusCode = 0;
    char statusText[DD_TEXT_SIZE] = "Operation Successful";

    // Fixed network parameters.
    int ttl = dd::wire::kMulticastTtl;
    std::uint32_t groupAddressHostOrder = dd::wire::kGroupAddressHostOrder;
    std::uint16_t port = dd::wire::kPort;

    dd::ClientTimings timings;

    // ddSetLocalAddresses: when set, the local addresses sockets may use (under localMutex).
    mutable std::mutex localMutex;
    std::optional<std::vector<std::uint32_t>> onlyLocal;

    // On while a receive thread exists (from start until the owner stopped it).
    std::atomic<bool> running{false};
    Mode mode = Mode::Synchronous;
    std::thread receiveThread;
    // The receive thread's id, stored by that thread itself as its first step (cleared after
    // the join). Callbacks compare against this, not against receiveThread, which the starting
    // thread may still be assigning while the receive thread runs.
    std::atomic<std::thread::id> receiveThreadId{};
    // Set by the receive thread as its last step; cleared when a thread is started.
    std::atomic<bool> receiveEnded{false};
    // Written by ddDiscoverAgain: the receive thread sends its query again on its sockets at
    // once (an eventfd in its poll set, made by ddOpen).
    int resendFd = -1;
    // Datagrams with this client's signature and the discovery reply type that the receive
    // thread rejected (ddGetMalformedReplyCount); written by that thread only.
    std::atomic<std::uint64_t> malformedReplies{0};

    // Delivery target: at most one kind is set (the others cleared).
    DdDiscoverCallback callback = nullptr;
    void *callbackUserData = nullptr;
    pcore::WindowHandle window = nullptr;
    std::uint32_t message = 0;
    std::intptr_t messageUserData = 0;
    // An event handle of the platform core's table: a report sets it only while it is live.
    pcore::EventHandle event = nullptr;

    // Asks the receive thread to end (auto-reset).
    pcore::Event stopEvent{false, false};
    // Signalled once a synchronous discovery has been quiet for quietPeriodMs.
    pcore::WaitableTimer quietTimer;
    std::uint32_t quietPeriodMs = 0;

    // DdResponse* waiting to be collected, in arrival order. Owned by the client.
    DdList results;

    // Commands and queries in flight, so that ddCancel on another thread can end them (see
    // CommandCall). Each ddCancel raises the cancel generation; a call is cancelled once the
    // generation has passed the value it started with. ddCancel writes the wake descriptor (an
    // eventfd in every command's poll set) so the wait ends at once, and then waits until the
    // calls it cancelled have returned.
    std::mutex callsMutex;
    std::condition_variable callsEnded;              // a call has returned
    std::vector<std::uint64_t> callsRunning;         // start generations; under callsMutex
    std::atomic<std::uint64_t> cancelGeneration{0};  // written under callsMutex
    int wakeFd = -1;                                 // eventfd, made by ddOpen
};

namespace dd {

// One command or query in flight on a client, from its start (after argument validation) to its
// return. A ddCancel that comes after the start cancels it; one that came before does not.
class CommandCall {
public:
    explicit CommandCall(DdClient &client);
    ~CommandCall();
    CommandCall(const CommandCall &) = delete;
    CommandCall &operator=(const CommandCall &) = delete;

    bool cancelled() const noexcept {
        return m_client.cancelGeneration.load(std::memory_order_acquire) != m_start;
    }
    // The descriptor that wakes this call's polls when it is cancelled.
    int wakeFd() const noexcept { return m_client.wakeFd; }
    // Consumes a wake (after a poll saw it) so the next poll waits again.
    void drainWake() const noexcept;

private:
    DdClient &m_client;
    std::uint64_t m_start;
};

// Ends every command and query in flight on the client and waits until they have returned;
// does nothing when none runs. Part of ddCancel.
void cancelCalls(DdClient &client) noexcept;

// Registry of live clients (process-wide; its lock lives as long as the process).
// A handle is a token drawn from a 64-bit counter, never reused and never dereferenced: a
// closed handle stays invalid even when a later client gets the same memory.
// lookupClient returns the client a handle names, or null. registerClient gives the client
// its handle (client->handle) and makes it live.
DdClient *lookupClient(const DdClient *handle) noexcept;
bool registerClient(DdClient *client) noexcept;
void unregisterClient(DdClient *client) noexcept;

// Status helpers.
void resetStatus(DdClient &client) noexcept;
// Sets code and message (cut to 255 characters).
void setStatus(DdClient &client, int code, std::string_view text) noexcept;

// Frees every DdResponse waiting in the result list.
void discardResults(DdClient &client) noexcept;

// Test-only knob: replaces the client's timing values. Not part of the public interface.
void setClientTimings(DdClient *client, const ClientTimings &timings) noexcept;

// Runs f() and turns any exception into `failure`; for the C boundary.
template <class F, class R>
R guard(R failure, F &&f) noexcept {
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

}  // namespace dd
