// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/clock_report.h"

#include <cstdio>

namespace ondrel {

std::string latency_ms_text(std::uint32_t frames, std::uint32_t rate) {
    // The cast comes before the multiplication, since frames * 1000 could overflow 32 bits; 128
    // frames at 48000 Hz give 2.667, printed as "2.7".
    const double ms = rate == 0 ? 0.0 : static_cast<double>(frames) * 1000.0 / rate;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

std::string clock_line(const ClockStatus& status) {
    const ClockInfo& clock = status.clock;
    return "JACK: " + std::to_string(clock.frames) + " frames at " + std::to_string(clock.rate) +
           " Hz (" + latency_ms_text(clock.frames, clock.rate) + " ms), " +
           std::to_string(status.xruns) + " xruns";
}

std::string long_period_warning(const ClockInfo& clock) {
    // A period of exactly 256 frames still gets no warning.
    if (clock.frames <= LONG_PERIOD) {
        return {};
    }
    const std::string runs = "Warning: JACK runs at " + std::to_string(clock.frames) + " frames (" +
                             latency_ms_text(clock.frames, clock.rate) +
                             " ms); every message waits up to that long.";
    if (clock.pipewire) {
        return runs +
               " PipeWire keeps it this long when no client asks for less: set \"period\" in "
               "config.json (128 unless set), or lower the graph's clock.force-quantum or "
               "clock.min-quantum (pw-metadata -n settings 0 clock.force-quantum 128).";
    }
    return runs + " Start jackd with a shorter period, for example -p 128.";
}

std::optional<std::string> XrunLog::note(std::uint64_t xruns, Clock::time_point now) {
    // Added before the test, so that xruns held back are kept for a later line. A call with 0 can
    // therefore still bring out a line.
    pending_ += xruns;
    // Without an earlier line there is nothing to wait for. With 3 xruns at 0 s, 2 at 10 s and a
    // call with 0 at 60 s, the lines say 3 and then 2.
    if (pending_ == 0 || (last_line_ && now - *last_line_ < kInterval)) {
        return std::nullopt;
    }
    std::string line = "Warning: " + std::to_string(pending_) +
                       " xruns in the last minute; the audio system missed its deadline.";
    pending_ = 0;
    last_line_ = now;
    return line;
}

}  // namespace ondrel
