#include "engine/drop_log.h"

#include "engine/midi_processor.h"

namespace ondrel::engine {

namespace {

constexpr auto kLineEvery = std::chrono::seconds(1);

}  // namespace

bool DropLog::note(DropClock::time_point now, std::uint32_t& more) {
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

namespace ondrel {

std::size_t MidiProcessor::_input_index(const MidiInputPort* port) const {
    for (std::size_t i = 0; i < selected_inputs_.size(); ++i) {
        if (selected_inputs_[i].input.get() == port) {
            return i;
        }
    }
    return selected_inputs_.size();
}

std::size_t MidiProcessor::_output_index(const MidiOutputPort* port) const {
    for (std::size_t i = 0; i < selected_outputs_.size(); ++i) {
        if (selected_outputs_[i].output.get() == port) {
            return i;
        }
    }
    return selected_outputs_.size();
}

void MidiProcessor::_input_dropped(std::size_t input, const DropReason& reason) {
    if (drop_logs_ && input < drop_logs_->inputs.size()) {
        _note_invalid(drop_logs_->inputs[input], reason);
    }
}

void MidiProcessor::_output_dropped(std::size_t output, const DropReason& reason) {
    if (drop_logs_ && output < drop_logs_->outputs.size()) {
        _note_invalid(drop_logs_->outputs[output], reason);
    }
}

void MidiProcessor::_note_invalid(engine::DropLog& log, const DropReason& reason) {
    std::uint32_t more = 0;
    if (!log.note(engine::DropClock::now(), more)) {
        log.last_reason = reason;
        drops_waiting_.store(true, std::memory_order_relaxed);
    } else if (log_callback_) {
        _push(engine::OutRecord::invalid_data(log.port(), reason, more));
    }
}

void MidiProcessor::_send_failed(std::size_t output, const std::string& error) {
    if (!drop_logs_ || output >= drop_logs_->sends.size()) {
        return;
    }
    engine::DropLog& log = drop_logs_->sends[output];
    std::uint32_t more = 0;
    if (log.note(engine::DropClock::now(), more)) {
        _queue_log("Warning: Could not send to output '" + log.port() + "': " + error +
                   engine::more_text(more));
    } else {
        log.last_error = error;
        drops_waiting_.store(true, std::memory_order_relaxed);
    }
}

void MidiProcessor::_flush_drop_logs() {
    if (!drops_waiting_.load(std::memory_order_relaxed) || !drop_logs_) {
        return;
    }
    const auto now = engine::DropClock::now();
    bool waiting = false;
    std::uint32_t more = 0;
    for (std::vector<engine::DropLog>* logs : {&drop_logs_->inputs, &drop_logs_->outputs}) {
        for (engine::DropLog& log : *logs) {
            if (log.due(now, more) && log_callback_) {
                _push(engine::OutRecord::invalid_data(log.port(), log.last_reason, more));
            }
            waiting = waiting || log.waiting();
        }
    }
    for (engine::DropLog& log : drop_logs_->sends) {
        // Send failures wait only off the process thread, which never sends
        // anything that throws; their text is made here, off it too.
        if (!in_cycle_ && log.due(now, more)) {
            _queue_log("Warning: Could not send to output '" + log.port() + "': " +
                       log.last_error + engine::more_text(more));
        }
        waiting = waiting || log.waiting();
    }
    drops_waiting_.store(waiting, std::memory_order_relaxed);
}

}  // namespace ondrel
