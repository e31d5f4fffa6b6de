// SPDX-License-Identifier: GPL-3.0-or-later
// The engine inside a back-end's real-time cycle (JACK): the process thread
// takes the engine lock without waiting, lets every message in through the
// engine's one door, and leaves what it produced in the outbox for the
// delivery thread to hand out. Private to the engine's own files.
#pragma once

#include "engine/midi_processor.h"
#include "util/realtime.h"

namespace ondrel {

class MidiProcessor::Cycle final : public CycleSink {
  public:
    explicit Cycle(MidiProcessor& engine) : engine_(engine) {}

    bool try_begin_cycle() noexcept ONDREL_NONBLOCKING override {
        // The window holds the lock only briefly (start, stop, a rule swap, a
        // flag write); the back-end keeps this cycle's events meanwhile.
        if (!engine_.mutex_.try_lock()) {
            return false;
        }
        engine_.in_cycle_ = true;
        produced_before_ = engine_.outbox_.produced();
        clock_read_ = false;
        return true;
    }

    void cycle_message(const MidiMessage& message, int input) noexcept ONDREL_NONBLOCKING override {
        if (!engine_.running.load(std::memory_order_relaxed) || engine_.inputs_.open().empty()) {
            return;
        }
        // The clock is read once a cycle, at its first message: the rate
        // guard needs no finer time than a period.
        if (!clock_read_) {
            now_ = engine::GuardClock::now();
            clock_read_ = true;
        }
        try {
            engine_._accept(input, message, engine_.held_.name(input), now_);
        } catch (...) {
            // Sends inside a cycle never throw; nothing else in the pipeline
            // does. Should one still fail, the message is lost, not the input.
        }
    }

    void cycle_input_dropped(const MidiInputPort& port,
                             const DropReason& reason) noexcept ONDREL_NONBLOCKING override {
        if (!engine_.running.load(std::memory_order_relaxed)) {
            return;
        }
        engine_._input_dropped(engine_.inputs_.index_of(&port), reason);
    }

    void end_cycle() noexcept ONDREL_NONBLOCKING override {
        // Drops that waited a second get their line from the cycle itself.
        engine_._flush_drop_logs();
        const bool produced = engine_.outbox_.produced() != produced_before_;
        engine_.in_cycle_ = false;
        {
            // try_begin_cycle took the lock without waiting, so this thread
            // owns it: unlocking never waits. It is an atomic store, and a
            // futex wake only when another thread waits for the lock, which
            // returns at once. The real-time sanitizer counts every
            // pthread_mutex_unlock as unsafe, since a lock taken by waiting
            // would be; here none was.
            const RealtimeExempt owned_lock;
            engine_.mutex_.unlock();
        }
        if (produced) {
            sem_post(&engine_.delivery_wake_);
        }
    }

  private:
    MidiProcessor& engine_;
    // Only the process thread touches these.
    std::uint64_t produced_before_ = 0;
    engine::GuardClock::time_point now_{};
    bool clock_read_ = false;
};

}  // namespace ondrel
