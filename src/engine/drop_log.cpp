// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/drop_log.h"

namespace ondrel::engine {

namespace {

constexpr auto kLineEvery = std::chrono::seconds(1);

}  // namespace

bool DropLog::note(DropClock::time_point now, std::uint32_t& more) {
    // A held drop leaves `more` untouched. lined_ lets the first drop through whatever the clock
    // reads, since last_line_ starts at its epoch.
    if (lined_ && now - last_line_ < kLineEvery) {
        ++waiting_;
        return false;
    }
    more = waiting_;
    waiting_ = 0;
    lined_ = true;
    last_line_ = now;
    return true;
}

bool DropLog::due(DropClock::time_point now, std::uint32_t& more) {
    if (waiting_ == 0 || now - last_line_ < kLineEvery) {
        return false;
    }
    // The line itself stands for the latest held drop: three held give 2 here. The test for zero
    // above keeps this from wrapping.
    more = waiting_ - 1;
    waiting_ = 0;
    last_line_ = now;
    return true;
}

std::string more_text(std::uint32_t more) {
    if (more == 0) {
        return {};
    }
    return " (and " + std::to_string(more) + " more since the last report)";
}

}  // namespace ondrel::engine
