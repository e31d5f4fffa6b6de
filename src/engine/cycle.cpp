// SPDX-License-Identifier: GPL-3.0-or-later
// The delivery thread that hands out what the process thread queued, and
// the counts a cycle-driven back-end reports.
#include "engine/cycle.h"
#include "engine/drop_log.h"
#include "engine/engine_detail.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace ondrel {

namespace {
// How often an armed learn capture is looked at: a Control Change it holds
// back reaches the dialog within its 10 ms and this.
constexpr auto kLearnLook = std::chrono::milliseconds(4);
}  // namespace

// The sink is made on the first call and stays owned by the engine; later calls return the same
// one.
CycleSink* MidiProcessor::_cycle_sink() {
    if (!cycle_) {
        cycle_ = std::make_unique<Cycle>(*this);
    }
    return cycle_.get();
}

void MidiProcessor::_start_delivery_thread() {
    if (delivery_thread_.joinable()) {
        return;
    }
    delivery_stop_ = false;
    // The back-end tells of a loop on a thread of its own, which must not
    // wait for the log sink: the line is written from here.
    backend_->set_loops_found([this] {
        loops_waiting_.store(true);
        sem_post(&delivery_wake_);
    });
    delivery_thread_ = std::thread([this] {
        auto next_report = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!delivery_stop_.load()) {
            const bool learning = learn_armed_.load();
            engine::wait_until(
                delivery_wake_,
                learning ? std::min(next_report, std::chrono::steady_clock::now() + kLearnLook)
                         : next_report);
            if (delivery_stop_.load()) {
                break;
            }
            if (learning) {
                _locked([&] { translator_.learn_quiet(std::chrono::steady_clock::now(), *this); });
            }
            _drain();
            if (loops_waiting_.exchange(false)) {
                _report_loops();
            }
            if (!backend_->drives_cycles() && drops_waiting_.load(std::memory_order_relaxed)) {
                // Readers block on their ports; drops that waited get their
                // line from here. (A cycle-driven back-end's cycle does this.)
                _locked([&] { _flush_drop_logs(); });
            }
            if (std::chrono::steady_clock::now() >= next_report) {
                // Counts reach the log once a second at most.
                _report_cycle_stats();
                next_report = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            }
        }
    });
}

void MidiProcessor::_stop_delivery_thread() {
    if (!delivery_thread_.joinable()) {
        return;
    }
    backend_->set_loops_found({});
    delivery_stop_ = true;
    sem_post(&delivery_wake_);
    if (delivery_thread_.get_id() == std::this_thread::get_id()) {
        delivery_thread_.detach();  // the engine is destroyed from its own callback
    } else {
        delivery_thread_.join();
    }
}

void MidiProcessor::_report_loops() {
    const auto delivery = outbox_.hold_delivery();
    for (const FeedbackLoop& loop : backend_->take_loops()) {
        log_event("Warning: Ondrel's output '" + loop.output +
                  "' is connected back to its input '" + loop.input +
                  "'; messages that come back are dropped.");
    }
}

void MidiProcessor::_report_cycle_stats() {
    const CycleStats stats = backend_->take_cycle_stats();
    const std::uint64_t dropped_lines = outbox_.take_dropped();
    {
        std::lock_guard lock(totals_mutex_);
        totals_.carried_over += stats.carried_over;
        totals_.output_dropped += stats.output_dropped;
        totals_.input_dropped += stats.input_dropped;
        totals_.xruns += stats.xruns;
    }
    const auto delivery = outbox_.hold_delivery();
    if (stats.output_dropped > 0) {
        log_event("Warning: " + std::to_string(stats.output_dropped) +
                  " messages did not fit an output's buffer and were dropped.");
    }
    if (stats.input_dropped > 0) {
        log_event("Warning: " + std::to_string(stats.input_dropped) +
                  " incoming events could not be read and were dropped.");
    }
    if (stats.library_lines > 0) {
        log_event("Warning: The JACK library said: " + stats.library_line +
                  engine::more_text(static_cast<std::uint32_t>(
                      std::min<std::uint64_t>(stats.library_lines - 1, UINT32_MAX))));
    }
    if (dropped_lines > 0) {
        log_event("Warning: " + std::to_string(dropped_lines) +
                  " log lines were dropped; the log could not keep up.");
    }
    _report_clock(stats.xruns);
}

void MidiProcessor::set_clock_callback(ClockCallback callback) {
    if (!backend_->clock()) {
        return;
    }
    {
        std::lock_guard lock(clock_mutex_);
        clock_callback_ =
            callback ? std::make_shared<const ClockCallback>(std::move(callback)) : nullptr;
        clock_reported_.reset();  // the new callback hears the clock at once
    }
    _report_clock(0);
    // Under the engine lock, as a start on the thread that awaits the ports
    // starts it.
    std::lock_guard lock(mutex_);
    _start_delivery_thread();
}

void MidiProcessor::_report_clock(std::uint64_t xruns) {
    const std::optional<ClockInfo> clock = backend_->clock();
    if (!clock) {
        return;
    }
    const ClockStatus status{*clock, cycle_totals().xruns};
    // Held through the calls too, so the callback sees the changes in order.
    std::lock_guard lock(clock_mutex_);
    if (clock_reported_ != status) {
        clock_reported_ = status;
        if (clock_callback_ && *clock_callback_) {
            (*clock_callback_)(status);
        }
    }
    if (clock->frames != period_warned_) {
        period_warned_ = clock->frames;
        if (const std::string line = long_period_warning(*clock); !line.empty()) {
            log_event(line);
        }
    }
    if (const std::optional<std::string> line = xrun_log_.note(xruns, XrunLog::Clock::now())) {
        log_event(*line);
    }
}

}  // namespace ondrel
