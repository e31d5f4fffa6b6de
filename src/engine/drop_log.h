// SPDX-License-Identifier: GPL-3.0-or-later
// The warning lines about what a port dropped (bytes that formed no
// message, a message an output cannot carry, a send that failed): at most
// one line a second per port, each counting the drops that went without a
// line of their own since the one before. Private to the engine's files;
// used under the engine lock, allocation-free after construction.
#pragma once

#include "midi/stream_decoder.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ondrel::engine {

using DropClock = std::chrono::steady_clock;

class DropLog {
  public:
    explicit DropLog(std::string port) : port_(std::move(port)) {}

    const std::string& port() const { return port_; }

    // A drop at `now`. True when it gets a line now; `more` is then the
    // number of drops since the last line that got none. Otherwise the drop
    // waits for due().
    bool note(DropClock::time_point now, std::uint32_t& more);
    // True when drops have waited and a second has passed since the last
    // line: one line for them is due now, for the latest of them, and `more`
    // counts the others.
    bool due(DropClock::time_point now, std::uint32_t& more);
    bool waiting() const { return waiting_ > 0; }

    // The latest drop, for the line that due() asks for.
    DropReason last_reason;
    std::string last_error;  // send failures only; never set on the process thread

  private:
    std::string port_;
    DropClock::time_point last_line_{};
    bool lined_ = false;  // a line has gone out
    std::uint32_t waiting_ = 0;
};

// The drop logs of one run, made when the engine starts, one per open port.
struct DropLogs {
    std::vector<DropLog> inputs;   // bytes that formed no message
    std::vector<DropLog> outputs;  // messages an output cannot carry
    std::vector<DropLog> sends;    // sends that failed
};

// " (and N more since the last report)", or nothing for none.
std::string more_text(std::uint32_t more);

}  // namespace ondrel::engine
