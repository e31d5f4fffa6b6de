// SPDX-License-Identifier: GPL-3.0-or-later
// The time stamp every shown or printed log line carries: the window's
// activity log and the player's standard output write the same lines.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace ondrel {

// "[HH:MM:SS] message" in local time, 24-hour clock.
std::string stamped_line(std::string_view message, std::chrono::system_clock::time_point when =
                                                       std::chrono::system_clock::now());

}  // namespace ondrel
