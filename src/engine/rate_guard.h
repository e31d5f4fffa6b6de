// SPDX-License-Identifier: GPL-3.0-or-later
// The guard against an input that floods the engine (a loop through another
// program, a device gone wild): an input that sends more than
// kMaxPerSecond messages within one second is muted for a second, so that
// the other inputs, STOP and the window keep their share of the machine.
// Private to the engine's files; used under the engine lock, on the process
// thread too: no allocation, no system call, the time handed in.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace ondrel::engine {

using GuardClock = std::chrono::steady_clock;

inline constexpr std::uint32_t kMaxPerSecond = 20000;

// One input's count. Seconds are counted from the first message after the
// last second ended, so a burst is seen from its first message on.
class RateGuard {
  public:
    enum class Step {
        Pass,   // the message goes on
        Drop,   // muted: the message is dropped
        Muted,  // the message that made it too many: dropped, and the input muted from now
        Heard,  // the first message after a mute: goes on, and dropped() tells how many did not
    };

    Step admit(GuardClock::time_point now) noexcept;
    // The messages dropped during the last mute.
    std::uint32_t dropped() const noexcept { return dropped_; }
    void reset() noexcept { *this = RateGuard(); }

  private:
    GuardClock::time_point second_start_{};
    GuardClock::time_point muted_until_{};
    std::uint32_t count_ = 0;
    std::uint32_t dropped_ = 0;
    bool counting_ = false;
    bool muted_ = false;
};

// The guards of the inputs by their row in the held-notes table.
template <std::size_t Rows>
class RateGuards {
  public:
    RateGuard* of(int row) noexcept {
        return row >= 0 && static_cast<std::size_t>(row) < Rows
                   ? &guards_[static_cast<std::size_t>(row)]
                   : nullptr;
    }
    // A row given to an input anew starts with a clean count.
    void reset(int row) noexcept {
        if (RateGuard* guard = of(row)) {
            guard->reset();
        }
    }

  private:
    std::array<RateGuard, Rows> guards_{};
};

}  // namespace ondrel::engine
