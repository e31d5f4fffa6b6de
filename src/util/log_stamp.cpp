// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/log_stamp.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace ondrel {

// Formats the local time into a fixed buffer, which the 11 characters and their terminator fit,
// and appends the message. localtime_r fills the caller's own struct, so threads share no static
// result.
std::string stamped_line(std::string_view message, std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", local.tm_hour, local.tm_min,
                  local.tm_sec);
    std::string line;
    line.reserve(std::strlen(stamp) + message.size());
    line += stamp;
    line += message;
    return line;
}

}  // namespace ondrel
