// SPDX-License-Identifier: GPL-3.0-or-later
#include "midi/memory/memory_ports.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <variant>

namespace ondrel {

namespace {

// Implements in-memory MIDI inputs and outputs on top of one shared State. Opening checks the
// layer and the name list, registers a port state and returns a port object holding both that
// state and the shared State. Pushes append messages or drop reasons to the matching open inputs,
// and receive() sleeps on the condition variable until its port has an item, a failure or is
// closed. Sends run the hook, then the layer check, then counting and recording, and test helpers
// wait on the same condition variable. State's mutex guards the lists, queues, maps and flags, and
// user hooks run with it released.
struct InputState {
    std::string name;
    // Messages, and the reasons of bytes that formed none, in arrival order.
    std::deque<std::variant<MidiMessage, DropReason>> queue;
    std::unique_ptr<StreamDecoder> decoder;  // made by the first push_event()
    bool discarding = false;                 // stop_queueing() was called
    bool closed = false;
    std::string failure;  // receive() throws while set
    // Threads currently inside the wait of receive() on this port; a count rather than a flag
    // because several threads may call receive() on one port.
    std::size_t waiting = 0;
};

// Holds no messages: what was sent is kept by name in State, so it survives closing and reopening
// the port.
struct OutputState {
    std::string name;
    bool closed = false;
};

// Counts entries with an equal name. The lists hold open ports only, so the result is the number
// of opens not yet closed. The caller must hold the mutex.
template <typename Port>
std::size_t count_named(const std::vector<std::shared_ptr<Port>>& ports, const std::string& name) {
    return static_cast<std::size_t>(std::count_if(
        ports.begin(), ports.end(), [&](const auto& port) { return port->name == name; }));
}

}  // namespace

// Everything lives behind one mutex and one condition variable; ports keep
// the state alive, so a port may outlive the back-end that opened it. The
// port operations are written here rather than in the port classes so that
// they can speak to the layer.
struct MemoryBackend::State {
    // Not recursive, so code that already holds it must not call a method that locks it again.
    // Mutable so that const queries can lock.
    mutable std::mutex mutex;
    // Threads wait here for different things: items in a queue, a number of sends, a number of
    // readers. Wake-ups therefore use notify_all(), since notify_one() could wake a thread whose
    // own condition is still false.
    mutable std::condition_variable changed;

    std::vector<std::string> input_names;
    std::vector<std::string> output_names;

    std::vector<std::shared_ptr<InputState>> inputs;    // open ones
    std::vector<std::shared_ptr<OutputState>> outputs;  // open ones

    // The constructor replaces a null pointer with a plain Layer, whose methods do nothing, so
    // calls need no null check.
    std::shared_ptr<Layer> layer;  // never null
    Hook receive_hook;
    Hook send_hook;
    bool recording = true;

    std::map<std::string, std::size_t> output_limits;
    // Keyed by port name, so several opens of one name share an entry. While recording is off only
    // the count grows: three recorded sends followed by two unrecorded ones leave 3 messages, 3
    // times and a count of 5.
    std::map<std::string, std::vector<MidiMessage>> sent;
    std::map<std::string, std::vector<Clock::time_point>> sent_times;
    std::map<std::string, std::size_t> sent_counts;

    // Takes the list by reference and copies it under the lock, so a concurrent add or remove
    // cannot change it during the copy.
    std::vector<std::string> list(const std::vector<std::string>& names) const {
        std::lock_guard lock(mutex);
        layer->check_listing();
        return names;
    }

    // Serves inputs and outputs alike. The list arguments are references into State and are read
    // only once the lock is held. A name can be opened repeatedly, and each open gets a port state
    // of its own.
    template <typename Port>
    std::shared_ptr<Port> open(Operation operation, const std::vector<std::string>& names,
                               std::vector<std::shared_ptr<Port>>& open_ports,
                               const std::string& name, const char* direction) {
        std::lock_guard lock(mutex);
        try {
            // The layer is asked before the name is looked up, so its error wins over the one for
            // an unlisted name.
            layer->check(operation, name, {});
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                throw MidiError(std::string("no ") + direction + " port named '" + name + "'");
            }
        } catch (const std::exception& error) {
            // Both kinds of failure, the layer's and the unlisted name, are reported before the
            // exception goes on to the caller.
            layer->done(operation, name, {}, error.what());
            throw;
        }
        auto port = std::make_shared<Port>();
        port->name = name;
        open_ports.push_back(port);
        layer->done(operation, name, {}, {});
        changed.notify_all();
        return port;
    }

    template <typename Port>
    void close(Operation operation, std::vector<std::shared_ptr<Port>>& open_ports,
               const std::shared_ptr<Port>& port) {
        std::lock_guard lock(mutex);
        // Makes closing idempotent. The port destructor closes again after an explicit close(),
        // and that second call must not reach the layer.
        if (port->closed) {
            return;
        }
        // The port is marked closed and taken off the list before the layer can throw, so a
        // failing close still leaves it closed. A waiting reader needs the mutex to go on, so it
        // returns only after the layer has been told.
        port->closed = true;
        std::erase(open_ports, port);
        changed.notify_all();
        try {
            layer->check(operation, port->name, {});
        } catch (const std::exception& error) {
            layer->done(operation, port->name, {}, error.what());
            throw;
        }
        layer->done(operation, port->name, {}, {});
    }

    Receipt receive(InputState& port) {
        std::unique_lock lock(mutex);
        // Counted before waiting and announced so that wait_for_readers() can notice. If an item
        // is already there, the wait returns without releasing the mutex, and no other thread sees
        // the raised count.
        ++port.waiting;
        changed.notify_all();
        changed.wait(lock,
                     [&] { return port.closed || !port.failure.empty() || !port.queue.empty(); });
        --port.waiting;
        changed.notify_all();
        // Closing wins over a failure, and a failure over queued items: a port closed with two
        // messages queued returns an empty receipt, and a failing one throws while its queue stays
        // as it is.
        if (port.closed) {
            return {};
        }
        if (!port.failure.empty()) {
            throw MidiError(port.failure);
        }
        // Moved out before the pop, which destroys the element at the front.
        auto item = std::move(port.queue.front());
        port.queue.pop_front();
        // A drop reason goes back without calling the receive hook, which is given messages only.
        if (const auto* reason = std::get_if<DropReason>(&item)) {
            return {std::nullopt, *reason};
        }
        MidiMessage message = std::get<MidiMessage>(std::move(item));
        // Copied under the lock because set_receive_hook() may replace it at any moment; the copy
        // stays valid for the call after unlocking. The item has already left the queue, so a hook
        // that throws loses the message.
        const Hook hook = receive_hook;
        lock.unlock();
        if (hook) {
            hook(port.name, message);
        }
        return {std::move(message), std::nullopt};
    }

    void send(const OutputState& port, const MidiMessage& message) {
        Hook hook;
        {
            std::lock_guard lock(mutex);
            // The copy lets the hook run unlocked, so it may block or call the back-end without
            // stopping other threads. A hook set meanwhile applies to later sends.
            hook = send_hook;
        }
        if (hook) {
            hook(port.name, message);
        }
        std::lock_guard lock(mutex);
        try {
            // Tested after the hook, because the port can be closed while the hook is running;
            // such a send throws and is not counted.
            if (port.closed) {
                throw MidiError("output port '" + port.name + "' is closed");
            }
            layer->check(Operation::Send, port.name, message);
        } catch (const std::exception& error) {
            if (recording) {
                layer->done(Operation::Send, port.name, message, error.what());
            }
            throw;
        }
        // Counted with recording on or off, which is why sent_count() and wait_for() work in both
        // modes.
        ++sent_counts[port.name];
        if (recording) {
            sent[port.name].push_back(message);
            // Taken under the lock, so the times are in the same order as the messages and never
            // decrease.
            sent_times[port.name].push_back(Clock::now());
            layer->done(Operation::Send, port.name, message, {});
        }
        changed.notify_all();
    }

    void close_port(const std::shared_ptr<InputState>& port) {
        close(Operation::CloseInput, inputs, port);
    }
    void close_port(const std::shared_ptr<OutputState>& port) {
        close(Operation::CloseOutput, outputs, port);
    }

    // Adds up the readers of all open inputs with that name: two opens with one and two readers
    // give 3. A closed input drops out at once, even before its readers have woken. The caller
    // must hold the mutex.
    std::size_t waiting_on(const std::string& input) const {
        std::size_t count = 0;
        for (const auto& port : inputs) {
            if (port->name == input) {
                count += port->waiting;
            }
        }
        return count;
    }
};

namespace {

// What an input and an output share: the back-end's state, the port's own
// state, and closing, which the destructor does as well.
template <typename Base, typename PortState>
class MemoryPort : public Base {
  public:
    // The port shares ownership of State, while State's lists hold only port states, which do not
    // point back, so no ownership cycle arises.
    MemoryPort(std::shared_ptr<MemoryBackend::State> state, std::shared_ptr<PortState> port)
        : state_(std::move(state)), port_(std::move(port)) {}
    ~MemoryPort() override {
        try {
            // The qualified name calls this class's own close() without virtual dispatch. It can
            // throw what the layer throws, and an exception leaving a destructor would end the
            // program.
            MemoryPort::close();
        } catch (const std::exception&) {
            // A close that fails in a destructor has nobody to tell.
        }
    }

    std::string name() const override { return port_->name; }
    void close() override { state_->close_port(port_); }

  protected:
    std::shared_ptr<MemoryBackend::State> state_;
    std::shared_ptr<PortState> port_;
};

class MemoryInput : public MemoryPort<MidiInputPort, InputState> {
  public:
    using MemoryPort::MemoryPort;

    Receipt receive() override { return state_->receive(*port_); }
    void stop_queueing() override {
        // Flag and queue change under one lock, so no push can slip in between them. Later pushes
        // skip the port, so a reader waiting on it wakes only for a close or a failure.
        std::lock_guard lock(state_->mutex);
        port_->discarding = true;
        port_->queue.clear();
    }
};

class MemoryOutput : public MemoryPort<MidiOutputPort, OutputState> {
  public:
    using MemoryPort::MemoryPort;

    void send(const MidiMessage& message) override { state_->send(*port_, message); }
    std::size_t max_message_size() const noexcept override {
        std::lock_guard lock(state_->mutex);
        // Looked up on each call, so a limit set after the port was opened applies to it too.
        auto found = state_->output_limits.find(port_->name);
        return found == state_->output_limits.end() ? 0 : found->second;
    }
};

}  // namespace

MemoryBackend::MemoryBackend(std::vector<std::string> inputs, std::vector<std::string> outputs)
    : MemoryBackend(std::move(inputs), std::move(outputs), std::make_shared<Layer>()) {}

MemoryBackend::MemoryBackend(std::vector<std::string> inputs, std::vector<std::string> outputs,
                             std::shared_ptr<Layer> layer)
    : state_(std::make_shared<State>()) {
    state_->input_names = std::move(inputs);
    state_->output_names = std::move(outputs);
    state_->layer = layer ? std::move(layer) : std::make_shared<Layer>();
}

MemoryBackend::~MemoryBackend() = default;

std::vector<std::string> MemoryBackend::input_names() {
    return state_->list(state_->input_names);
}

std::vector<std::string> MemoryBackend::output_names() {
    return state_->list(state_->output_names);
}

std::unique_ptr<MidiInputPort> MemoryBackend::open_input(const std::string& name) {
    auto port =
        state_->open(Operation::OpenInput, state_->input_names, state_->inputs, name, "input");
    return std::make_unique<MemoryInput>(state_, std::move(port));
}

std::unique_ptr<MidiOutputPort> MemoryBackend::open_output(const std::string& name) {
    auto port =
        state_->open(Operation::OpenOutput, state_->output_names, state_->outputs, name, "output");
    return std::make_unique<MemoryOutput>(state_, std::move(port));
}

void MemoryBackend::add_input(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    // Duplicates are not filtered: a name added twice is listed twice, and removing it takes off
    // both entries.
    state_->input_names.push_back(name);
}

void MemoryBackend::add_output(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    state_->output_names.push_back(name);
}

void MemoryBackend::remove_input(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    std::erase(state_->input_names, name);
}

void MemoryBackend::remove_output(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    std::erase(state_->output_names, name);
}

std::size_t MemoryBackend::push(const std::string& input, const MidiMessage& message) {
    std::lock_guard lock(state_->mutex);
    std::size_t count = 0;
    for (auto& port : state_->inputs) {
        if (port->name == input && !port->discarding) {
            // Each open input gets its own copy. With two opens of a name, one of them after
            // stop_queueing(), a push queues once and returns 1; with none open it returns 0 and
            // the message is kept nowhere.
            port->queue.emplace_back(message);
            ++count;
        }
    }
    state_->changed.notify_all();
    return count;
}

std::size_t MemoryBackend::push_bytes(const std::string& input,
                                      const std::vector<std::uint8_t>& bytes) {
    std::string error;
    // Decoded before any lock is taken; push() then locks by itself.
    auto message = MidiMessage::from_bytes(bytes, &error);
    if (!message) {
        throw std::invalid_argument("not a MIDI message: " + error);
    }
    return push(input, *message);
}

std::size_t MemoryBackend::push_event(const std::string& input,
                                      const std::vector<std::uint8_t>& bytes) {
    // Queues what the port's decoder hands out.
    struct Queue final : StreamDecoder::Handler {
        // Its callbacks append to the queue without locking, because feed() is called with the
        // mutex already held.
        explicit Queue(InputState& port) : port(port) {}
        void message(const MidiMessage& message) noexcept override {
            port.queue.emplace_back(message);
        }
        void dropped(const DropReason& reason) noexcept override {
            port.queue.emplace_back(reason);
        }
        InputState& port;
    };
    std::lock_guard lock(state_->mutex);
    std::size_t count = 0;
    for (auto& port : state_->inputs) {
        if (port->name != input || port->discarding) {
            continue;
        }
        // The decoder stays with the port between calls, so each open input carries its own stream
        // state from one event to the next.
        if (!port->decoder) {
            port->decoder = std::make_unique<StreamDecoder>();
        }
        Queue queue(*port);
        port->decoder->feed(bytes.data(), bytes.size(), queue);
        // Counts ports that were fed, not items queued: the result is 1 for one open input even if
        // the decoder handed out nothing.
        ++count;
    }
    state_->changed.notify_all();
    return count;
}

std::size_t MemoryBackend::queued(const std::string& input) const {
    std::lock_guard lock(state_->mutex);
    std::size_t count = 0;
    for (const auto& port : state_->inputs) {
        if (port->name == input) {
            count += port->queue.size();
        }
    }
    return count;
}

void MemoryBackend::set_output_limit(const std::string& output, std::size_t bytes) {
    std::lock_guard lock(state_->mutex);
    state_->output_limits[output] = bytes;
}

void MemoryBackend::set_receive_hook(Hook hook) {
    std::lock_guard lock(state_->mutex);
    state_->receive_hook = std::move(hook);
}

std::size_t MemoryBackend::waiting_readers(const std::string& input) const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting_on(input);
}

bool MemoryBackend::wait_for_readers(const std::string& input, std::size_t count,
                                     std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // The predicate runs with the mutex held, as waiting_on() requires. The result is false if the
    // timeout passes with too few readers.
    return state_->changed.wait_for(lock, timeout,
                                    [&] { return state_->waiting_on(input) >= count; });
}

std::vector<MidiMessage> MemoryBackend::sent(const std::string& output) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->sent.find(output);
    return found == state_->sent.end() ? std::vector<MidiMessage>{} : found->second;
}

std::size_t MemoryBackend::sent_count(const std::string& output) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->sent_counts.find(output);
    return found == state_->sent_counts.end() ? 0 : found->second;
}

std::vector<MemoryBackend::Clock::time_point> MemoryBackend::sent_times(
    const std::string& output) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->sent_times.find(output);
    return found == state_->sent_times.end() ? std::vector<Clock::time_point>{} : found->second;
}

bool MemoryBackend::wait_for(const std::string& output, std::size_t count,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // Compares the running total since the last clear_sent(), so sends made before the call count
    // as well. After 4 sends, waiting for 4 returns at once.
    return state_->changed.wait_for(lock, timeout, [&] {
        auto found = state_->sent_counts.find(output);
        return found != state_->sent_counts.end() && found->second >= count;
    });
}

// Clears the three records together so that they keep matching; a later wait_for() counts from
// zero. Limits, hooks and open ports are untouched.
void MemoryBackend::clear_sent() {
    std::lock_guard lock(state_->mutex);
    state_->sent.clear();
    state_->sent_times.clear();
    state_->sent_counts.clear();
}

void MemoryBackend::set_send_hook(Hook hook) {
    std::lock_guard lock(state_->mutex);
    state_->send_hook = std::move(hook);
}

void MemoryBackend::set_recording(bool on) {
    std::lock_guard lock(state_->mutex);
    // Affects sends only; opens and closes are still reported to the layer.
    state_->recording = on;
}

std::size_t MemoryBackend::open_inputs(const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    return count_named(state_->inputs, name);
}

std::size_t MemoryBackend::open_outputs(const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    return count_named(state_->outputs, name);
}

std::size_t MemoryBackend::open_input_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->inputs.size();
}

std::size_t MemoryBackend::open_output_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->outputs.size();
}

void MemoryBackend::fail_receive(const std::string& input, const std::string& error) {
    std::lock_guard lock(state_->mutex);
    for (auto& port : state_->inputs) {
        if (port->name == input) {
            // Stored on the port rather than under its name, so it lasts as long as that open
            // does, and a fresh open of the name starts without it.
            port->failure = error;
        }
    }
    state_->changed.notify_all();
}

}  // namespace ondrel
