// DdClient: the state behind one opaque client handle, the live-handle registry and the
// status helpers. Library-internal.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>

#include "dd/dd.h"
#include "dd_list.h"
#include "pcore/event.h"
#include "pcore/window.h"
#include "response.h"
#include "wire.h"

inline constexpr char kStatusSuccessText[] = "Operation Successful";

// Timing values of a client. The defaults are the protocol's fixed values; tests shorten
// them through ddInternalSetTimings().
struct DdTimings {
    std::uint32_t commandPollMs = 200;        // one readiness poll while a command waits
    std::uint32_t commandReplyWaitMs = 7500;  // how long a command or query waits for its reply
    std::uint32_t discoveryPollMs = 200;      // one readiness poll of the receive thread
};

struct DdClient {
    enum class Mode { Synchronous, Asynchronous };

    explicit DdClient(std::uint32_t sig) : signature(sig) {}
    DdClient(const DdClient &) = delete;
    DdClient &operator=(const DdClient &) = delete;

    // Protocol signature: first four bytes of every request, required in every reply.
    const std::uint32_t signature;

    // The opaque value callers hold for this client (see ddRegisterClient); the callback gets
    // it too. Never the client's address, so a stale handle cannot name a later client.
    DdClient *handle = nullptr;

    // Status: last code and message (at most 255 characters, NUL-terminated).
    int statusCode = 0;
    char statusText[DD_TEXT_SIZE] = "Operation Successful";

    // Fixed network parameters.
    int ttl = dd::wire::kMulticastTtl;
    std::uint32_t groupAddressHostOrder = dd::wire::kGroupAddressHostOrder;
    std::uint16_t port = dd::wire::kPort;

    DdTimings timings;

    // On while a receive thread exists (from start until the owner stopped it).
    std::atomic<bool> running{false};
    Mode mode = Mode::Synchronous;
    std::thread receiveThread;
    // The receive thread's id, stored by that thread itself as its first step (cleared after
    // the join). Callbacks compare against this, not against receiveThread, which the starting
    // thread may still be assigning while the receive thread runs.
    std::atomic<std::thread::id> receiveThreadId{};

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
};

// Registry of live clients (process-wide; its lock lives as long as the process).
// A handle is a token drawn from a 64-bit counter, never reused and never dereferenced: a
// closed handle stays invalid even when a later client gets the same memory.
// ddLookupClient returns the client a handle names, or null. ddRegisterClient gives the client
// its handle (client->handle) and makes it live.
DdClient *ddLookupClient(const DdClient *handle) noexcept;
bool ddRegisterClient(DdClient *client) noexcept;
void ddUnregisterClient(DdClient *client) noexcept;

// Status helpers.
void ddResetStatus(DdClient &client) noexcept;
// Sets code and message (cut to 255 characters).
void ddSetStatus(DdClient &client, int code, std::string_view text) noexcept;

// Frees every DdResponse waiting in the result list.
void ddDiscardResults(DdClient &client) noexcept;

// Test-only knob: replaces the client's timing values. Not part of the public interface.
void ddInternalSetTimings(DdClient *client, const DdTimings &timings) noexcept;

// Stops the receive thread if one exists: cancel the quiet timer, signal the stop event, join,
// clear the running flag. Implemented with the engine.
void ddStopReceiveThread(DdClient &client) noexcept;

// Runs f() and turns any exception into `failure`; for the C boundary.
template <class F, class R>
R ddGuard(R failure, F &&f) noexcept {
    try {
        return f();
    } catch (...) {
        return failure;
    }
}
template <class F>
void ddGuardVoid(F &&f) noexcept {
    try {
        f();
    } catch (...) {
    }
}
