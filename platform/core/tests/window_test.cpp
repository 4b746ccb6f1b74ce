// The window table: posts reach live windows in order and never a window that has gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "pcore/window.h"

namespace {

using Message = std::tuple<std::uint32_t, std::uintptr_t, std::intptr_t>;

// Records what the window table delivers. deliver() runs on the thread that posts, so the mutex
// guards messages, while the atomics let a test flip closed and read the count from another
// thread.
class RecordingSink : public pcore::MessageSink {
public:
    void deliver(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard lock(mutex);
        messages.emplace_back(message, wParam, lParam);
        // Counts a delivery that is still running once the test has set closed, which it does only
        // after unregisterWindow() has returned.
        if (closed.load()) {
            lateDeliveries++;
        }
    }
    std::mutex mutex;
    std::vector<Message> messages;
    std::atomic<bool> closed{false};
    std::atomic<int> lateDeliveries{0};
};

TEST(PcoreWindowTable, LiveWindowGetsPostsInOrder) {
    auto sink = std::make_shared<RecordingSink>();
    pcore::WindowHandle w = pcore::registerWindow(sink);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(pcore::isWindow(w));
    EXPECT_TRUE(pcore::postMessage(w, 0x402, 0, 7));
    EXPECT_TRUE(pcore::postMessage(w, 0x401, 3, -1));
    // The higher message number is posted first, so a table that sorted by number would fail; -1
    // checks that lParam keeps its sign.
    const std::vector<Message> expected{{0x402, 0, 7}, {0x401, 3, -1}};
    EXPECT_EQ(sink->messages, expected);
    pcore::unregisterWindow(w);
}

TEST(PcoreWindowTable, GoneOrUnknownHandlesAreRefused) {
    auto sink = std::make_shared<RecordingSink>();
    pcore::WindowHandle w = pcore::registerWindow(sink);
    pcore::unregisterWindow(w);
    pcore::unregisterWindow(w);  // a second removal is harmless
    // A removed handle, null, and a value that registerWindow() did not return here.
    const pcore::WindowHandle handles[] = {w, nullptr, reinterpret_cast<pcore::WindowHandle>(1)};
    for (pcore::WindowHandle h : handles) {
        EXPECT_FALSE(pcore::isWindow(h));
        EXPECT_FALSE(pcore::postMessage(h, 0x402, 0, 0));
    }
    EXPECT_TRUE(sink->messages.empty());
}

TEST(PcoreWindowTable, HandlesAreNotReused) {
    auto sink = std::make_shared<RecordingSink>();
    pcore::WindowHandle first = pcore::registerWindow(sink);
    pcore::unregisterWindow(first);
    // The same sink is registered again, so a handle derived from the sink alone would repeat and
    // fail the test.
    pcore::WindowHandle second = pcore::registerWindow(sink);
    EXPECT_NE(first, second);
    EXPECT_FALSE(pcore::postMessage(first, 1, 0, 0));
    pcore::unregisterWindow(second);
}

// A worker posts without pause while the window closes: once unregisterWindow() has returned,
// no post may reach the sink any more.
TEST(PcoreWindowTable, NoPostArrivesAfterUnregisterReturns) {
    for (int round = 0; round < 20; ++round) {
        auto sink = std::make_shared<RecordingSink>();
        pcore::WindowHandle w = pcore::registerWindow(sink);
        std::atomic<bool> stop{false};
        std::atomic<int> accepted{0};
        std::thread poster([&] {
            while (!stop.load()) {
                if (pcore::postMessage(w, 0x402, 0, 0)) {
                    accepted++;
                }
            }
        });
        // Ten accepted posts prove the worker is running before the removal, so the two really
        // overlap.
        while (accepted.load() < 10) {
            std::this_thread::yield();
        }
        pcore::unregisterWindow(w);
        // Set only after the removal returned; any earlier, a legitimate delivery would count as
        // late.
        sink->closed = true;
        // Leaves the worker time to keep posting to the dead handle.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop = true;
        // Joining first makes the unlocked read of messages safe and lets the last accepted++
        // land, since it follows its delivery.
        poster.join();
        EXPECT_EQ(sink->lateDeliveries.load(), 0);
        EXPECT_EQ(static_cast<int>(sink->messages.size()), accepted.load());
    }
}

}  // namespace
