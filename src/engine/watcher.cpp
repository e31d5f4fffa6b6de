// The port watcher. Selected ports are kept by name for the whole run: a
// port that goes is closed and the notes its input held are released; it is
// opened again as soon as it, or the same device under a new instance name,
// is listed again. On JACK it also waits out a server that went away.
#include "engine/midi_processor.h"

#include "engine/engine_detail.h"
#include "midi/port_names.h"

#include <algorithm>
#include <chrono>

namespace ondrel {

using engine::close_quietly;

namespace {

constexpr auto kWatchPeriod = std::chrono::milliseconds(500);

const char* direction(bool input) {
    return input ? "input" : "output";
}

std::string gone_line(bool input, const std::string& name) {
    return std::string("Warning: MIDI ") + direction(input) + " '" + name +
           "' is gone; it will be reconnected when it returns.";
}

std::string back_line(bool input, const std::string& name, const std::string& open_as) {
    std::string line = std::string("MIDI ") + direction(input) + " '" + name + "' is back";
    if (open_as != name) {
        line += " as '" + open_as + "'";
    }
    return line + ".";
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

struct MidiProcessor::WatchPlan {
    struct Place {
        bool input = true;
        std::size_t index = 0;
        const void* port = nullptr;  // Gone: the port that was open when looked at
        std::string listed;          // Reopen: the listed name to open
    };
    std::uint64_t run = 0;
    std::vector<Place> gone;
    std::vector<Place> reopen;
    std::vector<Place> unrefused;  // refused ports no longer listed: awaited now
};

// --- Held notes -------------------------------------------------------------

int MidiProcessor::_take_held_row(const MidiInputPort& port, const std::string& name) {
    const int row = _held_row_for(port);
    if (row >= 0) {
        // Off the process thread: the name may allocate here, never there.
        held_row_names_[static_cast<std::size_t>(row)] = name;
    }
    return row;
}

const std::string* MidiProcessor::_row_name(int row) const {
    return row >= 0 && row < kHeldRows ? &held_row_names_[static_cast<std::size_t>(row)] : nullptr;
}

int MidiProcessor::_held_row_for(const MidiInputPort& port) {
    int row = port.cycle_index();
    if (row < 0) {
        // Read by a thread: the first free row.
        row = 0;
        while (row < kHeldRows && held_rows_taken_.test(static_cast<std::size_t>(row))) {
            ++row;
        }
        if (row == kHeldRows) {
            return -1;  // more inputs than rows: their notes are not tracked
        }
        held_rows_taken_.set(static_cast<std::size_t>(row));
    } else if (row >= kHeldRows) {
        return -1;
    }
    held_notes_[static_cast<std::size_t>(row)].reset();
    return row;
}

void MidiProcessor::_free_held_row(int row) {
    if (row < 0 || row >= kHeldRows) {
        return;
    }
    held_notes_[static_cast<std::size_t>(row)].reset();
    if (!backend_->drives_cycles()) {
        held_rows_taken_.reset(static_cast<std::size_t>(row));
    }
}

void MidiProcessor::_track_held(int row, const MidiMessage& message) {
    if (row < 0 || row >= kHeldRows || !message.is_note()) {
        return;
    }
    const std::size_t place = (message.channel & 0x0Fu) * 128u + (message.number & 0x7Fu);
    held_notes_[static_cast<std::size_t>(row)].set(
        place, message.kind == MidiKind::NoteOn && message.value > 0);
}

void MidiProcessor::_release_held(int row) {
    if (row < 0 || row >= kHeldRows || held_notes_[static_cast<std::size_t>(row)].none()) {
        return;
    }
    const std::bitset<16 * 128> held = held_notes_[static_cast<std::size_t>(row)];
    held_notes_[static_cast<std::size_t>(row)].reset();
    // The releases are no control the user moved: the learn capture stays
    // armed for the next real one.
    const bool learning = learning_;
    learning_ = false;
    for (std::size_t place = held._Find_first(); place < held.size();
         place = held._Find_next(place)) {
        try {
            _handle_message(MidiMessage::note_off(static_cast<int>(place / 128),
                                                  static_cast<int>(place % 128), 0),
                            _row_name(row));
        } catch (const std::exception&) {
            // An output that refuses one release still gets the others.
        }
    }
    learning_ = learning;
}

// --- The selected ports ---------------------------------------------------------

void MidiProcessor::_rebuild_port_lists() {
    in_ports_.clear();
    for (const Selected& selected : selected_inputs_) {
        if (selected.input) {
            in_ports_.push_back(selected.input);
        }
    }
    out_ports_.clear();
    for (const Selected& selected : selected_outputs_) {
        if (selected.output) {
            out_ports_.push_back(selected.output);
        }
    }
    std::lock_guard lock(missing_mutex_);
    missing_inputs_.clear();
    for (const Selected& selected : selected_inputs_) {
        if (!selected.input) {
            missing_inputs_.push_back(selected.name);
        }
    }
    missing_outputs_.clear();
    for (const Selected& selected : selected_outputs_) {
        if (!selected.output) {
            missing_outputs_.push_back(selected.name);
        }
    }
}

// --- The watcher thread -------------------------------------------------------------

void MidiProcessor::_start_watcher() {
    if (watcher_.joinable()) {
        sem_post(&watch_wake_);  // a new run: look at once
        return;
    }
    watch_stop_ = false;
    backend_->set_ports_changed([this] { sem_post(&watch_wake_); });
    watcher_ = std::thread([this] {
        while (!watch_stop_.load()) {
            engine::wait_until(watch_wake_, std::chrono::steady_clock::now() + kWatchPeriod);
            // One look covers every change announced so far.
            while (sem_trywait(&watch_wake_) == 0) {
            }
            if (watch_stop_.load()) {
                break;
            }
            _watch_pass();
        }
    });
}

void MidiProcessor::_stop_watcher() {
    if (!watcher_.joinable()) {
        return;
    }
    backend_->set_ports_changed({});
    watch_stop_ = true;
    sem_post(&watch_wake_);
    if (watcher_.get_id() == std::this_thread::get_id()) {
        watcher_.detach();  // the engine is destroyed from a callback the watcher called
    } else {
        watcher_.join();
    }
}

void MidiProcessor::_watch_pass() {
    std::uint64_t run = 0;
    std::vector<Selected> inputs;
    std::vector<Selected> outputs;
    {
        std::lock_guard lock(mutex_);
        if (!running) {
            return;
        }
        run = run_;
        inputs = selected_inputs_;
        outputs = selected_outputs_;
    }
    bool server_returned = false;
    if (!_watch_server(run, server_returned)) {
        return;
    }
    std::vector<std::string> listed_inputs;
    std::vector<std::string> listed_outputs;
    try {
        listed_inputs = backend_->input_names();
        listed_outputs = backend_->output_names();
    } catch (const std::exception&) {
        return;  // the next look may fare better
    }
    if (server_returned) {
        // Every port went with the server; the lists taken above are stale.
        std::lock_guard lock(mutex_);
        inputs = selected_inputs_;
        outputs = selected_outputs_;
    }
    const WatchPlan plan = _plan_watch(run, inputs, outputs, listed_inputs, listed_outputs);
    _apply_gone(plan, server_returned);
    _reopen(plan, server_returned);
}

bool MidiProcessor::_watch_server(std::uint64_t run, bool& returned) {
    if (backend_->server_lost()) {
        std::vector<std::shared_ptr<MidiInputPort>> inputs;
        std::vector<std::shared_ptr<MidiOutputPort>> outputs;
        _locked([&] {
            if (run_ != run || server_gone_) {
                return;
            }
            server_gone_ = true;
            for (Selected& selected : selected_outputs_) {
                if (selected.output) {
                    outputs.push_back(std::move(selected.output));
                }
                selected.state = Selected::State::Absent;
                selected.warned = false;
            }
            _rebuild_port_lists();
            // With the outputs gone the releases reach no one, but the notes
            // the rules remembered are forgotten.
            for (Selected& selected : selected_inputs_) {
                if (selected.input) {
                    _release_held(selected.held);
                    _free_held_row(selected.held);
                    selected.held = -1;
                    inputs.push_back(std::move(selected.input));
                }
                selected.state = Selected::State::Absent;
                selected.warned = false;
            }
            _rebuild_port_lists();
            _queue_log("Error: The JACK server stopped; Ondrel will reconnect when it returns.");
        });
        for (auto& port : inputs) {
            close_quietly(port);
        }
        for (auto& port : outputs) {
            close_quietly(port);
        }
        if (!backend_->reconnect()) {
            return false;
        }
    }
    returned = _locked([&] {
        if (run_ != run || !server_gone_) {
            return false;
        }
        server_gone_ = false;
        _queue_log("JACK server is back; translation resumed.");
        return true;
    });
    return true;
}

MidiProcessor::WatchPlan MidiProcessor::_plan_watch(
    std::uint64_t run, const std::vector<Selected>& inputs, const std::vector<Selected>& outputs,
    const std::vector<std::string>& listed_inputs, const std::vector<std::string>& listed_outputs) {
    WatchPlan plan;
    plan.run = run;
    for (const bool input : {true, false}) {
        const std::vector<Selected>& selected = input ? inputs : outputs;
        const std::vector<std::string>& names = input ? listed_inputs : listed_outputs;
        std::vector<std::string> taken;
        std::vector<bool> gone(selected.size(), false);
        for (std::size_t i = 0; i < selected.size(); ++i) {
            const Selected& s = selected[i];
            if (s.state != Selected::State::Open) {
                continue;
            }
            const void* port = input ? static_cast<const void*>(s.input.get()) : s.output.get();
            const bool lost = input ? s.input->lost() : s.output->lost();
            if (lost || !listed(names, s.open_as)) {
                gone[i] = true;
                plan.gone.push_back({input, i, port, {}});
            } else {
                taken.push_back(s.open_as);
            }
        }
        for (std::size_t i = 0; i < selected.size(); ++i) {
            const Selected& s = selected[i];
            if (s.state == Selected::State::Open && !gone[i]) {
                continue;
            }
            const std::optional<std::string> match = match_port_name(s.name, names, taken);
            if (s.state == Selected::State::Refused) {
                if (!match) {
                    plan.unrefused.push_back({input, i, nullptr, {}});
                }
                continue;
            }
            if (match) {
                taken.push_back(*match);
                plan.reopen.push_back({input, i, nullptr, *match});
            }
        }
    }
    return plan;
}

void MidiProcessor::_apply_gone(const WatchPlan& plan, bool quiet) {
    if (plan.gone.empty() && plan.unrefused.empty()) {
        return;
    }
    std::vector<std::shared_ptr<MidiInputPort>> inputs;
    std::vector<std::shared_ptr<MidiOutputPort>> outputs;
    _locked([&] {
        if (run_ != plan.run || !running) {
            return;
        }
        // Outputs first: the releases of a gone input go to the outputs left.
        for (const WatchPlan::Place& place : plan.gone) {
            Selected& s = place.input ? selected_inputs_[place.index] : selected_outputs_[place.index];
            if (place.input || s.output.get() != place.port) {
                continue;
            }
            outputs.push_back(std::move(s.output));
            s.state = Selected::State::Absent;
            s.warned = false;
            if (!quiet) {
                _queue_log(gone_line(false, s.name));
            }
        }
        _rebuild_port_lists();
        for (const WatchPlan::Place& place : plan.gone) {
            Selected& s = place.input ? selected_inputs_[place.index] : selected_outputs_[place.index];
            if (!place.input || s.input.get() != place.port) {
                continue;
            }
            s.state = Selected::State::Absent;
            s.warned = false;
            if (!quiet) {
                _queue_log(gone_line(true, s.name));
            }
            _release_held(s.held);
            _free_held_row(s.held);
            s.held = -1;
            inputs.push_back(std::move(s.input));
        }
        for (const WatchPlan::Place& place : plan.unrefused) {
            Selected& s = place.input ? selected_inputs_[place.index] : selected_outputs_[place.index];
            if (s.state == Selected::State::Refused) {
                s.state = Selected::State::Absent;
            }
        }
        _rebuild_port_lists();
        _reap_readers();
    });
    // Closing an input wakes its reader, which finds its port no longer
    // selected and ends.
    for (auto& port : inputs) {
        close_quietly(port);
    }
    for (auto& port : outputs) {
        close_quietly(port);
    }
}

void MidiProcessor::_reopen(const WatchPlan& plan, bool quiet) {
    for (const WatchPlan::Place& place : plan.reopen) {
        std::shared_ptr<MidiInputPort> input;
        std::shared_ptr<MidiOutputPort> output;
        std::string error;
        try {
            if (place.input) {
                input = backend_->open_input(place.listed);
            } else {
                output = backend_->open_output(place.listed);
            }
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        const bool installed = _locked([&] {
            if (run_ != plan.run || !running) {
                return false;
            }
            Selected& s = place.input ? selected_inputs_[place.index] : selected_outputs_[place.index];
            if (s.state == Selected::State::Open) {
                return false;
            }
            if (!error.empty()) {
                // Tried again at the next look; said once.
                if (!s.warned) {
                    s.warned = true;
                    _queue_log(std::string("Warning: Could not open ") + direction(place.input) +
                               " '" + place.listed + "': " + error);
                }
                return false;
            }
            s.state = Selected::State::Open;
            s.open_as = place.listed;
            s.warned = false;
            if (input) {
                s.input = input;
                s.held = _take_held_row(*input, s.name);
                if (!backend_->drives_cycles()) {
                    _start_reader(input);
                }
            } else {
                s.output = output;
            }
            _rebuild_port_lists();
            if (!quiet) {
                _queue_log(back_line(place.input, s.name, s.open_as));
            }
            return true;
        });
        if (!installed) {
            close_quietly(input);
            close_quietly(output);
        }
    }
    if (!quiet) {
        return;
    }
    // Back from a server's loss: what did not come back with it is awaited.
    _locked([&] {
        if (run_ != plan.run || !running) {
            return;
        }
        for (const bool is_input : {true, false}) {
            for (const Selected& s : is_input ? selected_inputs_ : selected_outputs_) {
                if (s.state != Selected::State::Open) {
                    _queue_log(gone_line(is_input, s.name));
                }
            }
        }
    });
}

}  // namespace ondrel
