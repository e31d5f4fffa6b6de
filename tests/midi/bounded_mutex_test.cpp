// SPDX-License-Identifier: GPL-3.0-or-later
// The mutex around libjack calls: a bounded wait that gives up, one that
// ends as soon as the holder lets go, and exclusion between threads.
#include "midi/jack/bounded_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace ondrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(BoundedMutex, GivesUpWhenTheHolderKeepsItForTheWholeWait) {
    BoundedMutex mutex;
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::thread holder([&] {
        std::lock_guard lock(mutex);
        held = true;
        while (!done) {
            std::this_thread::sleep_for(1ms);
        }
    });
    while (!held) {
        std::this_thread::sleep_for(1ms);
    }
    const auto start = Clock::now();
    const bool locked = mutex.try_lock_for(80ms);
    const auto took = Clock::now() - start;
    done = true;
    holder.join();
    EXPECT_FALSE(locked);
    EXPECT_GE(took, 80ms);
    EXPECT_LT(took, 2s);
}

TEST(BoundedMutex, TakesTheLockAsSoonAsTheHolderLetsGo) {
    BoundedMutex mutex;
    std::atomic<bool> held{false};
    std::thread holder([&] {
        std::lock_guard lock(mutex);
        held = true;
        std::this_thread::sleep_for(50ms);
    });
    while (!held) {
        std::this_thread::sleep_for(1ms);
    }
    const auto start = Clock::now();
    const bool locked = mutex.try_lock_for(5s);
    const auto took = Clock::now() - start;
    holder.join();
    ASSERT_TRUE(locked);
    mutex.unlock();
    EXPECT_LT(took, 2s);
    // Free, it is taken at once, even with no wait at all.
    ASSERT_TRUE(mutex.try_lock_for(0ms));
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock();
}

TEST(BoundedMutex, KeepsThreadsOutOfEachOthersCriticalSection) {
    BoundedMutex mutex;
    long counter = 0;  // guarded by mutex only
    int inside = 0;
    std::atomic<int> overlaps{0};
    constexpr int kRounds = 2000;
    auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            std::unique_lock lock(mutex, std::defer_lock);
            ASSERT_TRUE(lock.try_lock_for(5s));
            if (++inside != 1) {
                ++overlaps;
            }
            ++counter;
            --inside;
        }
    };
    std::thread a(work);
    std::thread b(work);
    work();
    a.join();
    b.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, 3L * kRounds);
}

}  // namespace
}  // namespace ondrel::test
