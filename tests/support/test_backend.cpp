// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/test_backend.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace ondrel::test {

namespace {

// Lets a test script failures per port name and records what happened on the ports. The fail_
// methods write into one Script, which is also handed to MemoryBackend as its layer. Through that
// interface check() and check_listing() look failures up and throw them, while done() appends to
// the event record and wakes wait_for_events(). Script's mutex guards all of this state, whichever
// side reaches it.
struct Failure {
    std::string error;
    FailWith with = FailWith::MidiError;
};

[[noreturn]] void throw_failure(const Failure& failure) {
    if (failure.with == FailWith::MidiError) {
        throw MidiError(failure.error);
    }
    throw std::runtime_error(failure.error);
}

// An empty error erases the entry, so an entry's mere presence means "fail". After fail_send("A",
// "x") and then fail_send("A", "") the map holds nothing for A; clearing a name that was never set
// does nothing. The caller holds the script's mutex.
template <typename Value>
void set_or_clear(std::map<std::string, Value>& map, const std::string& key,
                  const std::string& error, Value value) {
    if (error.empty()) {
        map.erase(key);
    } else {
        map[key] = std::move(value);
    }
}

}  // namespace

// The back-end calls the layer with its own lock held; the script's mutex is
// only ever taken inside that lock or on its own, never the other way round.
struct TestBackend::Script : MemoryBackend::Layer {
    mutable std::mutex mutex;
    // Signalled by done() alone. clear_events() need not signal, since a shorter record cannot
    // satisfy a waiter.
    mutable std::condition_variable changed;

    // Empty means that listing works; the text itself is the switch.
    std::string listing_failure;
    std::map<std::string, Failure> open_input_failures;
    std::map<std::string, Failure> open_output_failures;
    std::map<std::string, std::string> send_failures;
    std::map<std::string, std::string> close_input_failures;
    std::map<std::string, std::string> close_output_failures;

    std::vector<Event> events;

    void check_listing() override {
        std::lock_guard lock(mutex);
        if (!listing_failure.empty()) {
            throw MidiError(listing_failure);
        }
    }

    // Throws when a failure is set for this port and operation, otherwise just returns. The lookup
    // leaves the entry in place, so the failure repeats until a test clears it. Names are matched
    // exactly, and the same name can fail as an input and work as an output because each operation
    // has its own map.
    void check(Operation operation, const std::string& port, const MidiMessage&) override {
        std::lock_guard lock(mutex);
        switch (operation) {
            case Operation::OpenInput:
                throw_if_found(open_input_failures, port);
                return;
            case Operation::OpenOutput:
                throw_if_found(open_output_failures, port);
                return;
            case Operation::Send:
                throw_if_found(send_failures, port);
                return;
            case Operation::CloseInput:
                throw_if_found(close_input_failures, port);
                return;
            case Operation::CloseOutput:
                throw_if_found(close_output_failures, port);
                return;
        }
    }

    // An empty error marks success: it becomes ok = true in the event, anything else ok = false
    // with the text kept.
    void done(Operation operation, const std::string& port, const MidiMessage& message,
              const std::string& error) override {
        std::lock_guard lock(mutex);
        events.push_back(Event{operation, port, message, error.empty(), error});
        changed.notify_all();
    }

    static void throw_if_found(const std::map<std::string, Failure>& failures,
                               const std::string& port) {
        auto found = failures.find(port);
        if (found != failures.end()) {
            throw_failure(found->second);
        }
    }
    // Sends and closes store only a text, so they fail with MidiError; the overload above serves
    // opens, where the test also picks the exception type.
    static void throw_if_found(const std::map<std::string, std::string>& failures,
                               const std::string& port) {
        auto found = failures.find(port);
        if (found != failures.end()) {
            throw MidiError(found->second);
        }
    }
};

// The base class is constructed before script_, so the Script is made here and passed on as an
// argument that both can share.
TestBackend::TestBackend(std::vector<std::string> inputs, std::vector<std::string> outputs)
    : TestBackend(std::move(inputs), std::move(outputs), std::make_shared<Script>()) {}

// The base is initialised first and gets its own reference to the script; only then is the
// parameter moved into the member.
TestBackend::TestBackend(std::vector<std::string> inputs, std::vector<std::string> outputs,
                         std::shared_ptr<Script> script)
    : MemoryBackend(std::move(inputs), std::move(outputs), script), script_(std::move(script)) {}

TestBackend::~TestBackend() = default;

void TestBackend::fail_listing(const std::string& error) {
    std::lock_guard lock(script_->mutex);
    script_->listing_failure = error;
}

void TestBackend::fail_open_input(const std::string& name, const std::string& error,
                                  FailWith with) {
    std::lock_guard lock(script_->mutex);
    // The Failure is built even for an empty error, but set_or_clear then drops it and erases the
    // entry.
    set_or_clear(script_->open_input_failures, name, error, Failure{error, with});
}

void TestBackend::fail_open_output(const std::string& name, const std::string& error,
                                   FailWith with) {
    std::lock_guard lock(script_->mutex);
    set_or_clear(script_->open_output_failures, name, error, Failure{error, with});
}

void TestBackend::fail_send(const std::string& output, const std::string& error) {
    std::lock_guard lock(script_->mutex);
    set_or_clear(script_->send_failures, output, error, error);
}

void TestBackend::fail_close_input(const std::string& name, const std::string& error) {
    std::lock_guard lock(script_->mutex);
    set_or_clear(script_->close_input_failures, name, error, error);
}

void TestBackend::fail_close_output(const std::string& name, const std::string& error) {
    std::lock_guard lock(script_->mutex);
    set_or_clear(script_->close_output_failures, name, error, error);
}

// Returns a copy taken under the lock, so events arriving later do not alter what the test is
// looking at.
std::vector<TestBackend::Event> TestBackend::events() const {
    std::lock_guard lock(script_->mutex);
    return script_->events;
}

void TestBackend::clear_events() {
    std::lock_guard lock(script_->mutex);
    script_->events.clear();
}

// The count is a total since the last clear_events(), not a number of new events: with 2 recorded,
// a count of 3 waits for one more and a count of 2 returns true at once. Returns false if the
// timeout passes first.
bool TestBackend::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(script_->mutex);
    return script_->changed.wait_for(lock, timeout,
                                     [&] { return script_->events.size() >= count; });
}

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
    // Reached only for a value that is none of the enumerators.
    return "?";
}

// Gives 32 messages, two per channel in channel order: channel c has 123 at index 2c and 121 at 2c
// + 1, so channel 3 is at 6 and 7. A comparison against recorded sends depends on this order.
std::vector<MidiMessage> reset_messages() {
    std::vector<MidiMessage> out;
    for (int channel = 0; channel < 16; ++channel) {
        out.push_back(MidiMessage::control_change(channel, 123, 0));
        out.push_back(MidiMessage::control_change(channel, 121, 0));
    }
    return out;
}

}  // namespace ondrel::test
