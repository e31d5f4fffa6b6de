// SPDX-License-Identifier: GPL-3.0-or-later
// The road of one message through the engine: in through the one door,
// through the translator, out to every open output. What an input or an
// output drops on the way is reported through the run's drop logs.
#include "engine/midi_processor.h"

#include "engine/drop_log.h"

namespace ondrel {

void MidiProcessor::process(const MidiMessage& message) {
    _locked([&] { _handle_message(message); });
}

void MidiProcessor::_accept(int row, const MidiMessage& message, const std::string* source,
                            engine::GuardClock::time_point now) {
    if (engine::RateGuard* guard = rate_guards_.of(row)) {
        // What a muted input sends does not exist for the engine: no held
        // note, no translation, no line of its own. Only the release of a
        // note it still holds goes on, so that a mute leaves no note sounding.
        switch (guard->admit(now)) {
            case engine::RateGuard::Step::Pass:
                break;
            case engine::RateGuard::Step::Muted:
                _report_rate(row, *guard, false);
                [[fallthrough]];
            case engine::RateGuard::Step::Drop:
                if (!held_.releases_held(row, message)) {
                    return;
                }
                break;
            case engine::RateGuard::Step::Heard:
                _report_rate(row, *guard, true);
                break;
        }
    }
    held_.track(row, message);
    _handle_message(message, source);
}

void MidiProcessor::_report_rate(int row, const engine::RateGuard& guard, bool heard) {
    if (!log_callback_ || !drop_logs_) {
        return;
    }
    // The run's drop logs own the names the records point into.
    const auto& entries = inputs_.entries();
    for (std::size_t i = 0; i < entries.size() && i < drop_logs_->inputs.size(); ++i) {
        if (entries[i].held == row) {
            const std::string& name = drop_logs_->inputs[i].port();
            record(heard ? engine::OutRecord::input_heard(name, guard.dropped())
                         : engine::OutRecord::input_muted(name));
            return;
        }
    }
}

void MidiProcessor::_handle_message(const MidiMessage& message, const std::string* source) {
    translator_.handle(message, source, *this);
}

void MidiProcessor::send(const MidiMessage& message) {
    // An output that cannot take the message loses it alone: the others,
    // and the rest of the message's handling, go on.
    const bool sysex = message.kind == MidiKind::SystemExclusive;
    for (const auto& open : outputs_.open()) {
        MidiOutputPort& port = *open;
        // Only a SysEx can outgrow what a port carries; nothing else asks.
        if (sysex) {
            const std::size_t limit = port.max_message_size();
            if (limit > 0 && message.sysex.size() > limit) {
                _output_dropped(outputs_.index_of(&port),
                                {DropCode::TooLargeForOutput, 0,
                                 static_cast<std::uint32_t>(message.sysex.size()),
                                 static_cast<std::uint32_t>(limit)});
                continue;
            }
        }
        try {
            port.send(message);  // never throws inside a cycle
        } catch (const std::exception& error) {
            _send_failed(outputs_.index_of(&port), error.what());
        }
    }
}

std::size_t MidiProcessor::release_held_notes() {
    return _locked([&] {
        // The notes held on the inputs first, each as a Note Off through the
        // pipeline as when an input goes: passed through where the mode
        // passes it, and ending what the rules made of the note.
        std::size_t released = 0;
        for (auto& entry : inputs_.entries()) {
            if (entry.port) {
                const engine::Places held = held_.take_notes(entry.held);
                released += held.count();
                translator_.release_input(held, &entry.name, *this);
            }
        }
        const engine::Places places = translator_.take_sounding_notes();
        for (std::size_t place = places._Find_first(); place < places.size();
             place = places._Find_next(place)) {
            const MidiMessage off =
                MidiMessage::note_off(static_cast<int>(place / 128), static_cast<int>(place % 128), 0);
            // Best effort: the program is ending, and a port that refuses one
            // Note Off still gets the others.
            for (const auto& port : outputs_.open()) {
                try {
                    port->send(off);
                } catch (const std::exception&) {
                }
            }
        }
        return released + places.count();
    });
}

// --- Drops ----------------------------------------------------------------------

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
        record(engine::OutRecord::invalid_data(log.port(), reason, more));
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
                record(engine::OutRecord::invalid_data(log.port(), log.last_reason, more));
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
