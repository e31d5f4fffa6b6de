// SPDX-License-Identifier: GPL-3.0-or-later
// The port watcher. Selected ports are kept by name for the whole run: a
// port that goes is closed and the notes its input held are released; it is
// opened again as soon as it, or the same device under a new instance name,
// is listed again. On JACK it also waits out a server that went away.
#include "engine/midi_processor.h"

#include "engine/engine_detail.h"

#include <chrono>

namespace ondrel {

using engine::close_quietly;

namespace {

// The longest sleep between two looks. A post to the semaphore ends it early, so this period
// catches what no callback announced, and it also paces the retries of a failed open or reconnect.
constexpr auto kWatchPeriod = std::chrono::milliseconds(500);

std::string gone_line(const char* direction, const std::string& name) {
    return std::string("Warning: MIDI ") + direction + " '" + name +
           "' is gone; it will be reconnected when it returns.";
}

// The new name is added only when it differs: a port kept as 'Pad 1' and opened as 'Pad 2' gives
// "'Pad 1' is back as 'Pad 2'.", while an unchanged name gives just "'Pad 1' is back."
std::string back_line(const char* direction, const std::string& name, const std::string& open_as) {
    std::string line = std::string("MIDI ") + direction + " '" + name + "' is back";
    if (open_as != name) {
        line += " as '" + open_as + "'";
    }
    return line + ".";
}

}  // namespace

void MidiProcessor::_ports_changed() {
    inputs_.refresh();
    outputs_.refresh();
    // Both results are taken before the test. Written inside the condition, a changed input would
    // short-circuit the || and skip the outputs' take_change.
    const bool inputs = inputs_.take_change();
    const bool outputs = outputs_.take_change();
    if ((inputs || outputs) && ports_callback_) {
        outbox_.push(engine::OutRecord::ports_changed(ports_callback_.get()), in_cycle_);
    }
}

// The releases come first because they need the notes and the name kept under entry.held, which
// the next step frees. The port itself stays in the entry: callers move it out and close it once
// the lock is let go.
void MidiProcessor::_drop_input(engine::SelectedPort<MidiInputPort>& entry) {
    translator_.release_input(held_.take_notes(entry.held), held_.name(entry.held), *this);
    held_.free(entry.held, backend_->drives_cycles());
    entry.held = -1;
}

// --- The watcher thread -------------------------------------------------------------

void MidiProcessor::_start_watcher() {
    if (watcher_.joinable()) {
        sem_post(&watch_wake_);  // a new run: look at once
        return;
    }
    // Cleared before the thread starts, or a flag left from an earlier stop would end the loop at
    // once. The callback only posts the semaphore, so the port work stays on the watcher thread.
    watch_stop_ = false;
    backend_->set_ports_changed([this] { sem_post(&watch_wake_); });
    watcher_ = std::thread([this] {
        while (!watch_stop_.load()) {
            engine::wait_until(watch_wake_, std::chrono::steady_clock::now() + kWatchPeriod);
            // One look covers every change announced so far.
            while (sem_trywait(&watch_wake_) == 0) {
            }
            // Read again after the wait: _stop_watcher sets the flag and then posts, and without
            // this test that wake would run one more pass during the stop.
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
    // Set before the post, so the thread that the post wakes finds it true.
    watch_stop_ = true;
    sem_post(&watch_wake_);
    // A thread cannot join itself, so a stop that comes from the watcher's own call stack has to
    // detach.
    if (watcher_.get_id() == std::this_thread::get_id()) {
        watcher_.detach();  // the engine is destroyed from a callback the watcher called
    } else {
        watcher_.join();
    }
}

// One look: copies the selection under the lock, lists and opens ports without it, then applies
// the results under the lock again. As the selection can change in between, each locked step first
// compares the run number and rechecks its entry. The copies also share ownership of their ports
// until the pass ends, so a port address in a plan cannot be reused by a new port meanwhile.
void MidiProcessor::_watch_pass() {
    std::uint64_t run = 0;
    std::vector<Inputs::Entry> inputs;
    std::vector<Outputs::Entry> outputs;
    {
        std::lock_guard lock(mutex_);
        if (!running) {
            return;
        }
        run = run_;
        inputs = inputs_.entries();
        outputs = outputs_.entries();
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
        // The copies made at the start may still show ports as open that _watch_server has since
        // taken out, and a plan made from them would not reopen those.
        inputs = inputs_.entries();
        outputs = outputs_.entries();
    }
    const auto input_plan = engine::plan_watch(inputs, listed_inputs);
    const auto output_plan = engine::plan_watch(outputs, listed_outputs);
    // Gone ports go first: _reopen skips an entry that is still Open, so one that returns under a
    // new name in the same look must be marked Absent before.
    _apply_gone(run, input_plan, output_plan, server_returned);
    _reopen(run, inputs_, input_plan, server_returned);
    _reopen(run, outputs_, output_plan, server_returned);
    if (server_returned) {
        // Back from a server's loss: what did not come back with it is awaited.
        _locked([&] {
            if (run_ != run || !running) {
                return;
            }
            for (const std::string& name : inputs_.missing()) {
                _queue_log(gone_line(Inputs::direction(), name));
            }
            for (const std::string& name : outputs_.missing()) {
                _queue_log(gone_line(Outputs::direction(), name));
            }
        });
    }
}

// Returns false while the server stays away, which ends the pass. `returned` becomes true only in
// the pass that clears server_gone_. If the first reconnect fails and a later one succeeds, the
// later pass finds server_gone_ already set, so the loss is neither handled nor logged twice.
bool MidiProcessor::_watch_server(std::uint64_t run, bool& returned) {
    if (backend_->server_lost()) {
        std::vector<std::shared_ptr<MidiInputPort>> inputs;
        std::vector<std::shared_ptr<MidiOutputPort>> outputs;
        _locked([&] {
            if (run_ != run || server_gone_) {
                return;
            }
            server_gone_ = true;
            for (auto& entry : outputs_.entries()) {
                if (entry.port) {
                    outputs.push_back(std::move(entry.port));
                }
                entry.state = engine::SelectedState::Absent;
                entry.warned = false;
            }
            _ports_changed();
            // With the outputs gone the releases reach no one, but the notes
            // the rules remembered are forgotten.
            for (auto& entry : inputs_.entries()) {
                if (entry.port) {
                    _drop_input(entry);
                    inputs.push_back(std::move(entry.port));
                }
                entry.state = engine::SelectedState::Absent;
                entry.warned = false;
            }
            _ports_changed();
            _queue_log("Error: The JACK server stopped; Ondrel will reconnect when it returns.");
        });
        // Closed outside the lock, so a slow close does not hold up the messages that need it.
        for (auto& port : inputs) {
            close_quietly(port);
        }
        for (auto& port : outputs) {
            close_quietly(port);
        }
        // The next look tries again, at most about one watch period later.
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

void MidiProcessor::_apply_gone(std::uint64_t run, const engine::WatchPlan<MidiInputPort>& gone_inputs,
                                const engine::WatchPlan<MidiOutputPort>& gone_outputs, bool quiet) {
    if (gone_inputs.gone.empty() && gone_inputs.unrefused.empty() && gone_outputs.gone.empty() &&
        gone_outputs.unrefused.empty()) {
        return;
    }
    std::vector<std::shared_ptr<MidiInputPort>> inputs;
    std::vector<std::shared_ptr<MidiOutputPort>> outputs;
    _locked([&] {
        if (run_ != run || !running) {
            return;
        }
        // Outputs first: the releases of a gone input go to the outputs left.
        for (const auto& place : gone_outputs.gone) {
            auto& entry = outputs_.entries()[place.index];
            // The index comes from the copied entries. If the place holds another port by now, or
            // none, the plan no longer applies to it.
            if (entry.port.get() != place.port) {
                continue;
            }
            outputs.push_back(std::move(entry.port));
            entry.state = engine::SelectedState::Absent;
            // Reset so that a failure to reopen after this loss is logged once more.
            entry.warned = false;
            if (!quiet) {
                _queue_log(gone_line(Outputs::direction(), entry.name));
            }
        }
        // Refreshed before the inputs are dropped, so their releases go out with the lost outputs
        // already removed.
        _ports_changed();
        for (const auto& place : gone_inputs.gone) {
            auto& entry = inputs_.entries()[place.index];
            if (entry.port.get() != place.port) {
                continue;
            }
            entry.state = engine::SelectedState::Absent;
            entry.warned = false;
            if (!quiet) {
                _queue_log(gone_line(Inputs::direction(), entry.name));
            }
            // Gives back what held_.take set up for this port before the port leaves the entry and
            // is closed.
            _drop_input(entry);
            inputs.push_back(std::move(entry.port));
        }
        inputs_.await_refused(gone_inputs.unrefused);
        outputs_.await_refused(gone_outputs.unrefused);
        _ports_changed();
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

template <class Port>
void MidiProcessor::_reopen(std::uint64_t run, engine::PortSelection<Port>& selection,
                            const engine::WatchPlan<Port>& plan, bool quiet) {
    // Each port is opened without the lock and installed under it. A port that opened but finds
    // the run over, or its entry already Open, is closed again at the end of the loop.
    for (const auto& place : plan.reopen) {
        std::shared_ptr<Port> port;
        std::string error;
        try {
            if constexpr (engine::PortSelection<Port>::kInputs) {
                port = backend_->open_input(place.listed);
            } else {
                port = backend_->open_output(place.listed);
            }
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        const bool installed = _locked([&] {
            if (run_ != run || !running) {
                return false;
            }
            auto& entry = selection.entries()[place.index];
            if (entry.state == engine::SelectedState::Open) {
                return false;
            }
            if (!error.empty()) {
                // Tried again at the next look; said once.
                if (!entry.warned) {
                    entry.warned = true;
                    _queue_log(std::string("Warning: Could not open ") + selection.direction() +
                               " '" + place.listed + "': " + error);
                }
                return false;
            }
            entry.state = engine::SelectedState::Open;
            entry.open_as = place.listed;
            entry.warned = false;
            entry.port = port;
            if constexpr (engine::PortSelection<Port>::kInputs) {
                // The slot and its rate guard are ready before a reader starts. A backend that
                // drives cycles gets no reader.
                entry.held = held_.take(*port, entry.name);
                rate_guards_.reset(entry.held);
                if (!backend_->drives_cycles()) {
                    _start_reader(port);
                }
            }
            _ports_changed();
            if (!quiet) {
                _queue_log(back_line(selection.direction(), entry.name, entry.open_as));
            }
            return true;
        });
        // After a failed open, `port` is still null here.
        if (!installed) {
            close_quietly(port);
        }
    }
}

}  // namespace ondrel
