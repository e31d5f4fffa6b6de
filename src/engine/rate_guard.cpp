// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/rate_guard.h"

namespace ondrel::engine {

namespace {

constexpr auto kSecond = std::chrono::seconds(1);

}  // namespace

RateGuard::Step RateGuard::admit(GuardClock::time_point now) noexcept {
    if (muted_) {
        if (now < muted_until_) {
            ++dropped_;
            return Step::Drop;
        }
        // The mute has run out, so this message opens a new second and is its first count.
        // dropped_ stays as it is for the caller to read.
        muted_ = false;
        counting_ = true;
        second_start_ = now;
        count_ = 1;
        return Step::Heard;
    }
    if (!counting_ || now - second_start_ >= kSecond) {
        counting_ = true;
        second_start_ = now;
        count_ = 0;
    }
    // Message 20000 of a second passes; 20001 starts the mute and is its first drop.
    if (++count_ > kMaxPerSecond) {
        muted_ = true;
        muted_until_ = now + kSecond;
        dropped_ = 1;
        return Step::Muted;
    }
    return Step::Pass;
}

}  // namespace ondrel::engine
