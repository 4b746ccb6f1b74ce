// Process-wide window table: handles that worker threads may post messages to.
//
// A handle names a live window while its sink is registered. Posting to a handle that is gone
// does nothing; the liveness check and the post happen under one lock, so a window that closes
// while a worker posts is never touched after unregisterWindow() has returned.
#pragma once

#include <cstdint>
#include <memory>

namespace pcore {

using WindowHandle = void *;

// Receives posted messages. deliver() is called under the table lock from any thread: it must
// only queue the message (for the window's own thread) and return.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void deliver(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

// Registers a sink and returns its new handle (never null, never reused while the process runs).
WindowHandle registerWindow(std::shared_ptr<MessageSink> sink);
// Removes the handle; after return no further message reaches its sink.
void unregisterWindow(WindowHandle window);
bool isWindow(WindowHandle window);
// Queues the message to the window's sink; false when the handle names no live window.
bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam);

}  // namespace pcore
