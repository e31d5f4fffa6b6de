// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's ports and reader threads: start, stop, the reset messages,
// each input's reader, and the end of the engine without a stop.
#include "engine/midi_processor.h"

#include "engine/cycle.h"
#include "engine/engine_detail.h"
#include "engine/drop_log.h"
#include "rules/rule_index.h"

#include <algorithm>

namespace ondrel {

using engine::close_quietly;

namespace {

const char* bool_text(bool value) {
    return value ? "True" : "False";
}

}  // namespace

MidiProcessor::~MidiProcessor() {
    std::vector<std::shared_ptr<MidiInputPort>> inputs;
    std::vector<std::shared_ptr<MidiOutputPort>> outputs;
    std::vector<Reader> readers;
    start_await_.cancel();
    // The watcher next: it opens and closes ports of its own accord.
    _stop_watcher();
    // No process cycle may reach the engine once it starts going away.
    if (cycle_) {
        backend_->set_cycle_sink(nullptr);
    }
    _stop_delivery_thread();
    {
        std::lock_guard lock(mutex_);
        running = false;
        ++run_;
        inputs = inputs_.open();
        outputs = outputs_.open();
        inputs_.clear();
        outputs_.clear();
        readers.swap(readers_);
    }
    // Closing an input wakes its reader, which then finds the engine stopped
    // and ends without touching a port or a callback again.
    for (auto& port : inputs) {
        close_quietly(port);
    }
    for (auto& reader : readers) {
        if (reader.thread.get_id() == std::this_thread::get_id()) {
            reader.thread.detach();
        } else if (reader.thread.joinable()) {
            reader.thread.join();
        }
    }
    // No reset messages here: the program is ending, not stopping translation.
    for (auto& port : outputs) {
        close_quietly(port);
    }
    sem_destroy(&delivery_wake_);
    sem_destroy(&watch_wake_);
}

bool MidiProcessor::start(const std::vector<std::string>& input_names,
                          const std::vector<std::string>& output_names) {
    return _locked([&] { return _start_locked(input_names, output_names); });
}

bool MidiProcessor::_start_locked(const std::vector<std::string>& input_names,
                                  const std::vector<std::string>& output_names) {
    if (running) {
        return true;  // already translating on the ports it has
    }
    _reap_readers();
    if (backend_->server_lost()) {
        // The server may be back since: a new client, if it answers in time.
        (void)backend_->reconnect();
    }
    try {
        _select(inputs_, input_names);
        if (!inputs_.any_open()) {
            _queue_log("Error: No input ports could be opened.");
            inputs_.clear();
            return false;
        }
        _select(outputs_, output_names);
        if (!outputs_.any_open()) {
            _queue_log("Error: No output ports could be opened.");
            _close_all_ports_quietly();
            return false;
        }
        for (auto& entry : inputs_.entries()) {
            if (entry.port) {
                entry.held = held_.take(*entry.port, entry.name);
                rate_guards_.reset(entry.held);
            }
        }
        _ports_changed();
        _new_drop_logs();
        running = true;
        ++run_;
        server_gone_ = false;
        // Hands out what the process thread queues, and the drop lines that
        // waited a second.
        _start_delivery_thread();
        if (backend_->drives_cycles()) {
            // The back-end runs the pipeline inside its own cycle: no readers.
            backend_->set_cycle_sink(_cycle_sink());
        } else {
            for (const auto& port : inputs_.open()) {
                _start_reader(port);
            }
        }
        _start_watcher();
        _queue_log("Connected: " + std::to_string(inputs_.open().size()) + " inputs -> " +
                   std::to_string(outputs_.open().size()) + " outputs");
        _queue_log(std::string("Flags: Pass=") + bool_text(translator_.passthrough()) +
                   ", Full=" + bool_text(translator_.full_passthrough()));
        return true;
    } catch (const std::exception& error) {
        // Readers already started wake on their closed port, find the engine
        // stopped and end; nothing stays open.
        running = false;
        ++run_;
        if (cycle_) {
            backend_->set_cycle_sink(nullptr);
        }
        _close_all_ports_quietly();
        _queue_log(std::string("Error connecting: ") + error.what());
        return false;
    }
}

template <class Port>
void MidiProcessor::_select(engine::PortSelection<Port>& selection,
                            const std::vector<std::string>& names) {
    // A port that would not open is awaited while the engine runs: until it
    // appears when it is not listed, until it has gone and come back when it
    // is listed and still refused.
    selection.entries().clear();
    for (const std::string& name : names) {
        engine::SelectedPort<Port> entry;
        entry.name = name;
        try {
            if constexpr (engine::PortSelection<Port>::kInputs) {
                entry.port = backend_->open_input(name);
            } else {
                entry.port = backend_->open_output(name);
            }
            entry.open_as = name;
            entry.state = engine::SelectedState::Open;
        } catch (const MidiError& error) {
            _queue_log(std::string("Warning: Could not open ") + selection.direction() + " '" +
                       name + "': " + error.what());
            entry.state = engine::SelectedState::Absent;
            try {
                const std::vector<std::string> listed = engine::PortSelection<Port>::kInputs
                                                            ? backend_->input_names()
                                                            : backend_->output_names();
                if (std::find(listed.begin(), listed.end(), name) != listed.end()) {
                    entry.state = engine::SelectedState::Refused;
                }
            } catch (const std::exception&) {
            }
        }
        selection.entries().push_back(std::move(entry));
    }
}

void MidiProcessor::_start_reader(const std::shared_ptr<MidiInputPort>& port) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, port, done] {
        _process_messages(port);
        done->store(true);
    });
    readers_.push_back(Reader{std::move(thread), std::move(done)});
}

void MidiProcessor::_new_drop_logs() {
    // One log per selected port, by its place in the selection: the watcher
    // closes and reopens ports under the same place for the whole run.
    auto logs = std::make_shared<engine::DropLogs>();
    for (const auto& entry : inputs_.entries()) {
        logs->inputs.emplace_back(entry.name);
    }
    for (const auto& entry : outputs_.entries()) {
        logs->outputs.emplace_back(entry.name);
        logs->sends.emplace_back(entry.name);
    }
    // Lines still on their way name the ports of the last run.
    _retire(std::exchange(drop_logs_, std::move(logs)));
    drops_waiting_ = false;
}

void MidiProcessor::_close_all_ports_quietly() {
    for (auto& entry : inputs_.entries()) {
        close_quietly(entry.port);
        held_.free(entry.held, backend_->drives_cycles());
    }
    for (auto& entry : outputs_.entries()) {
        close_quietly(entry.port);
    }
    inputs_.clear();
    outputs_.clear();
    _ports_changed();
}

void MidiProcessor::_reap_readers() {
    // Readers of earlier runs that have ended can be joined without waiting;
    // the others end by themselves and are joined later or at destruction.
    std::erase_if(readers_, [](Reader& reader) {
        if (!reader.done->load() || reader.thread.get_id() == std::this_thread::get_id()) {
            return false;
        }
        reader.thread.join();
        return true;
    });
}

bool MidiProcessor::start_or_await(const std::vector<std::string>& input_names,
                                   const std::vector<std::string>& output_names,
                                   std::function<bool()> try_start) {
    return start_await_.start_or_await(input_names, output_names, std::move(try_start));
}

void MidiProcessor::update_awaited(const std::vector<std::string>& input_names,
                                   const std::vector<std::string>& output_names,
                                   std::function<bool()> try_start) {
    start_await_.update(input_names, output_names, std::move(try_start));
}

void MidiProcessor::stop() {
    start_await_.cancel();  // outside the engine lock: a try under way takes it
    _locked([&] { _stop_locked(); });
}

void MidiProcessor::_stop_locked() {
    running = false;
    ++run_;
    for (const auto& port : inputs_.open()) {
        close_quietly(port);
    }
    for (const auto& entry : inputs_.entries()) {
        held_.free(entry.held, backend_->drives_cycles());
    }
    inputs_.clear();
    _panic_locked();
    for (const auto& port : outputs_.open()) {
        try {
            port->close();
        } catch (const std::exception& error) {
            _queue_log("Warning: Could not close output '" + port->name() + "': " + error.what());
        }
    }
    outputs_.clear();
    _ports_changed();
    if (cycle_) {
        backend_->set_cycle_sink(nullptr);
    }
    _queue_log("Translation stopped.");
}

void MidiProcessor::panic() {
    _locked([&] { _panic_locked(); });
}

void MidiProcessor::_panic_locked() {
    for (const auto& port : outputs_.open()) {
        // A port that refuses one reset still gets the others: a receiver
        // that missed some is better off than one that missed all.
        std::string failure;
        for (int channel = 0; channel < 16; ++channel) {
            for (int control : {123, 121}) {
                try {
                    port->send(MidiMessage::control_change(channel, control, 0));
                } catch (const std::exception& error) {
                    if (failure.empty()) {
                        failure = error.what();
                    }
                }
            }
        }
        if (!failure.empty()) {
            _queue_log("Warning: Could not reset output '" + port->name() + "': " + failure);
        }
    }
    _queue_log("PANIC: MIDI Reset sent to all channels.");
}

void MidiProcessor::_process_messages(std::shared_ptr<MidiInputPort> port) {
    const std::string name = port->name();
    for (;;) {
        std::optional<MidiMessage> message;
        std::optional<DropReason> invalid;
        std::string failure;
        try {
            Receipt received = port->receive();
            if (received.closed()) {
                return;  // the port was closed
            }
            message = std::move(received.message);
            const auto arrived = engine::GuardClock::now();
            // Bytes that formed no message: dropped and reported, and the
            // port is read on.
            invalid = received.dropped;
            const bool handled = _locked([&] {
                const std::size_t ours = inputs_.index_of(port.get());
                if (!running || ours == inputs_.entries().size()) {
                    return false;
                }
                if (invalid) {
                    _input_dropped(ours, *invalid);
                } else {
                    const auto& entry = inputs_.entries()[ours];
                    _accept(entry.held, *message, &entry.name, arrived);
                }
                return true;
            });
            if (!handled) {
                return;
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!failure.empty()) {
            // The port failed: it stays open until stop, read by nobody.
            port->stop_queueing();
            if (running) {
                log_event("Input Error on " + name + ": " + failure);
            }
            return;
        }
    }
}

}  // namespace ondrel
