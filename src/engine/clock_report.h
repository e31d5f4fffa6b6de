// SPDX-License-Identifier: GPL-3.0-or-later
// What the engine says about the server's clock: the status line the window
// and the player show ("JACK: 128 frames at 48000 Hz (2.7 ms), 0 xruns"),
// the warning about a long period, and the xrun warning at most once a
// minute. Plain functions and one small class, no thread, no lock.
#pragma once

#include "midi/midi_ports.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ondrel {

// The server's clock with the xruns counted since the engine was made.
struct ClockStatus {
    ClockInfo clock;
    std::uint64_t xruns = 0;
    bool operator==(const ClockStatus&) const = default;
};

// Periods above this many frames get the warning below.
inline constexpr std::uint32_t LONG_PERIOD = 256;

// frames / rate in milliseconds with one decimal: "2.7"; "0.0" without a rate.
std::string latency_ms_text(std::uint32_t frames, std::uint32_t rate);
// "JACK: 128 frames at 48000 Hz (2.7 ms), 0 xruns"
std::string clock_line(const ClockStatus& status);
// For a period above LONG_PERIOD, the warning that says how to make it
// shorter on the server that runs; empty otherwise.
std::string long_period_warning(const ClockInfo& clock);

// The xruns reach the log at most once a minute: the first at once, those
// that come within a minute of a line together in the next one.
class XrunLog {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{60};

    // Counts `xruns` more at `now`; the line to log when one is due.
    std::optional<std::string> note(std::uint64_t xruns, Clock::time_point now);

  private:
    std::uint64_t pending_ = 0;
    std::optional<Clock::time_point> last_line_;
};

}  // namespace ondrel
