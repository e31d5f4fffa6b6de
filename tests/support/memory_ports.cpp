/*
 * Plays a MIDI back-end in memory, so that tests can feed inputs, capture outputs and make port
 * operations fail on demand. The back-end and its ports share one State: push() queues a message
 * on the open inputs of a name and receive() takes it off, while send() files messages under the
 * output's name. Most failures are armed by port name and looked up when the operation runs; a
 * receive failure is set on the ports open at that moment. Threads that wait for messages, readers
 * or events re-check their condition under the shared mutex after each notification. Hooks run
 * with that mutex released.
 */
#include "support/memory_ports.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

namespace ondrel::test {

// Named rather than anonymous: the benchmarks compile this file into their
// own, where State's members must not have internal linkage.
namespace memory_ports_detail {

// Used for failing opens, where the test picks the exception type as well as the text. Failures of
// the other operations are plain strings and come out as MidiError.
struct Failure {
    std::string error;
    FailWith with = FailWith::MidiError;
};

// One per opened port, not per name: two ports opened under one name have separate queues. The
// name is set before the port is handed out and does not change, so name() reads it without the
// lock; the other fields need State's mutex.
struct InputState {
    std::string name;
    std::deque<MidiMessage> queue;
    bool closed = false;
    std::string failure;  // receive() throws while set
    // Threads inside receive()'s wait; this is what wait_for_readers() looks at.
    std::size_t waiting = 0;
};

struct OutputState {
    std::string name;
    bool closed = false;
};

// Callers hold the mutex; their lock guard releases it as the exception unwinds.
[[noreturn]] inline void throw_failure(const Failure& failure) {
    if (failure.with == FailWith::MidiError) {
        throw MidiError(failure.error);
    }
    throw std::runtime_error(failure.error);
}

}  // namespace memory_ports_detail

using namespace memory_ports_detail;

// Everything lives behind one mutex and one condition variable; ports keep
// the state alive, so a port may outlive the back-end that opened it.
struct MemoryBackend::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;

    // What the back-end lists, kept apart from what is open: removing a name stops new opens, but
    // a port already open under it goes on working.
    std::vector<std::string> input_names;
    std::vector<std::string> output_names;
    std::string listing_failure;

    std::vector<std::shared_ptr<InputState>> inputs;    // open ones
    std::vector<std::shared_ptr<OutputState>> outputs;  // open ones

    // Keyed by port name. The presence of an entry is what makes the operation fail, so disarming
    // erases it.
    std::map<std::string, Failure> open_input_failures;
    std::map<std::string, Failure> open_output_failures;
    std::map<std::string, std::string> send_failures;
    std::map<std::string, std::string> close_input_failures;
    std::map<std::string, std::string> close_output_failures;

    Hook receive_hook;
    Hook send_hook;
    bool recording = true;

    std::map<std::string, std::vector<MidiMessage>> sent;
    std::map<std::string, std::vector<Clock::time_point>> sent_times;
    // Counted apart from `sent` so that waiting for sends still works with recording off.
    std::map<std::string, std::size_t> sent_counts;
    std::vector<PortEvent> events;

    // The caller must hold the mutex, and waiters are not notified from here. With recording off
    // only Send events are left out, failed sends included; opens and closes are still logged.
    void record(PortEventKind kind, const std::string& port, bool ok = true, std::string error = {},
                const MidiMessage& message = {}) {
        if (!recording && kind == PortEventKind::Send) {
            return;
        }
        events.push_back(PortEvent{kind, port, message, ok, std::move(error)});
    }
};

namespace {

// Reading end of an InputState. State::inputs holds the same object while the port is open, which
// is how push() and fail_receive() reach it.
class MemoryInput : public MidiInputPort {
  public:
    MemoryInput(std::shared_ptr<MemoryBackend::State> state, std::shared_ptr<InputState> port)
        : state_(std::move(state)), port_(std::move(port)) {}
    // close() may throw on demand, and an exception leaving a destructor would end the process.
    // After an explicit close() the call here returns early and logs no second event.
    ~MemoryInput() override {
        try {
            close();
        } catch (const MidiError&) {
            // A close that fails on demand in a destructor has nobody to tell.
        }
    }

    std::string name() const override { return port_->name; }

    // Blocks until the port is closed, told to fail or given a message, and checks them in that
    // order. Closing therefore discards what is still queued, and a failure hides queued messages
    // without removing them: with two queued, each call throws until fail_receive() is given an
    // empty error, and then both can be read.
    std::optional<MidiMessage> receive() override {
        std::unique_lock lock(state_->mutex);
        // Other threads see this count only once the wait releases the mutex. If a message is
        // already there, the wait returns without releasing it, so a reader seen here has really
        // gone into the wait. One that was woken but has not yet got the mutex back still counts.
        ++port_->waiting;
        state_->changed.notify_all();
        state_->changed.wait(lock, [this] {
            return port_->closed || !port_->failure.empty() || !port_->queue.empty();
        });
        --port_->waiting;
        state_->changed.notify_all();
        if (port_->closed) {
            return std::nullopt;
        }
        if (!port_->failure.empty()) {
            throw MidiError(port_->failure);
        }
        MidiMessage message = std::move(port_->queue.front());
        port_->queue.pop_front();
        // Copied under the lock so that set_receive_hook() may replace it meanwhile. The call
        // itself comes after the unlock: a hook that uses the back-end would otherwise block on a
        // mutex its own thread holds.
        MemoryBackend::Hook hook = state_->receive_hook;
        lock.unlock();
        if (hook) {
            hook(port_->name, message);
        }
        return message;
    }

    void close() override {
        std::lock_guard lock(state_->mutex);
        if (port_->closed) {
            return;
        }
        // The port counts as closed before the failure is looked up. A close told to fail throws
        // once, and a second one returns quietly.
        port_->closed = true;
        std::erase(state_->inputs, port_);
        // Wakes a receive() blocked on this port, which then returns nullopt. Waiters cannot
        // re-check before the mutex is released, so they also see the event recorded below.
        state_->changed.notify_all();
        auto failure = state_->close_input_failures.find(port_->name);
        if (failure != state_->close_input_failures.end()) {
            state_->record(PortEventKind::CloseInput, port_->name, false, failure->second);
            throw MidiError(failure->second);
        }
        state_->record(PortEventKind::CloseInput, port_->name);
    }

  private:
    std::shared_ptr<MemoryBackend::State> state_;
    std::shared_ptr<InputState> port_;
};

class MemoryOutput : public MidiOutputPort {
  public:
    MemoryOutput(std::shared_ptr<MemoryBackend::State> state, std::shared_ptr<OutputState> port)
        : state_(std::move(state)), port_(std::move(port)) {}
    ~MemoryOutput() override {
        try {
            close();
        } catch (const MidiError&) {
            // See MemoryInput's destructor.
        }
    }

    std::string name() const override { return port_->name; }

    void send(const MidiMessage& message) override {
        MemoryBackend::Hook hook;
        {
            // Held just long enough to copy the hook, which then runs unlocked and may block or
            // call the back-end.
            std::lock_guard lock(state_->mutex);
            hook = state_->send_hook;
        }
        if (hook) {
            hook(port_->name, message);
        }
        // The closed flag and the armed failure are read after the hook, so a port closed or told
        // to fail while the hook ran is noticed by this very send.
        std::lock_guard lock(state_->mutex);
        if (port_->closed) {
            state_->record(PortEventKind::Send, port_->name, false, "port is closed", message);
            throw MidiError("output port '" + port_->name + "' is closed");
        }
        auto failure = state_->send_failures.find(port_->name);
        if (failure != state_->send_failures.end()) {
            state_->record(PortEventKind::Send, port_->name, false, failure->second, message);
            throw MidiError(failure->second);
        }
        // Reached by successful sends only; refused ones appear in the events but not in the
        // counts.
        ++state_->sent_counts[port_->name];
        if (state_->recording) {
            state_->sent[port_->name].push_back(message);
            state_->sent_times[port_->name].push_back(MemoryBackend::Clock::now());
            state_->record(PortEventKind::Send, port_->name, true, {}, message);
        }
        // Needed with recording off too, since wait_for() watches the counter and not the recorded
        // messages.
        state_->changed.notify_all();
    }

    void close() override {
        std::lock_guard lock(state_->mutex);
        if (port_->closed) {
            return;
        }
        port_->closed = true;
        std::erase(state_->outputs, port_);
        state_->changed.notify_all();
        auto failure = state_->close_output_failures.find(port_->name);
        if (failure != state_->close_output_failures.end()) {
            state_->record(PortEventKind::CloseOutput, port_->name, false, failure->second);
            throw MidiError(failure->second);
        }
        state_->record(PortEventKind::CloseOutput, port_->name);
    }

  private:
    std::shared_ptr<MemoryBackend::State> state_;
    std::shared_ptr<OutputState> port_;
};

// An empty error disarms: fail_send("out", "gone") makes sends to "out" throw, and
// fail_send("out", "") lets them through again. `value` is what the map stores, a Failure for
// opens and the text itself elsewhere.
template <typename Map, typename Value>
void set_or_clear(Map& map, const std::string& key, const std::string& error, Value value) {
    if (error.empty()) {
        map.erase(key);
    } else {
        map[key] = std::move(value);
    }
}

}  // namespace

const char* port_event_name(PortEventKind kind) {
    switch (kind) {
        case PortEventKind::OpenInput:
            return "open input";
        case PortEventKind::OpenOutput:
            return "open output";
        case PortEventKind::CloseInput:
            return "close input";
        case PortEventKind::CloseOutput:
            return "close output";
        case PortEventKind::Send:
            return "send";
    }
    // Reached only by a value outside the enumerators. Without a default label, compilers can warn
    // when a new kind has no case.
    return "?";
}

MemoryBackend::MemoryBackend(std::vector<std::string> inputs, std::vector<std::string> outputs)
    : state_(std::make_shared<State>()) {
    state_->input_names = std::move(inputs);
    state_->output_names = std::move(outputs);
}

MemoryBackend::~MemoryBackend() = default;

std::vector<std::string> MemoryBackend::input_names() {
    std::lock_guard lock(state_->mutex);
    if (!state_->listing_failure.empty()) {
        throw MidiError(state_->listing_failure);
    }
    return state_->input_names;
}

std::vector<std::string> MemoryBackend::output_names() {
    std::lock_guard lock(state_->mutex);
    if (!state_->listing_failure.empty()) {
        throw MidiError(state_->listing_failure);
    }
    return state_->output_names;
}

std::unique_ptr<MidiInputPort> MemoryBackend::open_input(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    // An armed failure comes before the name check, so it also applies to a name that is not
    // listed. Both kinds of refusal are logged before they are thrown.
    auto failure = state_->open_input_failures.find(name);
    if (failure != state_->open_input_failures.end()) {
        state_->record(PortEventKind::OpenInput, name, false, failure->second.error);
        throw_failure(failure->second);
    }
    if (std::find(state_->input_names.begin(), state_->input_names.end(), name) ==
        state_->input_names.end()) {
        const std::string error = "no input port named '" + name + "'";
        state_->record(PortEventKind::OpenInput, name, false, error);
        throw MidiError(error);
    }
    // A fresh state for each open: the new port starts with an empty queue and no receive failure,
    // whatever an earlier port of this name went through.
    auto port = std::make_shared<InputState>();
    port->name = name;
    state_->inputs.push_back(port);
    state_->record(PortEventKind::OpenInput, name);
    state_->changed.notify_all();
    return std::make_unique<MemoryInput>(state_, std::move(port));
}

// Takes the same steps in the same order as open_input(), with the output lists and failures.
std::unique_ptr<MidiOutputPort> MemoryBackend::open_output(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    auto failure = state_->open_output_failures.find(name);
    if (failure != state_->open_output_failures.end()) {
        state_->record(PortEventKind::OpenOutput, name, false, failure->second.error);
        throw_failure(failure->second);
    }
    if (std::find(state_->output_names.begin(), state_->output_names.end(), name) ==
        state_->output_names.end()) {
        const std::string error = "no output port named '" + name + "'";
        state_->record(PortEventKind::OpenOutput, name, false, error);
        throw MidiError(error);
    }
    auto port = std::make_shared<OutputState>();
    port->name = name;
    state_->outputs.push_back(port);
    state_->record(PortEventKind::OpenOutput, name);
    state_->changed.notify_all();
    return std::make_unique<MemoryOutput>(state_, std::move(port));
}

// No notification is needed, as none of the waits looks at the listed names. Adding a name twice
// lists it twice.
void MemoryBackend::add_input(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    state_->input_names.push_back(name);
}

void MemoryBackend::add_output(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    state_->output_names.push_back(name);
}

// Drops every entry equal to `name`, so one call undoes repeated adds.
void MemoryBackend::remove_input(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    std::erase(state_->input_names, name);
}

void MemoryBackend::remove_output(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    std::erase(state_->output_names, name);
}

// Affects both listings until it is called with an empty error. Opening does not consult it, so a
// known name can still be opened while listing fails.
void MemoryBackend::fail_listing(const std::string& error) {
    std::lock_guard lock(state_->mutex);
    state_->listing_failure = error;
}

// Each open port of that name gets its own copy, and the result says how many did: 2 when the
// input is open twice. At 0 the message is gone, as it is not kept for a port opened later.
std::size_t MemoryBackend::push(const std::string& input, const MidiMessage& message) {
    std::lock_guard lock(state_->mutex);
    std::size_t count = 0;
    for (auto& port : state_->inputs) {
        if (port->name == input) {
            port->queue.push_back(message);
            ++count;
        }
    }
    // Readers of different ports and the wait_for functions share this condition variable, so
    // waking a single thread could pick one that has no use for the change.
    state_->changed.notify_all();
    return count;
}

std::size_t MemoryBackend::push_bytes(const std::string& input,
                                      const std::vector<std::uint8_t>& bytes) {
    std::string error;
    auto message = MidiMessage::from_bytes(bytes, &error);
    if (!message) {
        // Malformed bytes are a mistake in the test, reported as invalid_argument so that it is
        // not taken for a port failure.
        throw std::invalid_argument("not a MIDI message: " + error);
    }
    // push() locks the mutex itself, so it must not be held here.
    return push(input, *message);
}

// Reaches the ports open now, blocked readers included; a port opened afterwards is not affected.
// An empty error ends the failure, and the queue is left as it was.
void MemoryBackend::fail_receive(const std::string& input, const std::string& error) {
    std::lock_guard lock(state_->mutex);
    for (auto& port : state_->inputs) {
        if (port->name == input) {
            port->failure = error;
        }
    }
    state_->changed.notify_all();
}

// A receive() that has already copied the old hook still finishes with it.
void MemoryBackend::set_receive_hook(Hook hook) {
    std::lock_guard lock(state_->mutex);
    state_->receive_hook = std::move(hook);
}

std::size_t MemoryBackend::waiting_readers(const std::string& input) const {
    std::lock_guard lock(state_->mutex);
    std::size_t count = 0;
    for (const auto& port : state_->inputs) {
        if (port->name == input) {
            count += port->waiting;
        }
    }
    return count;
}

bool MemoryBackend::wait_for_readers(const std::string& input, std::size_t count,
                                     std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // Counts here instead of calling waiting_readers(), because the predicate runs with the mutex
    // held and that method would lock it again. The sum covers all open ports of the name.
    return state_->changed.wait_for(lock, timeout, [&] {
        std::size_t waiting = 0;
        for (const auto& port : state_->inputs) {
            if (port->name == input) {
                waiting += port->waiting;
            }
        }
        return waiting >= count;
    });
}

// Returns a copy, so the caller can inspect it while other threads go on sending. A name nothing
// was sent to gives an empty list.
std::vector<MidiMessage> MemoryBackend::sent(const std::string& output) const {
    std::lock_guard lock(state_->mutex);
    auto found = state_->sent.find(output);
    return found == state_->sent.end() ? std::vector<MidiMessage>{} : found->second;
}

// May exceed sent().size(): after 2 recorded sends and 5 more with recording off, this gives 7 and
// sent() holds 2.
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

// Counts successful sends since the last clear_sent(), not since the call, so sends made earlier
// can satisfy it at once.
bool MemoryBackend::wait_for(const std::string& output, std::size_t count,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] {
        auto found = state_->sent_counts.find(output);
        return found != state_->sent_counts.end() && found->second >= count;
    });
}

// The three maps are cleared together so that messages, times and counts keep describing the same
// sends. The events stay; clear_events() drops those.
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

// Turning it off keeps what was recorded so far and only stops adding to it.
void MemoryBackend::set_recording(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->recording = on;
}

// Takes effect at the next open of that name; ports already open are untouched.
void MemoryBackend::fail_open_input(const std::string& name, const std::string& error,
                                    FailWith with) {
    std::lock_guard lock(state_->mutex);
    set_or_clear(state_->open_input_failures, name, error, Failure{error, with});
}

void MemoryBackend::fail_open_output(const std::string& name, const std::string& error,
                                     FailWith with) {
    std::lock_guard lock(state_->mutex);
    set_or_clear(state_->open_output_failures, name, error, Failure{error, with});
}

// Looked up at each send, so it also hits ports that are already open.
void MemoryBackend::fail_send(const std::string& output, const std::string& error) {
    std::lock_guard lock(state_->mutex);
    set_or_clear(state_->send_failures, output, error, error);
}

// Can be armed before or after the port is opened, since it is read when the port closes.
void MemoryBackend::fail_close_input(const std::string& name, const std::string& error) {
    std::lock_guard lock(state_->mutex);
    set_or_clear(state_->close_input_failures, name, error, error);
}

void MemoryBackend::fail_close_output(const std::string& name, const std::string& error) {
    std::lock_guard lock(state_->mutex);
    set_or_clear(state_->close_output_failures, name, error, error);
}

std::vector<PortEvent> MemoryBackend::events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
}

void MemoryBackend::clear_events() {
    std::lock_guard lock(state_->mutex);
    state_->events.clear();
}

// Failed operations are events as well and count here, while sends add none when recording is off.
bool MemoryBackend::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->events.size() >= count; });
}

// Counts open ports, not listings: remove_input() leaves it unchanged, and close() lowers it even
// when told to fail.
std::size_t MemoryBackend::open_inputs(const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(
        std::count_if(state_->inputs.begin(), state_->inputs.end(),
                      [&](const auto& port) { return port->name == name; }));
}

std::size_t MemoryBackend::open_outputs(const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(
        std::count_if(state_->outputs.begin(), state_->outputs.end(),
                      [&](const auto& port) { return port->name == name; }));
}

std::size_t MemoryBackend::open_input_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->inputs.size();
}

std::size_t MemoryBackend::open_output_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->outputs.size();
}

// Two messages per channel, 32 in all, with the channel's 123 ahead of its 121. Index 5, for
// example, is the 121 of channel 2; a comparison by position relies on this order.
std::vector<MidiMessage> reset_messages() {
    std::vector<MidiMessage> out;
    for (int channel = 0; channel < 16; ++channel) {
        out.push_back(MidiMessage::control_change(channel, 123, 0));
        out.push_back(MidiMessage::control_change(channel, 121, 0));
    }
    return out;
}

}  // namespace ondrel::test
