// The engine's ports and reader threads: start, stop, the reset messages,
// each input's reader, and the end of the engine without a stop.
#include "engine/midi_processor.h"

#include "engine/cycle.h"
#include "engine/drop_log.h"
#include "engine/rule_index.h"

#include <algorithm>

namespace ondrel {

namespace {

const char* bool_text(bool value) {
    return value ? "True" : "False";
}

// Closing is best effort where nobody is left to tell: a port that fails to
// close is no longer used all the same.
template <typename Port>
void close_quietly(Port& port) {
    try {
        port->close();
    } catch (...) {
    }
}

}  // namespace

MidiProcessor::~MidiProcessor() {
    std::vector<std::shared_ptr<MidiInputPort>> inputs;
    std::vector<std::shared_ptr<MidiOutputPort>> outputs;
    std::vector<Reader> readers;
    // No process cycle may reach the engine once it starts going away.
    if (cycle_) {
        backend_->set_cycle_sink(nullptr);
    }
    _stop_delivery_thread();
    {
        std::lock_guard lock(mutex_);
        running = false;
        inputs.swap(in_ports_);
        outputs.swap(out_ports_);
        readers.swap(readers_);
        for (engine::OutRecord& record : overflow_) {
            delete record.text;
        }
        overflow_.clear();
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
    try {
        in_ports_.clear();
        for (const std::string& name : input_names) {
            try {
                in_ports_.push_back(backend_->open_input(name));
            } catch (const MidiError& error) {
                _queue_log("Warning: Could not open input '" + name + "': " + error.what());
            }
        }
        if (in_ports_.empty()) {
            _queue_log("Error: No input ports could be opened.");
            return false;
        }
        out_ports_.clear();
        for (const std::string& name : output_names) {
            try {
                out_ports_.push_back(backend_->open_output(name));
            } catch (const MidiError& error) {
                _queue_log("Warning: Could not open output '" + name + "': " + error.what());
            }
        }
        if (out_ports_.empty()) {
            _queue_log("Error: No output ports could be opened.");
            _close_all_ports_quietly();
            return false;
        }
        _new_drop_logs();
        running = true;
        // Hands out what the process thread queues, and the drop lines that
        // waited a second.
        _start_delivery_thread();
        if (backend_->drives_cycles()) {
            // The back-end runs the pipeline inside its own cycle: no readers.
            backend_->set_cycle_sink(_cycle_sink());
        } else {
            _start_readers();
        }
        _queue_log("Connected: " + std::to_string(in_ports_.size()) + " inputs -> " +
                   std::to_string(out_ports_.size()) + " outputs");
        _queue_log(std::string("Flags: Pass=") + bool_text(passthrough_) +
                   ", Full=" + bool_text(full_passthrough_));
        return true;
    } catch (const std::exception& error) {
        // Readers already started wake on their closed port, find the engine
        // stopped and end; nothing stays open.
        running = false;
        if (cycle_) {
            backend_->set_cycle_sink(nullptr);
        }
        _close_all_ports_quietly();
        _queue_log(std::string("Error connecting: ") + error.what());
        return false;
    }
}

void MidiProcessor::_new_drop_logs() {
    auto logs = std::make_shared<engine::DropLogs>();
    for (const auto& port : in_ports_) {
        logs->inputs.emplace_back(port->name());
    }
    for (const auto& port : out_ports_) {
        logs->outputs.emplace_back(port->name());
        logs->sends.emplace_back(port->name());
    }
    // Lines still on their way name the ports of the last run.
    _retire(std::exchange(drop_logs_, std::move(logs)));
    drops_waiting_ = false;
}

void MidiProcessor::_start_readers() {
    for (const auto& port : in_ports_) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([this, port, done] {
            _process_messages(port);
            done->store(true);
        });
        readers_.push_back(Reader{std::move(thread), std::move(done)});
    }
}

void MidiProcessor::_close_all_ports_quietly() {
    for (auto& port : in_ports_) {
        close_quietly(port);
    }
    in_ports_.clear();
    for (auto& port : out_ports_) {
        close_quietly(port);
    }
    out_ports_.clear();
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

void MidiProcessor::stop() {
    _locked([&] { _stop_locked(); });
}

void MidiProcessor::_stop_locked() {
    running = false;
    for (auto& port : in_ports_) {
        close_quietly(port);
    }
    in_ports_.clear();
    _panic_locked();
    for (auto& port : out_ports_) {
        try {
            port->close();
        } catch (const std::exception& error) {
            _queue_log("Warning: Could not close output '" + port->name() + "': " + error.what());
        }
    }
    out_ports_.clear();
    if (cycle_) {
        backend_->set_cycle_sink(nullptr);
    }
    _queue_log("Translation stopped.");
}

void MidiProcessor::panic() {
    _locked([&] { _panic_locked(); });
}

void MidiProcessor::_panic_locked() {
    for (auto& port : out_ports_) {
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
            try {
                message = port->receive();
                if (!message) {
                    return;  // the port was closed
                }
            } catch (const MidiDataError& error) {
                // Bytes that formed no message: dropped and reported, and
                // the port is read on.
                invalid = error.reason();
            }
            const bool handled = _locked([&] {
                const std::size_t index = _input_index(port.get());
                if (!running || index == in_ports_.size()) {
                    return false;
                }
                if (invalid) {
                    _input_dropped(index, *invalid);
                } else {
                    _handle_message(*message);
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
