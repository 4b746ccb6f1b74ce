#include "pcore/window.h"

#include <mutex>
#include <unordered_map>

namespace pcore {
namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<WindowHandle, std::shared_ptr<MessageSink>> sinks;
    std::uintptr_t next = 0x1000;
};

// Never destroyed: worker threads may still post during static destruction.
Table &table() {
    static Table *t = new Table;
    return *t;
}

}  // namespace

WindowHandle registerWindow(std::shared_ptr<MessageSink> sink) {
    Table &t = table();
    std::lock_guard lock(t.mutex);
    t.next += 0x10;
    auto handle = reinterpret_cast<WindowHandle>(t.next);
    t.sinks.emplace(handle, std::move(sink));
    return handle;
}

void unregisterWindow(WindowHandle window) {
    std::shared_ptr<MessageSink> doomed;
    Table &t = table();
    {
        std::lock_guard lock(t.mutex);
        auto it = t.sinks.find(window);
        if (it == t.sinks.end()) {
            return;
        }
        doomed = std::move(it->second);
        t.sinks.erase(it);
    }
    // The sink is released outside the lock; a post that raced us is already queued or refused.
}

bool isWindow(WindowHandle window) {
    Table &t = table();
    std::lock_guard lock(t.mutex);
    return window != nullptr && t.sinks.count(window) != 0;
}

bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                 std::intptr_t lParam) {
    Table &t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.sinks.find(window);
    if (window == nullptr || it == t.sinks.end()) {
        return false;
    }
    it->second->deliver(message, wParam, lParam);
    return true;
}

}  // namespace pcore
