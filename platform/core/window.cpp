#include "pcore/window.h"

#include "handle_table.h"

namespace pcore {
namespace {

// Never destroyed: worker threads may still post during static destruction.
HandleTable<MessageSink> &table() {
    static auto *t = new HandleTable<MessageSink>(0x1000);
    return *t;
}

}  // namespace

WindowHandle registerWindow(std::shared_ptr<MessageSink> sink) {
    return table().add(std::move(sink));
}

void unregisterWindow(WindowHandle window) {
    // A post that raced the removal is already queued or refused.
    table().remove(window);
}

bool isWindow(WindowHandle window) { return table().find(window) != nullptr; }

bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam) {
    // Liveness check and post under one lock: a window that unregistered is never touched.
    return table().withEntry(
        window, [&](MessageSink &sink) { sink.deliver(message, wParam, lParam); });
}

}  // namespace pcore
