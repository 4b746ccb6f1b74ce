// DdList: FIFO of distinct values under a re-entrant lock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "dd_list.h"

namespace {

std::vector<DdList::Value> contents(const DdList &list) {
    std::vector<DdList::Value> out;
    for (std::size_t i = 0; i < list.count(); ++i) {
        out.push_back(list.at(i));
    }
    return out;
}

using V = std::vector<DdList::Value>;

TEST(DdList, AppendKeepsOrderAndRefusesRepeats) {
    DdList list;
    EXPECT_TRUE(list.append(7));
    EXPECT_TRUE(list.append(3));
    EXPECT_FALSE(list.append(7));
    EXPECT_TRUE(list.append(0));  // 0 is a value like any other (a 16-bit list value)
    EXPECT_FALSE(list.append(0));
    EXPECT_TRUE(list.append(~DdList::Value{0}));
    EXPECT_EQ(contents(list), (V{7, 3, 0, ~DdList::Value{0}}));
    EXPECT_TRUE(list.contains(3));
    EXPECT_FALSE(list.contains(4));
}

TEST(DdList, TakeHeadAtFindRemoveClear) {
    DdList list;
    EXPECT_EQ(list.takeHead(), 0u);
    EXPECT_EQ(list.at(0), 0u);
    for (DdList::Value v : {10u, 20u, 30u, 40u}) {
        list.append(v);
    }
    EXPECT_EQ(list.at(3), 40u);
    EXPECT_EQ(list.at(4), 0u);
    EXPECT_EQ(list.find([](DdList::Value v) { return v > 15; }), 20u);
    EXPECT_EQ(list.find([](DdList::Value v) { return v > 100; }), 0u);

    EXPECT_TRUE(list.remove(30));
    EXPECT_FALSE(list.remove(30));
    EXPECT_EQ(contents(list), (V{10, 20, 40}));

    EXPECT_EQ(list.takeHead(), 10u);
    EXPECT_EQ(contents(list), (V{20, 40}));
    // A value taken out may come back, at the tail.
    EXPECT_TRUE(list.append(10));
    EXPECT_EQ(contents(list), (V{20, 40, 10}));

    list.clear();
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.takeHead(), 0u);
}

// A long drain interleaved with appends, as a result list sees during a burst: order,
// distinctness and every operation must hold across the storage's internal compaction.
TEST(DdList, LongDrainKeepsOrderAcrossCompaction) {
    DdList list;
    std::vector<DdList::Value> model;
    DdList::Value next = 1;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 37; ++i) {
            ASSERT_TRUE(list.append(next));
            model.push_back(next++);
        }
        for (int i = 0; i < 29; ++i) {
            ASSERT_EQ(list.takeHead(), model.front());
            model.erase(model.begin());
        }
        // A value that was taken may come back; one still waiting may not.
        ASSERT_FALSE(list.append(model.front()));
        ASSERT_EQ(list.count(), model.size());
        ASSERT_EQ(list.at(0), model.front());
        ASSERT_EQ(list.at(model.size() - 1), model.back());
        ASSERT_EQ(list.at(model.size()), 0u);
        const DdList::Value mid = model[model.size() / 2];
        ASSERT_EQ(list.find([mid](DdList::Value v) { return v >= mid; }), mid);
    }
    const DdList::Value victim = model[3];
    EXPECT_TRUE(list.remove(victim));
    model.erase(model.begin() + 3);
    EXPECT_EQ(contents(list), model);
    while (!model.empty()) {
        ASSERT_EQ(list.takeHead(), model.front());
        model.erase(model.begin());
    }
    EXPECT_EQ(list.takeHead(), 0u);
    EXPECT_TRUE(list.append(1));  // taken long ago, welcome again
}

TEST(DdList, LockIsReentrant) {
    DdList list;
    list.append(1);
    list.append(2);
    // A predicate that calls back into the same list, and a compound step under lock().
    const auto found = list.find([&](DdList::Value v) { return list.count() == 2 && v == 2; });
    EXPECT_EQ(found, 2u);
    {
        std::lock_guard hold(list.lock());
        if (!list.contains(3)) {
            list.append(3);
        }
        EXPECT_EQ(list.count(), 3u);
    }
}

TEST(DdList, CompoundStepIsAtomicForOtherThreads) {
    DdList list;
    std::atomic<bool> appended{false};
    std::thread other;
    {
        std::lock_guard hold(list.lock());
        other = std::thread([&] {
            list.append(99);
            appended = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(appended.load());
        EXPECT_EQ(list.count(), 0u);
    }
    other.join();
    EXPECT_TRUE(appended.load());
    EXPECT_EQ(list.count(), 1u);
}

TEST(DdList, ConcurrentAppendsAndTakes) {
    DdList list;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&list, t] {
            for (int i = 0; i < kPerThread; ++i) {
                list.append(static_cast<DdList::Value>(t * kPerThread + i + 1));
                list.append(1);  // everyone tries the same value too
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(list.count(), static_cast<std::size_t>(kThreads * kPerThread));

    std::atomic<std::size_t> taken{0};
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (list.takeHead() != 0) {
                ++taken;
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(taken.load(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
