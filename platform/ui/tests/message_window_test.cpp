// Window handles for Qt objects: posted messages from worker threads, sent messages, timers.
#include <QObject>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "pcore/window.h"
#include "pui/message_window.h"
#include "pui/testing.h"

namespace {

using pui::testing::spin;
using pui::testing::waitFor;

// A copy of one delivered message, kept so that order can be checked after the event loop has run.
struct Received {
    std::uint32_t message;
    pui::WParam wParam;
    pui::LParam lParam;
};

class MessageWindowTest : public pui::testing::WidgetTest {};

// wParam carries the worker's number and lParam its running count, so order is checked per worker.
// How the two workers' messages interleave is left open.
TEST_F(MessageWindowTest, PostsFromWorkersArriveOnTheUiThreadInPostingOrder) {
    pui::MessageWindow window;
    std::vector<Received> received;
    bool offThread = false;
    window.setProcedure([&](std::uint32_t m, pui::WParam w, pui::LParam l) {
        // The |= keeps a single stray delivery on record. The vector is filled without a lock,
        // which relies on deliveries staying on the window's own thread.
        offThread |= QThread::currentThread() != window.thread();
        received.push_back({m, w, l});
        return pui::LResult{0};
    });
    constexpr int kPerThread = 500;
    std::vector<std::thread> workers;
    for (std::uintptr_t t = 0; t < 2; ++t) {
        workers.emplace_back([&window, t] {
            for (int i = 0; i < kPerThread; ++i) {
                pcore::postMessage(window.handle(), 0x402, t, i);
            }
        });
    }
    // The UI thread blocks here and runs no event loop, so posting must not wait for delivery. The
    // queued messages, 2 * 500 = 1000, are delivered while waitFor() runs the loop.
    for (auto &w : workers) {
        w.join();
    }
    ASSERT_TRUE(waitFor([&] { return received.size() == 2 * kPerThread; }));
    EXPECT_FALSE(offThread);
    // next[t] is the lParam expected next from worker t. After (0, 0), (1, 0), (0, 1), written as
    // (wParam, lParam), it holds {2, 1}. The ASSERT_LT in the loop keeps wParam a valid index.
    pui::LParam next[2] = {0, 0};
    for (const Received &r : received) {
        ASSERT_EQ(r.message, 0x402u);
        ASSERT_LT(r.wParam, 2u);
        EXPECT_EQ(r.lParam, next[r.wParam]) << "messages of one worker out of order";
        next[r.wParam] = r.lParam + 1;
    }
}

TEST_F(MessageWindowTest, AClosedWindowIsNoLongerAWindowAndGetsNothing) {
    int delivered = 0;
    // Declared outside the block so that the handle can still be queried once its window is gone.
    pcore::WindowHandle handle;
    {
        pui::MessageWindow window;
        window.setProcedure([&](std::uint32_t, pui::WParam, pui::LParam) {
            ++delivered;
            return pui::LResult{0};
        });
        handle = window.handle();
        EXPECT_TRUE(pcore::isWindow(handle));
        EXPECT_EQ(pui::MessageWindow::fromHandle(handle), &window);
        // Queued but not yet delivered when the window goes away.
        EXPECT_TRUE(pcore::postMessage(handle, 0x401, 0, 0));
    }
    EXPECT_FALSE(pcore::isWindow(handle));
    EXPECT_EQ(pui::MessageWindow::fromHandle(handle), nullptr);
    EXPECT_FALSE(pcore::postMessage(handle, 0x401, 0, 0));
    // Runs the event loop so that the message queued inside the block would arrive now if it had
    // outlived its window.
    spin(20);
    EXPECT_EQ(delivered, 0);
}

TEST_F(MessageWindowTest, SendMessageReachesHandlersAndOwnedWindows) {
    struct Probe : QObject, pui::MessageHandler {
        pui::LResult handleMessage(std::uint32_t m, pui::WParam w, pui::LParam) override {
            // The sum shows that both arguments arrive: 0x465 is 1125, and 1125 + 1045 gives 2170.
            return static_cast<pui::LResult>(m + w);
        }
    } probe;
    pui::LResult result = 0;
    EXPECT_TRUE(pui::sendMessage(&probe, 0x465, 1045, 0, &result));
    EXPECT_EQ(result, 0x465 + 1045);

    QObject owner;
    // The window belongs to owner, which deletes it, so the test does not. The message is sent to
    // owner, yet the window's procedure answers it: 21 * 2 = 42.
    auto *window = new pui::MessageWindow(&owner);
    window->setProcedure(
        [](std::uint32_t, pui::WParam w, pui::LParam) { return static_cast<pui::LResult>(w * 2); });
    EXPECT_TRUE(pui::sendMessage(&owner, 0x465, 21, 0, &result));
    EXPECT_EQ(result, 42);

    QObject nobody;
    // The return value tells "nobody handled it" apart from a handler that answered 0.
    EXPECT_FALSE(pui::sendMessage(&nobody, 0x465, 1, 0));
    EXPECT_FALSE(pui::sendMessage(nullptr, 0x465, 1, 0));
}

TEST_F(MessageWindowTest, TimersArriveAsTimerMessagesUntilKilled) {
    pui::MessageWindow window;
    std::vector<pui::WParam> ticks;
    window.setProcedure([&](std::uint32_t m, pui::WParam w, pui::LParam) {
        if (m == pui::kWmTimer) {
            // wParam is the timer's id, which lets one procedure serve several timers.
            ticks.push_back(w);
        }
        return pui::LResult{0};
    });
    EXPECT_EQ(window.setTimer(0, 5), 0u) << "id 0 is refused";
    EXPECT_EQ(window.setTimer(1, 5), 1u);
    EXPECT_EQ(window.setTimer(7, 5), 7u);
    EXPECT_EQ(window.setTimer(7, 5), 7u) << "setting an id again restarts the same timer";
    ASSERT_TRUE(waitFor([&] {
        return std::count(ticks.begin(), ticks.end(), 1u) >= 3 &&
               std::count(ticks.begin(), ticks.end(), 7u) >= 3;
    }));
    EXPECT_TRUE(window.killTimer(1));
    EXPECT_FALSE(window.killTimer(1));
    // Id 7 was set twice but is killed once. The silence checked below shows that the second
    // setTimer() left no extra timer behind.
    EXPECT_TRUE(window.killTimer(7));
    ticks.clear();
    spin(30);
    EXPECT_TRUE(ticks.empty());
}

// A handler that ends its own timer (the progress window's tick does when the worker is
// done), or ends it and starts it again, while that timer's signal is being delivered.
TEST_F(MessageWindowTest, ATimerCanBeKilledOrRestartedFromItsOwnHandler) {
    pui::MessageWindow window;
    int ticks = 0;
    int restarted = 0;
    window.setProcedure([&](std::uint32_t m, pui::WParam w, pui::LParam) {
        if (m != pui::kWmTimer) {
            return pui::LResult{0};
        }
        // Timer 1 ends for good on its first tick. Timer 2 is killed on each tick and set again
        // after ticks 1 and 2 but not after tick 3, so restarted stops at 3.
        if (w == 1) {
            ++ticks;
            EXPECT_TRUE(window.killTimer(1));
            EXPECT_FALSE(window.hasTimer(1));
        } else if (w == 2) {
            ++restarted;
            EXPECT_TRUE(window.killTimer(2));
            if (restarted < 3) {
                EXPECT_EQ(window.setTimer(2, 2), 2u);
            }
        }
        return pui::LResult{0};
    });
    ASSERT_EQ(window.setTimer(1, 2), 1u);
    ASSERT_EQ(window.setTimer(2, 2), 2u);
    // The counts are compared for equality, so a surplus tick that arrives early makes the wait
    // fail instead of passing unnoticed.
    ASSERT_TRUE(waitFor([&] { return ticks == 1 && restarted == 3; }));
    spin(30);
    EXPECT_EQ(ticks, 1) << "killed in its own handler: no further tick";
    EXPECT_EQ(restarted, 3);
    EXPECT_FALSE(window.hasTimer(2));
}

// A timer of 0 ms would fire on every loop pass (100 % CPU); it is clamped to 10 ms. An interval
// beyond what the timer can hold is capped, not wrapped into a negative one that fires at once.
TEST_F(MessageWindowTest, TimerIntervalsAreClampedToTheirRange) {
    pui::MessageWindow window;
    int fast = 0;
    int huge = 0;
    window.setProcedure([&](std::uint32_t m, pui::WParam w, pui::LParam) {
        if (m == pui::kWmTimer) {
            // Both operands are int variables, so the conditional yields the chosen variable
            // itself and the increment changes it.
            ++(w == 1 ? fast : huge);
        }
        return pui::LResult{0};
    });
    ASSERT_EQ(window.setTimer(1, 0), 1u);
    // As a signed 32-bit number this interval would be -1.
    ASSERT_EQ(window.setTimer(2, 0xFFFFFFFFu), 2u);
    spin(200);
    EXPECT_GE(fast, 2) << "a clamped timer still ticks";
    // 200 ms / 10 ms gives 20 ticks, and one more is allowed for a tick at the edge of the period.
    EXPECT_LE(fast, 21) << "0 ms is at least 10 ms: at most about 20 ticks in 200 ms";
    EXPECT_EQ(huge, 0);
}

// destroyWindow() ends the window while the object lives on: the handle leaves the table, timers
// stop and nothing queued is delivered afterwards.
TEST_F(MessageWindowTest, ADestroyedWindowGetsNothingMore) {
    pui::MessageWindow window;
    int received = 0;
    window.setProcedure([&](std::uint32_t, pui::WParam, pui::LParam) {
        // Counts messages of every kind, so the final zero covers both the timer and the posted
        // message.
        ++received;
        return pui::LResult{0};
    });
    const pcore::WindowHandle handle = window.handle();
    ASSERT_EQ(window.setTimer(1, 10), 1u);
    ASSERT_TRUE(pui::postMessage(handle, 0x401, 0, 0));
    // No event loop has run since the post, so the message is still queued and the timer has not
    // ticked when the window ends.
    window.destroyWindow();
    EXPECT_TRUE(window.isDestroyed());
    EXPECT_FALSE(pcore::isWindow(handle));
    EXPECT_EQ(pui::MessageWindow::fromHandle(handle), nullptr);
    EXPECT_FALSE(pui::postMessage(handle, 0x402, 0, 0));
    EXPECT_EQ(window.setTimer(2, 10), 0u);
    EXPECT_FALSE(window.hasTimer(1));
    // Six periods of the 10 ms timer, enough for a surviving one to show.
    spin(60);
    EXPECT_EQ(received, 0);
    window.destroyWindow();  // again: nothing happens
}

}  // namespace
