// SPDX-License-Identifier: GPL-3.0-or-later
// A mutex whose lock can be given up after a bounded wait.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

namespace ondrel {

// std::mutex with try_lock_for, for a lock that is held only briefly and
// rarely contended but must never be waited on without a bound. It tries
// the lock again every millisecond until the wait is over, where
// std::timed_mutex would block in pthread_mutex_clocklock: ThreadSanitizer
// does not see that call (GCC 12), takes every such lock for missing and
// reports its unlock as the unlock of an unlocked mutex. Plain try_lock,
// lock and unlock it follows, so it checks what this lock guards.
class BoundedMutex {
  public:
    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

    // True once the lock is taken; false when `wait` passed without that.
    template <typename Rep, typename Period>
    bool try_lock_for(std::chrono::duration<Rep, Period> wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!mutex_.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(kRetry);
        }
        return true;
    }

  private:
    static constexpr std::chrono::milliseconds kRetry{1};
    std::mutex mutex_;
};

}  // namespace ondrel
