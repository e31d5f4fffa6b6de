// SPDX-License-Identifier: GPL-3.0-or-later
// In-memory ports with a server clock and xruns that a test sets: the
// JACK line of the engine, the window and the player without a server.
#pragma once

#include "support/test_backend.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace ondrel::test {

class ClockBackend : public TestBackend {
  public:
    using TestBackend::TestBackend;
    void set_clock(ClockInfo clock) {
        std::lock_guard lock(mutex_);
        clock_ = clock;
    }
    // Counted as the next take_cycle_stats() hands them over.
    void add_xruns(std::uint64_t xruns) { xruns_ += xruns; }
    std::optional<ClockInfo> clock() const override {
        std::lock_guard lock(mutex_);
        return clock_;
    }
    CycleStats take_cycle_stats() override {
        CycleStats stats;
        stats.xruns = xruns_.exchange(0);
        return stats;
    }

  private:
    mutable std::mutex mutex_;
    ClockInfo clock_{256, 48000, false};
    std::atomic<std::uint64_t> xruns_{0};
};

}  // namespace ondrel::test
