// Events and one-shot waitable timers: the signalling rules the discovery engine relies on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pcore/event.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds. The lower limits tested against it sit a little under the
// nominal time, and the upper limits are wide enough for a loaded machine.
long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(PcoreEvent, SignalRulesByKind) {
    struct Case {
        const char *name;
        bool manualReset;
        bool initiallySet;
        bool firstWait;
        bool secondWait;
    };
    const Case cases[] = {
        {"auto, clear", false, false, false, false},
        {"auto, set: one wait consumes it", false, true, true, false},
        {"manual, clear", true, false, false, false},
        {"manual, set: stays signalled", true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pcore::Event ev(c.manualReset, c.initiallySet);
        EXPECT_EQ(ev.tryWait(), c.firstWait);
        // A limit of 1 ms makes a cleared event go through a real timed wait, where tryWait()
        // above asks with a limit of 0.
        EXPECT_EQ(ev.wait(1), c.secondWait);
    }
}

TEST(PcoreEvent, SetAndResetChangeTheState) {
    pcore::Event manual(true);
    manual.set();
    EXPECT_TRUE(manual.tryWait());
    manual.reset();
    EXPECT_FALSE(manual.tryWait());

    pcore::Event autoReset;
    autoReset.set();
    autoReset.set();  // signals do not accumulate
    EXPECT_TRUE(autoReset.tryWait());
    EXPECT_FALSE(autoReset.tryWait());
    // reset() also withdraws a signal that no wait has consumed yet, so the auto-reset event ends
    // up clear without a waiter.
    autoReset.set();
    autoReset.reset();
    EXPECT_FALSE(autoReset.tryWait());
}

TEST(PcoreEvent, WaitTimesOutAndWakesOnSet) {
    pcore::Event ev;
    auto start = Clock::now();
    EXPECT_FALSE(ev.wait(50));
    EXPECT_GE(msSince(start), 45);

    std::thread setter([&] {
        std::this_thread::sleep_for(30ms);
        ev.set();
    });
    start = Clock::now();
    // With no limit, a set() that failed to wake the sleeper would hang the test here instead of
    // failing an expectation.
    EXPECT_TRUE(ev.wait(pcore::kInfinite));
    EXPECT_LT(msSince(start), 2000);
    setter.join();
}

// One waiter takes the signal and adds 1; the other finds it cleared, runs out its 400 ms and adds
// 0. A total of 2 would mean the signal was not consumed, 0 that it was lost. A thread that starts
// waiting only after set() changes nothing, because the signal is kept until a wait takes it.
TEST(PcoreEvent, AutoResetReleasesOneWaiterPerSet) {
    pcore::Event ev;
    std::atomic<int> released{0};
    std::thread a([&] { released += ev.wait(400) ? 1 : 0; });
    std::thread b([&] { released += ev.wait(400) ? 1 : 0; });
    std::this_thread::sleep_for(50ms);
    ev.set();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 1);
}

TEST(PcoreWaitableTimer, FiresOnceAfterItsDueTime) {
    pcore::WaitableTimer timer;
    EXPECT_FALSE(timer.fired()) << "a timer never armed is not signalled";
    const auto start = Clock::now();
    timer.arm(60ms);
    EXPECT_FALSE(timer.fired());
    EXPECT_TRUE(timer.wait(5000));
    // The start is taken before arm(), so the measured time covers the whole 60 ms.
    EXPECT_GE(msSince(start), 55);
    EXPECT_FALSE(timer.fired()) << "auto-reset: the one wait consumed the signal";
    EXPECT_FALSE(timer.wait(100)) << "one-shot: no second expiry";
}

TEST(PcoreWaitableTimer, ExpiryIsKeptUntilSomeoneWaits) {
    pcore::WaitableTimer timer;
    timer.arm(10ms);
    std::this_thread::sleep_for(40ms);
    // The timer has no thread of its own: expiry is noticed when a wait compares the clock with
    // the deadline. Here the 10 ms deadline passed about 30 ms before anyone looked.
    EXPECT_TRUE(timer.fired());
}

TEST(PcoreWaitableTimer, ArmingAgainMovesTheDeadline) {
    pcore::WaitableTimer timer;
    const auto start = Clock::now();
    timer.arm(50ms);
    std::this_thread::sleep_for(20ms);
    timer.arm(200ms);
    // The second arm() at about 20 ms puts the deadline near 220 ms. This wait ends near 120 ms,
    // well past the first deadline of 50 ms but before the new one.
    EXPECT_FALSE(timer.wait(100)) << "the first deadline must no longer count";
    EXPECT_TRUE(timer.wait(5000));
    // 210 is more than the 200 ms due time, which shows that the time counts from the second arm()
    // and not from the first.
    EXPECT_GE(msSince(start), 210);
}

TEST(PcoreWaitableTimer, CancelDisarmsAndClearsAPendingSignal) {
    pcore::WaitableTimer timer;
    timer.arm(30ms);
    timer.cancel();
    // The wait outlasts the cancelled 30 ms, so a deadline that survived cancel() would show up as
    // true.
    EXPECT_FALSE(timer.wait(80));

    timer.arm(1ms);
    std::this_thread::sleep_for(20ms);
    // The deadline has passed, but no wait has turned it into a signal yet. cancel() must
    // therefore drop the deadline as well as the flag, or fired() would still report it.
    timer.cancel();
    EXPECT_FALSE(timer.fired());
}

TEST(PcoreWaitableTimer, ArmWakesAWaiterThatStartedFirst) {
    pcore::WaitableTimer timer;
    std::atomic<bool> result{false};
    // Without a deadline the waiter sleeps with no time limit at all, so only a notification from
    // arm() can make it look again; otherwise join() would never return.
    std::thread waiter([&] { result = timer.wait(pcore::kInfinite); });
    std::this_thread::sleep_for(30ms);
    const auto start = Clock::now();
    timer.arm(20ms);
    waiter.join();
    EXPECT_TRUE(result.load());
    EXPECT_LT(msSince(start), 2000);
}

// Moving the deadline later wakes nobody; moving it earlier must wake a waiter that sleeps
// towards the old deadline.
TEST(PcoreWaitableTimer, ArmingEarlierWakesAWaiterThatWaitsForTheOldDeadline) {
    pcore::WaitableTimer timer;
    timer.arm(10s);
    std::atomic<bool> result{false};
    std::thread waiter([&] { result = timer.wait(pcore::kInfinite); });
    std::this_thread::sleep_for(30ms);
    timer.arm(20s);  // later: still no expiry
    std::this_thread::sleep_for(30ms);
    const auto start = Clock::now();
    // The waiter may still be sleeping towards the 10 s deadline, since the move to 20 s did not
    // notify it.
    timer.arm(20ms);
    waiter.join();
    EXPECT_TRUE(result.load());
    // The limit lies far below the old 10 s, so a waiter that merely slept until that deadline
    // would fail here.
    EXPECT_LT(msSince(start), 2000);
}

// Event handles: a closed handle fails harmlessly in every call, a waiter on it keeps the event
// alive, and handles are never reused.
TEST(PcoreEventHandle, AClosedHandleFailsHarmlessly) {
    pcore::EventHandle ev = pcore::createEvent(false, false);
    ASSERT_NE(ev, nullptr);
    EXPECT_TRUE(pcore::isEvent(ev));
    EXPECT_TRUE(pcore::setEvent(ev));
    EXPECT_EQ(pcore::waitEvent(ev, 0), pcore::WaitResult::Signalled);
    EXPECT_EQ(pcore::waitEvent(ev, 0), pcore::WaitResult::TimedOut) << "auto-reset";
    EXPECT_TRUE(pcore::closeEvent(ev));

    EXPECT_FALSE(pcore::isEvent(ev));
    EXPECT_FALSE(pcore::setEvent(ev));
    EXPECT_FALSE(pcore::resetEvent(ev));
    EXPECT_EQ(pcore::waitEvent(ev, 0), pcore::WaitResult::Failed);
    EXPECT_FALSE(pcore::closeEvent(ev));
    // Null is turned away before the table is searched.
    EXPECT_FALSE(pcore::setEvent(nullptr));

    // Created after the close, when a handle made from the event's address could come back with
    // the same value; the table counts its handles upwards instead.
    pcore::EventHandle later = pcore::createEvent(true, true);
    EXPECT_NE(later, ev) << "a handle is never reused";
    EXPECT_FALSE(pcore::setEvent(ev));
    EXPECT_EQ(pcore::waitEvent(later, 0), pcore::WaitResult::Signalled);
    EXPECT_EQ(pcore::waitEvent(later, 0), pcore::WaitResult::Signalled) << "manual reset";
    EXPECT_TRUE(pcore::resetEvent(later));
    EXPECT_EQ(pcore::waitEvent(later, 0), pcore::WaitResult::TimedOut);
    pcore::closeEvent(later);
}

TEST(PcoreEventHandle, SetAndCloseFromOtherThreadsWhileOneWaits) {
    pcore::EventHandle ev = pcore::createEvent();
    // -1 matches no WaitResult, so a waiter that never stored its result cannot pass for a
    // signalled one.
    std::atomic<int> result{-1};
    // The limit turns a lost signal into TimedOut instead of a hang.
    std::thread waiter([&] { result = static_cast<int>(pcore::waitEvent(ev, 5000)); });
    std::this_thread::sleep_for(20ms);
    std::thread setter([&] { EXPECT_TRUE(pcore::setEvent(ev)); });
    setter.join();
    waiter.join();
    EXPECT_EQ(result.load(), static_cast<int>(pcore::WaitResult::Signalled));
    EXPECT_TRUE(pcore::closeEvent(ev));

    // Closing while a waiter sleeps frees nothing under it; a set through the closed handle
    // fails, so the waiter runs into its own time-out.
    pcore::EventHandle closing = pcore::createEvent();
    const auto start = Clock::now();
    std::thread late([&] { result = static_cast<int>(pcore::waitEvent(closing, 100)); });
    // Gives the waiter time to look the handle up and fall asleep. If the close came first,
    // waitEvent() would return Failed and not TimedOut.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(pcore::closeEvent(closing));
    EXPECT_FALSE(pcore::setEvent(closing));
    late.join();
    // The variable still held Signalled from the first half, so this value must come from the
    // second waiter.
    EXPECT_EQ(result.load(), static_cast<int>(pcore::WaitResult::TimedOut));
    EXPECT_LT(msSince(start), 2000);
}

// The stop object serves waits on the event and holders of its token alike.
TEST(PcoreStopEvent, OneRequestReachesTheEventAndTheToken) {
    pcore::StopEvent stop;
    std::atomic<bool> called{false};
    // Stop callbacks run on the thread that requests the stop, before request_stop() returns.
    std::stop_callback onStop(stop.token(), [&] { called = true; });
    EXPECT_FALSE(stop.wait(0));
    EXPECT_FALSE(stop.stopRequested());
    std::thread worker([&] { EXPECT_TRUE(stop.wait(5000)); });
    // The source is stopped before the event is set, so a worker woken by the event already finds
    // the token stopped. It makes no difference whether the worker is waiting yet, because the
    // event keeps its signal.
    stop.requestStop();
    worker.join();
    EXPECT_TRUE(called.load());
    EXPECT_TRUE(stop.stopRequested());
    EXPECT_TRUE(stop.token().stop_requested());
    EXPECT_TRUE(stop.wait(0)) << "stays signalled";
}

}  // namespace
