// SPDX-License-Identifier: GPL-3.0-or-later
// Which control the learn capture takes from the messages that reach it: a
// note or a Control Change as it comes, or, when a Control Change may open a
// 14-bit one, the pair (CC n, then CC n + 32 within 10 ms) or the NRPN (CC
// 99, 98, then 6, each within 10 ms of the one before). A Control Change
// that opens neither is taken once 10 ms pass without its sequence going on.
// Fixed-size state: it runs on the JACK process thread.
#pragma once

#include "midi/midi_message.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace ondrel::engine {

enum class CaptureType : std::uint8_t { Note, Cc, Cc14, Nrpn };

// The endpoint type word of a captured control: "note", "cc", "cc14", "nrpn".
const char* capture_word(CaptureType type);

struct Captured {
    CaptureType type = CaptureType::Cc;
    int chan = 0;
    int num = 0;
    bool operator==(const Captured&) const = default;
};

class LearnCapture {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kWindow = std::chrono::milliseconds(10);

    // A note or Control Change that reached the capture at `now`: what is
    // captured now, if anything. A message that does not continue the open
    // sequence ends it: the control that opened it is captured, and
    // *consumed is false, for the message to go on as after any capture.
    std::optional<Captured> step(const MidiMessage& message, Clock::time_point now, bool* consumed);
    // The capture due when nothing came for 10 ms, if any.
    std::optional<Captured> quiet(Clock::time_point now);
    bool waiting() const { return stage_ != Stage::None; }
    void reset() { stage_ = Stage::None; }

  private:
    enum class Stage : std::uint8_t { None, PairMsb, NrpnMsb, NrpnLsb };
    Captured plain() const { return {CaptureType::Cc, chan_, first_}; }

    Stage stage_ = Stage::None;
    int chan_ = 0;
    int first_ = 0;      // the number of the Control Change that opened it
    int parameter_ = 0;  // NRPN: the parameter so far
    Clock::time_point last_{};
};

}  // namespace ondrel::engine
